// Interface nodes drawn into a small texture on lavapipe and read back: one layout pixel is
// one texel, edges are hard (no anti-aliasing) unless a test asks for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "layout/tree.hpp"
#include "quorvel_hierarchy/child_builder.hpp"
#include "quorvel_hierarchy/hierarchy.hpp"
#include "quorvel_utils/testing.hpp"
#include "ui_render_app.hpp"

namespace ui_draw_test {
namespace {

using namespace ui_render_test;
using quorvel_ecs::Entity;
using quorvel_ui::BoxShadow;
using quorvel_ui::ImageNode;
using quorvel_ui::UiRect;
using quorvel_ui::ui_node::BackgroundColor;
using quorvel_ui::ui_node::BorderColor;
using quorvel_ui::ui_node::BorderRadius;
using quorvel_ui::ui_node::Outline;

constexpr Rgba8 kClear{0, 0, 0, 255}, kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255},
    kWhite{255, 255, 255, 255};

class UiDraw : public render_test::RenderAppTest {};

struct Probe {
  std::uint32_t x, y;
  Rgba8 want;
  const char* what;
};

TEST_F(UiDraw, BackgroundsBordersRadiiAndOutlinesCoverTheirPixels) {
  UiRenderApp s(64, 32);
  s.spawn(UiRenderApp::box(2, 2, 12, 12), BackgroundColor{lin(1, 0, 0)});
  // Border 4 on the left, 1 elsewhere, around a blue inside.
  auto bordered = UiRenderApp::box(20, 2, 16, 12);
  bordered.border = UiRect{Val::px(4), Val::px(1), Val::px(1), Val::px(1)};
  s.spawn(bordered, BackgroundColor{lin(0, 0, 1)}, BorderColor{lin(0, 1, 0)});
  // A 12 x 12 box with radius 6: a disc.
  s.spawn(UiRenderApp::box(40, 2, 12, 12), BackgroundColor{lin(1, 0, 0)}, BorderRadius::all(Val::px(6)));
  // Outline 2 wide, 1 away from the node's 8 x 8 box at (6, 18): the ring covers 3..5 and 15..17.
  s.spawn(UiRenderApp::box(6, 18, 8, 8), BackgroundColor{lin(0, 0, 1)}, Outline{Val::px(2), Val::px(1), lin(1, 1, 1)});
  // A node without width draws no background, but its outline, 2 wide and 1 away, is a ring
  // around it: 53..54 and 57..58 across, 17..18 and 29..30 down.
  s.spawn(UiRenderApp::box(56, 20, 0, 8), BackgroundColor{lin(1, 1, 1)}, Outline{Val::px(2), Val::px(1), lin(1, 1, 1)});

  auto p = s.frame();
  const std::vector<Probe> probes = {
      {2, 2, kRed, "background's first texel"},
      {13, 13, kRed, "background's last texel"},
      {14, 8, kClear, "right of the background"},
      {8, 1, kClear, "above the background"},
      {20, 8, kGreen, "left border, outer column"},
      {23, 8, kGreen, "left border, inner column"},
      {24, 8, kBlue, "inside the left border"},
      {35, 8, kGreen, "right border"},
      {34, 8, kBlue, "inside the right border"},
      {28, 2, kGreen, "top border"},
      {28, 3, kBlue, "below the top border"},
      {28, 13, kGreen, "bottom border"},
      {40, 2, kClear, "rounded-off corner"},
      {41, 3, kClear, "rounded-off corner, inside its box"},
      {46, 8, kRed, "disc centre"},
      {40, 8, kRed, "disc's left edge at its middle"},
      {3, 22, kWhite, "outline, left, outer"},
      {4, 22, kWhite, "outline, left, inner"},
      {5, 22, kClear, "gap between outline and node"},
      {6, 22, kBlue, "the outlined node"},
      {16, 22, kWhite, "outline, right"},
      {10, 16, kWhite, "outline, top"},
      {2, 22, kClear, "outside the outline"},
      {52, 24, kClear, "left of a zero-width node's outline"},
      {53, 24, kWhite, "zero-width node's outline, left, outer"},
      {54, 24, kWhite, "zero-width node's outline, left, inner"},
      {55, 24, kClear, "inside the ring around a zero-width node"},
      {56, 24, kClear, "zero-width node's background draws nothing"},
      {57, 24, kWhite, "zero-width node's outline, right"},
      {56, 17, kWhite, "zero-width node's outline, top"},
      {56, 30, kWhite, "zero-width node's outline, bottom"},
      {56, 19, kClear, "below the top of a zero-width node's outline"},
  };
  for (const Probe& probe : probes) EXPECT_TRUE(near(s.at(p, probe.x, probe.y), probe.want)) << probe.what;
}

// 4 x 4 texels in 2 x 2 blocks: red top left, green top right, blue bottom left, white bottom right.
std::vector<Rgba8> quadrants() {
  std::vector<Rgba8> t;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) t.push_back(y < 2 ? (x < 2 ? kRed : kGreen) : (x < 2 ? kBlue : kWhite));
  return t;
}

TEST_F(UiDraw, ImagesStretchFlipCutAndRoundTheirTexture) {
  UiRenderApp s(64, 16);
  auto image = s.image(4, 4, quadrants());
  quorvel_sprite::TextureAtlasLayout layout;
  layout.size = {4, 4};
  layout.textures = {{{0, 0}, {2, 2}}, {{2, 2}, {4, 4}}};
  auto atlas = s.main().resource<quorvel_asset::Assets<quorvel_sprite::TextureAtlasLayout>>().add(layout);
  ImageNode plain;
  plain.image = image;
  s.spawn(UiRenderApp::box(0, 0, 8, 8), plain);
  ImageNode flipped = plain;
  flipped.flip_x = true;
  flipped.image_mode = quorvel_ui::widget::image::NodeImageMode::Stretch;
  s.spawn(UiRenderApp::box(10, 0, 8, 8), flipped);
  ImageNode cell = plain;
  cell.texture_atlas = quorvel_sprite::TextureAtlas{atlas, 1};
  s.spawn(UiRenderApp::box(20, 0, 8, 8), cell);
  ImageNode part = plain;
  part.rect = quorvel_sprite::Rect{{0, 0}, {2, 2}};
  s.spawn(UiRenderApp::box(30, 0, 8, 8), part);
  s.spawn(UiRenderApp::box(40, 0, 8, 8), plain, BorderRadius::all(Val::px(4)));
  ImageNode tinted = plain;
  tinted.color = lin(0, 1, 0);
  s.spawn(UiRenderApp::box(50, 0, 8, 8), tinted);

  auto p = s.frame();
  const std::vector<Probe> probes = {
      {1, 1, kRed, "top left block"},
      {6, 1, kGreen, "top right block"},
      {1, 6, kBlue, "bottom left block"},
      {6, 6, kWhite, "bottom right block"},
      {11, 1, kGreen, "flipped: top left"},
      {16, 6, kBlue, "flipped: bottom right"},
      {25, 5, kWhite, "atlas cell"},
      {35, 5, kRed, "source rectangle"},
      {40, 0, kClear, "rounded image corner"},
      {46, 1, kGreen, "rounded image, top right block"},
      {51, 6, Rgba8{0, 0, 0, 255}, "green tint of blue"},
      {56, 6, kGreen, "green tint of white"},
  };
  for (const Probe& probe : probes) EXPECT_TRUE(near(s.at(p, probe.x, probe.y), probe.want)) << probe.what;
}

TEST_F(UiDraw, ClippedNodesShowTheirCutOutPartAndOutlinesTakeTheParentsClip) {
  UiRenderApp s(32, 16);
  auto image = s.image(4, 4, quadrants());
  // A clipping parent at (4, 4), 8 x 8; its child image spans 16 x 8 from 8 left of it, so
  // only the image's right half shows, inside the parent.
  auto clipping = UiRenderApp::box(4, 4, 8, 8);
  clipping.overflow = quorvel_ui::ui_node::Overflow::clip();
  const Entity parent = s.spawn(clipping);
  ImageNode wide;
  wide.image = image;
  const Entity child = s.spawn(UiRenderApp::box(-8, 0, 16, 8), wide);
  quorvel_hierarchy::child_builder::attach_child(s.main(), parent, child);
  // A grandchild at (8, 8), 4 x 4: its outline reaches 2 past the clip's right edge and is cut
  // there by the clip its own parent inherits.
  const Entity outlined = s.spawn(UiRenderApp::box(12, 4, 4, 4), Outline{Val::px(2), Val::px(0), lin(0, 0, 1)});
  quorvel_hierarchy::child_builder::attach_child(s.main(), child, outlined);
  auto p = s.frame();
  const std::vector<Probe> probes = {
      {7, 5, kGreen, "the image's right half, top"},
      {10, 10, kWhite, "the image's right half, bottom"},
      {3, 6, kClear, "left of the clip"},
      {7, 9, kBlue, "outline inside the clip"},
      {12, 9, kClear, "outline past the clip"},
      {13, 10, kClear, "outline past the clip, lower"},
  };
  for (const Probe& probe : probes) EXPECT_TRUE(near(s.at(p, probe.x, probe.y), probe.want)) << probe.what;
}

// The shader's integral, one row of a square-cornered box: erf across, 4 midpoint rows down.
float shadow_coverage(float px, float py, float half_w, float half_h, float sigma) {
  auto erf = [](float v) {
    const float s = v < 0 ? -1.0f : (v > 0 ? 1.0f : 0.0f), a = std::fabs(v);
    const float t = 1 + 0.278393f * a + 0.230389f * a * a + 0.078108f * a * a * a * a;
    return s - s / (t * t * t * t);
  };
  auto gaussian = [](float x, float sg) {
    return std::exp(-x * x / (2 * sg * sg)) / (std::sqrt(2 * 3.14159265f) * sg);
  };
  const float low = py - half_h, high = py + half_h;
  const float start = std::clamp(-3 * sigma, low, high), end = std::clamp(3 * sigma, low, high);
  const float step = (end - start) / 4;
  float y = start + 0.5f * step, value = 0;
  for (int i = 0; i < 4; ++i, y += step) {
    const float k = std::sqrt(0.5f) / sigma;
    value += (erf((px + half_w) * k) - erf((px - half_w) * k)) * 0.5f * gaussian(y, sigma) * step;
  }
  return value;
}

TEST_F(UiDraw, BoxShadowsFallOffLikeABlurredBox) {
  UiRenderApp s(64, 48, {1, 1, 1, 1});
  // A 16 x 16 node at (8, 16) with a black shadow of deviation 3 and no offset.
  s.spawn(UiRenderApp::box(8, 16, 16, 16), BoxShadow{lin(0, 0, 0), Val::px(0), Val::px(0), Val::px(0), Val::px(3)});
  // A negative blur draws as a hard shadow cut to its quad, 3 texels smaller on every side.
  s.spawn(UiRenderApp::box(40, 16, 16, 16), BoxShadow{lin(0, 0, 0), Val::px(0), Val::px(0), Val::px(0), Val::px(-1)});
  auto p = s.frame();
  // Along the middle row, from inside the box out past three deviations.
  float previous = 2.0f;
  for (int x = 16; x < 36; ++x) {
    const float shade = 1.0f - linear(s.at(p, std::uint32_t(x), 24)[0]);
    const float want = shadow_coverage(float(x) + 0.5f - 16.0f, 0.5f, 8.0f, 8.0f, 3.0f);
    EXPECT_NEAR(shade, want, 0.02f) << "x " << x;
    EXPECT_LE(shade, previous + 0.005f) << "x " << x;
    previous = shade;
  }
  EXPECT_NEAR(1.0f - linear(s.at(p, 23, 24)[0]), 0.5f, 0.1f) << "at the box's right edge";
  EXPECT_TRUE(near(s.at(p, 35, 24), kWhite)) << "four deviations out";
  EXPECT_TRUE(near(s.at(p, 43, 19), kClear, 8)) << "hard shadow, first texel";
  EXPECT_TRUE(near(s.at(p, 52, 28), kClear, 8)) << "hard shadow, last texel";
  EXPECT_TRUE(near(s.at(p, 42, 24), kWhite)) << "left of the shrunk quad, inside the node";
  EXPECT_TRUE(near(s.at(p, 53, 24), kWhite)) << "right of the shrunk quad, inside the node";
}

// 6 x 6: a 2-texel frame (red corners, green sides) round a blue centre.
std::vector<Rgba8> framed() {
  std::vector<Rgba8> t;
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) {
      const bool ex = x < 2 || x > 3, ey = y < 2 || y > 3;
      t.push_back(ex && ey ? kRed : (ex || ey ? kGreen : kBlue));
    }
  return t;
}

TEST_F(UiDraw, SlicedImagesKeepTheirCornersAndTiledImagesRepeat) {
  UiRenderApp s(64, 16);
  quorvel_sprite::sprite::TextureSlicer slicer;
  slicer.border = quorvel_sprite::sprite::BorderRect::square(2);
  ImageNode sliced;
  sliced.image = s.image(6, 6, framed());
  sliced.image_mode = quorvel_ui::widget::image::NodeImageMode::sliced(slicer);
  s.spawn(UiRenderApp::box(0, 0, 24, 12), sliced);
  ImageNode tiled;
  tiled.image = s.image(4, 1, {kRed, kRed, kGreen, kGreen});
  tiled.image_mode = quorvel_ui::widget::image::NodeImageMode::tiled(true, false, 1.0f);
  s.spawn(UiRenderApp::box(30, 0, 16, 4), tiled);

  auto p = s.frame();
  const std::vector<Probe> probes = {
      {0, 0, kRed, "top left corner"},
      {1, 1, kRed, "top left corner, inner texel"},
      {23, 11, kRed, "bottom right corner"},
      {22, 0, kRed, "top right corner"},
      {12, 0, kGreen, "top side"},
      {0, 6, kGreen, "left side"},
      {12, 6, kBlue, "centre"},
      {8, 6, kBlue, "centre, left half"},
      {30, 1, kRed, "first tile"},
      {32, 1, kGreen, "first tile, second half"},
      {34, 1, kRed, "second tile"},
      {44, 1, kGreen, "last tile"},
  };
  for (const Probe& probe : probes) EXPECT_TRUE(near(s.at(p, probe.x, probe.y), probe.want)) << probe.what;
}

// Nodes each filling their parent, 3,000 levels deep, laid out on a worker's stack: the
// layout stops at its limit with one warning naming the first node left out, so a green node
// near the top shows and the red one at the bottom, laid out empty, does not; the tree then
// despawns whole.
TEST_F(UiDraw, AnInterfaceThousandsOfLevelsDeepDrawsItsTopAndDespawns) {
  constexpr int kDepth = 3'000;
  UiRenderApp s(16, 16);
  const std::size_t before = s.main().entities().len();
  quorvel_ui::ui_node::Node fill;
  fill.width = Val::percent(100);
  fill.height = Val::percent(100);
  std::vector<Entity> chain{s.spawn(UiRenderApp::box(0, 0, 16, 16))};
  for (int i = 1; i < kDepth; ++i) {
    if (i == 10) {
      chain.push_back(quorvel_hierarchy::child_builder::spawn_child(s.main(), chain.back(),
                                                                    std::tuple{fill, BackgroundColor{lin(0, 1, 0)}}));
    } else if (i == kDepth - 1) {
      chain.push_back(quorvel_hierarchy::child_builder::spawn_child(s.main(), chain.back(),
                                                                    std::tuple{fill, BackgroundColor{lin(1, 0, 0)}}));
    } else {
      chain.push_back(quorvel_hierarchy::child_builder::spawn_child(s.main(), chain.back(), std::tuple{fill}));
    }
  }
  quorvel_utils::testing::ScopedLogCapture logs(quorvel_utils::log::LevelFilter::Warn);
  auto p = s.frame();
  EXPECT_EQ(s.at(p, 8, 8), kGreen);
  // The camera's viewport node is the layout's root, one level above the interface's.
  const std::string cut = "interface node " + chain[layout::kMaxDepth - 1].to_string() + " and the nodes below";
  int warnings = 0;
  for (const std::string& m : logs->messages()) warnings += m.find("levels deep; " + cut) != std::string::npos;
  EXPECT_EQ(warnings, 1);
  quorvel_hierarchy::hierarchy::despawn_tree(s.main(), chain.front(), true);
  p = s.frame();
  EXPECT_EQ(s.at(p, 8, 8), kClear);
  EXPECT_EQ(s.main().entities().len(), before);
}

TEST_F(UiDraw, ExtractedNodesAreNoSchedulingAmbiguity) {
  UiRenderApp s(8, 8);
  auto& rw = s.app.sub_app_by_label(quorvel_render::RenderApp{})->world();
  const auto id = rw.components().resource_id<quorvel_ui::render::ExtractedUiNodes>();
  ASSERT_TRUE(id.has_value());
  EXPECT_TRUE(rw.resource<quorvel_ecs::schedule::schedule::Schedules>().ignored_scheduling_ambiguities().contains(*id));
}

// An image the node layout cannot take (a cube, an R32Uint image) left out of its node beside
// a good image node of the same batch road: the good node draws, the bad one draws nothing, the
// GPU layer sees nothing it refuses (the fixture fails on any message) and the bad node is
// named in one error over several frames.
TEST_F(UiDraw, AnImageTheNodeLayoutCannotTakeCostsOnlyItsNode) {
  const auto gpu_messages = [] {
    auto& c = render_test::gpu_context();
    c.resources.device.gpu().poll_wait();
    std::lock_guard lock(c.mutex);
    return std::exchange(c.messages, {});
  };
  auto image_of = [](gpu::TextureFormat format, std::uint32_t layers, std::optional<gpu::TextureViewDimension> view) {
    Image image = Image::new_image({1, 1, layers}, gpu::TextureDimension::D2,
                                   std::vector<std::uint8_t>(std::size_t(layers) * 4, 255), format,
                                   quorvel_asset::render_asset::RenderAssetUsages::all());
    if (view) {
      gpu::TextureViewDescriptor descriptor;
      descriptor.dimension = *view;
      image.texture_view_descriptor = descriptor;
    }
    return image;
  };
  quorvel_sprite::sprite::TextureSlicer slicer;
  slicer.border = quorvel_sprite::sprite::BorderRect::square(2);
  struct Case {
    const char* name;
    Image image;
    bool sliced;
    std::string mismatch;
  };
  const std::string cube_text = "view dimension `Cube` does not match the required view dimension `D2`";
  const std::string uint_text =
      "sampler `Uint` does not match the required sampler type(s) `[Float { filterable: true }]`";
  std::vector<Case> cases;
  cases.push_back(
      {"a cube", image_of(gpu::TextureFormat::Rgba8UnormSrgb, 6, gpu::TextureViewDimension::Cube), false, cube_text});
  cases.push_back({"an R32Uint image", image_of(gpu::TextureFormat::R32Uint, 1, std::nullopt), false, uint_text});
  cases.push_back({"a sliced cube", image_of(gpu::TextureFormat::Rgba8UnormSrgb, 6, gpu::TextureViewDimension::Cube),
                   true, cube_text});
  cases.push_back({"a sliced R32Uint image", image_of(gpu::TextureFormat::R32Uint, 1, std::nullopt), true, uint_text});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    UiRenderApp s(32, 8);
    ImageNode good;
    good.image = s.image(1, 1, {kRed});
    ImageNode bad;
    bad.image = s.main().resource<quorvel_asset::Assets<Image>>().add(std::move(c.image));
    if (c.sliced) {
      good.image_mode = quorvel_ui::widget::image::NodeImageMode::sliced(slicer);
      bad.image_mode = good.image_mode;
    }
    s.spawn(UiRenderApp::box(0, 0, 8, 8), good);
    const Entity bad_node = s.spawn(UiRenderApp::box(10, 0, 8, 8), bad);
    // Drawn after the bad node: the batch road goes on past it.
    s.spawn(UiRenderApp::box(20, 0, 8, 8), good);
    quorvel_utils::testing::ScopedLogCapture logs(quorvel_utils::log::LevelFilter::Warn);
    auto p = s.frame(6);
    EXPECT_TRUE(near(s.at(p, 4, 4), kRed)) << "the good node";
    EXPECT_TRUE(near(s.at(p, 24, 4), kRed)) << "the good node after it";
    EXPECT_TRUE(near(s.at(p, 14, 4), kClear)) << "the bad node";
    EXPECT_EQ(gpu_messages(), std::vector<std::string>{});
    const auto records = logs->records();
    EXPECT_EQ(records.size(), 1u);
    for (const auto& r : records) {
      EXPECT_EQ(r.level, quorvel_utils::log::Level::Error);
      EXPECT_TRUE(r.message.starts_with("UI node " + bad_node.debug_format())) << r.message;
      EXPECT_NE(r.message.find(bad.image.id().debug_format()), std::string::npos) << r.message;
      EXPECT_NE(r.message.find(c.mismatch), std::string::npos) << r.message;
    }
  }
}

}  // namespace
}  // namespace ui_draw_test
