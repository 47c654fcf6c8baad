// 4x4 transforms and the directions they carry.
//
// A matrix is 16 doubles, row-major: element (i, j) sits at index 4i + j.
// Vectors are row vectors multiplied from the left, w = v * M, so row 3 holds
// a translation and column 3 the projective part. Every caller in the module
// transforms directions, which use only the upper 3x3 block.
#pragma once

// M = I.
void identity(double m[16]);

// out = a * b, out(i, j) = sum_k a(i, k) * b(k, j). out may alias a or b.
void multiply(const double a[16], const double b[16], double out[16]);

// m <- m * Rx(ax), then m <- m * Ry(ay), then m <- m * Rz(az); angles in
// radians. With row vectors, Rx(a) turns +y towards +z by a:
//   Rx = (1 0 0 0 / 0 c s 0 / 0 -s c 0 / 0 0 0 1)
//   Ry = (c 0 -s 0 / 0 1 0 0 / s 0 c 0 / 0 0 0 1)
//   Rz = (c s 0 0 / -s c 0 0 / 0 0 1 0 / 0 0 0 1)
void rotate_xyz(double m[16], double ax, double ay, double az);

// w(j) = v(0) m(0, j) + v(1) m(1, j) + v(2) m(2, j), j = 0..2. Row 3 and
// column 3 are never read. w must not alias v.
void transform_direction(const double m[16], const double v[3], double w[3]);

// The same for single-precision vectors: products and sums in double, each
// component rounded to float once at the end. w must not alias v.
void transform_direction_float(const double m[16], const float v[3], float w[3]);

// m <- adj(m), the transpose of the cofactor matrix, in place.
void adjugate(double m[16]);

// m <- m^-1 = adj(m) / det(m), in place. When |det| < 1e-30 or det is not a
// number the matrix is left exactly as it was and false is returned.
bool invert(double m[16]);
