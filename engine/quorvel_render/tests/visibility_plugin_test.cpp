// The visibility plugins inside a headless application built with the render plugin: the
// registrations, the hierarchy check of inherited visibility and one whole frame of culling.
#include <gtest/gtest.h>

#include "quorvel_app/main_schedule.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_ecs/reflect/app_type_registry.hpp"
#include "quorvel_ecs/reflect/component.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_hierarchy/child_builder.hpp"
#include "quorvel_hierarchy/components.hpp"
#include "quorvel_hierarchy/hierarchy.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_render/alpha.hpp"
#include "quorvel_render/render_plugin.hpp"
#include "quorvel_render/view/visibility/plugin.hpp"
#include "quorvel_render/view/visibility/range.hpp"
#include "quorvel_transform/plugins.hpp"
#include "quorvel_utils/testing.hpp"
#include "render_app_util.hpp"

namespace visibility_plugin_test_local {
namespace {

using quorvel_ecs::Entity;
using quorvel_hierarchy::valid_parent_check_plugin::ReportHierarchyIssue;
using quorvel_render::primitives::Aabb;
using quorvel_render::primitives::Frustum;
using quorvel_render::primitives::HalfSpace;
using quorvel_transform::components::global_transform::GlobalTransform;
using quorvel_transform::components::transform::Transform;
using namespace quorvel_render::view::visibility;

// Callers must add any further plugin before this call, because finish and cleanup run here and
// close the plugin phase. The pools are set up first, ahead of the plugins, and empty backends ask
// the render plugin for no graphics device, so the tests run without one.
void build_headless(quorvel_app::App& app) {
  render_test::init_io_pool();
  render_test::init_pools();
  app.add_plugins(quorvel_asset::AssetPlugin{});
  quorvel_render::RenderPlugin render;
  quorvel_render::settings::GpuSettings no_gpu;
  no_gpu.backends = std::nullopt;
  render.renderer_source = quorvel_render::RendererSource::from_settings(no_gpu);
  app.add_plugins(std::move(render));
  app.finish();
  app.cleanup();
}

TEST(VisibilityPlugins, RegisterTheValueTypesWithTheirComponentOperations) {
  quorvel_app::App app;
  build_headless(app);
  auto registry = app.world().resource<quorvel_ecs::reflect::AppTypeRegistry>().read();
  // Each name is looked up by its short type path, and the attached component operations are what
  // let reflection code insert or read the type on an entity.
  for (const char* name : {"Visibility", "InheritedVisibility", "ViewVisibility", "NoFrustumCulling", "Aabb", "Frustum",
                           "CubemapFrusta", "CascadesFrusta", "VisibilityRange"}) {
    const auto* registration = registry->get_with_short_type_path(name);
    ASSERT_NE(registration, nullptr) << name;
    EXPECT_NE(registration->data<quorvel_ecs::reflect::component::ReflectedComponentOps>(), nullptr) << name;
  }
  // AlphaMode is registered as a plain value: the lookup succeeds, but it carries no component
  // operations because it is not itself a component.
  const auto* alpha = registry->get_with_short_type_path("AlphaMode");
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(alpha->data<quorvel_ecs::reflect::component::ReflectedComponentOps>(), nullptr);
  EXPECT_TRUE(app.world().contains_resource<VisibleEntityRanges>());
}

TEST(VisibilityPlugins, ChildrenWithInheritedVisibilityUnderParentsWithoutItAreReportedOnce) {
  quorvel_utils::testing::ScopedLogCapture logs{quorvel_utils::log::LevelFilter::Warn};
  quorvel_app::App app;
  build_headless(app);
  auto& world = app.world();
  // The parent is left without any visibility component, while the child gains InheritedVisibility
  // through the requirements of Visibility. That mismatch is what the check looks for.
  Entity bare = world.spawn_empty().id();
  Entity child = world.spawn(std::tuple{Visibility{}, quorvel_hierarchy::components::Parent{bare}}).id();
  // Other plugins log too (a headless app has no render sub-application).
  auto reports = [&] {
    std::vector<std::string> out;
    for (const std::string& m : logs->messages()) {
      if (m.starts_with("warning[B0004]")) out.push_back(m);
    }
    return out;
  };
  // The first frame runs with the report resource as the plugin left it, and no message is
  // expected yet.
  app.update();
  EXPECT_TRUE(reports().empty());
  world.resource<ReportHierarchyIssue<InheritedVisibility>>().enabled = true;
  // Two frames run with the report enabled but one message is expected, so a link already reported
  // must not be reported again in the next frame.
  app.update();
  app.update();
  EXPECT_EQ(reports(), (std::vector<std::string>{
                           "warning[B0004]: Entity " + child.to_string() +
                           " with the InheritedVisibility component has a parent without InheritedVisibility.\nThis "
                           "will cause inconsistent behaviors! See: " +
                           quorvel_ecs::world::error_page_url("b0004")}));
}

TEST(VisibilityPlugins, AFrameCullsThroughHierarchyAndFrustum) {
  quorvel_app::App app;
  build_headless(app);
  auto& world = app.world();
  // A point is inside a half space when normal · p + d > 0. The six planes give -10 < x < 10, -10
  // < y < 10 and -100 < z < -1, so meshes at z = -50 lie well between near and far.
  Frustum f;
  f.half_spaces = {HalfSpace({1, 0, 0, 10}),  HalfSpace({-1, 0, 0, 10}), HalfSpace({0, 1, 0, 10}),
                   HalfSpace({0, -1, 0, 10}), HalfSpace({0, 0, -1, -1}), HalfSpace({0, 0, 1, 100})};
  Entity view =
      world.spawn(std::tuple{quorvel_render::camera::camera::Camera{}, f, VisibleEntities{}, GlobalTransform{}}).id();
  // Positions are written straight into GlobalTransform, since this test adds no transform plugin
  // to derive them. The box reaches 1 unit from the centre on each axis.
  auto mesh_at = [&](float x, Visibility v) {
    return world
        .spawn(std::tuple{quorvel_render::mesh::Mesh3d{}, v, GlobalTransform::from_xyz(x, 0, -50),
                          Aabb{{0, 0, 0}, {1, 1, 1}}})
        .id();
  };
  Entity seen = mesh_at(0, Visibility::Inherited);
  // For the right plane the sum is -50 + 10 = -40, and the box's reach of 1 cannot bring it above
  // zero, so the frustum rejects this one.
  Entity outside = mesh_at(50, Visibility::Inherited);
  Entity hidden_parent = mesh_at(0, Visibility::Hidden);
  // Placed at x = 1, inside the frustum, so that the hidden parent is the one reason left for it
  // to be missing from the list.
  Entity hidden_child = mesh_at(1, Visibility::Inherited);
  quorvel_hierarchy::child_builder::attach_child(world, hidden_parent, hidden_child);
  app.update();
  // The visible list is stored per query filter, so it has to be read with the same With<Mesh3d>
  // filter that the check ran with.
  const auto& list = world.get<VisibleEntities>(view)->get<quorvel_ecs::With<quorvel_render::mesh::Mesh3d>>();
  EXPECT_EQ(list, (std::vector<Entity>{seen}));
  for (Entity e : {outside, hidden_parent, hidden_child}) EXPECT_FALSE(world.get<ViewVisibility>(e)->get());
  EXPECT_TRUE(world.get<ViewVisibility>(seen)->get());
}

// The app's systems run on the compute pool's workers and their 2 MiB stacks: a chain far
// deeper than those hold frames of a recursive walk propagates, hides in part and despawns.
TEST(VisibilityPlugins, AHundredThousandDeepChainPropagatesHidesAndDespawns) {
  constexpr int kDepth = 100'000;
  quorvel_app::App app;
  // The transform plugin has to be added before build_headless, which finishes the app.
  app.add_plugins(quorvel_transform::plugins::TransformPlugin{});
  build_headless(app);
  auto& world = app.world();
  // One frame runs before the count is taken, so that entities the app itself creates in its first
  // frame belong to the baseline.
  app.update();
  const std::size_t before = world.entities().len();
  std::vector<Entity> chain{world.spawn(std::tuple{Transform::from_xyz(0, 0, 0), Visibility::Visible}).id()};
  for (int i = 1; i < kDepth; ++i) {
    // Each new entity hangs under the previous one and is offset by 1 on x, so entity i ends up at
    // x = i.
    chain.push_back(quorvel_hierarchy::child_builder::spawn_child(
        world, chain.back(), std::tuple{Transform::from_xyz(1, 0, 0), Visibility::Inherited}));
  }
  auto inherited = [&](int i) { return world.get<InheritedVisibility>(chain[i])->get(); };
  app.update();
  // The last entity is at x = 99999. Whole numbers of this size are exact in a float, so the sum
  // of all the steps can be compared for equality.
  EXPECT_EQ(world.get<GlobalTransform>(chain.back())->translation(), (quorvel_math::Vec3{float(kDepth - 1), 0, 0}));
  EXPECT_TRUE(inherited(kDepth - 1));
  // Hiding the root reaches the bottom half; the node made visible halfway shows it again.
  constexpr int kShown = kDepth / 2;
  *world.get_mut<Visibility>(chain.front()) = Visibility::Hidden;
  *world.get_mut<Visibility>(chain[kShown]) = Visibility::Visible;
  app.update();
  // Indices 0, 1 and 49999 lie above the node made visible and take the root's Hidden; 50000,
  // 50001 and 99999 lie at or below it and stay shown.
  for (int i : {0, 1, kShown - 1}) EXPECT_FALSE(inherited(i)) << i;
  for (int i : {kShown, kShown + 1, kDepth - 1}) EXPECT_TRUE(inherited(i)) << i;
  *world.get_mut<Visibility>(chain[kShown]) = Visibility::Inherited;
  // Once the middle node inherits again, the root's Hidden passes through it and reaches the last
  // entity.
  app.update();
  EXPECT_FALSE(inherited(kDepth - 1));
  quorvel_hierarchy::hierarchy::despawn_tree(world, chain.front(), true);
  app.update();
  // Returning to the baseline count shows that the whole chain went, not just the three entities
  // sampled below.
  EXPECT_EQ(world.entities().len(), before);
  for (int i : {0, kShown, kDepth - 1}) EXPECT_FALSE(world.contains_entity(chain[i])) << i;
}

// Cycles the link operations accept: a change of visibility that goes round one ends with
// one warning naming its entities, a change met again warns no more, and the frame goes on.
TEST(VisibilityPlugins, ACycleEndsThePropagationWithOneWarning) {
  for (bool queued : {false, true}) {
    SCOPED_TRACE(queued ? "a grandparent queued under its grandchild" : "a parent attached under its child");
    quorvel_utils::testing::ScopedLogCapture logs;
    quorvel_app::App app;
    app.add_plugins(quorvel_transform::plugins::TransformPlugin{});
    build_headless(app);
    auto& world = app.world();
    // Both Transform and Visibility are given, so the transform walk and the visibility walk each
    // have to deal with the cycle.
    auto make = [&](Visibility v) { return world.spawn(std::tuple{Transform{}, v}).id(); };
    Entity r = make(Visibility::Visible), a = make(Visibility::Inherited), b = make(Visibility::Inherited);
    // This entity stays outside the cycle; its result shows whether the rest of the frame still
    // does its work.
    Entity other = make(Visibility::Visible);
    quorvel_hierarchy::child_builder::attach_child(world, r, a);
    quorvel_hierarchy::child_builder::attach_child(world, a, b);
    // The proper tree is settled in one frame before the cycle is closed, so later results come
    // from the changes made in the loop.
    app.update();
    std::vector<Entity> cycle;
    if (queued) {
      quorvel_ecs::world::CommandQueue queue;
      quorvel_ecs::Commands commands(queue, world.entities());
      // Queued commands take effect in queue.apply. Putting r under b then closes the ring r, a,
      // b.
      quorvel_hierarchy::child_builder::add_child(commands, b, r);
      queue.apply(world);
      cycle = {r, a, b};
    } else {
      // Attaching a under its own child b makes a ring of these two, and r is no longer part of
      // it.
      quorvel_hierarchy::child_builder::attach_child(world, b, a);
      cycle = {a, b};
    }
    // The first member goes Hidden, Visible, Hidden, so each frame brings a real change. The other
    // members inherit and must follow it all the way round.
    for (int frame = 0; frame < 3; ++frame) {
      const bool hide = frame != 1;
      *world.get_mut<Visibility>(cycle[0]) = hide ? Visibility::Hidden : Visibility::Visible;
      *world.get_mut<Visibility>(other) = hide ? Visibility::Hidden : Visibility::Visible;
      // The time limit bounds the update, so a walk that keeps circling counts as a failure of the
      // test.
      quorvel_utils::testing::within_seconds(20, [&] { app.update(); });
      for (Entity e : cycle) EXPECT_EQ(world.get<InheritedVisibility>(e)->get(), !hide) << frame;
      EXPECT_EQ(world.get<InheritedVisibility>(other)->get(), !hide) << frame;
    }
    std::vector<std::string> warnings;
    for (const auto& rec : logs->records()) {
      // One warning per cycle, from whichever walk meets it first (here transform propagation).
      if (rec.level == quorvel_utils::log::Level::Warn && rec.target == "quorvel_ecs::entity_cycle") {
        warnings.push_back(rec.message);
      }
    }
    // The capture and the app are new for each way of closing the ring, so the count covers three
    // frames of one cycle. The assertion also guards the access to warnings[0].
    ASSERT_EQ(warnings.size(), 1u);
    for (Entity e : cycle) EXPECT_NE(warnings[0].find(e.debug_format()), std::string::npos) << warnings[0];
  }
}

}  // namespace
}  // namespace visibility_plugin_test_local
