// Jump-ahead of the xorshift128 generator through its minimal polynomial.
#include "precompute/generator_jump.h"

#include <array>
#include <cstddef>
#include <cstring>

#include "atmosphere/sky_model.h"

namespace {

constexpr int degree = 128;  // of the minimal polynomial: the state's bits
// A jump costs about as much as this many draws (some 100 000 instructions:
// 64 squarings modulo the polynomial and 128 steps of the state); fewer
// draws are made one by one.
constexpr std::uint64_t draws_as_dear_as_a_jump = 4096;

// A polynomial over GF(2) of degree below 128: bit i of word i / 64 is the
// coefficient of x^i.
using poly = std::array<std::uint64_t, 2>;

bool bit(const poly& p, int i) { return ((p[std::size_t(i / 64)] >> (i % 64)) & 1u) != 0; }

// One draw, through the model's own generator.
void step(sky_generator& m) { static_cast<void>(sky_model_next(m)); }

// The minimal polynomial x^128 + low of the draw map, found by the
// Berlekamp-Massey algorithm from 256 consecutive low bits of the output.
// valid is false if the sequence's linear complexity is not 128 (it is for a
// full-period generator; otherwise jumps fall back to drawing).
struct minimal_polynomial {
    poly low{};
    bool valid = false;
};

minimal_polynomial find_minimal_polynomial() {
    constexpr int n = 2 * degree;
    sky_generator m;  // the generator's seed state
    std::array<std::uint8_t, n> s{};
    for (std::uint8_t& b : s) b = std::uint8_t(sky_model_next(m) & 1u);

    // Connection polynomials C (current) and B (before the last length
    // change), coefficient i at index i, C(0) = 1.
    std::array<std::uint8_t, n + 1> c{}, b{}, t{};
    c[0] = b[0] = 1;
    int length = 0;
    int shift = 1;
    for (int i = 0; i < n; ++i) {
        std::uint8_t discrepancy = s[std::size_t(i)];
        for (int j = 1; j <= length; ++j)
            discrepancy ^= std::uint8_t(c[std::size_t(j)] & s[std::size_t(i - j)]);
        if (discrepancy == 0) {
            ++shift;
            continue;
        }
        t = c;
        for (int j = 0; j + shift <= n; ++j) c[std::size_t(j + shift)] ^= b[std::size_t(j)];
        if (2 * length <= i) {
            length = i + 1 - length;
            b = t;
            shift = 1;
        } else {
            ++shift;
        }
    }
    minimal_polynomial mp;
    if (length != degree) return mp;
    // The characteristic polynomial is C reversed: coefficient of x^i is
    // C(128 - i); x^128 has coefficient C(0) = 1.
    for (int i = 0; i < degree; ++i)
        if (c[std::size_t(degree - i)] != 0)
            mp.low[std::size_t(i / 64)] |= std::uint64_t(1) << (i % 64);
    mp.valid = true;
    return mp;
}

const minimal_polynomial& draw_map_polynomial() {
    static const minimal_polynomial mp = find_minimal_polynomial();
    return mp;
}

// p x modulo x^128 + low.
poly times_x(const poly& p, const poly& low) {
    const bool carry = (p[1] >> 63) != 0;
    poly r{p[0] << 1, (p[1] << 1) | (p[0] >> 63)};
    if (carry) {
        r[0] ^= low[0];
        r[1] ^= low[1];
    }
    return r;
}

// Spreads the 32 bits of v to the even bits of a 64-bit word (squaring over
// GF(2) has no cross terms).
std::uint64_t spread(std::uint32_t v) {
    std::uint64_t x = v;
    x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
    x = (x | (x << 8)) & 0x00FF00FF00FF00FFull;
    x = (x | (x << 4)) & 0x0F0F0F0F0F0F0F0Full;
    x = (x | (x << 2)) & 0x3333333333333333ull;
    x = (x | (x << 1)) & 0x5555555555555555ull;
    return x;
}

// p^2 modulo x^128 + low.
poly square(const poly& p, const poly& low) {
    std::array<std::uint64_t, 4> s{spread(std::uint32_t(p[0])), spread(std::uint32_t(p[0] >> 32)),
                                   spread(std::uint32_t(p[1])), spread(std::uint32_t(p[1] >> 32))};
    // x^j = x^(j - 128) x^128 = x^(j - 128) low, from the top down.
    for (int j = 2 * degree - 1; j >= degree; --j) {
        if (((s[std::size_t(j / 64)] >> (j % 64)) & 1u) == 0) continue;
        s[std::size_t(j / 64)] ^= std::uint64_t(1) << (j % 64);
        const int k = j - degree;  // low shifted up by k, into words 0 to 3
        const int words = k / 64, bits = k % 64;
        for (int w = 0; w < 2; ++w) {
            s[std::size_t(w + words)] ^= low[std::size_t(w)] << bits;
            if (bits != 0) s[std::size_t(w + words + 1)] ^= low[std::size_t(w)] >> (64 - bits);
        }
    }
    return {s[0], s[1]};
}

}  // namespace

generator_jump::generator_jump(std::uint64_t draws) : draws_(draws) {
    const minimal_polynomial& mp = draw_map_polynomial();
    if (!mp.valid || draws < draws_as_dear_as_a_jump) return;
    by_polynomial_ = true;
    // x^draws modulo the minimal polynomial, from the top bit of draws down.
    poly p{1, 0};
    for (int i = 63; i >= 0; --i) {
        p = square(p, mp.low);
        if (((draws >> i) & 1u) != 0) p = times_x(p, mp.low);
    }
    p_ = p;
}

void generator_jump::apply(std::uint32_t rng[4]) const {
    sky_generator m;
    std::memcpy(m.state, rng, sizeof m.state);
    if (!by_polynomial_) {
        for (std::uint64_t i = 0; i < draws_; ++i) step(m);
        std::memcpy(rng, m.state, sizeof m.state);
        return;
    }
    // p(T) applied to the state: the sum of T^i state over p's coefficients.
    std::uint32_t sum[4] = {0, 0, 0, 0};
    for (int i = 0; i < degree; ++i) {
        if (bit(p_, i))
            for (int w = 0; w < 4; ++w) sum[w] ^= m.state[w];
        step(m);
    }
    std::memcpy(rng, sum, sizeof sum);
}

namespace {

// The state as 128 bits: bit b is bit b % 32 of word b / 32 of the
// generator's state, bit b % 64 of word b / 64 here.
using state_bits = std::array<std::uint64_t, 2>;
// A linear map of the state: the image of every value of each of the 32
// 4-bit groups (group q is bits 4q to 4q + 3); the image of a state is the
// sum of its groups' images.
using group_tables = std::array<std::array<state_bits, 16>, 32>;

state_bits to_bits(const std::uint32_t rng[4]) {
    return {rng[0] | std::uint64_t(rng[1]) << 32, rng[2] | std::uint64_t(rng[3]) << 32};
}

state_bits apply_map(const group_tables& map, const state_bits& s) {
    std::uint64_t r0 = 0, r1 = 0;
    for (std::size_t w = 0; w < 2; ++w) {
        std::uint64_t bits = s[w];
        for (std::size_t q = 16 * w; q < 16 * w + 16; ++q, bits >>= 4) {
            const state_bits& e = map[q][bits & 15u];
            r0 ^= e[0];
            r1 ^= e[1];
        }
    }
    return {r0, r1};
}

// The tables of a map from the images of the 128 single-bit states.
void fill_groups(group_tables& map, const std::array<state_bits, 128>& image) {
    for (std::size_t q = 0; q < 32; ++q) {
        map[q][0] = state_bits{};
        for (unsigned v = 1; v < 16; ++v) {
            const unsigned low = v & (~v + 1u);  // lowest set bit
            const std::size_t bit = low == 1 ? 0 : low == 2 ? 1 : low == 4 ? 2 : 3;
            const state_bits& rest = map[q][v ^ low];
            const state_bits& one = image[4 * q + bit];
            map[q][v] = {rest[0] ^ one[0], rest[1] ^ one[1]};
        }
    }
}

// T^(2^k) for k below skip_powers; larger counts repeat the largest.
constexpr int skip_powers = 16;

class power_tables {
public:
    power_tables() {
        std::array<state_bits, 128> image{};
        for (std::size_t b = 0; b < 128; ++b) {
            sky_generator m;
            std::memset(m.state, 0, sizeof m.state);
            m.state[b / 32] = std::uint32_t(1) << (b % 32);
            step(m);
            image[b] = to_bits(m.state);
        }
        fill_groups(power_[0], image);
        for (std::size_t k = 1; k < std::size_t(skip_powers); ++k) {
            // T^(2^k) e_b = T^(2^(k-1)) applied to T^(2^(k-1)) e_b.
            for (std::size_t b = 0; b < 128; ++b)
                image[b] = apply_map(power_[k - 1], power_[k - 1][b / 4][1u << (b % 4)]);
            fill_groups(power_[k], image);
        }
    }
    const group_tables& power(int k) const { return power_[std::size_t(k)]; }

private:
    std::array<group_tables, skip_powers> power_{};
};

const power_tables& skip_tables() {
    static const power_tables tables;
    return tables;
}

// Below this many draws per set bit of the count, drawing is cheaper.
constexpr std::uint64_t draws_per_table_pass = 16;

}  // namespace

void step_generator(std::uint32_t rng[4], std::uint64_t draws) {
    sky_generator m;
    std::memcpy(m.state, rng, sizeof m.state);
    // Four at a time: the state's words then stay in their registers.
    std::uint64_t i = 0;
    for (; i + 4 <= draws; i += 4) {
        step(m);
        step(m);
        step(m);
        step(m);
    }
    for (; i < draws; ++i) step(m);
    std::memcpy(rng, m.state, sizeof m.state);
}

void skip_generator(std::uint32_t rng[4], std::uint64_t draws) {
    if (draws == 0) return;
    int bits = 0;
    for (std::uint64_t d = draws; d != 0; d &= d - 1) ++bits;
    if (draws < draws_per_table_pass * std::uint64_t(bits)) {
        step_generator(rng, draws);
        return;
    }
    const power_tables& tables = skip_tables();
    state_bits s = to_bits(rng);
    for (int k = 0; k < skip_powers; ++k)
        if (((draws >> k) & 1u) != 0) s = apply_map(tables.power(k), s);
    // Counts of 2^skip_powers and more: twice the largest power per unit.
    for (std::uint64_t high = draws >> skip_powers; high != 0; --high) {
        s = apply_map(tables.power(skip_powers - 1), s);
        s = apply_map(tables.power(skip_powers - 1), s);
    }
    rng[0] = std::uint32_t(s[0]);
    rng[1] = std::uint32_t(s[0] >> 32);
    rng[2] = std::uint32_t(s[1]);
    rng[3] = std::uint32_t(s[1] >> 32);
}
