// The ranges the module keeps a host's parameter values in. A renderer can
// write any bit pattern into a block or an instance; before a value is used
// it is brought into its range (a value that is not a number takes the
// parameter's fallback), and one warning line names every value changed.
#pragma once

#include <cstdint>
#include <string>

inline constexpr float max_intensity_scale = 1e20f;

struct float_range {
    const char* name;
    float low;
    float high;
    float fallback;  // for a value that is not a number
};

struct integer_range {
    const char* name;
    std::int32_t low;
    std::int32_t high;
};

// Gathers the changes of one block or instance and reports them once.
class range_report {
public:
    // Brings v into r; a change is noted.
    void keep(float& v, const float_range& r);
    void keep(std::int32_t& v, const integer_range& r);
    // Keeps every component of a colour or vector, naming it once.
    void keep(float* v, int count, const float_range& r);
    // One qor_warning line "<who>: ... out of range: name v -> w, ..." when
    // anything changed; nothing otherwise.
    void issue(const char* who) const;
    // An intensity factor: a negative or non-finite one renders no light
    // (0); past max_intensity_scale the sun's radiance would overflow.
    void keep_intensity_scale(float& scale);
    bool empty() const { return changes_.empty(); }

private:
    void note(const char* name, float before, float after);
    std::string changes_;
};
