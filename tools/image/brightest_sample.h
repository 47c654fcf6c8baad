// The brightest sample of a float RGB image and where it is, found on the
// workers: what the tool reports after writing a map.
#pragma once

struct brightest_sample {
    float value = 0.0f;  // 0 when no sample is positive
    int column = 0;
    int row = 0;
};

// The first (in memory order: row by row, R, G, B) of the largest positive
// samples of a width x height image of interleaved RGB floats; not-a-number
// samples never count. Column and row 0 when no sample is positive. On up
// to `threads` workers (0: every core).
brightest_sample find_brightest_sample(const float* rgb, int width, int height, int threads);
