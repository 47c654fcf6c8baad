// The shape of a sky table's grids: T + 1 rows of zenith angle, P + 1
// columns of azimuth (sky_table.h describes the layout).
#pragma once

#include <cstddef>

struct sky_table_shape {
    int theta_res;  // T: rows 0..T
    int phi_res;    // P: columns 0..P

    std::size_t grid_floats() const {
        return 3 * std::size_t(theta_res + 1) * std::size_t(phi_res + 1);
    }
    std::size_t table_bytes() const { return 2 * grid_floats() * sizeof(float); }
};
