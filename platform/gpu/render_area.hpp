#pragma once
// A render pass limited to a rectangle of its attachments: it clears, draws and resolves only
// there, and outside it the attachments and resolve targets keep what they held.
#include <cstdint>

#include "gpu/gpu.hpp"

namespace gpu {

// Pixels [x, x + width) x [y, y + height).
struct RenderArea {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

// The next render pass begun on `encoder` covers only `area`, which must be non-empty and inside
// its attachments (the pass fails otherwise); its scissor starts as that rectangle, and every
// draw must stay inside it.
void limit_next_render_pass(const CommandEncoder& encoder, const RenderArea& area);

}  // namespace gpu
