/*
 * Brings parameter values into their allowed ranges in place and gathers the changes as text. The
 * keep overloads write the kept value back and pass a changed one to note, which appends it to
 * changes_; issue sends the gathered text as a single warning. Call issue after the keep calls,
 * because it reports just what has been noted so far.
 */
#include "records/parameter_ranges.h"

#include <qor/qor.h>

#include <cmath>
#include <cstdio>

namespace {

float in_range(float v, const float_range& r) {
    // NaN fails both comparisons below, so without this test it would be returned unchanged.
    if (std::isnan(v)) return r.fallback;
    if (v < r.low) return r.low;
    if (v > r.high) return r.high;
    return v;
}

}  // namespace

void range_report::note(const char* name, float before, float after) {
    char text[128];
    std::snprintf(text, sizeof text, "%s%s %g -> %g", changes_.empty() ? "" : ", ", name,
                  double(before), double(after));
    changes_ += text;
}

void range_report::keep(float& v, const float_range& r) {
    const float kept = in_range(v, r);
    // Compared by bits: a not-a-number differs from its fallback.
    if (!(kept == v)) note(r.name, v, kept);
    v = kept;
}

void range_report::keep(std::int32_t& v, const integer_range& r) {
    const std::int32_t kept = v < r.low ? r.low : (v > r.high ? r.high : v);
    if (kept != v) note(r.name, float(v), float(kept));
    v = kept;
}

void range_report::keep(float* v, int count, const float_range& r) {
    bool changed = false;
    float before = 0.0f, after = 0.0f;
    for (int i = 0; i < count; ++i) {
        const float kept = in_range(v[i], r);
        // The first changed component is the one reported: with a range of 0 to 1, {2, 0.5, -1}
        // becomes {1, 0.5, 0} and the note reads 2 -> 1.
        if (!(kept == v[i]) && !changed) {
            changed = true;
            before = v[i];
            after = kept;
        }
        v[i] = kept;
    }
    if (changed) note(r.name, before, after);
}

void range_report::keep_intensity_scale(float& scale) {
    const bool usable = scale >= 0.0f && std::isfinite(scale);
    // An unusable scale gets the range 0 to 0, so infinity becomes 0 instead of being clamped to
    // max_intensity_scale.
    keep(scale, {"scale", 0.0f, usable ? max_intensity_scale : 0.0f, 0.0f});
}

void range_report::issue(const char* who) const {
    if (changes_.empty()) return;
    qor_warning("%s: parameters out of range, using the nearest allowed value: %s\n", who,
                changes_.c_str());
}
