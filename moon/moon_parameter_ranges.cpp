#include "moon/moon_parameter_ranges.h"

#include "moon/hapke.h"
#include "moon/minnaert.h"
#include "records/parameter_ranges.h"

namespace {

// A negative compaction has no backscatter value; past 1e6 the surge is
// complete (K = 2) for every phase.
constexpr float_range hapke_h{"g", 0.0f, 1e6f, 0.6f};
// A negative forward weight would make the phase function negative.
constexpr float_range hapke_f{"f", 0.0f, 100.0f, 0.1f};
constexpr float_range hapke_albedo{"albedo", 0.0f, 100.0f, 1.0f};
// Below 0 the law (mu0 mu)^(k - 1) grows without bound towards the limb.
constexpr float_range minnaert_k{"k", 0.0f, 10.0f, 0.5f};
constexpr float_range minnaert_albedo{"albedo", 0.0f, 100.0f, 0.5f};

}  // namespace

void keep_hapke_parameters_in_range(hapke& shader) {
    range_report report;
    report.keep(shader.g, hapke_h);
    report.keep(shader.f, hapke_f);
    report.keep(shader.albedo, 3, hapke_albedo);
    report.keep_intensity_scale(shader.scale);
    report.issue("hapke");
}

void keep_minnaert_parameters_in_range(minnaert& shader) {
    range_report report;
    report.keep(shader.k, minnaert_k);
    report.keep(shader.albedo, 3, minnaert_albedo);
    report.issue("minnaert");
}
