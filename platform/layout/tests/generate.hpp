#pragma once
// Small random trees of flex, grid and block boxes, the same for a seed on every machine.
#include <cstdint>
#include <vector>

#include "oracle.hpp"

namespace oracle {

// What the trees may use; the flex and block trees leave grids out.
struct Features {
  bool grid = true, percent = true, ratio = true, absolute = true, overflow = true, auto_margin = true;
};

// `count` trees in rooms of 150 to 400 by 100 to 300 px; the first n of a seed do not depend on count.
std::vector<Case> generated_cases(uint32_t seed, int count, Features features);

}  // namespace oracle
