// Drawing the sun's disc into a sky map: the sample-to-cell work of the
// caller's disc can run on worker tasks, the additions run on the caller.
#include "precompute/sun_disc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double two_pi = 2.0 * pi;
constexpr double xorshift_to_signed_unit = 1.0 / 2147483648.0;  // 2^-31
// Grid sizes are taken from floats; anything past this is no usable map.
constexpr double grid_limit = 4294967295.0;

std::uint64_t floor_to_u64(double v) {
    if (!(v > 0.0)) return 0;
    if (!(v < grid_limit)) return static_cast<std::uint64_t>(grid_limit);
    return static_cast<std::uint64_t>(v);
}

void sort_distinct(std::vector<std::uint64_t>& cells) {
    std::sort(cells.begin(), cells.end());
    cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
}

}  // namespace

sun_disc_frame make_sun_disc_frame(const double s[3]) {
    sun_disc_frame f{};
    const double sigma = std::signbit(s[2]) ? -1.0 : 1.0;
    const double a = -1.0 / (sigma + s[2]);
    const double b = a * s[0] * s[1];
    f.s[0] = s[0];
    f.s[1] = s[1];
    f.s[2] = s[2];
    f.b1[0] = 1.0 + sigma * a * s[0] * s[0];
    f.b1[1] = sigma * b;
    f.b1[2] = -sigma * s[0];
    f.b2[0] = b;
    f.b2[1] = sigma + a * s[1] * s[1];
    f.b2[2] = -s[1];
    return f;
}

bool sun_disc_cell(const sun_disc_frame& frame, double r, double X, double Y,
                   const sun_cell_grid& grid, std::uint64_t& cell) {
    double d[3];
    for (int c = 0; c < 3; ++c) d[c] = frame.s[c] + r * (X * frame.b1[c] + Y * frame.b2[c]);
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (double& c : d) c /= len;
    if (!(d[2] > 0.0)) return false;  // at or below the horizon (or not a number)

    const double theta = std::acos(d[2]);
    double phi = std::atan2(d[1], d[0]);
    if (phi < 0.0) phi += two_pi;
    if (!std::isfinite(theta) || !std::isfinite(phi)) return false;

    const std::uint64_t columns = std::uint64_t(grid.S) * grid.width;
    const std::uint64_t rows = std::uint64_t(grid.S) * grid.height;
    std::uint64_t col = floor_to_u64(phi * double(grid.S) * double(grid.width) / two_pi);
    std::uint64_t row = floor_to_u64(theta * double(grid.S) * double(grid.height) / pi);
    // phi = atan2 + 2 pi rounds to exactly 2 pi for tiny negative angles.
    col = std::min(col, columns - 1);
    row = std::min(row, rows - 1);
    cell = row * columns + col;
    return true;
}

void add_sun_cells(std::vector<std::uint64_t>& cells, const sun_cell_grid& grid,
                   const float amount[3], float* map, bool mirrored) {
    sort_distinct(cells);
    const std::uint64_t columns = std::uint64_t(grid.S) * grid.width;
    for (const std::uint64_t cell : cells) {
        std::uint64_t x = (cell % columns) / grid.S;
        if (mirrored) x = grid.width - 1 - x;
        const std::uint64_t y = (cell / columns) / grid.S;
        float* p = map + 3 * (y * grid.width + x);
        p[0] += amount[0];
        p[1] += amount[1];
        p[2] += amount[2];
    }
}

std::uint32_t sun_caller_subpixels(std::uint32_t width, float k) {
    const std::uint32_t base = width < 1024 ? 2u : 1u;
    const float per = std::floor(10.0f / std::max(k, 0.5f) + 2.0f);
    return base * static_cast<std::uint32_t>(floor_to_u64(double(per)));
}

std::uint64_t sun_caller_grid_size(std::uint32_t width, float k, std::uint32_t S) {
    // floor(k^2 + 1) and its product with the width are integers.
    const std::uint64_t m = floor_to_u64(std::floor(double(k * k + 1.0f)));
    const float root = std::sqrt(float(std::uint64_t(width) * m));
    const std::uint64_t n = floor_to_u64(double(std::floor(root * float(S))));
    return std::max<std::uint64_t>(n, 1);
}

sun_caller_plan plan_sun_caller_map(const sky_model& model, std::uint32_t width,
                                    std::uint32_t height) {
    sun_caller_plan plan{};
    const float k = model.sun_scale;
    plan.r = double(sun_angular_radius_rad * k);
    const std::uint32_t S = sun_caller_subpixels(width, k);
    plan.N = sun_caller_grid_size(width, k, S);
    plan.grid = {width, height, S};
    const double s[3] = {double(model.sundir[0]), double(model.sundir[1]), double(model.sundir[2])};
    plan.frame = make_sun_disc_frame(s);
    // A fully covered pixel gets the irradiance over the enlarged disc's
    // solid angle: enlarging the disc keeps the sun's power.
    const float denom = k * k * model.sun_dw * float(S * S);
    for (int c = 0; c < 3; ++c) plan.amount[c] = model._sun_irrad_rgb[c] * model.scale / denom;
    return plan;
}

namespace {

// Stratified samples of rows [i0, i1) of the N x N grid; both numbers are
// drawn for every stratum, rejected or not.
void caller_cells(const sun_caller_plan& plan, sky_model& gen, std::uint64_t i0, std::uint64_t i1,
                  std::vector<std::uint64_t>& cells) {
    const double n = double(plan.N);
    for (std::uint64_t i = i0; i < i1; ++i) {
        for (std::uint64_t j = 0; j < plan.N; ++j) {
            const float xi1 = sky_model_uniform(gen);
            const float xi2 = sky_model_uniform(gen);
            const double X = 2.0 * (double(j) + double(xi1)) / n - 1.0;
            const double Y = 2.0 * (double(i) + double(xi2)) / n - 1.0;
            if (X * X + Y * Y > 1.0) continue;
            std::uint64_t cell = 0;
            if (sun_disc_cell(plan.frame, plan.r, X, Y, plan.grid, cell)) cells.push_back(cell);
        }
    }
}

}  // namespace

void draw_sun_caller_map(sky_model& model, std::uint32_t width, std::uint32_t height, float* map) {
    const sun_caller_plan plan = plan_sun_caller_map(model, width, height);
    std::vector<std::uint64_t> cells;
    caller_cells(plan, model, 0, plan.N, cells);
    add_sun_cells(cells, plan.grid, plan.amount, map);
}

bool sun_cells_task::run() {
    sky_model gen;
    std::memcpy(gen.rng, rng, sizeof rng);
    cells.clear();
    caller_cells(*plan, gen, row_begin, row_end, cells);
    sort_distinct(cells);
    return true;
}

void split_sun_caller_map(sky_model& model, const sun_caller_plan& plan,
                          std::vector<sun_cells_task>& tasks) {
    const std::uint64_t count = tasks.size();
    for (std::uint64_t b = 0; b < count; ++b) {
        sun_cells_task& t = tasks[b];
        t.plan = &plan;
        t.row_begin = plan.N * b / count;
        t.row_end = plan.N * (b + 1) / count;
        std::memcpy(t.rng, model.rng, sizeof t.rng);
        // Two numbers per stratum, N strata per row.
        const std::uint64_t draws = 2 * plan.N * (t.row_end - t.row_begin);
        for (std::uint64_t d = 0; d < draws; ++d) sky_model_next(model);
    }
}

void finish_sun_caller_map(const sun_caller_plan& plan, std::vector<sun_cells_task>& tasks,
                           float* map, bool mirrored) {
    std::vector<std::uint64_t> cells;
    for (sun_cells_task& t : tasks) {
        cells.insert(cells.end(), t.cells.begin(), t.cells.end());
        t.cells = {};
    }
    add_sun_cells(cells, plan.grid, plan.amount, map, mirrored);
}

void draw_sun_file_map(sky_model& model, std::uint32_t width, std::uint32_t height, float* map) {
    constexpr std::uint32_t S = 2;
    const double r = double(sun_angular_radius_rad);
    const sun_cell_grid grid{width, height, S};
    const double s[3] = {double(model.sundir[0]), double(model.sundir[1]), double(model.sundir[2])};
    const sun_disc_frame frame = make_sun_disc_frame(s);

    std::vector<std::uint64_t> cells;
    for (std::uint32_t i = 0; i < width; ++i) {
        double X = 0.0;
        double Y = 0.0;
        do {
            X = double(sky_model_next(model)) * xorshift_to_signed_unit - 1.0;
            Y = double(sky_model_next(model)) * xorshift_to_signed_unit - 1.0;
        } while (X * X + Y * Y > 1.0);
        std::uint64_t cell = 0;
        if (sun_disc_cell(frame, r, X, Y, grid, cell)) cells.push_back(cell);
    }

    float amount[3];
    for (int c = 0; c < 3; ++c)
        amount[c] = model._sun_irrad_rgb[c] * 0.25f * model.scale / model.sun_dw;
    add_sun_cells(cells, grid, amount, map);
}
