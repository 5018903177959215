// The prepass textures each view gets and how views of one target share them, the deferred
// MSAA check, the colour slots the two prepass nodes take and the prepass bin key's order.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "prepass_gpu.hpp"
#include "quorvel_core_pipeline/core_3d/labels.hpp"
#include "quorvel_core_pipeline/deferred.hpp"
#include "quorvel_core_pipeline/deferred/copy_lighting_id.hpp"
#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_core_pipeline/prepass/node.hpp"
#include "quorvel_core_pipeline/prepass/textures.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_utils/log.hpp"

namespace prepass_views_test_local {
namespace {

using namespace quorvel_core_pipeline::prepass;
using quorvel_core_pipeline::deferred::AlphaMask3dDeferred;
using quorvel_core_pipeline::deferred::Opaque3dDeferred;
using quorvel_core_pipeline::deferred::copy_lighting_id::DeferredLightingIdDepthTexture;
using quorvel_ecs::Entity;
using quorvel_ecs::World;
using quorvel_render::camera::ExtractedCamera;
using quorvel_render::camera::NormalizedRenderTarget;
using quorvel_render::render_phase::ViewBinnedRenderPhases;
using quorvel_render::view::Msaa;
using U = gpu::TextureUsages;

// The prepass markers a test view is spawned with. All are off by default, so a case names just
// those it wants; a positional list goes depth, normal, motion, deferred.
struct Markers {
  bool depth = false, normal = false, motion = false, deferred = false;
};

// Runs prepare_prepass_textures on a world with a real device. A test spawns views with view(),
// enters them in a phase with in_phase(), calls run() and looks at the result through textures().
class PrepassTextures : public prepass_test::GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    equip(world);
    // All four phase resources start out empty, so a view belongs to a phase only once in_phase()
    // has entered it.
    world.insert_resource(ViewBinnedRenderPhases<Opaque3dPrepass>{});
    world.insert_resource(ViewBinnedRenderPhases<AlphaMask3dPrepass>{});
    world.insert_resource(ViewBinnedRenderPhases<Opaque3dDeferred>{});
    world.insert_resource(ViewBinnedRenderPhases<AlphaMask3dDeferred>{});
    system.initialize(world);
  }
  // Spawns a view the way extraction would leave it, with the camera's viewport and target sizes
  // both set to `size`. Passing nullopt makes a camera without a size, which the system has to
  // skip.
  Entity view(std::optional<NormalizedRenderTarget> target, Msaa msaa, Markers m,
              std::optional<quorvel_math::UVec2> size = quorvel_math::UVec2{8, 8}) {
    ExtractedCamera camera = prepass_test::extracted_camera(std::move(target), size);
    Entity e = world.spawn(std::tuple{camera, msaa}).id();
    auto em = world.entity_mut(e);
    if (m.depth) em.insert(DepthPrepass{});
    if (m.normal) em.insert(NormalPrepass{});
    if (m.motion) em.insert(MotionVectorPrepass{});
    if (m.deferred) em.insert(DeferredPrepass{});
    return e;
  }
  // Puts the view in one phase resource: 0 to 3 in the order opaque, alpha-mask prepass,
  // opaque, alpha-mask deferred.
  void in_phase(Entity e, int which) {
    switch (which) {
      // Indexing the map creates an empty phase under the view's key. The key alone makes the view
      // count as being in the phase; no draw needs to be queued.
      case 0: world.resource<ViewBinnedRenderPhases<Opaque3dPrepass>>().phases[e]; break;
      case 1: world.resource<ViewBinnedRenderPhases<AlphaMask3dPrepass>>().phases[e]; break;
      case 2: world.resource<ViewBinnedRenderPhases<Opaque3dDeferred>>().phases[e]; break;
      default: world.resource<ViewBinnedRenderPhases<AlphaMask3dDeferred>>().phases[e]; break;
    }
  }
  // The components the system adds or removes are queued while it runs and reach the world in the
  // second call, so textures() is only up to date after both.
  void run() {
    system.run(world);
    system.apply_deferred_work(world);
  }
  // Null when the view has no textures component. The pointer leads into the world's storage, so
  // the tests fetch it again after each run instead of keeping it.
  const ViewPrepassTextures* textures(Entity e) { return world.get<ViewPrepassTextures>(e); }

  World world;
  quorvel_ecs::system::FunctionSystem<&prepare_prepass_textures> system;
};

// The index tells targets apart: equal numbers make equal targets, which is what lets two views
// share textures.
NormalizedRenderTarget window(std::uint32_t i) { return NormalizedRenderTarget::window(Entity::from_raw_parts(i, 1)); }

TEST_F(PrepassTextures, EachMarkerGivesItsKindWithItsDescriptor) {
  // Three views, each in a different phase, so membership in either an opaque or an alpha-mask
  // phase is seen to be enough. Their targets differ too, which keeps sharing out of this test.
  Entity none = view(window(1), Msaa::Sample4, {});
  Entity deferred_only = view(window(2), Msaa::Sample4, {.deferred = true});
  Entity all = view(window(3), Msaa::Sample4, {true, true, true, true});
  in_phase(none, 0);
  in_phase(deferred_only, 3);
  in_phase(all, 1);
  run();

  const auto* t = textures(none);
  ASSERT_NE(t, nullptr);
  // A view in a phase but without markers still gets the component, with its size filled in and
  // each attachment empty.
  EXPECT_FALSE(t->depth || t->normal || t->motion_vectors || t->deferred || t->deferred_lighting_pass_id);
  EXPECT_EQ(t->size, (gpu::Extent3d{8, 8, 1}));

  t = textures(deferred_only);
  ASSERT_NE(t, nullptr);
  EXPECT_FALSE(t->depth || t->normal || t->motion_vectors);
  ASSERT_TRUE(t->deferred && t->deferred_lighting_pass_id);
  // The view asks for 4 samples, yet both deferred textures have 1.
  EXPECT_EQ(t->deferred->texture.texture.gpu().sample_count(), 1u);
  EXPECT_EQ(t->deferred_lighting_pass_id->texture.texture.gpu().sample_count(), 1u);

  t = textures(all);
  ASSERT_NE(t, nullptr);
  struct Expect {
    // Points at the optional inside the component, so one loop can check fields of different names
    // and still fail cleanly on an empty one.
    const std::optional<ColorAttachment>* attachment;
    gpu::TextureFormat format;
    gpu::TextureUsages usage;
    std::uint32_t samples;
  };
  // Depth is the only kind that can also be copied into. The view's 4 samples show up in depth,
  // normals and motion vectors, while the two deferred kinds stay at 1.
  const Expect expected[] = {
      {&t->depth, gpu::TextureFormat::Depth32Float, U::COPY_DST | U::RENDER_ATTACHMENT | U::TEXTURE_BINDING, 4},
      {&t->normal, gpu::TextureFormat::Rgb10a2Unorm, U::RENDER_ATTACHMENT | U::TEXTURE_BINDING, 4},
      {&t->motion_vectors, gpu::TextureFormat::Rg16Float, U::RENDER_ATTACHMENT | U::TEXTURE_BINDING, 4},
      {&t->deferred, gpu::TextureFormat::Rgba32Uint, U::RENDER_ATTACHMENT | U::TEXTURE_BINDING, 1},
      {&t->deferred_lighting_pass_id, gpu::TextureFormat::R8Uint, U::RENDER_ATTACHMENT | U::TEXTURE_BINDING, 1},
  };
  for (const Expect& e : expected) {
    ASSERT_TRUE(e.attachment->has_value());
    const auto& a = **e.attachment;
    const gpu::Texture& tex = a.texture.texture.gpu();
    EXPECT_EQ(tex.format(), e.format);
    EXPECT_EQ(tex.usage(), e.usage);
    EXPECT_EQ(tex.sample_count(), e.samples);
    EXPECT_EQ(tex.size(), (gpu::Extent3d{8, 8, 1}));
    // No separate resolve texture is made, not even for the kinds with 4 samples.
    EXPECT_FALSE(a.sampled_texture.has_value());
    ASSERT_TRUE(a.clear_color.has_value());
    EXPECT_EQ(a.clear_color->alpha, 1.0f);
    EXPECT_EQ(a.clear_color->red, 0.0f);
    // The flag is still set because nothing has taken the attachment for a pass yet; the first
    // take is the one that clears.
    EXPECT_TRUE(a.first_use->load());
  }
}

TEST_F(PrepassTextures, ViewsOutsideThePhasesOrWithoutASizeKeepWhatTheyHad) {
  // The first view has a size but no phase, the second a phase but no size. Either lack alone is
  // enough to get no textures.
  Entity outside = view(window(1), Msaa::Off, {.normal = true});
  Entity sizeless = view(window(2), Msaa::Off, {.normal = true}, std::nullopt);
  in_phase(sizeless, 2);
  run();
  EXPECT_EQ(textures(outside), nullptr);
  EXPECT_EQ(textures(sizeless), nullptr);

  in_phase(outside, 0);
  run();
  ASSERT_NE(textures(outside), nullptr);
  // Keeping the id lets the last check tell the same texture from a newly made one with an equal
  // description.
  const auto kept = textures(outside)->normal->texture.texture.id();
  // The view was only ever entered in this phase, so clearing this one map takes it out of all
  // four.
  world.resource<ViewBinnedRenderPhases<Opaque3dPrepass>>().phases.clear();
  run();
  ASSERT_NE(textures(outside), nullptr);
  EXPECT_EQ(textures(outside)->normal->texture.texture.id(), kept);
}

// A view outside the phases keeps its textures while it has a marker (its camera went inactive,
// say); with no marker left its camera dropped the prepass, and the textures leave with it.
TEST_F(PrepassTextures, AViewOutsideThePhasesWithNoMarkerLeftLosesItsTextures) {
  struct Case {
    const char* name;
    Markers left;
    bool in_phase;
    bool kept;
  };
  // The view starts with depth, normal and deferred in each case. With normal left and no phase it
  // keeps its textures; with nothing left it keeps them only while still in a phase.
  const Case cases[] = {
      {"no marker, no phase", {}, false, false},
      {"one marker left, no phase", {.normal = true}, false, true},
      {"no marker, still in a phase", {}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Entity e = view(window(1), Msaa::Off, {.depth = true, .normal = true, .deferred = true});
    in_phase(e, 0);
    run();
    ASSERT_NE(textures(e), nullptr);
    auto em = world.entity_mut(e);
    // Markers are taken off after the first run, so the second run sees a view that has textures
    // from before. No case keeps the deferred marker, hence its removal without a condition.
    if (!c.left.depth) em.remove<std::tuple<DepthPrepass>>();
    if (!c.left.normal) em.remove<std::tuple<NormalPrepass>>();
    em.remove<std::tuple<DeferredPrepass>>();
    if (!c.in_phase) world.resource<ViewBinnedRenderPhases<Opaque3dPrepass>>().phases.clear();
    run();
    EXPECT_EQ(textures(e) != nullptr, c.kept);
    // Each case uses window 1 again, so the view and its phase entry are removed to keep one case
    // from affecting the next.
    world.despawn(e);
    world.resource<ViewBinnedRenderPhases<Opaque3dPrepass>>().phases.clear();
  }
}

// Views of one target share a kind's texture only when their sample count and size agree, so
// a view is never handed a texture of another view's MSAA setting.
TEST_F(PrepassTextures, SharingGoesByTargetSampleCountAndSize) {
  struct Case {
    const char* name;
    std::uint32_t target_b;
    Msaa msaa_b;
    std::uint32_t width_b;
    bool shared;
  };
  // View a is the same throughout: window 1, 4 samples, 8x8. Each row after the first changes one
  // property of view b, so a failure points at the property that was ignored.
  const Case cases[] = {
      {"same target, same setting", 1, Msaa::Sample4, 8, true},
      {"other target", 2, Msaa::Sample4, 8, false},
      {"same target, other sample count", 1, Msaa::Off, 8, false},
      {"same target, other size", 1, Msaa::Sample4, 16, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Entity a = view(window(1), Msaa::Sample4, {.depth = true, .normal = true});
    Entity b = view(window(c.target_b), c.msaa_b, {.depth = true, .normal = true}, quorvel_math::UVec2{c.width_b, 8});
    in_phase(a, 0);
    in_phase(b, 0);
    run();
    const auto* ta = textures(a);
    const auto* tb = textures(b);
    ASSERT_TRUE(ta && tb && ta->normal && tb->normal && ta->depth && tb->depth);
    // Comparing the two truth values checks both directions: textures that should be shared must
    // have one id, and those that should not must have two.
    EXPECT_EQ(ta->normal->texture.texture.id() == tb->normal->texture.texture.id(), c.shared);
    EXPECT_EQ(ta->depth->texture.texture.id() == tb->depth->texture.texture.id(), c.shared);
    EXPECT_EQ(ta->normal->texture.texture.gpu().sample_count(), 4u);
    // Holds in the shared case as well, so sharing may never cost a view its own sample count or
    // width.
    EXPECT_EQ(tb->normal->texture.texture.gpu().sample_count(), c.msaa_b.samples());
    EXPECT_EQ(tb->depth->texture.texture.gpu().sample_count(), c.msaa_b.samples());
    EXPECT_EQ(tb->normal->texture.texture.gpu().size().width, c.width_b);
    // Each view's attachment has a flag of its own, even on a shared texture.
    EXPECT_NE(ta->normal->first_use.get(), tb->normal->first_use.get());
    world.despawn(a);
    world.despawn(b);
    world.resource<ViewBinnedRenderPhases<Opaque3dPrepass>>().phases.clear();
  }
}

// Unlike the prepass textures, these are not shared: views a and b agree in target, sample count
// and size and still get different ids. No view is entered in a phase here, and the system does
// not need it.
TEST_F(PrepassTextures, LightingIdDepthTexturesGoToDeferredViewsOnlyOnePerView) {
  quorvel_ecs::system::FunctionSystem<
      &quorvel_core_pipeline::deferred::copy_lighting_id::prepare_deferred_lighting_id_textures>
      lighting;
  lighting.initialize(world);
  Entity a = view(window(1), Msaa::Off, {.deferred = true});
  Entity b = view(window(1), Msaa::Off, {.deferred = true});
  // Has the three other markers, to show that only the deferred one brings this texture.
  Entity plain = view(window(1), Msaa::Sample4, {true, true, true, false});
  Entity sizeless = view(window(1), Msaa::Off, {.deferred = true}, std::nullopt);
  lighting.run(world);
  lighting.apply_deferred_work(world);
  const auto* ta = world.get<DeferredLightingIdDepthTexture>(a);
  const auto* tb = world.get<DeferredLightingIdDepthTexture>(b);
  ASSERT_TRUE(ta && tb);
  EXPECT_NE(ta->depth_texture.texture.id(), tb->depth_texture.texture.id());
  EXPECT_EQ(ta->depth_texture.texture.gpu().format(), gpu::TextureFormat::Depth16Unorm);
  EXPECT_EQ(ta->depth_texture.texture.gpu().usage(), U::RENDER_ATTACHMENT | U::COPY_SRC);
  EXPECT_EQ(ta->depth_texture.texture.gpu().sample_count(), 1u);
  EXPECT_EQ(world.get<DeferredLightingIdDepthTexture>(plain), nullptr);
  EXPECT_EQ(world.get<DeferredLightingIdDepthTexture>(sizeless), nullptr);
  // A view whose camera dropped the deferred prepass loses its texture; the others keep theirs.
  world.entity_mut(a).remove<std::tuple<DeferredPrepass>>();
  lighting.run(world);
  lighting.apply_deferred_work(world);
  EXPECT_EQ(world.get<DeferredLightingIdDepthTexture>(a), nullptr);
  EXPECT_NE(world.get<DeferredLightingIdDepthTexture>(b), nullptr);
}

// ---------------------------------------------------------------- colour slots

TEST_F(PrepassTextures, ColourSlotsKeepTheirPlacesAndEmptyMeansDepthOnly) {
  // The four slots have fixed places: 0 for normals, 1 for motion vectors, 2 and 3 for deferred. A
  // missing kind leaves a hole instead of moving the later ones up, so fragment output locations
  // stay the same.
  struct Case {
    const char* name;
    Markers markers;
    bool with_deferred;
    std::array<bool, 4> slots;
    std::size_t list_size;
  };
  // The list is either empty or all four long. Motion vectors alone give slots {no, yes, no, no}
  // and a list of 4; depth alone gives a list of 0. The deferred slots are filled only when
  // with_deferred is set, even if the textures exist.
  const Case cases[] = {
      {"no colour texture", {.depth = true}, false, {false, false, false, false}, 0},
      {"motion vectors only", {.motion = true}, false, {false, true, false, false}, 4},
      {"normals and motion vectors", {.normal = true, .motion = true}, false, {true, true, false, false}, 4},
      {"prepass leaves the deferred slots", {.deferred = true}, false, {false, false, false, false}, 0},
      {"deferred without normals", {.deferred = true}, true, {false, false, true, true}, 4},
      {"deferred with everything", {true, true, true, true}, true, {true, true, true, true}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Entity e = view(window(9), Msaa::Off, c.markers);
    in_phase(e, 0);
    run();
    const auto* t = textures(e);
    ASSERT_NE(t, nullptr);
    auto slots = node::prepass_color_slots(*t, c.with_deferred);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(slots[i].has_value(), c.slots[i]) << i;
    EXPECT_EQ(node::pass_color_list(slots).size(), c.list_size);
    // The first take of the frame clears; a second take of the same attachment loads.
    if (slots[1]) {
      EXPECT_EQ(slots[1]->load, gpu::LoadOp::Clear);
      // Building the slots is itself the take: it uses up the attachment's first-use flag, so a
      // second call gives Load although no pass has run. Callers should therefore build the slots
      // once for each pass.
      EXPECT_EQ(node::prepass_color_slots(*t, c.with_deferred)[1]->load, gpu::LoadOp::Load);
    }
    world.despawn(e);
  }
}

// ---------------------------------------------------------------- MSAA check

class CaptureSink final : public quorvel_utils::log::Sink {
 public:
  // Accepts each level and target here, leaving the choice to log(), which goes by the record's
  // target.
  bool enabled(const quorvel_utils::log::Metadata&) const override { return true; }
  // Only this package's lines: a camera without a render graph logs one of its own.
  void log(const quorvel_utils::log::Record& r) override {
    if (!r.target().starts_with("quorvel_core_pipeline")) return;
    // Log calls may come from any thread, so the test takes the same mutex when it reads the
    // lines.
    std::lock_guard lock(mutex);
    // Joins target and message into a string of its own, so the line can be compared after the
    // record is gone.
    lines.push_back(std::string(r.target()) + ": " + std::string(r.message));
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

TEST(CheckMsaa, DeferredCamerasLoseMultisamplingOnceWithOneWarning) {
  auto sink = std::make_shared<CaptureSink>();
  // The sink is global to the process and is put back on the last line. The checks in between are
  // EXPECTs for that reason: a failed ASSERT would return early and leave this sink installed.
  auto previous = quorvel_utils::log::set_sink(sink);
  World world;
  quorvel_ecs::system::FunctionSystem<&check_msaa> system;
  system.initialize(world);
  using quorvel_render::camera::Camera;
  // One entity the system must change and three it must leave alone: a deferred camera already at
  // Off, a camera with every marker but the deferred one, and a deferred entity that is no camera.
  Entity deferred = world.spawn(std::tuple{Camera{}, Msaa::Sample4, DeferredPrepass{}}).id();
  Entity already_off = world.spawn(std::tuple{Camera{}, Msaa::Off, DeferredPrepass{}}).id();
  Entity forward =
      world.spawn(std::tuple{Camera{}, Msaa::Sample4, DepthPrepass{}, NormalPrepass{}, MotionVectorPrepass{}}).id();
  Entity not_a_camera = world.spawn(std::tuple{Msaa::Sample4, DeferredPrepass{}}).id();
  const auto msaa_id = *world.component_id<Msaa>();
  // Taken before the first run, to catch a write that stores Off over Off. The value would look
  // right, but change detection would report the component as changed.
  const auto off_changed = world.get_ticks_by_id(already_off, msaa_id)->changed;

  // The tick advances before each run, so a write made in it would get a tick that differs from
  // the recorded one.
  auto frame = [&] {
    world.increment_change_tick();
    system.run(world);
  };
  // The second frame finds the setting already Off and must stay silent, which is why one warning
  // is expected after two frames.
  frame();
  frame();
  EXPECT_EQ(*world.get<Msaa>(deferred), Msaa::Off);
  EXPECT_EQ(*world.get<Msaa>(forward), Msaa::Sample4);
  EXPECT_EQ(*world.get<Msaa>(not_a_camera), Msaa::Sample4);
  EXPECT_EQ(world.get_ticks_by_id(already_off, msaa_id)->changed, off_changed);
  const std::string warning =
      "quorvel_core_pipeline::core_3d: MSAA is incompatible with deferred rendering and has been disabled.";
  {
    std::lock_guard lock(sink->mutex);
    EXPECT_EQ(sink->lines, std::vector<std::string>{warning});
  }
  *world.get_mut<Msaa>(deferred) = Msaa::Sample4;
  // Multisampling was switched on again from outside, so it is switched off again and a second
  // warning is due: the system reacts to the setting, not to a flag that it has warned once.
  frame();
  EXPECT_EQ(*world.get<Msaa>(deferred), Msaa::Off);
  {
    std::lock_guard lock(sink->mutex);
    EXPECT_EQ(sink->lines, (std::vector<std::string>{warning, warning}));
  }
  quorvel_utils::log::set_sink(previous);
}

// ---------------------------------------------------------------- bin key

TEST(MaterialMeshBinKey, OrdersFieldByFieldWithAbsentBindGroupsFirst) {
  using quorvel_asset::id::AssetIndex;
  using quorvel_asset::id::AssetKey;
  using quorvel_asset::id::UntypedAssetId;
  using quorvel_asset::id::Uuid;
  // The same type for each id, so the order can come only from the index or UUID within it.
  const quorvel_ecs::component::TypeId type{1, 1};
  // The generation is compared before the slot: generation 0 with slot 1 sorts before generation 1
  // with slot 0.
  auto index = [&](std::uint32_t generation, std::uint32_t i) {
    return UntypedAssetId{type, AssetKey::of_index(AssetIndex{generation, i})};
  };
  // Sets only the upper half of the UUID. Any UUID sorts after any index, so uuid(0) follows
  // index(1, 0).
  auto uuid = [&](std::uint64_t high) { return UntypedAssetId{type, AssetKey::of_uuid(Uuid::from_u128(high, 0))}; };
  auto key = [](std::size_t pipeline, std::uint32_t draw, UntypedAssetId asset, std::optional<std::uint32_t> group) {
    MaterialMeshBinKey k;
    k.pipeline.id = pipeline;
    k.draw_function.index = draw;
    k.asset_id = asset;
    if (group) k.material_bind_group_id = BindGroupId{*group};
    return k;
  };
  // Each key orders before the next.
  const MaterialMeshBinKey ascending[] = {
      key(0, 9, uuid(9), 9),          key(1, 0, index(0, 0), std::nullopt),
      key(1, 0, index(0, 0), 0),      key(1, 0, index(0, 1), 0),
      key(1, 0, index(1, 0), 0),      key(1, 0, uuid(0), std::nullopt),
      key(1, 0, uuid(1ull << 56), 0), key(1, 1, index(0, 0), std::nullopt),
  };
  // Compares neighbours both ways, which shows a one-sided operator. The first key has the largest
  // draw, asset and group yet sorts first, as pipeline 0 is below 1; the last one wins by draw
  // function 1 despite its low asset id.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_LT(ascending[i], ascending[i + 1]) << i;
    EXPECT_GT(ascending[i + 1], ascending[i]) << i;
    EXPECT_NE(ascending[i], ascending[i + 1]) << i;
  }
  EXPECT_EQ(key(1, 0, uuid(3), 4), key(1, 0, uuid(3), 4));
  // Equal keys must hash alike, or a hash map would open a second bin for the same key.
  EXPECT_EQ(std::hash<MaterialMeshBinKey>{}(key(1, 0, uuid(3), 4)),
            std::hash<MaterialMeshBinKey>{}(key(1, 0, uuid(3), 4)));
}

}  // namespace
}  // namespace prepass_views_test_local
