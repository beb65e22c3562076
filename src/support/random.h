#pragma once
// One pseudo-random generator for every random choice of the program (hint placement,
// random game, series order). Seeded from the system unless a test fixes the seed.
#include <cstdint>
#include <random>

namespace tavo::random {

using Engine = std::mt19937_64;

// The shared engine. Only the interface thread draws from it.
Engine& engine();

// Reseeds the shared engine deterministically (tests).
void seed(std::uint64_t value);

// Uniform whole number in [lo, hi], both inclusive; lo <= hi.
long uniform_int(long lo, long hi);

}  // namespace tavo::random
