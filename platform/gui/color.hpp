#pragma once
// 8-bit sRGB colour with premultiplied alpha, the GUI's one colour type.
#include <cstdint>

namespace gui {

struct Color32 {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 0;

  static constexpr Color32 rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {r, g, b, 255}; }
  static constexpr Color32 premultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    return {r, g, b, a};
  }
  static constexpr Color32 unmultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    auto mul = [a](std::uint8_t c) { return static_cast<std::uint8_t>((c * a + 127) / 255); };
    return {mul(r), mul(g), mul(b), a};
  }
  // White of linear alpha a/255 as premultiplied sRGB: each colour channel is the sRGB encoding
  // of a/255 (brighter than a), the alpha channel is a.
  static Color32 white_alpha(std::uint8_t a);
  friend bool operator==(const Color32&, const Color32&) = default;
};

struct Stroke {
  float width = 0;
  Color32 color;
  friend bool operator==(const Stroke&, const Stroke&) = default;
};

struct Vec2 {
  float x = 0;
  float y = 0;
  friend bool operator==(const Vec2&, const Vec2&) = default;
};

struct Rect {
  Vec2 min;
  Vec2 max;
  float width() const { return max.x - min.x; }
  float height() const { return max.y - min.y; }
  bool contains(Vec2 p) const { return p.x >= min.x && p.y >= min.y && p.x < max.x && p.y < max.y; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace gui
