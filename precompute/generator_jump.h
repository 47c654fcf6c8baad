// Jumping the model's xorshift128 generator ahead by many draws at once.
//
// One draw is a linear map T of the 128-bit state over GF(2), so n draws
// are p(T) for the polynomial p = x^n modulo the minimal polynomial of T.
// Applying p(T) to a state costs 128 draws however large n is, and finding
// p about two hundred operations per bit of n: a task can start from the
// state a long sequential loop would reach, without running the loop.
//
// Many short skips of counts that vary (a loop that needs only some of its
// draws) take skip_generator instead: the powers T, T^2, T^4, ... as
// lookup tables of the state's 4-bit groups, built once per process.
#pragma once

#include <array>
#include <cstdint>

// A jump of a fixed number of draws, found once and applied to any number
// of states (each application costs 128 draws).
class generator_jump {
public:
    explicit generator_jump(std::uint64_t draws);
    // Advances rng by the jump's draws, exactly as that many calls of
    // sky_model_next would.
    void apply(std::uint32_t rng[4]) const;
    std::uint64_t draws() const { return draws_; }

private:
    std::uint64_t draws_;
    bool by_polynomial_ = false;        // else drawn one by one (short jumps)
    std::array<std::uint64_t, 2> p_{};  // x^draws modulo the minimal polynomial
};

// Advances rng by draws, exactly as that many calls of sky_model_next would,
// drawing them one by one.
void step_generator(std::uint32_t rng[4], std::uint64_t draws);
// Advances rng by draws, exactly as that many calls of sky_model_next would:
// one by one for short counts, else one table pass (32 lookups) per set bit
// of the count, about as dear as sixteen draws each. The tables (128 KiB)
// are built on first use, some half a million instructions: worth it for
// a million draws or so, not for a few thousand.
void skip_generator(std::uint32_t rng[4], std::uint64_t draws);
