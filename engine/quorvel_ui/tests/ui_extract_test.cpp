// The render-world records the interface extraction makes, on a bare main and render world
// with the main world lent as in the extract step; and the pure parts of slicing and sorting.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_ui/render/box_shadow.hpp"
#include "quorvel_ui/render/ui_render.hpp"
#include "quorvel_ui/render/ui_texture_slice_pipeline.hpp"

namespace ui_extract_test {
namespace {

using quorvel_ecs::Entity;
using quorvel_ecs::World;
using quorvel_render::camera::camera::Camera;
using quorvel_render::camera::camera::RenderTargetInfo;
using quorvel_ui::Val;
using quorvel_ui::render::TransparentUi;

// Binds one system function to a world once and runs it on demand. The same instance is kept
// between runs, so a test can run it again and see what it does with what the first run left
// behind.
template <auto F>
struct Runner {
  std::unique_ptr<quorvel_ecs::system::System> system = quorvel_ecs::system::make_system<F>();
  explicit Runner(World& world) { system->initialize(world); }
  void run(World& world) {
    // The system's deferred work, such as inserted or removed components, is applied straight
    // after the run; without that, the checks that follow would look at a render world it has not
    // reached yet.
    system->run(world);
    system->apply_deferred_work(world);
  }
};

// Stands in for the two worlds of a render app. The render world keeps the address of the member
// main, so a Worlds object has to stay where it was built for as long as systems run on it.
struct Worlds {
  World main;
  World render;
  Worlds() {
    render.insert_resource(quorvel_render::MainWorld{&main});
    // Starts without phases; the camera extraction adds and removes them per camera entity.
    render.insert_resource(quorvel_render::render_phase::ViewSortedRenderPhases<TransparentUi>{});
  }
  // A 2D camera with a synced render entity.
  Entity camera(Camera c, quorvel_math::UVec2 target = {800, 600}) {
    // No camera system runs here, so the target size is written by hand. With scale factor 1,
    // logical and physical pixels are the same.
    c.computed.target_info = RenderTargetInfo{target, 1.0f};
    // The render entity comes first because the main-world camera has to carry its id. Nothing
    // else in this fixture pairs the two worlds' entities.
    const Entity r = render.spawn(std::tuple{}).id();
    return main
        .spawn(std::tuple{std::move(c), quorvel_core_pipeline::core_2d::Camera2d{},
                          quorvel_render::sync_world::RenderEntity{r}, quorvel_ui::ui_node::IsDefaultUiCamera{}})
        .id();
  }
  // Reads the link without a null check, so it takes only entities made by camera().
  Entity render_of(Entity e) { return main.get<quorvel_render::sync_world::RenderEntity>(e)->id(); }
};

// Three cameras take part: one with its own viewport, one filling a 1920 x 1080 target and one
// whose viewport has no width. A second run then checks that earlier results are taken back, not
// merely left unrefreshed.
TEST(UiCameraViews, QualifyingCamerasGetAViewAndAPhaseOthersLoseThem) {
  Worlds w;
  Camera with_viewport;
  with_viewport.viewport = quorvel_render::camera::Viewport{{100, 50}, {640, 480}, {}};
  with_viewport.hdr = true;
  const Entity a = w.camera(with_viewport);
  const Entity plain = w.camera(Camera{}, {1920, 1080});
  // Only this camera has the setting, so the checks below can tell a copied component from one put
  // on every camera.
  w.main.entity_mut(plain).insert(quorvel_ui::UiAntiAlias::Off);
  Camera empty;
  // Width 0 with height 480: one empty side is enough to rule the camera out.
  empty.viewport = quorvel_render::camera::Viewport{{0, 0}, {0, 480}, {}};
  const Entity zero = w.camera(empty);
  Runner<&quorvel_ui::render::extract_default_ui_camera_view> system(w.render);
  system.run(w.render);

  auto& phases = w.render.resource<quorvel_render::render_phase::ViewSortedRenderPhases<TransparentUi>>();
  // The link and the phase both sit under the camera's render entity, and the phase is looked up
  // by that entity's id.
  for (Entity e : {a, plain}) {
    const auto* link = w.render.get<quorvel_ui::render::DefaultCameraView>(w.render_of(e));
    ASSERT_NE(link, nullptr);
    EXPECT_NE(phases.get(w.render_of(e)), nullptr);
  }
  // The view is on an entity of its own, reached through the link on the camera's render entity.
  const auto* view_a = w.render.get<quorvel_render::view::extracted_view::ExtractedView>(
      w.render.get<quorvel_ui::render::DefaultCameraView>(w.render_of(a))->entity);
  ASSERT_NE(view_a, nullptr);
  // Packed as x, y, width, height: position (100, 50), then size 640 x 480.
  EXPECT_EQ(view_a->viewport, (std::array<std::uint32_t, 4>{100, 50, 640, 480}));
  EXPECT_TRUE(view_a->hdr);
  const auto* view_plain = w.render.get<quorvel_render::view::extracted_view::ExtractedView>(
      w.render.get<quorvel_ui::render::DefaultCameraView>(w.render_of(plain))->entity);
  ASSERT_NE(view_plain, nullptr);
  // The projection is tested by its effect on two opposite corners. Pixel (0, 0) must land at clip
  // (-1, 1) and pixel (1920, 1080) at (1, -1), so x runs right, y runs down on screen and the
  // origin is the top left corner.
  const quorvel_math::Vec4 origin = view_plain->clip_from_view * quorvel_math::Vec4{0, 0, 0, 1};
  const quorvel_math::Vec4 corner = view_plain->clip_from_view * quorvel_math::Vec4{1920, 1080, 0, 1};
  EXPECT_FLOAT_EQ(origin.x, -1.0f);
  EXPECT_FLOAT_EQ(origin.y, 1.0f);
  EXPECT_FLOAT_EQ(corner.x, 1.0f);
  EXPECT_FLOAT_EQ(corner.y, -1.0f);
  EXPECT_NE(w.render.get<quorvel_ui::UiAntiAlias>(w.render_of(plain)), nullptr);
  EXPECT_EQ(w.render.get<quorvel_ui::UiAntiAlias>(w.render_of(a)), nullptr);
  // A viewport without area would divide by zero: the camera gets neither view nor phase.
  EXPECT_EQ(w.render.get<quorvel_ui::render::DefaultCameraView>(w.render_of(zero)), nullptr);
  EXPECT_EQ(phases.get(w.render_of(zero)), nullptr);

  // Turned off, a camera loses its link and its phase.
  w.main.get_mut<Camera>(a)->is_active = false;
  // The same system runs over the same worlds, where the link and phase of the first run still
  // exist. They vanish only if the extraction removes them for a camera that no longer qualifies.
  system.run(w.render);
  EXPECT_EQ(w.render.get<quorvel_ui::render::DefaultCameraView>(w.render_of(a)), nullptr);
  EXPECT_EQ(phases.get(w.render_of(a)), nullptr);
}

// One shadow on one node and the record it should give. The want fields are not read when
// extracted is false.
struct ShadowCase {
  quorvel_math::Vec2 size;
  // Physical pixels per logical pixel; the node gets its inverse. The size above is already
  // physical and is not scaled again.
  float scale;
  quorvel_ui::BoxShadow shadow;
  bool extracted;
  // The first is the shadow's box after spread, the second the quad drawn for it, which also makes
  // room for the blur.
  quorvel_math::Vec2 want_size, want_bounds;
  float want_blur;
  const char* what;
};

// In the cases the fourth argument of BoxShadow is the spread and the fifth the blur. The spread
// is taken relative to the width: 50% of 200 is 100, the width grows to 300, a ratio of 1.5, and
// the height follows from 100 to 150. The quad then gains six times the blur on both axes: 4 px at
// scale 2 is 8, so 200 x 100 becomes 248 x 148, and -5 takes 30 away.
TEST(UiShadowExtraction, LengthsResolveToPhysicalPixels) {
  using quorvel_ui::BoxShadow;
  const auto black = quorvel_color::Color(quorvel_color::LinearRgba{0, 0, 0, 1});
  const std::vector<ShadowCase> cases = {
      {{200, 100},
       1,
       BoxShadow{black, Val::px(0), Val::px(0), Val::percent(50), Val::px(0)},
       true,
       {300, 150},
       {300, 150},
       0,
       "spread of half the width grows both sides by the same ratio"},
      {{200, 100},
       2,
       BoxShadow{black, Val::px(0), Val::px(0), Val::px(0), Val::px(4)},
       true,
       {200, 100},
       {248, 148},
       8,
       "pixel lengths are scaled"},
      {{200, 100},
       1,
       BoxShadow{black, Val::px(0), Val::px(0), Val::px(0), Val::px(-5)},
       true,
       {200, 100},
       {170, 70},
       -5,
       "a negative blur is kept and shrinks the drawn quad"},
      {{200, 100},
       1,
       BoxShadow{black, Val::px(0), Val::px(0), Val::px(-200), Val::px(0)},
       false,
       {},
       {},
       0,
       "a spread of minus the width leaves nothing"},
      {{200, 100},
       1,
       BoxShadow{quorvel_color::Color(quorvel_color::LinearRgba{0, 0, 0, 0}), Val::px(0), Val::px(0), Val::px(0),
                 Val::px(0)},
       false,
       {},
       {},
       0,
       "a transparent shadow"},
      {{0, 100},
       1,
       BoxShadow{black, Val::px(0), Val::px(0), Val::px(10), Val::px(0)},
       false,
       {},
       {},
       0,
       "a node without width"},
  };
  for (const ShadowCase& c : cases) {
    // Fresh worlds for each case keep an earlier shadow from being counted in a later one.
    Worlds w;
    const Entity camera = w.camera(Camera{});
    quorvel_ui::ComputedNode computed;
    computed.size = c.size;
    // Scale 2 gives 0.5 here, which is how the extraction learns that Val::px(4) means 8 physical
    // pixels.
    computed.inverse_scale_factor = 1.0f / c.scale;
    // A single non-zero corner is enough to see the radius follow the spread.
    computed.border_radius = {4, 0, 0, 0};
    w.main.spawn(std::tuple{computed, quorvel_transform::components::global_transform::GlobalTransform{},
                            quorvel_render::view::visibility::ViewVisibility{true}, c.shadow,
                            quorvel_ui::ui_node::TargetCamera(camera)});
    w.render.insert_resource(quorvel_ui::render::box_shadow::ExtractedBoxShadows{});
    Runner<&quorvel_ui::render::box_shadow::extract_shadows> system(w.render);
    system.run(w.render);
    const auto& shadows = w.render.resource<quorvel_ui::render::box_shadow::ExtractedBoxShadows>().shadows;
    // A fatal check, because values()[0] below needs a record to exist.
    ASSERT_EQ(shadows.size(), c.extracted ? 1u : 0u) << c.what;
    if (!c.extracted) continue;
    const auto& s = shadows.values()[0];
    EXPECT_FLOAT_EQ(s.size.x, c.want_size.x) << c.what;
    EXPECT_FLOAT_EQ(s.size.y, c.want_size.y) << c.what;
    EXPECT_FLOAT_EQ(s.bounds.x, c.want_bounds.x) << c.what;
    EXPECT_FLOAT_EQ(s.bounds.y, c.want_bounds.y) << c.what;
    EXPECT_FLOAT_EQ(s.blur, c.want_blur) << c.what;
    // The radius grows by the same ratio as the width: in the first case 4 * 300 / 200 = 6.
    EXPECT_FLOAT_EQ(s.radius[0], 4.0f * c.want_size.x / c.size.x) << c.what;
  }
}

// g++ takes the image node's empty atlas handle for uninitialised once inlined (a false alarm).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Every writer of node quads runs over one node without area; the batching step, not the
// extraction, drops what cannot cover a pixel.
TEST(UiNodeExtraction, NodesWithoutAreaAreExtractedAndTheirOutlineIsARing) {
  using quorvel_ui::ui_node::BackgroundColor;
  using quorvel_ui::ui_node::BorderColor;
  using quorvel_ui::ui_node::Outline;
  using quorvel_ui::render::ExtractedUiNodes;
  using quorvel_ui::render::NodeType;
  const auto opaque = quorvel_color::Color(quorvel_color::LinearRgba{1, 1, 1, 1});
  // A fixed id with no image stored behind it; the test only follows the id from the node into the
  // record.
  const auto image_id =
      quorvel_asset::AssetId<quorvel_image::image::Image>(quorvel_asset::id::Uuid::from_u128(0x1d, 0x102));
  enum class Kind { Background, Image, Border, Outline };
  // The expected rectangle starts at (0, 0), so want_max is also its size.
  struct Case {
    Kind kind;
    quorvel_math::Vec2 size;
    quorvel_math::Vec2 want_max;
    NodeType want_type;
    const char* what;
  };
  const std::vector<Case> cases = {
      {Kind::Background, {0, 0}, {0, 0}, NodeType::Rect, "background of a node without width or height"},
      {Kind::Background, {0, 30}, {0, 30}, NodeType::Rect, "background of a node without width"},
      {Kind::Image, {0, 0}, {0, 0}, NodeType::Rect, "image of a node without width or height"},
      {Kind::Image, {40, 0}, {40, 0}, NodeType::Rect, "image of a node without height"},
      {Kind::Border, {0, 0}, {0, 0}, NodeType::Border, "border of a node without width or height"},
      // Width 2 and offset 3 reach 5 beyond each edge.
      {Kind::Outline, {0, 0}, {10, 10}, NodeType::Border, "outline of a node without width or height"},
      {Kind::Outline, {0, 8}, {10, 18}, NodeType::Border, "outline of a node without width"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Worlds w;
    w.camera(Camera{});
    // The layouts belong to the main world, which extraction reads, while the records are gathered
    // in the render world.
    w.main.insert_resource(quorvel_ui::render::AtlasLayouts{});
    w.render.insert_resource(ExtractedUiNodes{});
    quorvel_ui::ComputedNode computed;
    computed.size = c.size;
    // Border and outline widths are the same in all cases, whichever kind is tested. What makes a
    // record is the component inserted in the switch, so the count of one below also shows that
    // widths alone draw nothing.
    computed.border = {1, 1, 1, 1};
    computed.outline_width = 2;
    computed.outline_offset = 3;
    auto node = w.main.spawn(std::tuple{quorvel_ui::ui_node::Node{}, computed,
                                        quorvel_transform::components::global_transform::GlobalTransform{},
                                        quorvel_render::view::visibility::ViewVisibility{true}});
    switch (c.kind) {
      case Kind::Background:
        node.insert(BackgroundColor{opaque});
        break;
      case Kind::Image: {
        quorvel_ui::ImageNode image;
        // A weak handle names the image by id without owning it, so no image store is needed.
        image.image = quorvel_asset::Handle<quorvel_image::image::Image>::weak(image_id);
        node.insert(image);
        break;
      }
      case Kind::Border:
        node.insert(BorderColor{opaque});
        break;
      case Kind::Outline:
        node.insert(Outline{Val::px(2), Val::px(3), opaque});
        break;
    }
    // All three run for each kind and write into the same resource. A writer that reacted to a
    // component meant for another would raise the count.
    Runner<&quorvel_ui::render::extract_uinode_background_colors> backgrounds(w.render);
    Runner<&quorvel_ui::render::extract_uinode_images> images(w.render);
    Runner<&quorvel_ui::render::extract_uinode_borders> borders(w.render);
    backgrounds.run(w.render);
    images.run(w.render);
    borders.run(w.render);
    const auto& records = w.render.resource<ExtractedUiNodes>().uinodes.values();
    ASSERT_EQ(records.size(), 1u);
    const auto& r = records[0];
    // Even an outline, which reaches outside the node, starts at zero: its growth of 5 per side
    // shows only in the maximum, as 0 + 10 or 8 + 10.
    EXPECT_EQ(r.rect.min, (quorvel_math::Vec2{0, 0}));
    EXPECT_EQ(r.rect.max, c.want_max);
    EXPECT_EQ(r.item.node_type, c.want_type);
    if (c.kind == Kind::Outline) {
      // The ring is a border as thick as the outline's width of 2. The offset of 3 enlarges the
      // rectangle but not the band.
      EXPECT_FLOAT_EQ(r.item.border.left, 2.0f);
      EXPECT_FLOAT_EQ(r.item.border.bottom, 2.0f);
    }
    if (c.kind == Kind::Image) {
      EXPECT_EQ(r.image, image_id);
    }
  }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Slices are left, top, right and bottom as fractions. A 16 texel border on a 64 texel region is
// 0.25; on a node 128 wide it is 0.125. The centre then repeats (128 - 32) / (64 - 32) = 3 times
// across and once down. On a 32 x 32 node the corners shrink by half to 8 pixels, so the border is
// again 0.25 and the centre repeats 16 / 32 = 0.5 times.
TEST(UiSliceParameters, BandsAndRepeatsOfSlicedAndTiledModes) {
  using quorvel_ui::render::ui_texture_slice_pipeline::texture_slice_parameters;
  using Mode = quorvel_ui::widget::image::NodeImageMode;
  quorvel_sprite::sprite::TextureSlicer slicer;
  slicer.border = quorvel_sprite::sprite::BorderRect::square(16);
  // Only the centre is tiled; the sides keep their default mode, and the first two repeat values
  // stay at 1.
  slicer.center_scale_mode = quorvel_sprite::sprite::SliceScaleMode::tile(1);
  struct Case {
    quorvel_math::Vec2 region, target;
    Mode mode;
    std::array<float, 4> texture, node, repeat;
  };
  // The last two cases tile x only. A 32 texel image repeats 100 / 32 = 3.125 times; stretched by
  // 2.5 a tile is 80 pixels wide, giving 100 / 80 = 1.25. The y repeat stays 1.
  const std::vector<Case> cases = {
      {{64, 64},
       {128, 64},
       Mode::sliced(slicer),
       {0.25f, 0.25f, 0.75f, 0.75f},
       {0.125f, 0.25f, 0.875f, 0.75f},
       {1, 1, 3, 1}},
      {{64, 64},
       {32, 32},
       Mode::sliced(slicer),
       {0.25f, 0.25f, 0.75f, 0.75f},
       {0.25f, 0.25f, 0.75f, 0.75f},
       {1, 1, 0.5f, 0.5f}},
      {{32, 32}, {100, 50}, Mode::tiled(true, false, 1.0f), {0, 0, 1, 1}, {0, 0, 1, 1}, {1, 1, 3.125f, 1}},
      {{32, 32}, {100, 50}, Mode::tiled(true, false, 2.5f), {0, 0, 1, 1}, {0, 0, 1, 1}, {1, 1, 1.25f, 1}},
  };
  for (const Case& c : cases) {
    const auto p = texture_slice_parameters(c.region, c.target, c.mode);
    for (int i = 0; i < 4; ++i) {
      EXPECT_FLOAT_EQ(p.texture_slices[i], c.texture[i]);
      EXPECT_FLOAT_EQ(p.target_slices[i], c.node[i]);
      EXPECT_FLOAT_EQ(p.repeat[i], c.repeat[i]);
    }
  }
  // Flips exchange the region's sides.
  quorvel_ui::render::ui_texture_slice_pipeline::ExtractedUiTextureSlice slice;
  // With both flips set, the minimum and maximum trade places on both axes, so sampling runs
  // backwards over the same region.
  slice.flip_x = slice.flip_y = true;
  EXPECT_EQ(quorvel_ui::render::ui_texture_slice_pipeline::atlas_vector(slice, {8, 8}).second,
            (std::array<float, 4>{1, 1, 0, 0}));
}

// NaN compares false with every number, so a plain less-than would not give the sort a consistent
// order. The key has to give NaN a fixed place, here the front.
TEST(UiPhaseSort, NanFirstThenNumbersThenEntityIndex) {
  quorvel_render::render_phase::SortedRenderPhase<TransparentUi> phase;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The two items of order 1 go in as 9 then 3. A stable sort on the order alone would leave them
  // that way, so the expected 3 before 9 proves that the index breaks ties.
  for (auto [order, index] : std::vector<std::pair<float, std::uint32_t>>{{2.0f, 5}, {nan, 0}, {1.0f, 9}, {1.0f, 3}}) {
    TransparentUi item;
    item.sort_key = {order, index};
    phase.items.push_back(item);
  }
  quorvel_render::render_phase::sort::sort_phase(phase);
  std::vector<std::uint32_t> indices;
  for (const auto& item : phase.items) indices.push_back(item.sort_key.index);
  EXPECT_EQ(indices, (std::vector<std::uint32_t>{0, 3, 9, 5}));
}

}  // namespace
}  // namespace ui_extract_test
