// Per-view textures the device refuses to make, each system run once on a render world while
// the device makes nothing past 2 MiB: two views sharing a target of 2048 x 2048 (4 MiB or more
// a texture) are left out, each named once, and a small view on another target keeps its texture.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <tuple>
#include <string>
#include <vector>

#include "gpu/stats.hpp"
#include "quorvel_core_pipeline/bloom/bloom.hpp"
#include "quorvel_core_pipeline/core_2d/camera_2d.hpp"
#include "quorvel_core_pipeline/core_2d/systems.hpp"
#include "quorvel_core_pipeline/core_3d.hpp"
#include "quorvel_core_pipeline/core_3d/camera_3d.hpp"
#include "quorvel_core_pipeline/core_3d/systems.hpp"
#include "quorvel_core_pipeline/core_3d/labels.hpp"
#include "quorvel_core_pipeline/deferred/copy_lighting_id.hpp"
#include "quorvel_core_pipeline/dof.hpp"
#include "quorvel_core_pipeline/prepass/textures.hpp"
#include "quorvel_core_pipeline/smaa/smaa.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_render/tests/render_app_util.hpp"
#include "quorvel_render/view.hpp"
#include "quorvel_render/view/view_depth_texture.hpp"
#include "quorvel_utils/testing.hpp"

namespace view_texture_refusal_test {
namespace {

using quorvel_core_pipeline::core_3d::ViewTransmissionTexture;
using quorvel_ecs::Entity;
using quorvel_ecs::World;
using quorvel_render::render_phase::ViewBinnedRenderPhases;
using quorvel_render::render_phase::ViewSortedRenderPhases;
using quorvel_render::view::ViewDepthTexture;
namespace c2 = quorvel_core_pipeline::core_2d;
namespace c3 = quorvel_core_pipeline::core_3d;
namespace prepass = quorvel_core_pipeline::prepass;
namespace deferred = quorvel_core_pipeline::deferred;

// The kind decides three things in view(): the render graph, the camera component and which phases
// get an entry.
enum class Kind { TwoD, ThreeD };

// Runs each system, then applies their commands in the same order, as one set and its flush do.
template <auto... F>
void run_then_flush(World& world) {
  // One system object for each function in F, in the order given. The functions are template
  // arguments, so run_then_flush<&f> is itself a plain function of a World and fits Case::run.
  std::tuple<quorvel_ecs::system::FunctionSystem<F>...> systems;
  std::apply([&](auto&... s) { (s.initialize(world), ...); }, systems);
  // The systems run against a shared view of the world, so what they ask for through commands
  // stays queued until the last step. A later system in F therefore still sees the views an
  // earlier one has refused.
  const quorvel_ecs::world::SharedWorldView shared(world);
  // The comma fold goes left to right: the first system refreshes its archetype access and runs,
  // then the second. The refresh comes before the run so that the system knows the archetypes the
  // test has just spawned.
  std::apply([&](auto&... s) { ((s.refresh_archetype_access(shared), s.run_on_shared_world(shared)), ...); }, systems);
  // With two systems the first one's commands reach the world first. The depth and transmission
  // case counts on this to have the depth texture named.
  std::apply([&](auto&... s) { (s.apply_deferred_work(world), ...); }, systems);
}

// Holds a world that plays the render world, with the resources the prepare systems read. view()
// spawns camera views by hand, as no extraction runs here, and the allocation cap on the device is
// what makes a texture fail.
class ViewTextureRefusals : public render_test::RenderAppTest {
 protected:
  // The phase maps start empty and get their entries from view() or from a case's setup. As
  // resources they serve every case of the loop. SmaaPipelines is left to the smaa setup.
  void SetUp() override {
    RenderAppTest::SetUp();
    world.insert_resource(render_test::gpu_context().resources.device);
    world.insert_resource(quorvel_render::texture::texture_cache::TextureCache{});
    world.insert_resource(quorvel_render::view::UnmadeViewTargets{});
    world.insert_resource(ViewSortedRenderPhases<c2::Transparent2d>{});
    world.insert_resource(ViewBinnedRenderPhases<c2::Opaque2d>{});
    world.insert_resource(ViewBinnedRenderPhases<c3::Opaque3d>{});
    world.insert_resource(ViewBinnedRenderPhases<c3::AlphaMask3d>{});
    world.insert_resource(ViewSortedRenderPhases<c3::Transmissive3d>{});
    world.insert_resource(ViewSortedRenderPhases<c3::Transparent3d>{});
    world.insert_resource(ViewBinnedRenderPhases<prepass::Opaque3dPrepass>{});
    world.insert_resource(ViewBinnedRenderPhases<prepass::AlphaMask3dPrepass>{});
    world.insert_resource(ViewBinnedRenderPhases<deferred::Opaque3dDeferred>{});
    world.insert_resource(ViewBinnedRenderPhases<deferred::AlphaMask3dDeferred>{});
  }
  void TearDown() override {
    // The device belongs to a context outside this fixture, so a cap left on it would reach later
    // tests. The case loop lifts the cap itself; this covers a body that ends before it gets
    // there.
    gpu::stats::set_allocation_cap(render_test::gpu_context().resources.device.gpu(), std::nullopt);
    RenderAppTest::TearDown();
  }
  // A view of a camera (main entity `main`) on window `window` of `side` x `side`, with the
  // phases its textures follow and one transmissive item.
  Entity view(Kind kind, std::uint32_t window, std::uint32_t side, Entity main) {
    // Viewport and target have the same size, so the view covers its whole target. Calls with the
    // same window number give the same target, which is how the two large views come to share one.
    quorvel_render::camera::ExtractedCamera c{
        .target = quorvel_render::camera::NormalizedRenderTarget::window(Entity::from_raw_parts(window, 1)),
        .viewport = std::nullopt,
        .physical_viewport_size = quorvel_math::UVec2{side, side},
        .physical_target_size = quorvel_math::UVec2{side, side},
        .render_graph = kind == Kind::TwoD ? c2::Core2d{}.intern() : c3::labels::Core3d{}.intern(),
        .order = 0,
        .output_mode = {},
        .msaa_writeback = true,
        .clear_color = {},
        .target_sort_index = 0,
        .exposure = quorvel_render::camera::camera::DEFAULT_LINEAR_EXPOSURE,
        .hdr = false};
    quorvel_render::view::ExtractedView extracted;
    extracted.viewport = {0, 0, side, side};
    Entity e = world
                   .spawn(std::tuple{c, extracted, quorvel_render::view::Msaa::Off,
                                     quorvel_render::sync_world::MainEntity{main},
                                     quorvel_render::view::view_target::ViewTarget{}})
                   .id();
    if (kind == Kind::TwoD) {
      world.entity_mut(e).insert(c2::Camera2d{});
      // Indexing is done for its side effect, which leaves an empty phase entry under the view's
      // entity.
      world.resource<ViewBinnedRenderPhases<c2::Opaque2d>>().phases[e];
      world.resource<ViewSortedRenderPhases<c2::Transparent2d>>().phases[e];
    } else {
      world.entity_mut(e).insert(c3::camera_3d::Camera3d{});
      world.resource<ViewBinnedRenderPhases<c3::Opaque3d>>().phases[e];
      world.resource<ViewBinnedRenderPhases<c3::AlphaMask3d>>().phases[e];
      world.resource<ViewSortedRenderPhases<c3::Transmissive3d>>().phases[e].add(c3::Transmissive3d{});
      world.resource<ViewSortedRenderPhases<c3::Transparent3d>>().phases[e];
    }
    return e;
  }
  World world;
};

// T cannot be deduced from the arguments, so the case table names it, and has<T> then becomes the
// plain function pointer kept in Case::has.
template <class T>
bool has(World& world, Entity e) {
  return world.get<T>(e) != nullptr;
}

// Each case goes the same way: clear the world, spawn two large views and a small one, add what
// the system needs, cap the device, run, lift the cap, then check the components,
// UnmadeViewTargets and the log. Another prepare system needs a row in the table and, if it reads
// components of its own, a Setup.
TEST_F(ViewTextureRefusals, AViewWhoseTextureIsRefusedIsLeftOutAndNamedOnceTheOthersKeepTheirs) {
  using Setup = std::function<void(World&, Entity, std::uint32_t side)>;
  // The effects' own components; depth of field sizes its texture by the view's main texture.
  const Setup none = [](World&, Entity, std::uint32_t) {};
  // The mip limit follows the view's side, 2048 for the large views and 16 for the small one, so
  // the size is not held down to one default for all three.
  const Setup bloom = [](World& w, Entity e, std::uint32_t side) {
    quorvel_core_pipeline::bloom::Bloom b;
    b.max_mip_dimension = side;
    w.entity_mut(e).insert(b);
  };
  const Setup smaa = [](World& w, Entity e, std::uint32_t) {
    // The setup runs once for each view, so the first of the three calls adds the pipelines and
    // the other two find them.
    if (!w.contains_resource<quorvel_core_pipeline::smaa::SmaaPipelines>())
      w.insert_resource(quorvel_core_pipeline::smaa::SmaaPipelines{});
    w.entity_mut(e).insert(quorvel_core_pipeline::smaa::Smaa{});
  };
  const Setup dof = [](World& w, Entity e, std::uint32_t side) {
    // A real main texture is made here, 2048 x 2048 x 4 bytes = 16 MiB for a large view. That is
    // past the cap, so the setups have to run before the cap is set.
    gpu::TextureDescriptor main;
    main.size = {side, side, 1};
    main.format = gpu::TextureFormat::Rgba8UnormSrgb;
    main.usage = gpu::TextureUsages::RENDER_ATTACHMENT;
    w.get_mut<quorvel_render::view::view_target::ViewTarget>(e)->main_textures.a.texture =
        w.resource<quorvel_render::texture::texture_cache::TextureCache>().get(
            render_test::gpu_context().resources.device, main);
    w.entity_mut(e).insert(quorvel_core_pipeline::dof::DepthOfField{});
  };
  // The prepass markers with the phases that ask for their textures.
  const Setup prepasses = [](World& w, Entity e, std::uint32_t) {
    // Two markers ask for two textures, but a refused view is still expected to give one record,
    // and that record names the depth texture.
    w.entity_mut(e).insert(std::tuple{prepass::DepthPrepass{}, prepass::NormalPrepass{}});
    w.resource<ViewBinnedRenderPhases<prepass::Opaque3dPrepass>>().phases[e];
    w.resource<ViewBinnedRenderPhases<prepass::AlphaMask3dPrepass>>().phases[e];
  };
  const Setup deferred_prepass = [](World& w, Entity e, std::uint32_t) {
    w.entity_mut(e).insert(std::tuple{prepass::DeferredPrepass{}});
    w.resource<ViewBinnedRenderPhases<deferred::Opaque3dDeferred>>().phases[e];
    w.resource<ViewBinnedRenderPhases<deferred::AlphaMask3dDeferred>>().phases[e];
  };
  struct Case {
    const char* name;
    Kind kind;
    Setup setup;
    std::function<void(World&)> run;
    bool (*has)(World&, Entity);
    // Compared as a prefix: "SMAA " stops after the space, so that case holds whichever of the
    // SMAA textures is the one refused.
    std::string what;  // the start of the texture the error names
  };
  const Case cases[] = {
      {"2d depth", Kind::TwoD, none, run_then_flush<&c2::systems::prepare_core_2d_depth_textures>,
       has<ViewDepthTexture>, "depth texture"},
      {"3d depth", Kind::ThreeD, none, run_then_flush<&c3::systems::prepare_core_3d_depth_textures>,
       has<ViewDepthTexture>, "depth texture"},
      {"3d transmission", Kind::ThreeD, none, run_then_flush<&c3::systems::prepare_core_3d_transmission_textures>,
       has<ViewTransmissionTexture>, "transmission texture"},
      // Both refused before the flush: the second command finds the views gone and names no one.
      {"3d depth and transmission", Kind::ThreeD, none,
       run_then_flush<&c3::systems::prepare_core_3d_depth_textures,
                      &c3::systems::prepare_core_3d_transmission_textures>,
       has<ViewDepthTexture>, "depth texture"},
      {"bloom", Kind::ThreeD, bloom, run_then_flush<&quorvel_core_pipeline::bloom::prepare_bloom_textures>,
       has<quorvel_core_pipeline::bloom::BloomTexture>, "bloom texture"},
      {"smaa", Kind::ThreeD, smaa, run_then_flush<&quorvel_core_pipeline::smaa::prepare_smaa_textures>,
       has<quorvel_core_pipeline::smaa::SmaaTextures>, "SMAA "},
      {"depth of field", Kind::ThreeD, dof,
       run_then_flush<&quorvel_core_pipeline::dof::prepare_auxiliary_depth_of_field_textures>,
       has<quorvel_core_pipeline::dof::AuxiliaryDepthOfFieldTexture>, "depth of field auxiliary texture"},
      {"depth and normal prepasses", Kind::ThreeD, prepasses, run_then_flush<&prepass::prepare_prepass_textures>,
       has<prepass::ViewPrepassTextures>, "prepass_depth_texture"},
      {"deferred prepass", Kind::ThreeD, deferred_prepass, run_then_flush<&prepass::prepare_prepass_textures>,
       has<prepass::ViewPrepassTextures>, "prepass_deferred_texture"},
      {"deferred lighting id depth", Kind::ThreeD, deferred_prepass,
       run_then_flush<&deferred::copy_lighting_id::prepare_deferred_lighting_id_textures>,
       has<deferred::copy_lighting_id::DeferredLightingIdDepthTexture>, "lighting-id depth texture"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the entities leaves the resources, so the list of refused views is emptied
    // separately. Otherwise the next case would also count the two entries of this one.
    world.clear_entities();
    world.resource<quorvel_render::view::UnmadeViewTargets>().entries.clear();
    // These ids stand for main-world cameras and are not spawned here. They travel through
    // MainEntity so that entries and messages can be told apart as those of a or b.
    const Entity main_a = Entity::from_raw_parts(100, 1), main_b = Entity::from_raw_parts(101, 1);
    const Entity a = view(c.kind, 1, 2048, main_a);
    const Entity b = view(c.kind, 1, 2048, main_b);
    // 16 x 16 is 256 texels, so even at 16 bytes a texel a texture takes 4 KiB, far under the cap.
    const Entity small = view(c.kind, 2, 16, Entity::from_raw_parts(102, 1));
    for (auto [e, side] : {std::pair{a, 2048u}, {b, 2048u}, {small, 16u}}) c.setup(world, e, side);
    // 2u << 20 is 2097152 bytes.
    gpu::stats::set_allocation_cap(render_test::gpu_context().resources.device.gpu(), 2u << 20);
    // Capturing from Warn upwards means the later count of two also rules out stray warnings. The
    // capture is made anew for each case, so records do not carry over.
    quorvel_utils::testing::ScopedLogCapture logs(quorvel_utils::log::LevelFilter::Warn);
    c.run(world);
    gpu::stats::set_allocation_cap(render_test::gpu_context().resources.device.gpu(), std::nullopt);

    // A refusal must stop at the view it concerns: small went through the same run and still has
    // its texture and its camera.
    EXPECT_TRUE(c.has(world, small));
    EXPECT_NE(world.get<quorvel_render::camera::ExtractedCamera>(small), nullptr);
    for (Entity e : {a, b}) {
      EXPECT_FALSE(c.has(world, e));
      EXPECT_EQ(world.get<quorvel_render::camera::ExtractedCamera>(e), nullptr);
      EXPECT_EQ(world.get<quorvel_render::view::ExtractedView>(e), nullptr);
    }
    const auto& entries = world.resource<quorvel_render::view::UnmadeViewTargets>().entries;
    // EXPECT does not end the test on a wrong count, so the loop below is bounded by the smaller
    // of the real size and 2 and cannot read past a short list.
    EXPECT_EQ(entries.size(), 2u);
    for (std::size_t i = 0; i < std::min<std::size_t>(entries.size(), 2); ++i) {
      // The order is checked too: a was spawned first, so its main entity is expected at index 0.
      EXPECT_EQ(entries[i].camera, i == 0 ? main_a : main_b);
      EXPECT_EQ(entries[i].size, (quorvel_math::UVec2{2048, 2048}));
    }
    const auto records = logs->records();
    EXPECT_EQ(records.size(), 2u);
    for (std::size_t i = 0; i < std::min<std::size_t>(records.size(), 2); ++i) {
      EXPECT_EQ(records[i].level, quorvel_utils::log::Level::Error);
      const std::string& m = records[i].message;
      EXPECT_TRUE(m.starts_with("Camera " + (i == 0 ? main_a : main_b).to_string() +
                                " is not drawn: the device could not make its " + c.what))
          << m;
      EXPECT_NE(m.find("out of memory"), std::string::npos) << m;
    }
  }
}

}  // namespace
}  // namespace view_texture_refusal_test
