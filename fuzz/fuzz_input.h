// Values for the fuzz targets from the fuzzer's bytes.
//
// Every value of a type can come out (any float bit pattern: NaN, infinities,
// subnormals), but a leading selector byte steers most values towards the
// ones that find faults quickly: the ordinary value the caller proposes, a
// small change of it, or a boundary (0, -0, +-1, the type's extremes).
// Once the bytes run out every value is the proposed one, so a short input
// is an ordinary scene.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

class fuzz_input {
public:
    fuzz_input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return at_ >= size_; }

    std::uint8_t byte() {
        if (at_ >= size_) return 0;
        return data_[at_++];
    }

    template <class T>
    T raw() {
        unsigned char bytes[sizeof(T)]{};
        for (unsigned char& b : bytes) b = byte();
        T v;
        std::memcpy(&v, bytes, sizeof v);
        return v;
    }

    // An integer in [lo, hi] (hi - lo < 2^32), counted on from ordinary.
    std::int64_t in_range(std::int64_t lo, std::int64_t hi, std::int64_t ordinary) {
        const std::uint64_t span = std::uint64_t(hi - lo) + 1;
        const std::uint64_t from = std::uint64_t(ordinary - lo);
        return lo + std::int64_t((from + raw<std::uint32_t>()) % span);
    }

    bool flag() { return (byte() & 1) != 0; }

    float any_float(float ordinary) { return pick<float, std::uint32_t>(ordinary); }
    double any_double(double ordinary) { return pick<double, std::uint64_t>(ordinary); }

    std::int32_t any_int(std::int32_t ordinary) {
        switch (byte() % 6) {
            case 0:
            case 1:
                return ordinary;
            case 2:
                return std::int32_t(std::int64_t(ordinary) + std::int8_t(byte()));
            case 3: {
                constexpr std::int32_t edges[] = {0, -1, 1,
                                                  std::numeric_limits<std::int32_t>::min(),
                                                  std::numeric_limits<std::int32_t>::max()};
                return edges[byte() % 5];
            }
            default:
                return raw<std::int32_t>();
        }
    }

    // Text of up to max_length bytes, ended by a zero byte or the input.
    std::string text(std::size_t max_length) {
        std::string s;
        while (s.size() < max_length && !empty()) {
            const char c = char(byte());
            if (c == '\0') break;
            s.push_back(c);
        }
        return s;
    }

private:
    template <class F, class U>
    F pick(F ordinary) {
        switch (byte() % 6) {
            case 0:
            case 1:
                return ordinary;
            case 2:  // a few units in the last place, or a power of two, away
                return (byte() & 1) ? std::bit_cast<F>(
                                          U(std::bit_cast<U>(ordinary) + U(std::int8_t(byte()))))
                                    : ordinary * F(1 << (byte() % 16)) * (byte() & 1 ? -1 : 1);
            case 3: {
                using lim = std::numeric_limits<F>;
                const F edges[] = {F(0),
                                   -F(0),
                                   F(1),
                                   F(-1),
                                   lim::max(),
                                   -lim::max(),
                                   lim::min(),
                                   lim::denorm_min(),
                                   lim::infinity(),
                                   -lim::infinity(),
                                   lim::quiet_NaN(),
                                   lim::epsilon()};
                return edges[byte() % 12];
            }
            default:
                return std::bit_cast<F>(raw<U>());
        }
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};
