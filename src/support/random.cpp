/*
 * One shared engine, built on first use from a random_device seed; every draw and reseed goes
 * through it.
 */
#include "support/random.h"

namespace tavo::random {

Engine& engine() {
  static Engine e{std::random_device{}()};
  return e;
}

void seed(std::uint64_t value) { engine().seed(value); }

long uniform_int(long lo, long hi) {
  std::uniform_int_distribution<long> dist(lo, hi);
  return dist(engine());
}

}  // namespace tavo::random
