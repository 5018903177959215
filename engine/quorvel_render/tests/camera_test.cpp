// The camera component and its targets, the camera update, extraction and sorting with its
// ambiguity warning.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "quorvel_asset/assets.hpp"
#include "quorvel_ecs/event/collections.hpp"
#include "quorvel_ecs/system/system.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/camera/camera_system.hpp"
#include "quorvel_render/camera/extract.hpp"
#include "quorvel_render/camera/projection_plugin.hpp"
#include "quorvel_render/camera/sort.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_graph/label.hpp"
#include "quorvel_utils/testing.hpp"

namespace camera_test {
// An empty label type: the tests only need some render graph to name, not one that draws. It sits
// in a named namespace, outside the unnamed one below, so the type macro can spell its full name
// at global scope.
struct TestGraph final : quorvel_render::render_graph::RenderSubGraphBase<TestGraph> {};
}  // namespace camera_test
QUORVEL_TYPE(camera_test::TestGraph);

namespace camera_test_local {
namespace {

using namespace quorvel_render::camera;
using quorvel_ecs::Entity;
using quorvel_ecs::World;
using quorvel_math::Mat4;
using quorvel_math::UVec2;
using quorvel_math::Vec2;
using quorvel_render::camera::camera_system::ImageId;
using quorvel_utils::testing::ScopedLogCapture;
using quorvel_window::window::PrimaryWindow;
using quorvel_window::window::Window;
using Image = quorvel_image::image::Image;

// One system object, initialised once, run with its commands applied.
template <auto F>
struct Runner {
  // The object lives as long as the Runner, so whatever the system remembers between runs
  // survives. Tests that run twice and expect the second run to do nothing need this, and must not
  // build a new Runner in between.
  std::unique_ptr<quorvel_ecs::system::System> system = quorvel_ecs::system::make_system<F>();
  explicit Runner(World& world) { system->initialize(world); }
  void run(World& world) {
    system->run(world);
    // Commands the system queued while running take effect here. Without this step the extraction
    // tests would look for inserted or removed components too early.
    system->apply_deferred_work(world);
  }
};

// Returns the text of the Warn records in logged order and drops the other levels, so a test can
// compare the whole list and thereby also rule out extra warnings. The capture is left as it was:
// a test with a second phase has to clear it first.
std::vector<std::string> warnings(ScopedLogCapture& logs) {
  std::vector<std::string> out;
  for (const auto& r : logs->records())
    if (r.level == quorvel_utils::log::Level::Warn) out.push_back(r.message);
  return out;
}

CameraRenderGraph test_graph() { return CameraRenderGraph(camera_test::TestGraph{}); }

TEST(CameraComponent, DefaultsDerivedValuesAndJitter) {
  Camera c;
  EXPECT_FALSE(c.viewport);
  EXPECT_EQ(c.order, 0);
  EXPECT_TRUE(c.is_active);
  EXPECT_TRUE(c.target == RenderTarget{});
  EXPECT_FALSE(c.hdr);
  EXPECT_EQ(c.output_mode.kind, CameraOutputMode::Kind::Write);
  EXPECT_FALSE(c.output_mode.blend_state);
  EXPECT_TRUE(c.msaa_writeback);
  EXPECT_TRUE(c.clear_color.is_default());
  EXPECT_EQ(c.computed.clip_from_view, Mat4::IDENTITY);
  EXPECT_FALSE(c.computed.target_info);
  EXPECT_EQ(std::uint32_t(CameraMainTextureUsages{}.usages), 21u);

  EXPECT_NEAR(Exposure{}.linear_exposure(), 0.001001908f, 1e-9f);
  // An exposure of 0 still gives 1 / 1.2, about 0.833, not 1. The extraction test expects the same
  // number on the extracted camera.
  EXPECT_FLOAT_EQ(Exposure{0.0f}.linear_exposure(), 1.0f / 1.2f);

  PerspectiveProjection p;
  Mat4 m = p.clip_from_view();
  Mat4 jittered = m;
  // Half a pixel is turned into clip units, which span 2 across the target: 0.5 * 2 / 100 = 0.01
  // in x and 0.5 * 2 / 50 = 0.02 in y, with y negated. The offset goes into the z column because
  // the perspective divide by -z then cancels the depth, so every point shifts by the same amount
  // on screen.
  TemporalJitter{{0.5f, 0.5f}}.jitter_projection(jittered, {100, 50});
  EXPECT_FLOAT_EQ(jittered.z_axis.x, m.z_axis.x + 0.01f);
  EXPECT_FLOAT_EQ(jittered.z_axis.y, m.z_axis.y - 0.02f);
  ScopedLogCapture logs;
  Mat4 ortho = OrthographicProjection::for_3d().clip_from_view();
  Mat4 unchanged = ortho;
  // An orthographic matrix does not divide by depth, so an offset in its z column would shift near
  // and far points differently. The matrix is therefore left as it is and one warning is logged.
  TemporalJitter{{0.5f, 0.5f}}.jitter_projection(unchanged, {100, 50});
  EXPECT_EQ(unchanged, ortho);
  EXPECT_EQ(warnings(logs), std::vector<std::string>{
                                "TemporalJitter not supported with OrthographicProjection. Use PerspectiveProjection "
                                "instead."});
}

TEST(CameraComponent, TargetsNormalizeCompareAndOrder) {
  // The numbers are index and generation. They are chosen to disagree: this entity has the higher
  // index but the lower generation, so ordering by index alone would put it after the other one
  // and fail the table below.
  Entity primary = Entity::from_raw_parts(3, 0);
  Entity other = Entity::from_raw_parts(1, 2);
  // The default target means the primary window, so it resolves only when the caller passes that
  // window's entity. A target that names its window, as two lines down, resolves without one.
  EXPECT_FALSE(RenderTarget{}.normalize(std::nullopt));
  EXPECT_TRUE(*RenderTarget{}.normalize(primary) == NormalizedRenderTarget::window(primary));
  EXPECT_TRUE(*RenderTarget::window(other).to_normalized_target(std::nullopt) == NormalizedRenderTarget::window(other));

  quorvel_asset::Assets<Image> images;
  quorvel_asset::Handle<Image> strong = images.add(Image());
  // Both handles carry the same asset id. A target must compare and hash by that id and not by
  // handle strength, or two cameras drawing to one image would count as having different targets.
  auto weak = strong.clone_weak();
  NormalizedRenderTarget a = *RenderTarget::image(strong).normalize(std::nullopt);
  NormalizedRenderTarget b = *RenderTarget::image(weak).normalize(std::nullopt);
  EXPECT_TRUE(a == b);
  EXPECT_EQ(a.hash(), b.hash());

  // Absent first, then windows by entity bits (generation high), images, views by number.
  std::optional<NormalizedRenderTarget> ordered[] = {
      std::nullopt,
      NormalizedRenderTarget::window(primary),  // generation 0
      NormalizedRenderTarget::window(other),    // generation 2
      a,
      NormalizedRenderTarget::texture_view({0}),
      NormalizedRenderTarget::texture_view({7}),
  };
  // Only neighbours are compared, in both directions, so that swapping the arguments has to flip
  // the sign. The order of entries further apart follows by transitivity.
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_TRUE(compare_targets(ordered[i], ordered[i + 1]) < 0) << i;
    EXPECT_TRUE(compare_targets(ordered[i + 1], ordered[i]) > 0) << i;
    EXPECT_TRUE(compare_targets(ordered[i], ordered[i]) == 0) << i;
  }
  // Index ids before UUID ids.
  auto by_uuid = quorvel_asset::Handle<Image>::weak(ImageId(quorvel_asset::id::Uuid::from_u128(0, 1)));
  // The image in a got its id from the asset store, which hands out index ids, so it sorts before
  // an id built from a UUID, however small that UUID is.
  EXPECT_TRUE((a <=> NormalizedRenderTarget::image(by_uuid)) < 0);
}

TEST(CameraComponent, InsertionBringsRequiredComponentsAndWarnsWithoutAGraph) {
  // The capture has to exist before the spawn, since the warning is logged while the Camera is
  // being inserted and not by a system run later.
  ScopedLogCapture logs;
  World world;
  Entity bare = world.spawn(std::tuple{Camera{}}).id();
  EXPECT_TRUE(world.get<quorvel_render::primitives::Frustum>(bare));
  EXPECT_EQ(std::uint32_t(world.get<CameraMainTextureUsages>(bare)->usages), 21u);
  EXPECT_TRUE(world.get<quorvel_render::view::visibility::VisibleEntities>(bare));
  EXPECT_TRUE(world.get<quorvel_transform::components::transform::Transform>(bare));
  EXPECT_TRUE(world.get<quorvel_transform::components::global_transform::GlobalTransform>(bare));
  EXPECT_TRUE(world.get<quorvel_render::view::visibility::Visibility>(bare));
  EXPECT_TRUE(world.get<quorvel_render::view::visibility::InheritedVisibility>(bare));
  EXPECT_TRUE(world.get<quorvel_render::view::visibility::ViewVisibility>(bare));
  EXPECT_EQ(world.get<quorvel_render::view::Msaa>(bare)->samples(), 4u);
  EXPECT_TRUE(world.get<quorvel_render::sync_world::SyncToRenderWorld>(bare));
  EXPECT_EQ(warnings(logs),
            std::vector<std::string>{"Entity " + bare.to_string() +
                                     " has a `Camera` component, but it doesn't have a render graph configured. "
                                     "Consider adding a `Camera2d` or `Camera3d` component, or manually adding a "
                                     "`CameraRenderGraph` component if you need a custom render graph."});
  // The first warning is still in the capture; without clearing it, the check that the next spawn
  // logs nothing would fail.
  logs->clear();
  // The graph follows the Camera in the tuple, yet no warning comes, so the check must see the
  // whole bundle. The Msaa given here also wins over the default of 4 samples that the bare camera
  // received.
  Entity drawn = world.spawn(std::tuple{Camera{}, test_graph(), quorvel_render::view::Msaa::Off}).id();
  EXPECT_TRUE(warnings(logs).empty());
  EXPECT_EQ(world.get<quorvel_render::view::Msaa>(drawn)->samples(), 1u);
}

// A main world with what the camera update reads, one primary window and its camera.
struct CameraWorld {
  World world;
  Entity window;
  // Sets up resources and a window but runs nothing that would announce changes. A test that
  // alters the window decides for itself whether to send the matching event.
  CameraWorld(std::uint32_t w = 1280, std::uint32_t h = 720, float scale = 1.0f) {
    world.insert_resource(quorvel_ecs::event::Events<quorvel_window::event::WindowResized>{});
    world.insert_resource(quorvel_ecs::event::Events<quorvel_window::event::WindowCreated>{});
    world.insert_resource(quorvel_ecs::event::Events<quorvel_window::event::WindowScaleFactorChanged>{});
    world.insert_resource(quorvel_ecs::event::Events<quorvel_asset::AssetEvent<Image>>{});
    world.insert_resource(quorvel_asset::Assets<Image>{});
    world.insert_resource(manual_texture_view::ManualTextureViews{});
    Window win;
    win.resolution.physical_width = w;
    win.resolution.physical_height = h;
    win.resolution.scale_factor = scale;
    // No camera is spawned here: the projection type selects which camera_system instantiation
    // updates it, so each test spawns its own with the type it runs.
    window = world.spawn(std::tuple{win, PrimaryWindow{}}).id();
  }
  // Writes straight into the Window component and sends no event, which lets a test tell a silent
  // size change from an announced one. The entity must still have its Window, as the pointer is
  // not checked.
  Window& win() { return *world.get_mut<Window>(window); }
  template <class E>
  void send(E e) {
    world.resource<quorvel_ecs::event::Events<E>>().send(std::move(e));
  }
};

// A closed window sends no resize: its cameras, on it by entity or as the primary window, lose
// their target's size, so extraction strips them and their views' textures go.
TEST(CameraUpdate, AClosedWindowLeavesItsCamerasWithoutATarget) {
  CameraWorld w;
  Camera primary, by_entity;
  by_entity.target = RenderTarget::window(w.window);
  Entity a = w.world.spawn(std::tuple{primary, test_graph(), PerspectiveProjection{}}).id();
  Entity b = w.world.spawn(std::tuple{by_entity, test_graph(), PerspectiveProjection{}}).id();
  Runner<&camera_system::camera_system<PerspectiveProjection>> system(w.world);
  system.run(w.world);
  // Both sizes must be present first; otherwise the checks after the despawn would pass even if
  // the update had never filled them in.
  ASSERT_TRUE(w.world.get<Camera>(a)->computed.target_info);
  ASSERT_TRUE(w.world.get<Camera>(b)->computed.target_info);
  w.world.despawn(w.window);
  // No event was sent for the closed window, so this run has to notice by itself that the target
  // is gone, for the camera that names the entity as well as for the one that follows the primary
  // window.
  system.run(w.world);
  EXPECT_FALSE(w.world.get<Camera>(a)->computed.target_info);
  EXPECT_FALSE(w.world.get<Camera>(b)->computed.target_info);
}

TEST(CameraUpdate, FollowsTheWindowSizeScaleAndViewport) {
  CameraWorld w(1280, 720, 2.0f);
  Camera cam;
  Entity e = w.world.spawn(std::tuple{cam, test_graph(), PerspectiveProjection{}}).id();
  Runner<&camera_system::camera_system<PerspectiveProjection>> system(w.world);
  system.run(w.world);
  const Camera& c = *w.world.get<Camera>(e);
  ASSERT_TRUE(c.computed.target_info);
  EXPECT_EQ(c.computed.target_info->physical_size, (UVec2{1280, 720}));
  EXPECT_EQ(c.computed.target_info->scale_factor, 2.0f);
  // Logical 640 x 360.
  EXPECT_FLOAT_EQ(w.world.get<PerspectiveProjection>(e)->aspect_ratio, 640.0f / 360.0f);
  EXPECT_EQ(c.computed.clip_from_view, w.world.get<PerspectiveProjection>(e)->clip_from_view());

  // A viewport of 200 x 100 physical pixels projects 100 x 50 logical.
  w.world.get_mut<Camera>(e)->viewport = Viewport{{10, 20}, {200, 100}, {}};
  w.win().resolution.physical_width = 1280;
  // No event announces the new viewport. Its size differs from the one remembered in
  // old_viewport_size, and that alone makes the update recompute the projection.
  system.run(w.world);
  EXPECT_FLOAT_EQ(w.world.get<PerspectiveProjection>(e)->aspect_ratio, 2.0f);

  // Scale factor 2 -> 1.5: the viewport follows, truncated.
  w.win().resolution.scale_factor = 1.5f;
  w.send(quorvel_window::event::WindowScaleFactorChanged{w.window, 1.5});
  system.run(w.world);
  const Viewport& vp = *w.world.get<Camera>(e)->viewport;
  // The factor is 1.5 / 2 = 0.75. Position 10, 20 becomes 7.5, 15 and is cut to 7, 15; size 200 x
  // 100 becomes 150 x 75 exactly.
  EXPECT_EQ(vp.physical_position, (UVec2{7, 15}));
  EXPECT_EQ(vp.physical_size, (UVec2{150, 75}));

  // The window shrinks below the viewport: the size is clamped, the position kept, and
  // the size remembered is the one before the clamp, so one more run recomputes.
  w.world.get_mut<Camera>(e)->viewport = Viewport{{600, 0}, {680, 720}, {}};
  // This run, with the window still at 1280 x 720, stores 680 x 720 as the remembered size. The
  // viewport just fits, as 600 + 680 = 1280, so nothing is clamped yet.
  system.run(w.world);
  w.win().resolution.physical_width = 640;
  w.win().resolution.physical_height = 360;
  w.send(quorvel_window::event::WindowResized{w.window, 640, 360});
  system.run(w.world);
  const Camera& shrunk = *w.world.get<Camera>(e);
  EXPECT_EQ(shrunk.viewport->physical_size, (UVec2{640, 360}));
  // Size is clamped against the target's size alone, without regard to the position, so this
  // viewport now ends at 600 + 640 = 1240 in a window 640 wide. Extraction accepts that overhang
  // as long as the top-left corner lies inside the target.
  EXPECT_EQ(shrunk.viewport->physical_position, (UVec2{600, 0}));
  EXPECT_EQ(shrunk.computed.old_viewport_size, (UVec2{680, 720}));
  system.run(w.world);
  EXPECT_EQ(w.world.get<Camera>(e)->computed.old_viewport_size, (UVec2{640, 360}));
}

TEST(CameraUpdate, RecomputesOnlyOnItsTriggers) {
  CameraWorld w;
  Entity e = w.world.spawn(std::tuple{Camera{}, test_graph(), OrthographicProjection::for_3d()}).id();
  Runner<&camera_system::camera_system<OrthographicProjection>> system(w.world);
  system.run(w.world);
  // The area is centred on the origin, so its right edge is half the window's width: 1280 / 2 =
  // 640.
  EXPECT_FLOAT_EQ(w.world.get<OrthographicProjection>(e)->area.max.x, 640.0f);

  // The window grows without an event: nothing is recomputed.
  w.win().resolution.physical_width = 2000;
  system.run(w.world);
  EXPECT_FLOAT_EQ(w.world.get<OrthographicProjection>(e)->area.max.x, 640.0f);
  // Changing the projection is a trigger.
  w.world.get_mut<OrthographicProjection>(e)->scale = 1.0f;
  // The edge moves to 2000 / 2 = 1000, picking up the earlier silent resize. The scale written is
  // the one the 640 already implied, so mutable access to the projection counts as the change, not
  // a different value.
  system.run(w.world);
  EXPECT_FLOAT_EQ(w.world.get<OrthographicProjection>(e)->area.max.x, 1000.0f);

  // A zero-width window stores the info but keeps the projection.
  w.win().resolution.physical_width = 0;
  w.send(quorvel_window::event::WindowResized{w.window, 0, 720});
  system.run(w.world);
  EXPECT_EQ(w.world.get<Camera>(e)->computed.target_info->physical_size, (UVec2{0, 720}));
  // Updating with a width of 0 would leave a degenerate projection, so the last usable one stays
  // in place while the target info already reports 0 x 720.
  EXPECT_FLOAT_EQ(w.world.get<OrthographicProjection>(e)->area.max.x, 1000.0f);

  // Without a primary window the target does not resolve; the remembered inputs still follow.
  w.world.entity_mut(w.window).remove<std::tuple<PrimaryWindow>>();
  w.world.get_mut<Camera>(e)->viewport = Viewport{{0, 0}, {10, 10}, {}};
  system.run(w.world);
  EXPECT_EQ(w.world.get<Camera>(e)->computed.old_viewport_size, (UVec2{10, 10}));
  // Only the PrimaryWindow marker was removed and the window entity lives on, so the last known
  // info is kept. This differs from the closed window test, where the entity is despawned and the
  // info is cleared.
  EXPECT_EQ(w.world.get<Camera>(e)->computed.target_info->physical_size, (UVec2{0, 720}));
}

TEST(CameraUpdate, ImageTargetsWaitForTheirImage) {
  CameraWorld w;
  auto& images = w.world.resource<quorvel_asset::Assets<Image>>();
  // Adding an image and removing it at once leaves a handle whose id names no image. The camera
  // can hold that target from the start, and the image can later be inserted under the same id.
  quorvel_asset::Handle<Image> handle = images.add(Image());
  (void)images.remove(handle.id());
  Camera cam;
  cam.target = RenderTarget::image(handle);
  Entity e = w.world.spawn(std::tuple{cam, test_graph(), Projection{}}).id();
  Runner<&camera_system::camera_system<Projection>> system(w.world);
  system.run(w.world);
  EXPECT_FALSE(w.world.get<Camera>(e)->computed.target_info);

  Image image = Image::new_fill({64, 32, 1}, gpu::TextureDimension::D2, std::vector<std::uint8_t>{0, 0, 0, 255},
                                gpu::TextureFormat::Rgba8Unorm, quorvel_asset::render_asset::RenderAssetUsages::all());
  w.world.resource<quorvel_asset::Assets<Image>>().insert(handle.id(), std::move(image));
  // The event is sent by hand because this world runs only the camera system, so nothing else
  // would announce the new image.
  w.send(quorvel_asset::AssetEvent<Image>::added(handle.id()));
  system.run(w.world);
  ASSERT_TRUE(w.world.get<Camera>(e)->computed.target_info);
  EXPECT_EQ(w.world.get<Camera>(e)->computed.target_info->physical_size, (UVec2{64, 32}));
  EXPECT_EQ(w.world.get<Camera>(e)->computed.target_info->scale_factor, 1.0f);
  // A default Projection holds the perspective alternative; std::get would throw if it held
  // another. The aspect ratio comes from the image: 64 / 32 = 2.
  EXPECT_FLOAT_EQ(std::get<PerspectiveProjection>(w.world.get<Projection>(e)->value).aspect_ratio, 2.0f);
}

TEST(CameraUpdate, FrustaFollowTransformAndProjection) {
  World world;
  quorvel_transform::components::global_transform::GlobalTransform at_origin;
  Entity e = world.spawn(std::tuple{at_origin, PerspectiveProjection{}, quorvel_render::primitives::Frustum{}}).id();
  Runner<&projection::update_frusta<PerspectiveProjection>> system(world);
  system.run(world);
  const auto& f = *world.get<quorvel_render::primitives::Frustum>(e);
  // Near plane faces -Z at distance 0.1; far plane 1000 units out, facing back.
  EXPECT_NEAR(f.half_spaces[4].normal_d.z, -1.0f, 1e-6f);
  // A point p is inside when normal · p + d is at least 0. For the near plane that is -z - 0.1, so
  // a point at z = -5 gives 4.9 and is inside, while the camera's own position gives -0.1 and is
  // outside.
  EXPECT_NEAR(f.half_spaces[4].normal_d.w, -0.1f, 1e-6f);
  EXPECT_NEAR(f.half_spaces[5].normal_d.z, 1.0f, 1e-6f);
  // For the far plane the sum is z + 1000, which turns negative beyond z = -1000. The tolerance is
  // wider here because a float near 1000 has fewer digits left after the point.
  EXPECT_NEAR(f.half_spaces[5].normal_d.w, 1000.0f, 1e-3f);
  // Only the projection changes and the transform stays untouched, so this shows that either one
  // alone is enough to have the frustum rebuilt.
  world.get_mut<PerspectiveProjection>(e)->far = 10.0f;
  system.run(world);
  EXPECT_NEAR(world.get<quorvel_render::primitives::Frustum>(e)->half_spaces[5].normal_d.w, 10.0f, 1e-5f);
}

// Main and render worlds with the main world lent, as in the extract step.
struct ExtractWorlds {
  World main;
  World render;
  // The render world keeps a raw pointer to the main member, so an ExtractWorlds must not be
  // copied or moved once built. Members are destroyed in reverse order, so render goes first and
  // the pointer does not outlive its world.
  ExtractWorlds() { render.insert_resource(quorvel_render::MainWorld{&main}); }
  // Stands in for the camera update by writing the 800 x 600 target info directly; passing false
  // leaves whatever the given camera holds. The render entity is spawned first because the main
  // camera has to carry its id for extraction to find where to write.
  Entity camera(Camera c, bool with_target_info = true) {
    if (with_target_info) c.computed.target_info = RenderTargetInfo{{800, 600}, 1.0f};
    Entity r = render.spawn(std::tuple{}).id();
    return main.spawn(std::tuple{std::move(c), test_graph(), quorvel_render::sync_world::RenderEntity{r}}).id();
  }
  Entity render_of(Entity main_entity) { return main.get<quorvel_render::sync_world::RenderEntity>(main_entity)->id(); }
};

TEST(CameraExtraction, ActiveInactiveAndSkippedCameras) {
  ExtractWorlds w;
  Camera with_viewport;
  with_viewport.viewport = Viewport{{10, 20}, {0, 0}, {}};
  with_viewport.order = 3;
  Entity a = w.camera(with_viewport);
  Entity plain = w.camera(Camera{});
  w.main.entity_mut(plain).insert(std::tuple{Exposure{0.0f}, TemporalJitter{{1, 2}}});
  Entity no_info = w.camera(Camera{}, false);
  Runner<&extract::extract_cameras> system(w.render);
  system.run(w.render);

  const ExtractedCamera* ea = w.render.get<ExtractedCamera>(w.render_of(a));
  ASSERT_TRUE(ea);
  EXPECT_EQ(ea->order, 3);
  // A zero-sized viewport is taken as given and does not fall back to the target's size; only an
  // absent viewport does, as the plain camera below shows.
  EXPECT_EQ(ea->physical_viewport_size, (UVec2{0, 0}));
  EXPECT_EQ(ea->physical_target_size, (UVec2{800, 600}));
  EXPECT_NEAR(ea->exposure, 0.001001908f, 1e-9f);
  // Extraction only resets this index; sort_cameras assigns the real value afterwards.
  EXPECT_EQ(ea->target_sort_index, 0u);
  // An unresolved target does not keep a camera from being extracted. What decides is
  // computed.target_info, which the skipped camera further down lacks.
  EXPECT_FALSE(ea->target);  // primary window wanted, none exists
  auto viewport = w.render.get<quorvel_render::view::ExtractedView>(w.render_of(a))->viewport;
  EXPECT_EQ(viewport, (std::array<std::uint32_t, 4>{10, 20, 0, 0}));

  Entity rp = w.render_of(plain);
  ASSERT_TRUE(w.render.get<ExtractedCamera>(rp));
  EXPECT_FLOAT_EQ(w.render.get<ExtractedCamera>(rp)->exposure, 1.0f / 1.2f);
  EXPECT_EQ(w.render.get<quorvel_render::view::ExtractedView>(rp)->viewport,
            (std::array<std::uint32_t, 4>{0, 0, 800, 600}));
  EXPECT_TRUE(w.render.get<TemporalJitter>(rp));
  EXPECT_TRUE(w.render.get<quorvel_render::primitives::Frustum>(rp));
  EXPECT_FALSE(w.render.get<ExtractedCamera>(w.render_of(no_info)));

  // Switched off: the extracted components go, the frustum copy stays.
  w.main.get_mut<Camera>(plain)->is_active = false;
  system.run(w.render);
  EXPECT_FALSE(w.render.get<ExtractedCamera>(rp));
  EXPECT_FALSE(w.render.get<quorvel_render::view::ExtractedView>(rp));
  EXPECT_FALSE(w.render.get<TemporalJitter>(rp));
  EXPECT_TRUE(w.render.get<quorvel_render::primitives::Frustum>(rp));
  // Its target gone (a window closed): stripped the same way, so nothing is prepared for it.
  w.main.get_mut<Camera>(a)->computed.target_info = std::nullopt;
  system.run(w.render);
  EXPECT_FALSE(w.render.get<ExtractedCamera>(w.render_of(a)));
  EXPECT_FALSE(w.render.get<quorvel_render::view::ExtractedView>(w.render_of(a)));
  // The clean-up of a despawned entity, or twice, changes nothing.
  w.render.despawn(rp);
  extract::remove_extracted_camera_components(rp).apply(w.render);
  extract::remove_extracted_camera_components(rp).apply(w.render);
}

TEST(CameraExtraction, ACameraTheRenderWorldCannotDrawIsNamedOnce) {
  gpu::Limits limits;
  // The limit lies above the 800 x 600 target, so the ordinary cases pass it, and exactly one
  // below the 1025 case, which pins down that only a size greater than the limit is refused.
  limits.max_texture_dimension_2d = 1024;
  // Comparisons with NaN are false, so a test for a reversed or too large range would let it
  // through. This case holds the check to requiring a proper range instead.
  const float nan = std::nanf("");
  struct Case {
    const char* name;
    std::optional<Viewport> viewport;
    UVec2 target;
    const char* reason;  // empty: drawn
  };
  const Case cases[] = {
      {"no viewport", std::nullopt, {800, 600}, ""},
      {"reaches past the target", Viewport{{700, 500}, {200, 200}, {}}, {800, 600}, ""},
      {"zero size inside", Viewport{{10, 20}, {0, 0}, {}}, {800, 600}, ""},
      {"right of the target", Viewport{{800, 0}, {10, 10}, {}}, {800, 600},
       "its viewport at 800, 0 lies outside its target of 800 x 600"},
      {"below the target", Viewport{{0, 4000}, {10, 10}, {}}, {800, 600},
       "its viewport at 0, 4000 lies outside its target of 800 x 600"},
      {"NaN depth", Viewport{{0, 0}, {10, 10}, {nan, 1.0f}}, {800, 600},
       "its viewport's depth range nan..1.000000 is not an ordered range within 0..1"},
      {"reversed depth", Viewport{{0, 0}, {10, 10}, {1.0f, 0.0f}}, {800, 600},
       "its viewport's depth range 1.000000..0.000000 is not an ordered range within 0..1"},
      {"depth past 1", Viewport{{0, 0}, {10, 10}, {0.0f, 2.0f}}, {800, 600},
       "its viewport's depth range 0.000000..2.000000 is not an ordered range within 0..1"},
      {"target past the limit", std::nullopt, {1025, 1}, "its target of 1025 x 1 is past the device's texture size limit of 1024"},
      {"viewport past the limit", Viewport{{0, 0}, {2000, 10}, {}}, {800, 600},
       "its viewport of 2000 x 10 is past the device's viewport size limit of 1024"},
  };
  for (const Case& c : cases) {
    // A viewport is outside once its corner reaches the target's size: with a width of 800 the
    // columns run from 0 to 799, so x = 800 is refused. One at 700 with width 200 starts inside
    // and is accepted, although it ends at 900.
    auto fault = extract::undrawable_camera(c.viewport, c.target, limits);
    EXPECT_EQ(fault ? fault->reason : "", c.reason) << c.name;
  }
  // Without a device only the viewport is judged.
  EXPECT_FALSE(extract::undrawable_camera(std::nullopt, {1025, 1}, std::nullopt));

  // One warning when a camera goes wrong, none while it stays so, one more when it goes wrong
  // again after being right; the camera is stripped as an inactive one while it is wrong.
  ExtractWorlds w;
  Entity good = w.camera(Camera{});
  Camera bad_camera;
  bad_camera.viewport = Viewport{{900, 0}, {10, 10}, {}};
  Entity bad = w.camera(bad_camera);
  Runner<&extract::extract_cameras> system(w.render);
  ScopedLogCapture logs(quorvel_utils::log::LevelFilter::Warn);
  system.run(w.render);
  system.run(w.render);
  const std::string warning = "Camera " + bad.to_string() +
                              " is not drawn: its viewport at 900, 0 lies outside its target of 800 x 600.";
  // The whole list is compared after two runs, which shows both that the warning is not repeated
  // and that the good camera logs nothing.
  EXPECT_EQ(logs->messages(), std::vector<std::string>{warning});
  EXPECT_TRUE(w.render.get<ExtractedCamera>(w.render_of(good)));
  EXPECT_FALSE(w.render.get<ExtractedCamera>(w.render_of(bad)));
  // One run in a drawable state is what re-arms the warning; without it the next move to 900 would
  // count as the same lasting problem and stay silent.
  w.main.get_mut<Camera>(bad)->viewport->physical_position = {0, 0};
  system.run(w.render);
  EXPECT_TRUE(w.render.get<ExtractedCamera>(w.render_of(bad)));
  w.main.get_mut<Camera>(bad)->viewport->physical_position = {900, 0};
  system.run(w.render);
  EXPECT_FALSE(w.render.get<ExtractedCamera>(w.render_of(bad)));
  EXPECT_EQ(logs->messages(), (std::vector<std::string>{warning, warning}));
}

TEST(CameraExtraction, VisibleEntitiesMapToRenderEntities) {
  ExtractWorlds w;
  Entity cam = w.camera(Camera{});
  Entity synced_render = w.render.spawn(std::tuple{}).id();
  Entity synced = w.main.spawn(std::tuple{quorvel_render::sync_world::RenderEntity{synced_render}}).id();
  Entity unsynced = w.main.spawn(std::tuple{}).id();
  auto kind = quorvel_render::view::visibility::VisibleEntities::kind_of<int>();
  // The list exists already because inserting a Camera brings VisibleEntities with it. The type
  // int serves only as a key for one kind of entity.
  w.main.get_mut<quorvel_render::view::visibility::VisibleEntities>(cam)->entities[kind] = {synced, unsynced};
  Runner<&extract::extract_cameras> system(w.render);
  system.run(w.render);
  const auto& list = w.render.get<quorvel_render::view::visibility::RenderVisibleEntities>(w.render_of(cam))->get(kind);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].render, synced_render);
  EXPECT_EQ(list[0].main, synced);
  EXPECT_EQ(list[1].main, unsynced);
  // An entity with no render counterpart is not dropped: extraction spawns one and marks it
  // temporary, so the list keeps the length and order of the main world's.
  EXPECT_TRUE(w.render.get<quorvel_render::sync_world::TemporaryRenderEntity>(list[1].render));
}

// Sorting: a table of camera sets, the expected order, indices and warning.
struct SortCase {
  const char* name;
  struct Cam {
    std::int64_t order;
    std::optional<NormalizedRenderTarget> target;
    bool hdr;
  };
  std::vector<Cam> cameras;               // in spawn (query) order
  std::vector<std::size_t> order;         // sorted, as spawn positions
  // This list and the one above are indexed differently. In the last case the second camera
  // spawned has the lower order, so order is {1, 0}; it is drawn first to the shared window and
  // gets index 0, which leaves index 1 for the first camera.
  std::vector<std::uint64_t> sort_index;  // per spawn position
  std::string warning;                    // empty for none
};

TEST(CameraSorting, OrderTargetIndicesAndAmbiguityWarning) {
  // The warning prints an entity as index, v, generation, so this one appears as 1v0 in the
  // expected texts. Changing these numbers means changing those strings.
  Entity w1 = Entity::from_raw_parts(1, 0);
  Entity w2 = Entity::from_raw_parts(2, 0);
  auto win = [](Entity e) { return std::optional(NormalizedRenderTarget::window(e)); };
  const std::string prefix = "Camera order ambiguities detected for active cameras with the following priorities: ";
  const std::string suffix =
      ". To fix this, ensure there is exactly one Camera entity spawned with a given order for a given RenderTarget. "
      "Ambiguities should be resolved because either (1) multiple active cameras were spawned accidentally, which "
      "will result in rendering multiple instances of the scene or (2) for cases where multiple active cameras is "
      "intentional, ambiguities could result in unpredictable render results.";
  // Ambiguity and index use different keys. Two cameras with equal order and target are ambiguous
  // even if hdr differs, but the index counts per target and hdr together, so that pair gets 0, 0
  // where a pair with equal hdr gets 0, 1. Cameras without a target are not counted at all and
  // stay at 0, yet they can still be ambiguous.
  const SortCase cases[] = {
      {"none", {}, {}, {}, ""},
      {"same order and window",
       {{0, win(w1), false}, {0, win(w1), false}},
       {0, 1},
       {0, 1},
       prefix + "{(0, Some(Window(NormalizedWindowRef(1v0))))}" + suffix},
      {"same window, hdr differs",
       {{0, win(w1), false}, {0, win(w1), true}},
       {0, 1},
       {0, 0},
       prefix + "{(0, Some(Window(NormalizedWindowRef(1v0))))}" + suffix},
      {"same order, different windows", {{0, win(w2), false}, {0, win(w1), false}}, {1, 0}, {0, 0}, ""},
      {"lower order first", {{0, win(w1), false}, {-1, win(w2), false}}, {1, 0}, {0, 0}, ""},
      {"absent target first", {{0, win(w1), false}, {0, std::nullopt, false}}, {1, 0}, {0, 0}, ""},
      {"two absent targets",
       {{5, std::nullopt, false}, {5, std::nullopt, false}},
       {0, 1},
       {0, 0},
       prefix + "{(5, None)}" + suffix},
      {"kinds order", {{0, NormalizedRenderTarget::texture_view({2}), false}, {0, win(w1), false}}, {1, 0}, {0, 0}, ""},
      {"index across orders", {{1, win(w1), false}, {0, win(w1), false}}, {1, 0}, {1, 0}, ""},
  };
  for (const SortCase& c : cases) {
    // Each case gets a new world, so cameras and the sorted list from an earlier row cannot leak
    // into the next.
    World render;
    render.insert_resource(SortedCameras{});
    std::vector<Entity> spawned;
    for (const auto& cam : c.cameras) {
      // The fields are set by position, so this list has to follow any change to the order of
      // members in ExtractedCamera. Only the target, order and hdr vary between cases.
      ExtractedCamera ec{cam.target,
                         std::nullopt,
                         std::nullopt,
                         std::nullopt,
                         test_graph().label,
                         cam.order,
                         {},
                         true,
                         {},
                         0,
                         camera::DEFAULT_LINEAR_EXPOSURE,
                         cam.hdr};
      spawned.push_back(render.spawn(std::tuple{std::move(ec)}).id());
    }
    ScopedLogCapture logs;
    Runner<&sort::sort_cameras> system(render);
    system.run(render);
    const auto& sorted = render.resource<SortedCameras>().cameras;
    // The sizes must match before the loop below indexes both lists, so a mismatch ends the test
    // here.
    ASSERT_EQ(sorted.size(), c.order.size()) << c.name;
    for (std::size_t i = 0; i < c.order.size(); ++i) EXPECT_EQ(sorted[i].entity, spawned[c.order[i]]) << c.name;
    for (std::size_t i = 0; i < spawned.size(); ++i)
      EXPECT_EQ(render.get<ExtractedCamera>(spawned[i])->target_sort_index, c.sort_index[i]) << c.name << " " << i;
    std::vector<std::string> want;
    // An empty text turns into an empty list, so those cases demand that no warning at all was
    // logged.
    if (!c.warning.empty()) want.push_back(c.warning);
    EXPECT_EQ(warnings(logs), want) << c.name;
  }
}

}  // namespace

namespace {

TEST(CameraViewportRay, MapsLogicalPositionsThroughTheProjection) {
  using quorvel_transform::components::global_transform::GlobalTransform;
  Camera cam;
  cam.viewport = Viewport{{0, 0}, {200, 100}, {}};
  // The viewport has a size, but in physical pixels. Without target info there is no scale factor
  // to convert it, so the call reports an error instead of assuming one.
  auto missing = camera::viewport_to_world_ray(cam, GlobalTransform{}, {0, 0});
  ASSERT_TRUE(missing.is_err());
  EXPECT_EQ(missing.error(), camera::ViewportRayError::MissingTargetSize);

  cam.viewport.reset();
  // Positions are passed in logical units: 1600 x 1200 at scale 2 is 800 x 600, which is also what
  // the projection is updated with and why 400, 300 is the centre.
  cam.computed.target_info = RenderTargetInfo{{1600, 1200}, 2.0f};
  PerspectiveProjection p;
  p.update(800, 600);
  cam.computed.clip_from_view = p.clip_from_view();
  GlobalTransform moved = GlobalTransform::from_translation({1, 2, 3});
  auto centre = camera::viewport_to_world_ray(cam, moved, {400, 300});
  ASSERT_TRUE(centre.is_ok());
  EXPECT_NEAR(centre.value().origin.x, 1.0f, 1e-5f);
  EXPECT_NEAR(centre.value().origin.y, 2.0f, 1e-5f);
  // The ray starts on the near plane and not at the camera: looking along -Z from z = 3 with the
  // near plane at 0.1 gives 2.9.
  EXPECT_NEAR(centre.value().origin.z, 3.0f - 0.1f, 1e-5f);
  EXPECT_NEAR(centre.value().direction.z, -1.0f, 1e-5f);

  // The top-left corner is NDC (-1, 1): the ray leans left and up by the half-angles.
  auto corner = camera::viewport_to_world_ray(cam, GlobalTransform{}, {0, 0});
  ASSERT_TRUE(corner.is_ok());
  const auto& d = corner.value().direction;
  float tn = std::tan(p.fov * 0.5f);
  // Dividing by -d.z cancels the length of the direction and leaves the plain slope. The height
  // slope is the tangent of half the field of view, and the width slope is that times the aspect
  // ratio.
  EXPECT_NEAR(d.x / -d.z, -tn * p.aspect_ratio, 1e-4f);
  EXPECT_NEAR(d.y / -d.z, tn, 1e-4f);

  // A viewport's size, divided by the scale factor, replaces the target's.
  cam.viewport = Viewport{{0, 0}, {200, 100}, {}};
  // 200 x 100 at scale 2 is 100 x 50 logical, so 50, 25 is its centre and the ray goes straight
  // ahead. Measured against the full 800 x 600 target, the same position would be near the
  // top-left corner, at NDC -0.875, 0.917.
  auto viewport_centre = camera::viewport_to_world_ray(cam, GlobalTransform{}, {50, 25});
  ASSERT_TRUE(viewport_centre.is_ok());
  EXPECT_NEAR(viewport_centre.value().direction.x, 0.0f, 1e-5f);
  EXPECT_NEAR(viewport_centre.value().direction.y, 0.0f, 1e-5f);

  // A zero matrix has no inverse, so no usable pair of points comes out of it. The call has to
  // report this instead of returning a ray whose direction is NaN.
  cam.computed.clip_from_view = Mat4::ZERO;
  auto degenerate = camera::viewport_to_world_ray(cam, GlobalTransform{}, {50, 25});
  ASSERT_TRUE(degenerate.is_err());
  EXPECT_EQ(degenerate.error(), camera::ViewportRayError::DegenerateDirection);
}

}  // namespace
}  // namespace camera_test_local
