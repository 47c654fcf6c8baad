// The warnings of the direction samplers, gathered over a whole map.
//
// A sampler warns when rounding pushes a sampled cosine above 1 (it then
// keeps or straightens the direction). That can happen on every worker and
// at every sample of the scattering loop; one line per event would flood the
// host's log. A log gathers them instead: the first event's text and the
// number of events, reported once when the map is done.
#pragma once

#include <atomic>
#include <cstdint>

class sampler_warning_log {
public:
    enum kind { rayleigh_cosine, hg_cosine, kinds };

    // Thread-safe; keeps the value of the first event of each kind.
    void note(kind k, double value) {
        if (counts_[k].fetch_add(1, std::memory_order_relaxed) == 0)
            first_[k].store(value, std::memory_order_relaxed);
    }
    std::uint64_t count(kind k) const { return counts_[k].load(std::memory_order_relaxed); }

    // Reports each kind that occurred through qor_warning, with the first
    // event's own text ("cos_theta = %f" or "t = %f") and, when there were
    // more, how many; then starts over. Call it when no sampler runs (after
    // the map's barrier).
    void report_and_clear();

private:
    std::atomic<std::uint64_t> counts_[kinds]{};
    std::atomic<double> first_[kinds]{};
};

// Reports one sampler event: into the log when there is one, else at once
// as a warning of its own.
void sampler_warning(sampler_warning_log* log, sampler_warning_log::kind k, double value);
