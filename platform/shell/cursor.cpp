/*
 * Turns system cursor shapes into names and raw RGBA bytes into checked cursor pictures. The
 * picture checks run in a fixed order and stop at the first failure, which goes back as a value
 * holding the refused numbers. The error text is built from those numbers only when asked for.
 */
#include "shell/cursor.hpp"

#include <array>

namespace shell {

std::string_view cursor_icon_name(CursorIcon icon) {
  // Indexed by enum value, so the order must match CursorIcon. A missing entry would still compile
  // and leave an empty name at the end.
  static constexpr std::array<std::string_view, cursor_icon_count> names{
      "Default",    "ContextMenu", "Help",         "Pointer",   "Progress", "Wait",     "Cell",
      "Crosshair",  "Text",        "VerticalText", "Alias",     "Copy",     "Move",     "NoDrop",
      "NotAllowed", "Grab",        "Grabbing",     "EResize",   "NResize",  "NeResize", "NwResize",
      "SResize",    "SeResize",    "SwResize",     "WResize",   "EwResize", "NsResize", "NeswResize",
      "NwseResize", "ColResize",   "RowResize",    "AllScroll", "ZoomIn",   "ZoomOut"};
  // A value cast from outside the enum throws std::out_of_range here.
  return names.at(static_cast<std::size_t>(icon));
}

std::string BadImage::display_format() const {
  switch (kind) {
    case TooLarge:
      return "the cursor picture is " + std::to_string(width) + "x" + std::to_string(height) +
             ", larger than the largest allowed, " + std::to_string(CustomCursorSource::max_size) + "x" +
             std::to_string(CustomCursorSource::max_size);
    case ByteCountNotDivisibleBy4:
      return "the cursor picture has " + std::to_string(byte_count) +
             " bytes, which is not a whole number of RGBA pixels";
    case DimensionsVsPixelCount:
      // The division is exact for errors from from_rgba, which tests divisibility by 4 first.
      return "the cursor picture is " + std::to_string(width) + "x" + std::to_string(height) + " (" +
             std::to_string(std::size_t{width} * height) + " pixels) but holds " + std::to_string(byte_count / 4) +
             " pixels";
    case HotspotOutOfBounds:
      return "the cursor hotspot (" + std::to_string(hotspot_x) + ", " + std::to_string(hotspot_y) +
             ") lies outside the " + std::to_string(width) + "x" + std::to_string(height) + " picture";
  }
  return {};
}

quorvel_utils::Result<CustomCursorSource, BadImage> CustomCursorSource::from_rgba(std::vector<std::uint8_t> rgba,
                                                                                  std::uint16_t width,
                                                                                  std::uint16_t height,
                                                                                  std::uint16_t hotspot_x,
                                                                                  std::uint16_t hotspot_y) {
  // Starts as TooLarge, so the first check returns it unchanged; later ones set the kind.
  BadImage bad{BadImage::TooLarge, width, height, rgba.size(), hotspot_x, hotspot_y};
  if (width > max_size || height > max_size) return quorvel_utils::Err(bad);
  if (rgba.size() % 4 != 0) {
    bad.kind = BadImage::ByteCountNotDivisibleBy4;
    return quorvel_utils::Err(bad);
  }
  // A 2x2 picture with 12 bytes holds 3 pixels, not 4, and is refused.
  if (rgba.size() / 4 != std::size_t{width} * height) {
    bad.kind = BadImage::DimensionsVsPixelCount;
    return quorvel_utils::Err(bad);
  }
  // Also refuses empty pictures: 0x0 with no bytes passes the checks above, but no hotspot is
  // below 0.
  if (hotspot_x >= width || hotspot_y >= height) {
    bad.kind = BadImage::HotspotOutOfBounds;
    return quorvel_utils::Err(bad);
  }
  CustomCursorSource s;
  s.rgba_ = std::move(rgba);
  s.width_ = width;
  s.height_ = height;
  s.hotspot_x_ = hotspot_x;
  s.hotspot_y_ = hotspot_y;
  return s;
}

}  // namespace shell
