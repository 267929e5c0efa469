// Test helper: state cells that coincide.
#ifndef VARKEL_TESTS_STATE_CELLS_H
#define VARKEL_TESTS_STATE_CELLS_H

#include <array>
#include <cstdint>
#include <random>

#include <varkel/cipher.h>

namespace varkel_tests {

// Sets the five state cells so that they often coincide with each other (one
// value, the next, or a random one each), so that the rotation of the first
// bytes meets every pattern of equal positions.
inline void set_coinciding_cells(std::array<std::uint8_t, varkel::cipher::kTableSize>& t,
                                 std::mt19937& rng) {
  const std::uint8_t base = static_cast<std::uint8_t>(rng());
  for (std::size_t c = varkel::cipher::kPermutationSize; c < t.size(); ++c) {
    switch (rng() % 3) {
      case 0:
        t[c] = base;
        break;
      case 1:
        t[c] = static_cast<std::uint8_t>(base + 1);
        break;
      default:
        t[c] = static_cast<std::uint8_t>(rng());
        break;
    }
  }
}

}  // namespace varkel_tests

#endif
