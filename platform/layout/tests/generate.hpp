#pragma once
// Small random trees of flex, grid and block boxes, the same for a seed on every machine.
#include <cstdint>
#include <vector>

#include "oracle.hpp"

namespace oracle {

// What the trees may use; the flex and block trees leave grids out. Ratio containers (flex, grid
// and block boxes with children and an aspect ratio) are drawn only when asked for, so the trees
// without them stay those of earlier runs.
struct Features {
  bool grid = true, percent = true, ratio = true, absolute = true, overflow = true, auto_margin = true;
  bool ratio_containers = false;
};

// How many boxes of the tree have both children and an aspect ratio, and whether one holds another.
struct RatioContainers {
  int count = 0;
  bool nested = false;
};
RatioContainers ratio_containers(const Case& c);

// `count` trees in rooms of 150 to 400 by 100 to 300 px; the first n of a seed do not depend on count.
std::vector<Case> generated_cases(uint32_t seed, int count, Features features);

}  // namespace oracle
