#pragma once
// Our premultiplied colours to Dear ImGui's straight ones (the output premultiplies again).
#include <imgui.h>

#include "gui/color.hpp"

namespace gui {

inline ImU32 to_imgui(Color32 c) {
  if (c.a == 0) return 0;
  auto un = [&](std::uint8_t v) { return static_cast<ImU32>(std::min(255, (v * 255 + c.a / 2) / c.a)); };
  return IM_COL32(un(c.r), un(c.g), un(c.b), c.a);
}
inline ImVec4 to_vec4(Color32 c) { return ImGui::ColorConvertU32ToFloat4(to_imgui(c)); }
inline ImVec2 to_im(Vec2 v) { return ImVec2(v.x, v.y); }
inline Vec2 from_im(ImVec2 v) { return Vec2{v.x, v.y}; }

}  // namespace gui
