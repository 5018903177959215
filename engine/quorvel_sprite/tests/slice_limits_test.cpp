// A sliced sprite with one border side or its corner scale at a negative or NaN edge, beside a
// plain sprite, drawn by a 2D camera into a 64 x 32 texture on lavapipe: nothing is drawn
// outside the sliced sprite's own rectangle, and one warning names the setting. World (x, y)
// is texel (x + 32, 16 - y).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "quorvel_utils/testing.hpp"
#include "sprite_app.hpp"

namespace slice_limits_test {
namespace {

using namespace sprite_test;
using quorvel_sprite::Sprite;
using quorvel_sprite::TextureSlicer;
using quorvel_sprite::Vec2;

class SliceLimits : public render_test::RenderAppTest {};

struct Drawn {
  std::vector<std::uint8_t> frame;
  std::size_t warnings = 0;
};

// A blue 16 x 16 sprite at texels 8..23 x 8..23 and an 8 x 8 green image sliced to 16 x 16 at
// texels 40..55 x 8..23, its slicer changed by `set` from borders of 2.
Drawn draw(SpriteApp& s, const std::function<void(TextureSlicer&)>& set, const std::string& setting) {
  Sprite plain = Sprite::from_image(s.image(1, 1, {{0, 0, 255, 255}}));
  plain.custom_size = Vec2{16, 16};
  s.spawn(plain, {-16, 0, 0});
  Sprite sliced = Sprite::from_image(s.image(8, 8, std::vector<Rgba8>(64, Rgba8{0, 255, 0, 255})));
  sliced.custom_size = Vec2{16, 16};
  TextureSlicer slicer;
  slicer.border = quorvel_sprite::sprite::BorderRect::square(2);
  set(slicer);
  sliced.image_mode = quorvel_sprite::SpriteImageMode::sliced(slicer);
  quorvel_utils::testing::ScopedLogCapture logs(quorvel_utils::log::LevelFilter::Warn);
  s.spawn(sliced, {16, 0, 0});
  Drawn out;
  out.frame = s.frame(4);
  for (const std::string& m : logs->messages()) out.warnings += m.find(setting) != std::string::npos;
  return out;
}

TEST_F(SliceLimits, NegativeBordersAndCornerScalesDrawInsideTheSprite) {
  Drawn reference;
  {
    SpriteApp s(64, 32);
    reference = draw(s, [](TextureSlicer&) {}, "TextureSlicer");
    EXPECT_EQ(reference.warnings, 0u);
    EXPECT_EQ(s.at(reference.frame, 16, 16), (Rgba8{0, 0, 255, 255}));
    EXPECT_EQ(s.at(reference.frame, 47, 16), (Rgba8{0, 255, 0, 255}));
  }
  struct Field {
    const char* name;
    std::function<float&(TextureSlicer&)> of;
    const char* setting;
  };
  const Field fields[] = {
      {"left", [](TextureSlicer& t) -> float& { return t.border.left; }, "TextureSlicer border"},
      {"right", [](TextureSlicer& t) -> float& { return t.border.right; }, "TextureSlicer border"},
      {"top", [](TextureSlicer& t) -> float& { return t.border.top; }, "TextureSlicer border"},
      {"bottom", [](TextureSlicer& t) -> float& { return t.border.bottom; }, "TextureSlicer border"},
      {"max_corner_scale", [](TextureSlicer& t) -> float& { return t.max_corner_scale; },
       "TextureSlicer max_corner_scale"},
  };
  const float inf = std::numeric_limits<float>::infinity();
  for (const Field& f : fields) {
    const bool corner = std::string(f.name) == "max_corner_scale";
    const std::vector<float> values =
        corner ? std::vector<float>{-1.0f, -1e38f, -inf} : std::vector<float>{-16.0f, -1e38f, -inf, std::nanf("")};
    for (const float v : values) {
      SCOPED_TRACE(std::string(f.name) + " " + std::to_string(v));
      SpriteApp s(64, 32);
      const Drawn got = draw(s, [&](TextureSlicer& t) { f.of(t) = v; }, f.setting);
      ASSERT_EQ(got.frame.size(), reference.frame.size());
      std::size_t outside_changed = 0, inside_green = 0;
      for (std::uint32_t y = 0; y < 32; ++y)
        for (std::uint32_t x = 0; x < 64; ++x) {
          const bool inside = x >= 40 && x < 56 && y >= 8 && y < 24;
          if (!inside) outside_changed += s.at(got.frame, x, y) != s.at(reference.frame, x, y);
          if (inside) inside_green += s.at(got.frame, x, y)[1] > 128;
        }
      EXPECT_EQ(outside_changed, 0u) << "texels outside the sliced sprite changed";
      EXPECT_GT(inside_green, 0u);
      EXPECT_EQ(got.warnings, 1u);
    }
  }
}

}  // namespace
}  // namespace slice_limits_test
