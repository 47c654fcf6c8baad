// What a sky map rendering is asked for: the map's size and, for the
// precompute-only run, the file to write it to.
#pragma once

#include <cstdint>

struct sky_map_request {
    std::int32_t width = 0;  // pixels; a negative size is an empty map
    std::int32_t height = 0;
    // 1 / width and 1 / height in single precision: the pixel-centre angles
    // are computed with these reciprocals, not by division.
    float inv_width = 0.0f;
    float inv_height = 0.0f;
    const char* file = nullptr;  // sky map file; null: no file
    bool draw_sun = true;        // false: the sky without the sun's drawn disc
};

// A request of the given size, with its reciprocals rounded as the
// atmosphere set-up rounds them.
inline sky_map_request sky_map_request_of_size(std::int32_t width, std::int32_t height,
                                               const char* file = nullptr) {
    return {width, height, 1.0f / float(width), 1.0f / float(height), file};
}
