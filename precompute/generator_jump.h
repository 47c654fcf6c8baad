// Jumping the model's xorshift128 generator ahead by many draws at once.
//
// One draw is a linear map T of the 128-bit state over GF(2), so n draws
// are p(T) for the polynomial p = x^n modulo the minimal polynomial of T.
// Applying p(T) to a state costs 128 draws however large n is, and finding
// p about two hundred operations per bit of n: a task can start from the
// state a long sequential loop would reach, without running the loop.
#pragma once

#include <cstdint>

// Advances the generator state rng by draws draws, exactly as that many
// calls of sky_model_next would.
void jump_generator(std::uint32_t rng[4], std::uint64_t draws);
