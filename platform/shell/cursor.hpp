#pragma once
// Mouse cursors: system shapes and custom RGBA pictures.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quorvel_utils/result.hpp"

namespace shell {

// System cursor shapes, named after the CSS cursor keywords. The first is the default.
enum class CursorIcon : std::uint8_t {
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
inline constexpr std::size_t cursor_icon_count = 34;
std::string_view cursor_icon_name(CursorIcon icon);

// Why a custom cursor picture was refused.
struct BadImage {
  enum Kind : std::uint8_t { TooLarge, ByteCountNotDivisibleBy4, DimensionsVsPixelCount, HotspotOutOfBounds };
  Kind kind = TooLarge;
  std::uint16_t width = 0, height = 0;
  std::size_t byte_count = 0;
  std::uint16_t hotspot_x = 0, hotspot_y = 0;

  std::string display_format() const;
  std::string debug_format() const { return display_format(); }
  friend bool operator==(const BadImage&, const BadImage&) = default;
};

// A checked custom cursor picture, not yet an OS cursor.
class CustomCursorSource {
 public:
  static constexpr std::uint16_t max_size = 2048;

  // RGBA8 pixels, row by row. Refuses a side above 2048, a byte count that is not a
  // multiple of 4 or not 4 * width * height, and a hotspot outside the picture.
  static quorvel_utils::Result<CustomCursorSource, BadImage> from_rgba(std::vector<std::uint8_t> rgba,
                                                                       std::uint16_t width, std::uint16_t height,
                                                                       std::uint16_t hotspot_x,
                                                                       std::uint16_t hotspot_y);

  const std::vector<std::uint8_t>& rgba() const { return rgba_; }
  std::uint16_t width() const { return width_; }
  std::uint16_t height() const { return height_; }
  std::uint16_t hotspot_x() const { return hotspot_x_; }
  std::uint16_t hotspot_y() const { return hotspot_y_; }
  friend bool operator==(const CustomCursorSource&, const CustomCursorSource&) = default;

 private:
  std::vector<std::uint8_t> rgba_;
  std::uint16_t width_ = 0, height_ = 0, hotspot_x_ = 0, hotspot_y_ = 0;
};

// An OS cursor made from a picture by the event loop. Copies share the OS cursor; it is
// freed with the last copy. Equal when they share it.
class CustomCursor {
 public:
  struct Os {
    virtual ~Os() = default;
  };
  explicit CustomCursor(std::shared_ptr<Os> os) : os_(std::move(os)) {}
  const std::shared_ptr<Os>& os() const { return os_; }
  friend bool operator==(const CustomCursor&, const CustomCursor&) = default;

 private:
  std::shared_ptr<Os> os_;
};

using Cursor = std::variant<CursorIcon, CustomCursor>;

}  // namespace shell
