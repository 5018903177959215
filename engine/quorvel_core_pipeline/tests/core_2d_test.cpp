// The 2D pipeline's structure and per-view state: the `Core2d` chain, `Camera2d`'s required
// components, the phases extraction keeps for active 2D cameras, the transparent sort, and
// the depth textures views share only with equal target, sample count and size.
#include <gtest/gtest.h>

#include <algorithm>

#include "pipeline_app.hpp"
#include "quorvel_core_pipeline/core_2d/camera_2d.hpp"
#include "quorvel_core_pipeline/core_2d/systems.hpp"
#include "quorvel_core_pipeline/core_3d/labels.hpp"
#include "quorvel_render/render_graph/app.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_render/render_phase/sort.hpp"
#include "quorvel_render/view/view_depth_texture.hpp"

namespace core_2d_test_local {
namespace {

using namespace pipeline_test;
using namespace quorvel_core_pipeline::core_2d;
using quorvel_render::render_phase::ViewBinnedRenderPhases;
using quorvel_render::render_phase::ViewSortedRenderPhases;

// Checks the 2D pipeline at four levels: graph edges, spawned camera components, phases after
// extraction, and depth textures. The tests on this fixture build a whole `PipelineApp` and look
// into its main and render worlds. The sort test needs no app and works on a phase directly. The
// depth tests use a bare world, where one system is run by hand on views that look already
// extracted.
class Core2dApp : public render_test::RenderAppTest {};

TEST_F(Core2dApp, TheSubGraphChainsItsNodesWithWritebackFirst) {
  PipelineApp p({}, true);
  const auto* graph = p.rw().resource<render_graph::RenderGraph>().get_sub_graph(Core2d{}.intern());
  ASSERT_NE(graph, nullptr);
  const std::vector<Node2d> chain = {Node2d::MsaaWriteback,
                                     Node2d::StartMainPass,
                                     Node2d::MainOpaquePass,
                                     Node2d::MainTransparentPass,
                                     Node2d::EndMainPass,
                                     Node2d::Tonemapping,
                                     Node2d::EndMainPassPostProcessing,
                                     Node2d::Upscaling};
  // Each chain entry is looked up below, so an equal count also rules out extra nodes in the
  // graph.
  EXPECT_EQ(graph->nodes().size(), chain.size());
  for (std::size_t i = 0; i < chain.size(); ++i) {
    auto state = graph->get_node_state(node_2d(chain[i]));
    ASSERT_TRUE(state.is_ok()) << Core2dNodeLabel(chain[i]).describe();
    const auto& out = state.value()->output_edges;
    // Every node has one outgoing edge except the last: with eight nodes, indices 0 to 6 expect 1
    // and index 7 expects 0.
    EXPECT_EQ(out.size(), i + 1 < chain.size() ? 1u : 0u) << Core2dNodeLabel(chain[i]).describe();
    // The size is tested again because a failed `EXPECT_EQ` does not stop the test, and `out[0]`
    // on an empty list would be out of bounds.
    if (i + 1 < chain.size() && out.size() == 1) {
      EXPECT_EQ(std::get<render_graph::NodeEdge>(out[0].value).input_node, node_2d(chain[i + 1]));
    }
  }
  // The same chain again changes nothing.
  render_graph::add_render_graph_edges(p.app->require_sub_app(RenderApp{}), Core2d{}.intern(),
                                       {node_2d(Node2d::StartMainPass), node_2d(Node2d::MainOpaquePass)});
  // Still one edge, not two: adding an existing edge is accepted and leaves no duplicate.
  EXPECT_EQ(graph->get_node_state(node_2d(Node2d::StartMainPass)).value()->output_edges.size(), 1u);
  // The 3D graph starts with the same writeback node.
  const auto* graph_3d =
      p.rw().resource<render_graph::RenderGraph>().get_sub_graph(quorvel_core_pipeline::core_3d::Core3d{}.intern());
  ASSERT_NE(graph_3d, nullptr);
  using quorvel_core_pipeline::core_3d::Node3d;
  EXPECT_TRUE(graph_3d->get_node_state(quorvel_core_pipeline::core_3d::node_3d(Node3d::MsaaWriteback)).is_ok());
}

TEST_F(Core2dApp, ACamera2dAloneIsACompleteOrthographicCameraWithoutTonemapping) {
  PipelineApp p({}, true);
  World& main = p.app->world();
  Entity plain = main.spawn(std::tuple{Camera2d{}}).id();
  // An explicitly given component must win over the default that `Camera2d` brings in, so this
  // camera keeps `Reinhard` while the plain one gets `None`.
  Entity given = main.spawn(std::tuple{Camera2d{}, quorvel_core_pipeline::tonemapping::Tonemapping::Reinhard}).id();
  using quorvel_core_pipeline::tonemapping::DebandDither;
  using quorvel_core_pipeline::tonemapping::Tonemapping;
  ASSERT_NE(main.get<camera::Camera>(plain), nullptr);
  EXPECT_TRUE(main.get<camera::Camera>(plain)->is_active);
  EXPECT_EQ(*main.get<Tonemapping>(plain), Tonemapping::None);
  EXPECT_EQ(*main.get<Tonemapping>(given), Tonemapping::Reinhard);
  EXPECT_EQ(*main.get<DebandDither>(plain), DebandDither::Disabled);
  EXPECT_EQ(main.get<camera::CameraRenderGraph>(plain)->label, Core2d{}.intern());
  const auto* projection = main.get<camera::projection::OrthographicProjection>(plain);
  ASSERT_NE(projection, nullptr);
  EXPECT_EQ(projection->near, -1000.0f);
  EXPECT_EQ(projection->far, 1000.0f);
  EXPECT_NE(main.get<sync_world::SyncToRenderWorld>(plain), nullptr);
  const auto& planes = main.get<primitives::Frustum>(plain)->half_spaces;
  // Each row is a plane (x, y, z, d) whose inside satisfies x*px + y*py + z*pz + d >= 0. The first
  // row gives px >= -1 and the second px <= 1; the last two keep pz between -1000 and 1000,
  // matching the near and far values above.
  const float want[6][4] = {{1, 0, 0, 1},  {-1, 0, 0, 1},    {0, 1, 0, 1},
                            {0, -1, 0, 1}, {0, 0, -1, 1000}, {0, 0, 1, 1000}};
  for (int i = 0; i < 6; ++i) {
    const auto n = planes[i].normal_d;
    EXPECT_NEAR(n.x, want[i][0], 1e-6) << i;
    EXPECT_NEAR(n.y, want[i][1], 1e-6) << i;
    EXPECT_NEAR(n.z, want[i][2], 1e-6) << i;
    // The looser tolerance is for the distances of 1000, where neighbouring floats are already
    // about 0.00006 apart.
    EXPECT_NEAR(n.w, want[i][3], 1e-3) << i;
  }
}

TEST_F(Core2dApp, PhasesFollowTheActive2dCamerasOfEachExtraction) {
  PipelineApp p({}, true);
  World& main = p.app->world();
  Entity a = main.spawn(std::tuple{Camera2d{}}).id();
  Entity b = main.spawn(std::tuple{Camera2d{}}).id();
  camera::Camera off;
  off.is_active = false;
  // This camera is 2D but switched off, and the next is active but not 2D. The exact comparisons
  // below fail if either of them gets a phase.
  Entity inactive = main.spawn(std::tuple{Camera2d{}, off}).id();
  Entity not_2d = main.spawn(std::tuple{camera::Camera{}}).id();
  p.frame();
  // Phases are keyed by render-world entities, so main-world ids must be translated. This works
  // only after a frame has run, since `RenderEntity` is dereferenced without a null check.
  auto render_of = [&](Entity e) { return main.get<sync_world::RenderEntity>(e)->id(); };
  auto keys = [&]() {
    std::vector<std::vector<Entity>> out;
    auto collect = [&](const auto& phases) {
      std::vector<Entity> k;
      for (const auto& [e, phase] : phases) k.push_back(e);
      // Sorted so that the comparison does not depend on the iteration order of the phase map.
      std::sort(k.begin(), k.end());
      out.push_back(k);
    };
    collect(p.rw().resource<ViewSortedRenderPhases<Transparent2d>>().phases);
    collect(p.rw().resource<ViewBinnedRenderPhases<Opaque2d>>().phases);
    collect(p.rw().resource<ViewBinnedRenderPhases<AlphaMask2d>>().phases);
    return out;
  };
  std::vector<Entity> live = {render_of(a), render_of(b)};
  std::sort(live.begin(), live.end());
  for (const auto& k : keys()) EXPECT_EQ(k, live);
  (void)inactive;
  (void)not_2d;

  // Items queued this frame are gone after the next extraction; a camera switched off loses
  // its phases in that same frame.
  p.rw().resource<ViewSortedRenderPhases<Transparent2d>>().phases[render_of(a)].items.resize(3);
  main.get_mut<camera::Camera>(b)->is_active = false;
  p.frame();
  // All three phase maps must drop `b` while keeping `a`. This also shows that the entry exists
  // before the next line uses `[]`.
  for (const auto& k : keys()) EXPECT_EQ(k, std::vector<Entity>{render_of(a)});
  EXPECT_TRUE(p.rw().resource<ViewSortedRenderPhases<Transparent2d>>().phases[render_of(a)].items.empty());
}

TEST(Transparent2dSort, KeysSortAscendingWithNegativeZeroFirstAndTiesInQueueOrder) {
  quorvel_render::render_phase::SortedRenderPhase<Transparent2d> phase;
  const std::vector<float> keys = {1.0f, -2.0f, 0.5f, -0.0f, 0.0f, 0.5f};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    Transparent2d item;
    item.sort_key_value = keys[i];
    // The range start records the queue position, so the order after sorting can be read back from
    // the items.
    item.instance_range = {std::uint32_t(i), std::uint32_t(i + 1)};
    phase.add(item);
  }
  quorvel_render::render_phase::sort_phase(phase);
  std::vector<std::uint32_t> order;
  for (const auto& item : phase.items) order.push_back(item.instance_range.start);
  // Position 1 (-2.0) comes first, then 3 (-0.0) and 4 (0.0), then the two 0.5 keys in queue
  // order, 2 before 5, and last position 0 (1.0).
  EXPECT_EQ(order, (std::vector<std::uint32_t>{1, 3, 4, 2, 5, 0}));
}

// Supplies by hand what the depth texture system reads: the device, a texture cache and both phase
// maps. These resources are inserted before the system is initialized, and views are added
// afterwards with `view`.
class DepthTextures2d : public render_test::RenderAppTest {
 protected:
  void SetUp() override {
    RenderAppTest::SetUp();
    world.insert_resource(render_test::gpu_context().resources.device);
    world.insert_resource(texture::texture_cache::TextureCache{});
    world.insert_resource(ViewSortedRenderPhases<Transparent2d>{});
    world.insert_resource(ViewBinnedRenderPhases<Opaque2d>{});
    system.initialize(world);
  }
  // Spawns an extracted 2D camera for the given window. `size` becomes the target size and may be
  // absent; the two flags decide which phase maps get an entry for the view.
  Entity view(std::uint32_t window, view::Msaa msaa, std::optional<quorvel_math::UVec2> size, bool opaque = true,
              bool transparent = true) {
    camera::ExtractedCamera c{.target = camera::NormalizedRenderTarget::window(Entity::from_raw_parts(window, 1)),
                              .viewport = std::nullopt,
                              .physical_viewport_size = std::nullopt,
                              .physical_target_size = size,
                              .render_graph = Core2d{}.intern(),
                              .order = 0,
                              .output_mode = {},
                              .msaa_writeback = true,
                              .clear_color = {},
                              .target_sort_index = 0,
                              .exposure = camera::camera::DEFAULT_LINEAR_EXPOSURE,
                              .hdr = false};
    Entity e = world.spawn(std::tuple{c, msaa, Camera2d{}}).id();
    // Indexing with `[]` is enough to create an empty phase; no items are queued, so the presence
    // of the entry alone counts.
    if (opaque) world.resource<ViewBinnedRenderPhases<Opaque2d>>().phases[e];
    if (transparent) world.resource<ViewSortedRenderPhases<Transparent2d>>().phases[e];
    return e;
  }
  const view::ViewDepthTexture* depth(Entity e) { return world.get<view::ViewDepthTexture>(e); }
  World world;
  quorvel_ecs::system::FunctionSystem<&prepare_core_2d_depth_textures> system;
};

TEST_F(DepthTextures2d, ViewsShareATextureOnlyWithEqualTargetSamplesAndSize) {
  const quorvel_math::UVec2 hd{1280, 720};
  Entity first = view(1, view::Msaa::Sample4, hd);
  Entity same = view(1, view::Msaa::Sample4, hd);
  Entity one_sample = view(1, view::Msaa::Off, hd);
  Entity smaller = view(1, view::Msaa::Sample4, quorvel_math::UVec2{640, 360});
  Entity other_window = view(2, view::Msaa::Sample4, hd);
  // Differs from `first` only in having no opaque phase, which is enough to leave it without a
  // depth texture.
  Entity transparent_only = view(1, view::Msaa::Sample4, hd, false, true);
  Entity no_size = view(1, view::Msaa::Sample4, std::nullopt);
  system.run(world);
  // The system's deferred world changes are applied here, before any view is asked for its
  // texture.
  system.apply_deferred_work(world);

  ASSERT_NE(depth(first), nullptr);
  // Refers into the component of `first`, so nothing may be spawned or changed in the world while
  // `t` is in use. The code below only reads.
  const render_resource::Texture& t = depth(first)->texture;
  EXPECT_EQ(t.size(), (gpu::Extent3d{1280, 720, 1}));
  EXPECT_EQ(t.sample_count(), 4u);
  EXPECT_EQ(t.format(), gpu::TextureFormat::Depth32Float);
  EXPECT_EQ(t.usage(), gpu::TextureUsages::RENDER_ATTACHMENT);
  EXPECT_EQ(t.mip_level_count(), 1u);

  struct Case {
    const char* name;
    Entity e;
    bool shares;
    std::uint32_t samples;
    gpu::Extent3d size;
  };
  const Case cases[] = {
      {"same target, samples and size", same, true, 4, {1280, 720, 1}},
      {"one sample", one_sample, false, 1, {1280, 720, 1}},
      {"smaller", smaller, false, 4, {640, 360, 1}},
      {"another window", other_window, false, 4, {1280, 720, 1}},
  };
  for (const Case& c : cases) {
    const view::ViewDepthTexture* d = depth(c.e);
    ASSERT_NE(d, nullptr) << c.name;
    // Equality means the same texture, not a matching description: the "another window" case has
    // equal size and samples and must still compare unequal.
    EXPECT_EQ(d->texture == t, c.shares) << c.name;
    EXPECT_EQ(d->texture.sample_count(), c.samples) << c.name;
    EXPECT_EQ(d->texture.size(), c.size) << c.name;
  }
  EXPECT_EQ(depth(transparent_only), nullptr);
  EXPECT_EQ(depth(no_size), nullptr);

  // Each view clears on its own first take, also when the texture is shared, then loads.
  EXPECT_EQ(depth(first)->get_attachment(gpu::StoreOp::Store).depth_load, std::optional(gpu::LoadOp::Clear));
  // `get_attachment` changes state, so the order of these calls matters: the first take for a view
  // returns `Clear` and the second `Load`.
  EXPECT_EQ(depth(first)->get_attachment(gpu::StoreOp::Store).depth_load, std::optional(gpu::LoadOp::Load));
  // `first` has already taken the shared texture twice, yet `same` still starts with `Clear`, so
  // the flag belongs to the view and not to the texture.
  EXPECT_EQ(depth(same)->get_attachment(gpu::StoreOp::Store).depth_load, std::optional(gpu::LoadOp::Clear));
  EXPECT_EQ(depth(same)->get_attachment(gpu::StoreOp::Store).depth_clear_value, 0.0f);
}

}  // namespace
}  // namespace core_2d_test_local
