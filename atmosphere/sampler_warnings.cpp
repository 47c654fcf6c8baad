/*
 * Reports sampler warnings to the host, either at once or, when a log is given, as one line per
 * kind plus a repeat count.
 */
#include "atmosphere/sampler_warnings.h"

#include <qor/qor.h>

namespace {

void warn(sampler_warning_log::kind k, double value) {
    if (k == sampler_warning_log::rayleigh_cosine)
        qor_warning("cos_theta = %f\n", value);
    else
        qor_warning("t = %f\n", value);
}

}  // namespace

void sampler_warning_log::report_and_clear() {
    for (int k = 0; k < kinds; ++k) {
        // The exchange reads and zeroes the count in one step; the next note() then finds 0 and
        // overwrites first_, which needs no reset.
        const std::uint64_t n = counts_[k].exchange(0, std::memory_order_relaxed);
        if (n == 0) continue;
        warn(kind(k), first_[k].load(std::memory_order_relaxed));
        if (n > 1)
            qor_warning("(the warning above came %llu times in this map)\n",
                        static_cast<unsigned long long>(n));
    }
}

void sampler_warning(sampler_warning_log* log, sampler_warning_log::kind k, double value) {
    if (log != nullptr)
        log->note(k, value);
    else
        warn(k, value);
}
