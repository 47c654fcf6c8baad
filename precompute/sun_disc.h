// The sun's disc drawn into a finished sky map.
//
// Sample directions are scattered over the disc around the sun direction,
// each is mapped to a cell of a grid of S x S sub-pixels per pixel, and the
// pixel of every distinct covered cell receives the same amount: how often
// a cell was hit does not matter, so the drawn area follows the disc's
// outline at sub-pixel resolution.
#pragma once

#include <qor/qor.h>

#include <cstdint>
#include <vector>

#include "atmosphere/sky_model.h"
#include "records/sky_constants.h"

// Angular radius of the sun, radians; its solid angle is sky_model::sun_dw.
using sky_constants::sun_angular_radius_rad;

// Orthonormal frame (b1, b2) around the unit direction s (Duff et al. 2017,
// branchless, with -0 counted as negative).
struct sun_disc_frame {
    double s[3];
    double b1[3];
    double b2[3];
};
sun_disc_frame make_sun_disc_frame(const double s[3]);

// The sub-pixel grid of a width x height map with S cells per pixel side.
struct sun_cell_grid {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t S;
};

// Row-major index of the cell that the disc point (X, Y) (X^2 + Y^2 <= 1)
// of a disc of angular radius r falls into; false when the direction is at
// or below the horizon or its angles are not finite. Column and row are
// clamped to the grid (an azimuth that rounds to exactly 2 pi would
// otherwise land one column past the last).
bool sun_disc_cell(const sun_disc_frame& frame, double r, double X, double Y,
                   const sun_cell_grid& grid, std::uint64_t& cell);

// The cell of every disc point, as sun_disc_cell finds it, for the many
// samples of the caller's disc. The rows and columns near the disc are
// tabulated as ranges of the direction's z and as wedges around the z axis,
// each shrunk by a small fraction of a cell on both sides; a direction that
// lies strictly inside one row range and one column wedge is in that cell
// whatever the rounding of acos and atan2, which are then not needed. Only
// the rare direction within that fraction of a cell edge (or a disc next to
// the zenith, or one too wide to tabulate) takes acos and atan2, so the
// cells are exactly those of sun_disc_cell.
class sun_cell_finder {
public:
    sun_cell_finder(const sun_disc_frame& frame, double r, const sun_cell_grid& grid);
    bool cell(double X, double Y, std::uint64_t& cell);  // as sun_disc_cell
    bool tabulated() const { return !row_upper_.empty(); }

    // Squares of the stratified sample grid that lie wholly inside one cell:
    // how many consecutive squares [x0 + k h, x0 + (k + 1) h] x [y0, y1],
    // k = 0, 1, ... (at most `limit`) lie within |X| <= half_chord (the
    // unit disc's half-width over all of [y0, y1]) and inside one cell,
    // which is returned; 0 when the first does not, or the finder is not
    // tabulated. Every sample drawn in those squares falls into that cell:
    // z and the wedge tests are bounded over a square from its centre (z of
    // the disc point P is P_z / |P| with 1 <= |P| <= sqrt(1 + r^2); the
    // wedge tests are linear in P), within the tabulated edges' margins,
    // and the run ends before any of the bounds, linear along the row,
    // reaches an edge.
    std::uint64_t run_in_cell(double x0, double h, double y0, double y1, double half_chord,
                              std::uint64_t limit, std::uint64_t& cell);

private:
    bool tabulated_cell(const double d[3], std::uint64_t& cell);
    bool find_row(double z_lo, double z_hi, std::size_t& i);
    bool find_wedge(double x, double y, std::size_t& j);

    sun_disc_frame frame_;
    double r_;
    sun_cell_grid grid_;
    std::uint64_t columns_;
    // Row row_first_ + i: row_lower_[i] < z < row_upper_[i].
    std::int64_t row_first_ = 0;
    std::vector<double> row_upper_, row_lower_;
    // Column wedge col_first_ + i (taken modulo the columns): strictly
    // counter-clockwise of wedge_start_[i], clockwise of wedge_end_[i]
    // (unit vectors in the x-y plane, x and y interleaved).
    std::int64_t col_first_ = 0;
    std::vector<double> wedge_start_, wedge_end_;
    std::size_t row_guess_ = 0, col_guess_ = 0;
    // r b1 and r b2, and 1 / sqrt(1 + r^2) a little rounded down.
    double rb1_[3]{}, rb2_[3]{};
    double inverse_longest_ = 1.0;
};

// Adds amount (RGB) once to the pixel of every distinct cell in cells
// (which it sorts and deduplicates); with mirrored, to the pixel of column
// width - 1 - x of a map whose rows are already mirrored.
void add_sun_cells(std::vector<std::uint64_t>& cells, const sun_cell_grid& grid,
                   const float amount[3], float* map, bool mirrored = false);

// How the caller's disc finds the cells it covers.
//
// stratified_samples: an N x N grid of jittered samples over the disc,
// N ~ sqrt(width (k^2 + 1)) S. Its work grows as k^2 while the disc's
// angular size levels off at a hemisphere (the disc lies in the plane
// tangent to the sun direction, so its rim never passes 90 degrees), so
// it is used only while its sample count stays within
// sun_samples_per_cell_budget samples per cell of the whole grid.
// cap_walk: beyond that the disc is so wide that every cell it touches
// would be hit many times over; the covered cells are then found exactly
// by walking the grid's rows: a cell is covered when it reaches into the
// spherical cap of angular radius atan(r) around the sun above the
// horizon. It draws no random numbers and its work is bounded by the map.
enum class sun_coverage { stratified_samples, cap_walk };
constexpr std::uint64_t sun_samples_per_cell_budget = 4;

// The caller's disc: a disc enlarged by the model's sun_scale k, S = (2
// below 1024 columns, else 1) x floor(10 / max(k, 0.5) + 2) sub-pixels per
// side; a fully covered pixel receives the sun's irradiance over the
// enlarged disc's solid angle, times scale. A k that is not a positive
// finite number, or a sun direction that is not a finite non-zero vector,
// draws no disc.
struct sun_caller_plan {
    sun_coverage coverage;
    sun_disc_frame frame;
    double r;  // disc radius in the tangent plane
    sun_cell_grid grid;
    std::uint64_t N;  // strata per side (stratified_samples)
    float amount[3];  // added once per covered cell
    bool empty;       // nothing to draw
};
sun_caller_plan plan_sun_caller_map(const sky_model& model, std::uint32_t width,
                                    std::uint32_t height);

// Draws the caller's disc on the calling thread (stratified samples from
// the model's generator, or the cap walk, as the plan says). The cells are
// those of placing every stratum's sample in turn, but strata whose sample
// cannot change them (wholly outside the disc, wholly inside one cell, or
// inside an inner disc whose cells are all certain to be hit) take no
// sample: the generator skips their draws.
void draw_sun_caller_map(sky_generator& random, const sun_caller_plan& plan, float* map);
void draw_sun_caller_map(const sky_model& model, sky_generator& random, std::uint32_t width,
                         std::uint32_t height, float* map);

// The stratified disc split into bands of sample rows that run as host
// tasks while the sky is being rendered. Band b starts from the state the
// sequential loop has at its first row (the generator jumped there), so the
// cells found are exactly those of draw_sun_caller_map.
class sun_cells_task final : public qorTask {
public:
    ~sun_cells_task() override = default;
    bool run() override;  // the band's covered cells, sorted and distinct

    const sun_caller_plan* plan = nullptr;
    std::uint64_t row_begin = 0;  // sample rows [row_begin, row_end)
    std::uint64_t row_end = 0;
    std::uint32_t rng[4]{};  // generator state at row_begin
    std::vector<std::uint64_t> cells;
};

// Makes count tasks for a stratified plan (none for a cap walk or an empty
// plan) with their row bands and the model's generator state; the model's
// generator jumps to where the sequential loop would leave it.
void split_sun_caller_map(sky_generator& random, const sun_caller_plan& plan, std::size_t count,
                          std::vector<sun_cells_task>& tasks);
// After the tasks have run: adds the plan's amount for every distinct cell
// (to the mirrored column when the rows are mirrored already); a cap walk
// is done here.
void finish_sun_caller_map(const sun_caller_plan& plan, std::vector<sun_cells_task>& tasks,
                           float* map, bool mirrored);

// File map: width random samples over the true-size disc, 2 x 2 cells per
// pixel; each covered cell adds a quarter of the sun's radiance times scale.
void draw_sun_file_map(const sky_model& model, sky_generator& random, std::uint32_t width,
                       std::uint32_t height, float* map);

// Sub-pixel count and sample-grid size of the caller's path, exposed for
// tests: S and N for a map width and sun scale k.
std::uint32_t sun_caller_subpixels(std::uint32_t width, float k);
std::uint64_t sun_caller_grid_size(std::uint32_t width, float k, std::uint32_t S);
// Adds amount once to the pixel of every cell of the grid that reaches into
// the cap of angular radius atan(r) around the frame's direction above the
// horizon, in row-major cell order.
void add_sun_cap_cells(const sun_caller_plan& plan, float* map, bool mirrored);
