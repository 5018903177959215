#include "quorvel_core_pipeline/core_3d.hpp"

#include <algorithm>

namespace quorvel_core_pipeline::core_3d {

std::vector<std::pair<std::size_t, std::size_t>> transmissive_step_ranges(std::size_t items, std::size_t steps) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  if (items == 0 || steps == 0) return out;
  const std::size_t count = std::min(steps, items);
  const std::size_t base = items / count;
  std::size_t extra = items % count;
  std::size_t start = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t end = std::min(start + base + (extra > 0 ? 1 : 0), items);
    if (extra > 0) --extra;
    out.emplace_back(start, end);
    start = end;
  }
  return out;
}

}  // namespace quorvel_core_pipeline::core_3d
