#pragma once
// velmora: the tool panel's visibility and selected tab.
#include <cstdint>

#include "quorvel_utils/type_path.hpp"

namespace velmora {

struct GlobalGuiToggle {
  bool visible = false;
};
// 0 is the first tab, "Master".
struct GuiTabState {
  std::uint8_t tab = 0;
};

}  // namespace velmora

QUORVEL_TYPE(velmora::GlobalGuiToggle);
QUORVEL_TYPE(velmora::GuiTabState);
