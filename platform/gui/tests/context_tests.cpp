#include <gtest/gtest.h>

#include "gui/context.hpp"
#include "gui/ui.hpp"

namespace {

TEST(Context, FrameProducesOutputWithFontTexture) {
  auto context = gui::Context::create({}).expect("context");
  context.set_display_size(400, 300);
  context.begin_frame(1.0 / 60);
  context.ui().label("Hola");
  const gui::FrameOutput& out = context.end_frame();
  EXPECT_EQ(out.display_width, 400);
  EXPECT_EQ(out.display_height, 300);
  ASSERT_FALSE(out.commands.empty());
  for (const auto& cmd : out.commands) {
    EXPECT_EQ(cmd.texture, gui::kFontTexture);
    EXPECT_LE(cmd.first_index + cmd.index_count, out.indices.size());
  }
  const gui::FontAtlas& atlas = context.font_atlas();
  EXPECT_EQ(atlas.rgba.size(), std::size_t{atlas.width} * atlas.height * 4);
  EXPECT_NE(atlas.version, 0u);
}

}  // namespace
