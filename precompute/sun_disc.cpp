// Drawing the sun's disc into a sky map: the sample-to-cell work of the
// caller's disc can run on worker tasks, the additions run on the caller.
#include "precompute/sun_disc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "precompute/generator_jump.h"
#include "records/sky_constants.h"

namespace {

using sky_constants::pi;
using sky_constants::two_pi;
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

namespace {

// The unit direction of the disc point (X, Y).
void disc_direction(const sun_disc_frame& frame, double r, double X, double Y, double d[3]) {
    for (int c = 0; c < 3; ++c) d[c] = frame.s[c] + r * (X * frame.b1[c] + Y * frame.b2[c]);
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int c = 0; c < 3; ++c) d[c] /= len;
}

// The cell of a unit direction, from its polar angle and azimuth.
bool direction_cell(const double d[3], const sun_cell_grid& grid, std::uint64_t& cell) {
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

// How far inside its cell, as a fraction of the cell's side, a direction
// must lie for the tabulated edges to place it. The polar angle and azimuth
// that direction_cell computes are within a few units in the last place of
// the true ones, many orders of magnitude less than this on any grid of
// fewer than 2^32 rows or columns; the tabulated cosines and sines carry
// errors of the same order.
constexpr double edge_margin = 1.0 / 256.0;
// Tables longer than this are not worth building for one task's samples.
constexpr std::int64_t max_tabulated = 4096;
// A disc this close to the zenith (radians) spans all azimuths nearly.
constexpr double min_top_polar = 0.01;

}  // namespace

bool sun_disc_cell(const sun_disc_frame& frame, double r, double X, double Y,
                   const sun_cell_grid& grid, std::uint64_t& cell) {
    double d[3];
    disc_direction(frame, r, X, Y, d);
    return direction_cell(d, grid, cell);
}

sun_cell_finder::sun_cell_finder(const sun_disc_frame& frame, double r, const sun_cell_grid& grid)
    : frame_(frame), r_(r), grid_(grid), columns_(std::uint64_t(grid.S) * grid.width) {
    const std::uint64_t rows = std::uint64_t(grid.S) * grid.height;
    if (columns_ < 8 || rows < 2 || !(r >= 0.0) || !std::isfinite(r)) return;
    const double* s = frame.s;
    const double len = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    if (!(len > 0.0) || !std::isfinite(len)) return;

    // The disc seen from the centre is a cap of angular radius atan(r)
    // around the sun; the tables cover it with room to spare (a direction
    // outside them only costs the exact angles).
    const double polar = std::acos(std::clamp(s[2] / len, -1.0, 1.0));
    const double azimuth = std::atan2(s[1], s[0]);
    const double radius = 1.01 * std::atan(r) + 1e-9;
    const double top = polar - radius;
    if (!(top > min_top_polar)) return;
    // Half-width in azimuth of a cap that leaves the zenith out:
    // sin(half-width) = sin(radius) / sin(polar).
    const double sin_half_width = std::sin(radius) / std::sin(polar);
    if (!(sin_half_width < 0.7)) return;
    const double half_width = 1.01 * std::asin(sin_half_width);
    const double bottom = std::min(polar + radius, 0.5 * pi);

    const double row_height = pi / double(rows);
    const double column_width = two_pi / double(columns_);
    const std::int64_t r0 =
        std::max<std::int64_t>(std::int64_t(std::floor(top / row_height)) - 1, 0);
    const std::int64_t r1 = std::min<std::int64_t>(
        std::int64_t(std::floor(bottom / row_height)) + 1, std::int64_t(rows) - 1);
    const std::int64_t c0 = std::int64_t(std::floor((azimuth - half_width) / column_width)) - 1;
    const std::int64_t c1 = std::int64_t(std::floor((azimuth + half_width) / column_width)) + 1;
    // The wedges must span well under half a turn for the two edge tests to
    // single one out.
    if (r1 < r0 || r1 - r0 + 1 > max_tabulated || c1 - c0 + 1 > max_tabulated ||
        !(double(c1 - c0 + 1) * column_width < 0.5 * pi)) {
        return;
    }

    for (int c = 0; c < 3; ++c) {
        rb1_[c] = r * frame.b1[c];
        rb2_[c] = r * frame.b2[c];
    }
    inverse_longest_ = (1.0 - 1e-12) / std::sqrt(1.0 + r * r);
    row_first_ = r0;
    for (std::int64_t k = r0; k <= r1; ++k) {
        row_upper_.push_back(std::cos(pi * ((double(k) + edge_margin) / double(rows))));
        row_lower_.push_back(std::cos(pi * ((double(k) + 1.0 - edge_margin) / double(rows))));
    }
    col_first_ = c0;
    for (std::int64_t k = c0; k <= c1; ++k) {
        const double a = two_pi * ((double(k) + edge_margin) / double(columns_));
        const double b = two_pi * ((double(k) + 1.0 - edge_margin) / double(columns_));
        wedge_start_.push_back(std::cos(a));
        wedge_start_.push_back(std::sin(a));
        wedge_end_.push_back(std::cos(b));
        wedge_end_.push_back(std::sin(b));
    }
}

bool sun_cell_finder::cell(double X, double Y, std::uint64_t& cell) {
    double d[3];
    disc_direction(frame_, r_, X, Y, d);
    if (!(d[2] > 0.0)) return false;
    if (tabulated() && tabulated_cell(d, cell)) return true;
    return direction_cell(d, grid_, cell);
}

bool sun_cell_finder::find_row(double z_lo, double z_hi, std::size_t& i) {
    // Consecutive samples mostly stay in the row of the one before.
    i = row_guess_;
    if (row_lower_[i] < z_lo && z_hi < row_upper_[i]) return true;
    // row_upper_ falls with the row: the rows that may hold z end at the
    // first whose upper bound is not above z.
    std::size_t lo = 0, hi = row_upper_.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (row_upper_[mid] > z_hi) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    if (lo == 0) return false;
    i = lo - 1;
    if (!(row_lower_[i] < z_lo)) return false;  // next to a row edge
    row_guess_ = i;
    return true;
}

namespace {

// Sign tests of (x, y) against a wedge edge u: positive strictly
// counter-clockwise of u (after a start), or clockwise of it (before an end).
double counter_clockwise_of(const double* u, double x, double y) { return u[0] * y - u[1] * x; }
double clockwise_of(const double* u, double x, double y) { return x * u[1] - y * u[0]; }

}  // namespace

bool sun_cell_finder::find_wedge(double x, double y, std::size_t& j) {
    const auto after_start = [&](std::size_t k) {
        return counter_clockwise_of(&wedge_start_[2 * k], x, y) > 0.0;
    };
    const auto before_end = [&](std::size_t k) {
        return clockwise_of(&wedge_end_[2 * k], x, y) > 0.0;
    };
    j = col_guess_;
    if (after_start(j) && before_end(j)) return true;
    std::size_t lo = 0, hi = wedge_start_.size() / 2;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (after_start(mid)) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    if (lo == 0) return false;
    j = lo - 1;
    if (!(after_start(j) && before_end(j))) return false;  // next to a column edge
    col_guess_ = j;
    return true;
}

bool sun_cell_finder::tabulated_cell(const double d[3], std::uint64_t& cell) {
    // Row: z strictly inside one row's shrunk range; column: (x, y)
    // strictly counter-clockwise of the wedge's shrunk start and clockwise
    // of its shrunk end (signs of cross products).
    std::size_t i = 0, j = 0;
    if (!find_row(d[2], d[2], i) || !find_wedge(d[0], d[1], j)) return false;
    const std::int64_t columns = std::int64_t(columns_);
    const std::int64_t k = col_first_ + std::int64_t(j);
    const std::uint64_t col = std::uint64_t(((k % columns) + columns) % columns);
    const std::uint64_t row = std::uint64_t(row_first_ + std::int64_t(i));
    cell = row * columns_ + col;
    return true;
}

std::uint64_t sun_cell_finder::run_in_cell(double x0, double h, double y0, double y1,
                                           double half_chord, std::uint64_t limit,
                                           std::uint64_t& cell) {
    if (!tabulated() || limit == 0 || !(x0 >= -half_chord) || !(x0 + h <= half_chord)) return 0;
    const double hx = 0.5 * h;
    const double hy = 0.5 * (y1 - y0);
    const double xc = x0 + hx;
    const double yc = 0.5 * (y0 + y1);
    double P[3];
    for (int c = 0; c < 3; ++c) P[c] = frame_.s[c] + rb1_[c] * xc + rb2_[c] * yc;
    // z over the square: P_z within +-dz of the centre's, divided by |P|.
    const double dz = std::fabs(rb1_[2]) * hx + std::fabs(rb2_[2]) * hy;
    const double z_hi = P[2] + dz;
    const double z_lo = (P[2] - dz) * inverse_longest_;
    if (!(z_lo > 0.0)) return 0;
    std::size_t i = 0, j = 0;
    if (!find_row(z_lo, z_hi, i) || !find_wedge(P[0], P[1], j)) return 0;
    // The wedge tests over the square: their value at the centre less
    // their largest change towards a corner.
    const double* start = &wedge_start_[2 * j];
    const double* end = &wedge_end_[2 * j];
    const double start_dx = counter_clockwise_of(start, rb1_[0], rb1_[1]);
    const double start_dy = counter_clockwise_of(start, rb2_[0], rb2_[1]);
    const double end_dx = clockwise_of(end, rb1_[0], rb1_[1]);
    const double end_dy = clockwise_of(end, rb2_[0], rb2_[1]);
    const double after_start = counter_clockwise_of(start, P[0], P[1]) -
                               (std::fabs(start_dx) * hx + std::fabs(start_dy) * hy);
    const double before_end =
        clockwise_of(end, P[0], P[1]) - (std::fabs(end_dx) * hx + std::fabs(end_dy) * hy);
    if (!(after_start > 0.0 && before_end > 0.0)) return 0;

    // Further squares along the row: each bound f + slope * k * h must stay
    // positive: k < q = f / (-slope h). The largest such k is ceil(q) - 1;
    // q is shrunk by a part in 10^9 so that a q that rounding put just above
    // an integer does not admit that integer (the edges' margins are far
    // wider than that).
    double more = double(limit - 1);
    const auto keep = [&](double f, double slope) {
        if (slope < 0.0) more = std::min(more, std::ceil(f / (-slope * h) * (1.0 - 1e-9)) - 1.0);
    };
    keep(row_upper_[i] - z_hi, -rb1_[2]);
    keep(z_lo - row_lower_[i], rb1_[2] * inverse_longest_);
    keep(z_lo, rb1_[2] * inverse_longest_);
    keep(after_start, start_dx);
    keep(before_end, end_dx);
    keep(half_chord - (x0 + h), -1.0);
    if (!(more > 0.0)) more = 0.0;

    const std::int64_t columns = std::int64_t(columns_);
    const std::int64_t k = col_first_ + std::int64_t(j);
    const std::uint64_t col = std::uint64_t(((k % columns) + columns) % columns);
    const std::uint64_t row = std::uint64_t(row_first_ + std::int64_t(i));
    cell = row * columns_ + col;
    return 1 + static_cast<std::uint64_t>(more);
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

namespace {

bool finite_nonzero(const double v[3]) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]) &&
           (v[0] != 0.0 || v[1] != 0.0 || v[2] != 0.0);
}

}  // namespace

sun_caller_plan plan_sun_caller_map(const sky_model& model, std::uint32_t width,
                                    std::uint32_t height) {
    sun_caller_plan plan{};
    const float k = model.sun_scale;
    const double s[3] = {double(model.sundir[0]), double(model.sundir[1]), double(model.sundir[2])};
    plan.empty = !(k > 0.0f && std::isfinite(k)) || !finite_nonzero(s) || width == 0 || height == 0;
    if (plan.empty) return plan;

    plan.r = double(sun_angular_radius_rad * k);
    const std::uint32_t S = sun_caller_subpixels(width, k);
    plan.N = sun_caller_grid_size(width, k, S);
    plan.grid = {width, height, S};
    plan.frame = make_sun_disc_frame(s);
    // A fully covered pixel gets the irradiance over the enlarged disc's
    // solid angle: enlarging the disc keeps the sun's power.
    const float denom = k * k * model.sun_dw * float(S * S);
    for (int c = 0; c < 3; ++c) plan.amount[c] = model._sun_irrad_rgb[c] * model.scale / denom;

    // Samples against cells, in double: both can pass 2^64.
    const double samples = double(plan.N) * double(plan.N);
    const double cells = double(S) * double(width) * double(S) * double(height);
    plan.coverage = samples <= double(sun_samples_per_cell_budget) * cells
                        ? sun_coverage::stratified_samples
                        : sun_coverage::cap_walk;
    return plan;
}

namespace {

// Collects covered cells with their repeats folded away as it goes, so that
// the list stays within about twice the distinct cells however many samples
// hit them: consecutive samples mostly land in the cell of the one before,
// and the list is sorted and made distinct whenever it has doubled since
// it last was.
class cell_collector {
public:
    explicit cell_collector(std::vector<std::uint64_t>& cells) : cells_(cells) {}
    void add(std::uint64_t cell) {
        if (!cells_.empty() && cells_.back() == cell) return;
        cells_.push_back(cell);
        if (cells_.size() >= 2 * folded_ + fold_slack) {
            sort_distinct(cells_);
            folded_ = cells_.size();
        }
    }

private:
    static constexpr std::size_t fold_slack = 4096;
    std::vector<std::uint64_t>& cells_;
    std::size_t folded_ = 0;
};

// Angular distance between two azimuths, in [0, pi].
double azimuth_distance(double a, double b) { return std::fabs(std::remainder(a - b, two_pi)); }

// The spherical cap of the caller's disc (the tangent-plane disc of radius
// r seen from the centre: angular radius atan(r)) against the cells of the
// sub-pixel grid.
class sun_cap {
public:
    explicit sun_cap(const sun_caller_plan& plan)
        : sun_cap(plan, 1.0 / std::sqrt(1.0 + plan.r * plan.r)) {}
    // A cap of another angular radius around the same direction.
    sun_cap(const sun_caller_plan& plan, double cos_radius)
        : columns_(std::uint64_t(plan.grid.S) * plan.grid.width),
          rows_(std::uint64_t(plan.grid.S) * plan.grid.height),
          cos_radius_(cos_radius) {
        const double* s = plan.frame.s;
        const double len = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
        const double z = std::clamp(s[2] / len, -1.0, 1.0);
        cos_theta_ = z;
        sin_theta_ = std::sqrt(std::max(0.0, 1.0 - z * z));
        phi_ = std::atan2(s[1], s[0]);
        if (phi_ < 0.0) phi_ += two_pi;
        column_ = std::min(floor_to_u64(phi_ * double(columns_) / two_pi), columns_ - 1);
    }

    std::uint64_t columns() const { return columns_; }
    // Rows wholly below the horizon are never covered.
    std::uint64_t rows_above_horizon() const { return (rows_ + 1) / 2; }
    std::uint64_t sun_column() const { return column_; }

    // Whether cell (column, row) reaches into the cap above the horizon:
    // the largest cosine of the angle to the sun over the cell, restricted
    // to polar angles below pi / 2, against the cosine of the cap's radius.
    bool covers(std::uint64_t column, std::uint64_t row) const {
        const double theta0 = pi * double(row) / double(rows_);
        const double theta1 = std::min(pi * double(row + 1) / double(rows_), 0.5 * pi);
        if (!(theta0 < theta1)) return false;
        const double phi0 = two_pi * double(column) / double(columns_);
        const double phi1 = two_pi * double(column + 1) / double(columns_);
        const double dphi = phi0 <= phi_ && phi_ <= phi1 ? 0.0
                                                         : std::min(azimuth_distance(phi_, phi0),
                                                                    azimuth_distance(phi_, phi1));
        // cos(angle) = a cos(theta) + b sin(theta) along the cell's nearest
        // meridian; it peaks at theta = atan2(b, a).
        const double a = cos_theta_;
        const double b = sin_theta_ * std::cos(dphi);
        const auto cosine = [&](double theta) { return a * std::cos(theta) + b * std::sin(theta); };
        double best = std::max(cosine(theta0), cosine(theta1));
        const double peak = std::atan2(b, a);
        if (theta0 < peak && peak < theta1) best = std::max(best, cosine(peak));
        return best >= cos_radius_;
    }

    // Covered columns of a row that reaches the cap: counts to the right and
    // left of the sun's column (coverage falls off monotonically with the
    // azimuth distance, so both are found by bisection).
    std::uint64_t extent(std::uint64_t row, bool right) const {
        const std::uint64_t half = columns_ / 2;
        std::uint64_t inside = 0, outside = half + 1;
        while (outside - inside > 1) {
            const std::uint64_t mid = inside + (outside - inside) / 2;
            const std::uint64_t column = right ? (column_ + mid) % columns_
                                               : (column_ + columns_ - mid % columns_) % columns_;
            (covers(column, row) ? inside : outside) = mid;
        }
        return inside;
    }

private:
    std::uint64_t columns_;
    std::uint64_t rows_;
    double cos_radius_;
    double cos_theta_ = 1.0;
    double sin_theta_ = 0.0;
    double phi_ = 0.0;
    std::uint64_t column_ = 0;
};

// The inner disc of the stratified grid. Every cell that a point of the
// tangent-plane disc |(X, Y)| <= radius falls into lies wholly inside the
// caller's disc and above the horizon, and is wide enough to hold whole
// strata well inside it: some sample hits it whatever the random numbers
// are. Those cells (all cells that reach into the cap of angular radius
// reach, a little wider than the inner disc's) are added once, directly,
// and the strata wholly inside the inner disc need neither a sample nor a
// cell test, only their two draws. radius is 0 where no cell is certain
// that way (a disc next to the zenith or below the horizon, strata not
// much smaller than the cells, or a disc too wide for the bounds below).
struct sun_inner_disc {
    double radius = 0.0;
    double reach = 0.0;
};

sun_inner_disc find_inner_disc(const sun_caller_plan& plan) {
    const sun_inner_disc none;
    const double r = plan.r;
    if (!(r > 0.0 && r <= 0.5) || plan.N < 64) return none;
    const double* s = plan.frame.s;
    const double len = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    if (!(len > 0.0) || !std::isfinite(len)) return none;
    const double polar = std::acos(std::clamp(s[2] / len, -1.0, 1.0));
    const double disc = std::atan(r);  // the disc's angular radius
    const double top = polar - disc;
    if (!(top > 0.0)) return none;
    const double row_height = pi / (double(plan.grid.S) * double(plan.grid.height));
    const double column_width = two_pi / (double(plan.grid.S) * double(plan.grid.width));
    // A stratum spans at most r h in angle (the projection onto the
    // tangent plane only stretches); a cell's narrowest side is at its top.
    const double stratum = r * 2.0 / double(plan.N);
    const double side = std::min(row_height, std::sin(top) * column_width);
    if (!(side >= 8.0 * stratum)) return none;
    // The longest chord of a cell next to the disc (a small spherical
    // trapezoid, its widest parallel at most sin(bottom) wide), with room
    // for the curvature.
    const double widest = std::sin(std::min(polar + disc, 0.5 * pi)) * column_width;
    const double diagonal = 1.01 * std::hypot(row_height, widest);
    // A cell that reaches into the cap of radius reach lies within reach +
    // diagonal of the sun; slack keeps it strata away from the rim and the
    // horizon, and covers the sun direction's rounding to a unit vector.
    const double slack = 4.0 * stratum + 1e-3 * diagonal + 1e-6 * disc;
    const double reach = std::min(disc, 0.5 * pi - polar) - diagonal - slack;
    // The inner disc stays a hundredth of a cell inside the cap whose
    // cells are added, far beyond the rounding of a sample's cell and of
    // the cap's cosines (which tell apart angles some 1e-16 / sin(angle)
    // apart); one much smaller than a cell is not worth it.
    const double inner = reach - 0.01 * side;
    if (!(inner >= 0.25 * diagonal) || !(0.01 * side * std::sin(inner) > 1e-10)) return none;
    return {std::tan(inner) / r * (1.0 - 1e-6), reach};
}

// Adds every cell that reaches into the cap of angular radius reach around
// the sun above the horizon.
void add_cap_cells(const sun_caller_plan& plan, double reach, cell_collector& collect) {
    const sun_cap cap(plan, std::cos(reach));
    const double* s = plan.frame.s;
    const double len = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    const double polar = std::acos(std::clamp(s[2] / len, -1.0, 1.0));
    const double rows = double(plan.grid.S) * double(plan.grid.height);
    const std::uint64_t first = floor_to_u64(std::floor((polar - reach) * rows / pi) - 1.0);
    const std::uint64_t last = std::min<std::uint64_t>(
        floor_to_u64(std::floor((polar + reach) * rows / pi) + 2.0), cap.rows_above_horizon());
    const std::uint64_t columns = cap.columns();
    for (std::uint64_t row = first; row < last; ++row) {
        if (!cap.covers(cap.sun_column(), row)) continue;
        const std::uint64_t right = cap.extent(row, true);
        const std::uint64_t left = cap.extent(row, false);
        for (std::uint64_t i = 0; i <= left + right && i < columns; ++i)
            collect.add(row * columns + (cap.sun_column() + columns - left + i) % columns);
    }
}

// Strata per side from which a disc's skipped draws (2 N^2 at most) repay
// building the generator's skip tables.
constexpr std::uint64_t min_strata_for_skip_tables = 256;

// Stratified samples of rows [i0, i1) of the N x N grid; both numbers are
// drawn for every stratum, rejected or not. The band that starts at row 0
// adds the inner disc's cells.
void caller_cells(const sun_caller_plan& plan, sky_generator& generator, std::uint64_t i0,
                  std::uint64_t i1, std::vector<std::uint64_t>& cells) {
    // A local copy, written back at the end. Strata whose numbers are not
    // needed only count their two draws, which are skipped all at once
    // before the next sample (through the skip tables, which are built once
    // per process: the draws of small grids do not repay them).
    sky_generator gen = generator;
    std::uint64_t pending = 0;
    const bool tables_pay = plan.N >= min_strata_for_skip_tables;
    const auto take_pending = [&] {
        if (tables_pay) {
            skip_generator(gen.state, pending);
        } else {
            step_generator(gen.state, pending);
        }
        pending = 0;
    };
    cell_collector collect(cells);
    sun_cell_finder finder(plan.frame, plan.r, plan.grid);
    const sun_inner_disc inner = find_inner_disc(plan);
    if (i0 == 0 && inner.radius > 0.0) add_cap_cells(plan, inner.reach, collect);
    const double n = double(plan.N);
    const double h = 2.0 / n;
    for (std::uint64_t i = i0; i < i1; ++i) {
        // Runs of strata wholly inside one cell add that cell once, and
        // strata wholly outside the disc or inside the inner disc add
        // nothing; their two draws each are still taken, so the generator
        // ends where the sample-by-sample loop leaves it.
        const double y0 = 2.0 * double(i) / n - 1.0;
        const double y1 = 2.0 * double(i + 1) / n - 1.0;
        const double y_far = std::max(std::fabs(y0), std::fabs(y1));
        const double y_near = y0 <= 0.0 && y1 >= 0.0 ? 0.0 : std::min(std::fabs(y0), std::fabs(y1));
        // |X| up to half_chord: inside the disc for every Y of the row;
        // beyond outer_chord: outside it for every Y.
        const double half_chord = std::sqrt(std::max(0.0, 1.0 - y_far * y_far)) * (1.0 - 1e-12);
        const double outer_chord = std::sqrt(std::max(0.0, 1.0 - y_near * y_near)) * (1.0 + 1e-12);
        // Strata before row_begin and from row_end on lie wholly outside the
        // disc (x0 + h < -outer_chord, x0 > outer_chord; two strata to
        // spare, the ones between are tested one by one).
        const std::uint64_t row_begin =
            std::min(floor_to_u64(std::floor((1.0 - outer_chord) * 0.5 * n) - 2.0), plan.N);
        const std::uint64_t row_end =
            std::max(std::min(floor_to_u64(std::ceil((1.0 + outer_chord) * 0.5 * n) + 2.0), plan.N),
                     row_begin);
        // Strata [inner_begin, inner_end) lie wholly inside the inner disc
        // (x0 >= -c and x0 + h <= c, a stratum to spare on either side).
        std::uint64_t inner_begin = plan.N, inner_end = plan.N;
        if (y_far < inner.radius) {
            const double c = std::sqrt(inner.radius * inner.radius - y_far * y_far);
            const double first = std::ceil((1.0 - c) * 0.5 * n) + 1.0;
            const double end = std::floor((1.0 + c) * 0.5 * n) - 2.0;
            // (Within [row_begin, row_end) however the rounding goes.)
            inner_begin = std::max(floor_to_u64(first), row_begin);
            inner_end = std::min(floor_to_u64(end), row_end);
            if (!(inner_begin < inner_end)) inner_begin = inner_end = plan.N;
        }
        pending += 2 * row_begin;
        // A run ends where its cell does: the stratum after it straddles an
        // edge and is sampled without trying for another run.
        bool after_run = false;
        for (std::uint64_t j = row_begin; j < row_end; ++j) {
            if (j == inner_begin) {
                pending += 2 * (inner_end - inner_begin);
                j = inner_end - 1;
                after_run = false;
                continue;
            }
            const double x0 = 2.0 * double(j) / n - 1.0;
            if (x0 + h < -outer_chord || x0 > outer_chord) {
                pending += 2;
                continue;
            }
            // Runs stop at the inner disc and at the row's end.
            const std::uint64_t limit =
                (j < inner_begin ? std::min(inner_begin, row_end) : row_end) - j;
            std::uint64_t run_cell = 0;
            const std::uint64_t run =
                after_run ? 0 : finder.run_in_cell(x0, h, y0, y1, half_chord, limit, run_cell);
            after_run = run > 0;
            if (run > 0) {
                collect.add(run_cell);
                pending += 2 * run;
                j += run - 1;
                continue;
            }
            take_pending();
            const float xi1 = sky_model_uniform(gen);
            const float xi2 = sky_model_uniform(gen);
            const double X = 2.0 * (double(j) + double(xi1)) / n - 1.0;
            const double Y = 2.0 * (double(i) + double(xi2)) / n - 1.0;
            if (X * X + Y * Y > 1.0) continue;
            std::uint64_t cell = 0;
            if (finder.cell(X, Y, cell)) collect.add(cell);
        }
        pending += 2 * (plan.N - row_end);
    }
    take_pending();
    generator = gen;
}

void add_to_pixel(const sun_caller_plan& plan, std::uint64_t column, std::uint64_t row, float* map,
                  bool mirrored) {
    const sun_cell_grid& grid = plan.grid;
    std::uint64_t x = column / grid.S;
    if (mirrored) x = grid.width - 1 - x;
    const std::uint64_t y = row / grid.S;
    float* p = map + 3 * (y * grid.width + x);
    p[0] += plan.amount[0];
    p[1] += plan.amount[1];
    p[2] += plan.amount[2];
}

}  // namespace

void add_sun_cap_cells(const sun_caller_plan& plan, float* map, bool mirrored) {
    if (plan.empty) return;
    const sun_cap cap(plan);
    const std::uint64_t columns = cap.columns();
    for (std::uint64_t row = 0; row < cap.rows_above_horizon(); ++row) {
        if (!cap.covers(cap.sun_column(), row)) continue;
        const std::uint64_t right = cap.extent(row, true);
        const std::uint64_t left = cap.extent(row, false);
        if (left + right + 1 >= columns) {
            for (std::uint64_t column = 0; column < columns; ++column)
                add_to_pixel(plan, column, row, map, mirrored);
            continue;
        }
        for (std::uint64_t i = 0; i <= left + right; ++i) {
            const std::uint64_t column = (cap.sun_column() + columns - left + i) % columns;
            add_to_pixel(plan, column, row, map, mirrored);
        }
    }
}

void draw_sun_caller_map(sky_generator& random, const sun_caller_plan& plan, float* map) {
    if (plan.empty) return;
    if (plan.coverage == sun_coverage::cap_walk) {
        add_sun_cap_cells(plan, map, false);
        return;
    }
    std::vector<std::uint64_t> cells;
    caller_cells(plan, random, 0, plan.N, cells);
    add_sun_cells(cells, plan.grid, plan.amount, map);
}

void draw_sun_caller_map(const sky_model& model, sky_generator& random, std::uint32_t width,
                         std::uint32_t height, float* map) {
    draw_sun_caller_map(random, plan_sun_caller_map(model, width, height), map);
}

bool sun_cells_task::run() {
    sky_generator gen;
    std::memcpy(gen.state, rng, sizeof rng);
    cells.clear();
    caller_cells(*plan, gen, row_begin, row_end, cells);
    sort_distinct(cells);
    return true;
}

void split_sun_caller_map(sky_generator& random, const sun_caller_plan& plan, std::size_t count,
                          std::vector<sun_cells_task>& tasks) {
    tasks.clear();
    if (plan.empty || plan.coverage != sun_coverage::stratified_samples) return;
    tasks.resize(count);
    // Each band starts from the state the sequential loop has at its first
    // row: two numbers per stratum, N strata per row. The bands' heights take
    // at most two values, so two jumps, found once, step from one band's
    // start to the next.
    std::vector<generator_jump> steps;
    const auto advance = [&](std::uint64_t rows) {
        const std::uint64_t draws = 2 * plan.N * rows;
        auto it = std::find_if(steps.begin(), steps.end(),
                               [&](const generator_jump& j) { return j.draws() == draws; });
        if (it == steps.end()) it = steps.insert(steps.end(), generator_jump(draws));
        it->apply(random.state);
    };
    std::uint64_t row = 0;
    for (std::uint64_t b = 0; b < count; ++b) {
        sun_cells_task& t = tasks[b];
        t.plan = &plan;
        t.row_begin = plan.N * b / count;
        t.row_end = plan.N * (b + 1) / count;
        advance(t.row_begin - row);
        row = t.row_begin;
        std::memcpy(t.rng, random.state, sizeof t.rng);
    }
    // Where the sequential loop leaves the generator.
    advance(plan.N - row);
}

void finish_sun_caller_map(const sun_caller_plan& plan, std::vector<sun_cells_task>& tasks,
                           float* map, bool mirrored) {
    if (plan.empty) return;
    if (plan.coverage == sun_coverage::cap_walk) {
        add_sun_cap_cells(plan, map, mirrored);
        return;
    }
    std::vector<std::uint64_t> cells;
    for (sun_cells_task& t : tasks) {
        cells.insert(cells.end(), t.cells.begin(), t.cells.end());
        t.cells = {};
    }
    add_sun_cells(cells, plan.grid, plan.amount, map, mirrored);
}

void draw_sun_file_map(const sky_model& model, sky_generator& random, std::uint32_t width,
                       std::uint32_t height, float* map) {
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
            X = double(sky_model_next(random)) * xorshift_to_signed_unit - 1.0;
            Y = double(sky_model_next(random)) * xorshift_to_signed_unit - 1.0;
        } while (X * X + Y * Y > 1.0);
        std::uint64_t cell = 0;
        if (sun_disc_cell(frame, r, X, Y, grid, cell)) cells.push_back(cell);
    }

    float amount[3];
    for (int c = 0; c < 3; ++c)
        amount[c] = model._sun_irrad_rgb[c] * 0.25f * model.scale / model.sun_dw;
    add_sun_cells(cells, grid, amount, map);
}
