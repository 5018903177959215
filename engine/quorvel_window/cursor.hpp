#pragma once
// The system cursor shapes a window may show, named after the CSS cursor keywords; the first is
// the default cursor.
#include <cstdint>

#include "quorvel_utils/type_path.hpp"

namespace quorvel_window::cursor {

enum class SystemCursorIcon : std::uint8_t {
  Default,
  ContextMenu,
  Help,
  Pointer,
  Progress,
  Wait,
  Cell,
  Crosshair,
  Text,
  VerticalText,
  Alias,
  Copy,
  Move,
  NoDrop,
  NotAllowed,
  Grab,
  Grabbing,
  EResize,
  NResize,
  NeResize,
  NwResize,
  SResize,
  SeResize,
  SwResize,
  WResize,
  EwResize,
  NsResize,
  NeswResize,
  NwseResize,
  ColResize,
  RowResize,
  AllScroll,
  ZoomIn,
  ZoomOut
};
inline constexpr std::size_t system_cursor_icon_count = 34;

}  // namespace quorvel_window::cursor

namespace quorvel_window {
using cursor::SystemCursorIcon;
}

QUORVEL_TYPE(quorvel_window::cursor::SystemCursorIcon);
