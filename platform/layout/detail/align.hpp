#pragma once
// Content distribution of CSS Box Alignment: where the first box starts and what is added
// between boxes, in flow order (`reversed` when flow order runs against the physical start).
#include <cstddef>

#include "layout/style.hpp"

namespace layout::detail {

inline void distribute_content(AlignContent mode, float free, size_t n, bool reversed, bool, float& start,
                               float& between) {
  start = 0;
  between = 0;
  switch (mode) {
    case AlignContent::Start: start = reversed ? free : 0; break;
    case AlignContent::End: start = reversed ? 0 : free; break;
    case AlignContent::FlexStart: break;
    case AlignContent::FlexEnd: start = free; break;
    case AlignContent::Center: start = free / 2; break;
    case AlignContent::Stretch: break;
    case AlignContent::SpaceBetween:
      // Overflow falls back to flex-start.
      if (free > 0 && n > 1) between = free / static_cast<float>(n - 1);
      break;
    case AlignContent::SpaceAround:
      if (free > 0 && n > 0) {
        between = free / static_cast<float>(n);
        start = between / 2;
      } else {
        start = reversed ? free : 0;  // falls back to safe centring: overflow aligns to the start
      }
      break;
    case AlignContent::SpaceEvenly:
      if (free > 0 && n > 0) {
        between = free / static_cast<float>(n + 1);
        start = between;
      } else {
        start = reversed ? free : 0;
      }
      break;
  }
}

}  // namespace layout::detail
