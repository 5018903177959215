#pragma once
// Small random trees of flex, grid and block boxes, the same for a seed on every machine.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "oracle.hpp"

namespace oracle {

// What the trees may use; the flex and block trees leave grids out. Ratio containers (flex, grid
// and block boxes with children and an aspect ratio) are drawn only when asked for, so the trees
// without them stay those of earlier runs. `every_style` draws from every property and value the
// engine accepts and CSS can say, by weight, with the other flags ignored: its own stream, so it
// leaves the other trees of a seed as they were.
struct Features {
  bool grid = true, percent = true, ratio = true, absolute = true, overflow = true, auto_margin = true;
  bool ratio_containers = false;
  bool every_style = false;
};

// How many boxes of the tree have both children and an aspect ratio, and whether one holds another.
struct RatioContainers {
  int count = 0;
  bool nested = false;
};
RatioContainers ratio_containers(const Case& c);

// The styles and forms a tree uses, each named as in `every_style_name()`: properties with their
// keywords or value forms (px, %, auto, negative), track functions and repeats, lines and spans,
// depth and width, large values.
std::set<std::string> styles_used(const Case& c);
// Every name `styles_used` gives, the ones the `every_style` trees are to cover.
const std::vector<std::string>& every_style_name();
// What the engine accepts that CSS cannot say, so that no generated tree holds it, each with why.
const std::vector<std::string>& styles_left_out();
// Whether a tree holds a length past the range the engine keeps whole 1/64 px units in (2^18 px).
bool past_float_range(const Case& c);

// The trees of every style in range, those of them that differ from Chromium and those where
// Firefox judges both browsers against the engine, measured at fresh seeds (scripts/layout-sweep
// over seeds 9401 to 9445, and the changing seed's test of eleven days, LAYOUT_SEED 20820 to
// 20830): the rate the sweep and that test hold them to.
struct MeasuredRate {
  int trees, differing, both_browsers;
};
inline constexpr MeasuredRate kEveryStyleMeasured{66696, 3910, 214};

// `count` trees in rooms of 150 to 400 by 100 to 300 px; the first n of a seed do not depend on count.
std::vector<Case> generated_cases(uint32_t seed, int count, Features features);

}  // namespace oracle
