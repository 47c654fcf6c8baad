#include "tools/image/brightest_sample.h"

#include <cstddef>
#include <mutex>

#include "tools/image/parallel_rows.h"

namespace {

// The largest of n values that exceed `floor`, or `floor`: in independent
// lanes, which compilers vectorise without reordering anything.
float largest_above(const float* v, std::size_t n, float floor) {
    constexpr std::size_t lanes = 16;
    float lane[lanes];
    for (float& l : lane) l = floor;
    std::size_t i = 0;
    for (; i + lanes <= n; i += lanes) {
        for (std::size_t k = 0; k < lanes; ++k) lane[k] = v[i + k] > lane[k] ? v[i + k] : lane[k];
    }
    float largest = floor;
    for (; i < n; ++i) largest = v[i] > largest ? v[i] : largest;
    for (float l : lane) largest = l > largest ? l : largest;
    return largest;
}

}  // namespace

brightest_sample find_brightest_sample(const float* rgb, int width, int height, int threads) {
    // Per row range the first row holding its largest value, the earliest
    // of the largest over all ranges; then the first sample of that value in
    // that row.
    struct found {
        float value = 0.0f;
        int row = 0;
    };
    std::mutex merge;
    found best;
    const std::size_t row_samples = 3 * std::size_t(width);
    for_each_row_range(height, width, threads, [&](int begin, int end) {
        found local{0.0f, begin};
        for (int y = begin; y < end; ++y) {
            const float row_max =
                largest_above(rgb + row_samples * std::size_t(y), row_samples, local.value);
            if (row_max > local.value) local = {row_max, y};
        }
        std::lock_guard<std::mutex> lock(merge);
        if (local.value > best.value || (local.value == best.value && local.row < best.row)) {
            best = local;
        }
    });
    if (!(best.value > 0.0f)) return {};
    const float* row = rgb + row_samples * std::size_t(best.row);
    std::size_t i = 0;
    while (!(row[i] == best.value)) ++i;
    return {best.value, static_cast<int>(i / 3), best.row};
}
