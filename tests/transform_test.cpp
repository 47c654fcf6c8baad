// 4x4 transforms: row-major storage, row vectors from the left.
#include "astro/transform.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace {

using mat4 = std::array<double, 16>;
using vec3 = std::array<double, 3>;

constexpr double pi = std::numbers::pi;

mat4 identity_matrix() {
    mat4 m;
    identity(m.data());
    return m;
}

mat4 rotation(double ax, double ay, double az) {
    mat4 m = identity_matrix();
    rotate_xyz(m.data(), ax, ay, az);
    return m;
}

mat4 transpose(const mat4& m) {
    mat4 t;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) t[std::size_t(4 * i + j)] = m[std::size_t(4 * j + i)];
    }
    return t;
}

mat4 product(const mat4& a, const mat4& b) {
    mat4 c;
    multiply(a.data(), b.data(), c.data());
    return c;
}

vec3 carry(const mat4& m, const vec3& v) {
    vec3 w;
    transform_direction(m.data(), v.data(), w.data());
    return w;
}

void expect_matrix_near(const mat4& a, const mat4& b, double tolerance) {
    for (std::size_t k = 0; k < 16; ++k) {
        EXPECT_NEAR(a[k], b[k], tolerance) << "element (" << k / 4 << ", " << k % 4 << ")";
    }
}

bool same_bytes(const mat4& a, const mat4& b) {
    return std::memcmp(a.data(), b.data(), sizeof a) == 0;
}

// A well-conditioned general matrix with a translation and a projective
// column: no symmetry that would hide a transposed index.
const mat4 general = {2.0,  -1.0, 0.5,  0.1,  //
                      0.3,  1.5,  -0.7, 0.0,  //
                      -1.2, 0.4,  3.0,  0.2,  //
                      5.0,  -6.0, 7.0,  1.0};

TEST(Transform, MultiplyIsRowByColumn) {
    // Upper triangular and lower triangular factors: the product of
    // (1 2 / 0 1) and (1 0 / 3 1), extended by the identity, is (7 2 / 3 1).
    mat4 a = identity_matrix(), b = identity_matrix();
    a[1] = 2.0;
    b[4] = 3.0;
    const mat4 c = product(a, b);
    mat4 expected = identity_matrix();
    expected[0] = 7.0;
    expected[1] = 2.0;
    expected[4] = 3.0;
    expected[5] = 1.0;
    EXPECT_EQ(c, expected);

    // Writing into one of the operands gives the same product.
    mat4 in_place = a;
    multiply(in_place.data(), b.data(), in_place.data());
    EXPECT_EQ(in_place, expected);
    in_place = b;
    multiply(a.data(), in_place.data(), in_place.data());
    EXPECT_EQ(in_place, expected);
}

// Row vectors from the left: (x, y, z) picks up the rows of the matrix. Row
// 3 and column 3 never take part, even when they hold not-a-number.
TEST(Transform, TransformDirectionUsesUpperBlockOnly) {
    mat4 m = general;
    const vec3 v = {0.25, -2.0, 1.5};
    const vec3 w = carry(m, v);
    for (std::size_t j = 0; j < 3; ++j) {
        EXPECT_DOUBLE_EQ(w[j], v[0] * m[j] + v[1] * m[4 + j] + v[2] * m[8 + j]);
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    m[3] = m[7] = m[11] = m[15] = nan;
    m[12] = m[13] = m[14] = nan;
    EXPECT_EQ(carry(m, v), w);

    mat4 translated = identity_matrix();
    translated[12] = 10.0;
    translated[13] = -4.0;
    translated[14] = 2.0;
    EXPECT_EQ(carry(translated, v), v);
}

// The float variant sums in double and rounds once: a sum whose terms cancel
// in float arithmetic survives.
TEST(Transform, TransformDirectionFloatSumsInDouble) {
    mat4 m = identity_matrix();
    m[0] = m[4] = m[8] = 1.0;  // w.x = v.x + v.y + v.z
    const float v[3] = {1.0e8f, 1.0f, -1.0e8f};
    float w[3];
    transform_direction_float(m.data(), v, w);
    EXPECT_EQ(w[0], 1.0f);  // float accumulation would give 0
    EXPECT_EQ(w[1], 1.0f);
    EXPECT_EQ(w[2], -1.0e8f);

    // Generic case: the double result rounded to float.
    const float u[3] = {0.1f, -0.7f, 2.3f};
    const vec3 ud = {double(u[0]), double(u[1]), double(u[2])};
    transform_direction_float(general.data(), u, w);
    const vec3 exact = carry(general, ud);
    for (std::size_t j = 0; j < 3; ++j) EXPECT_EQ(w[j], float(exact[j]));
}

TEST(Transform, RotateXyzConventions) {
    struct rotation_case {
        const char* name;
        double ax, ay, az;
        vec3 from, to;
    };
    const rotation_case cases[] = {
        {"x quarter turn takes y to z", pi / 2, 0, 0, {0, 1, 0}, {0, 0, 1}},
        {"y quarter turn takes z to x", 0, pi / 2, 0, {0, 0, 1}, {1, 0, 0}},
        {"z quarter turn takes x to y", 0, 0, pi / 2, {1, 0, 0}, {0, 1, 0}},
        // Rx acts first on a row vector: y -> z -> x. The other order would
        // leave y on y through Ry and end on z.
        {"x then y", pi / 2, pi / 2, 0, {0, 1, 0}, {1, 0, 0}},
        {"x then y then z", pi / 2, pi / 2, pi / 2, {0, 1, 0}, {0, 1, 0}},
    };
    for (const rotation_case& c : cases) {
        SCOPED_TRACE(c.name);
        const vec3 w = carry(rotation(c.ax, c.ay, c.az), c.from);
        for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(w[j], c.to[j], 1e-15);
    }
}

// rotate_xyz multiplies onto what the matrix already holds.
TEST(Transform, RotateXyzPostMultiplies) {
    mat4 m = general;
    rotate_xyz(m.data(), 0.3, -1.1, 2.0);
    expect_matrix_near(m, product(general, rotation(0.3, -1.1, 2.0)), 1e-14);
}

TEST(Transform, InverseOfRotationIsItsTranspose) {
    const double angles[][3] = {{0.0, 0.0, 0.0},  {0.3, -1.1, 2.0},   {pi, pi / 2, -pi / 3},
                                {-2.5, 0.7, 3.1}, {1e-9, 1.0, -1e-9}, {6.0, -6.0, 0.5}};
    for (const auto& a : angles) {
        SCOPED_TRACE(testing::Message() << a[0] << ", " << a[1] << ", " << a[2]);
        const mat4 r = rotation(a[0], a[1], a[2]);
        mat4 inv = r;
        ASSERT_TRUE(invert(inv.data()));
        expect_matrix_near(inv, transpose(r), 1e-15);
    }
}

TEST(Transform, InvertGivesTheInverse) {
    mat4 inv = general;
    ASSERT_TRUE(invert(inv.data()));
    expect_matrix_near(product(general, inv), identity_matrix(), 1e-14);
    expect_matrix_near(product(inv, general), identity_matrix(), 1e-14);

    mat4 id = identity_matrix();
    ASSERT_TRUE(invert(id.data()));
    EXPECT_EQ(id, identity_matrix());

    // A scale just above the singularity threshold is still inverted.
    mat4 small = identity_matrix();
    small[0] = small[5] = small[10] = 1e-10;  // det 1e-30
    small[15] = 1.01;
    ASSERT_TRUE(invert(small.data()));
    EXPECT_NEAR(small[0], 1e10, 1e-4);
}

// A singular matrix is handed back untouched, bit for bit.
TEST(Transform, InvertOfSingularLeavesMatrixUnchanged) {
    struct singular_case {
        const char* name;
        mat4 m;
    };
    mat4 zero{};
    // Exactly representable entries, so that the cofactor expansion cancels
    // to exactly zero (rounding noise would pass the 1e-30 threshold).
    const mat4 repeated_row = {2.0,  -1.0, 0.5,  4.0,  //
                               0.25, 1.5,  -3.0, 1.0,  //
                               2.0,  -1.0, 0.5,  4.0,  //
                               5.0,  -6.0, 7.0,  1.0};
    mat4 no_w = identity_matrix();
    no_w[15] = 0.0;  // a projection onto w = 0
    mat4 tiny = identity_matrix();
    tiny[0] = tiny[5] = tiny[10] = tiny[15] = 1e-8;  // det 1e-32 below 1e-30
    mat4 not_a_number = general;
    not_a_number[6] = std::numeric_limits<double>::quiet_NaN();
    const singular_case cases[] = {{"zero", zero},
                                   {"repeated row", repeated_row},
                                   {"no w", no_w},
                                   {"determinant 1e-32", tiny},
                                   {"not a number", not_a_number}};
    for (const singular_case& c : cases) {
        SCOPED_TRACE(c.name);
        mat4 m = c.m;
        EXPECT_FALSE(invert(m.data()));
        EXPECT_TRUE(same_bytes(m, c.m));
    }
}

// adj(M) M = M adj(M) = det(M) I, with the determinant from a closed form.
TEST(Transform, AdjugateTimesMatrixIsDeterminant) {
    mat4 diagonal{};
    diagonal[0] = 2.0;
    diagonal[5] = 3.0;
    diagonal[10] = 5.0;
    diagonal[15] = 7.0;
    mat4 adj = diagonal;
    adjugate(adj.data());
    mat4 expected{};
    expected[0] = 105.0;
    expected[5] = 70.0;
    expected[10] = 42.0;
    expected[15] = 30.0;
    EXPECT_EQ(adj, expected);

    // Upper triangular: the determinant is the product of the diagonal.
    const mat4 upper = {2.0, 1.0,  -3.0, 4.0,   //
                        0.0, -1.5, 2.0,  0.5,   //
                        0.0, 0.0,  4.0,  -2.0,  //
                        0.0, 0.0,  0.0,  0.5};
    const double det = 2.0 * -1.5 * 4.0 * 0.5;
    adj = upper;
    adjugate(adj.data());
    mat4 det_i{};
    det_i[0] = det_i[5] = det_i[10] = det_i[15] = det;
    expect_matrix_near(product(adj, upper), det_i, 1e-13);
    expect_matrix_near(product(upper, adj), det_i, 1e-13);
}

}  // namespace
