/*
 * Checks what adding the accessibility plugin does to an app: the resources it creates, the types
 * it registers and the ambiguities it silences. The tests build an app, prepare its world where
 * needed, add the plugin and then read the world back. Order matters in them, because values
 * inserted before the plugin must survive it. The two small systems exist for the last test, where
 * a writer and a reader of nodes share one schedule.
 */
#include <gtest/gtest.h>

#include "quorvel_a11y/a11y.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/reflect/app_type_registry.hpp"
#include "quorvel_ecs/schedule/schedule.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_reflect/reflect.hpp"

namespace {

using quorvel_a11y::AccessibilityNode;
using quorvel_a11y::AccessibilityPlugin;
using quorvel_a11y::AccessibilityRequested;
using quorvel_a11y::Focus;
using quorvel_a11y::ManageAccessibilityUpdates;
using quorvel_ecs::schedule::schedule::Schedules;

// The mutable reference in the query is what declares write access, and it conflicts with the
// const query of reads_nodes even when no entity matches.
void writes_nodes(quorvel_ecs::Query<AccessibilityNode&> q) {
  for (auto n : q) n->node.set_label("w");
}
void reads_nodes(quorvel_ecs::Query<const AccessibilityNode&> q) {
  for (const AccessibilityNode& n : q) (void)n;
}

}  // namespace

QUORVEL_SYSTEM(writes_nodes);
QUORVEL_SYSTEM(reads_nodes);

namespace {

TEST(AccessibilityPlugin, InitialisesDefaultsAndKeepsExistingValues) {
  {
    quorvel_app::App app;
    app.add_plugins(AccessibilityPlugin{});
    auto& w = app.world();
    EXPECT_FALSE(w.resource<AccessibilityRequested>().get());
    EXPECT_TRUE(w.resource<ManageAccessibilityUpdates>().get());
    EXPECT_FALSE(w.resource<Focus>().entity.has_value());
  }
  // The second app gets a value other than the default for all three resources before the plugin
  // is added, so an overwrite of one of them would show.
  quorvel_app::App app;
  AccessibilityRequested requested;
  requested.set(true);
  quorvel_ecs::Entity e = app.world().spawn(std::tuple{}).id();
  app.insert_resource(requested);
  app.insert_resource(ManageAccessibilityUpdates{false});
  app.insert_resource(Focus{e});
  app.add_plugins(AccessibilityPlugin{});
  auto& w = app.world();
  EXPECT_TRUE(w.resource<AccessibilityRequested>().get());
  EXPECT_FALSE(w.resource<ManageAccessibilityUpdates>().get());
  EXPECT_EQ(w.resource<Focus>().entity, e);
}

TEST(AccessibilityRequested, CopiesShareOneFlag) {
  quorvel_app::App app;
  app.add_plugins(AccessibilityPlugin{});
  AccessibilityRequested copy = app.world().resource<AccessibilityRequested>();
  AccessibilityRequested other = copy;
  // Setting through one copy has to reach both the sibling copy and the resource in the world.
  copy.set(true);
  EXPECT_TRUE(app.world().resource<AccessibilityRequested>().get());
  EXPECT_TRUE(other.get());
  EXPECT_FALSE(AccessibilityRequested{}.get());  // a fresh resource is another flag
}

TEST(AccessibilityPlugin, FocusIsRegisteredAsAResourceWithADefault) {
  quorvel_app::App app;
  app.add_plugins(AccessibilityPlugin{});
  auto registry = app.world().resource<quorvel_ecs::reflect::AppTypeRegistry>().read();
  const auto* registration = registry->get_with_type_path("quorvel_a11y::Focus");
  ASSERT_NE(registration, nullptr);
  // The field's type was never registered by name here; it has to come in along with Focus.
  EXPECT_NE(registry->get_with_type_path("core::option::Option<quorvel_ecs::entity::Entity>"), nullptr);
}

TEST(AccessibilityPlugin, WithoutSchedulesLeavesOneHoldingOnlyTheNodeExemption) {
  quorvel_app::App app = quorvel_app::App::empty();
  // The registry is put in by hand because the plugin registers Focus with it. Schedules is then
  // removed, so the one found afterwards can only come from the plugin.
  app.world().init_resource<quorvel_ecs::reflect::AppTypeRegistry>();
  (void)app.world().remove_resource<Schedules>();
  ASSERT_FALSE(app.world().contains_resource<Schedules>());
  app.add_plugins(AccessibilityPlugin{});
  const Schedules* schedules = app.world().get_resource<Schedules>();
  ASSERT_NE(schedules, nullptr);
  EXPECT_EQ(schedules->size(), 0u);
  auto id = app.world().component_id<AccessibilityNode>();
  ASSERT_TRUE(id.has_value());
  // Comparing the whole set also shows that no other component was exempted.
  EXPECT_EQ(schedules->ignored_scheduling_ambiguities(), (std::set<quorvel_ecs::component::ComponentId>{*id}));
}

TEST(AccessibilityPlugin, ConflictsOnlyThroughNodesAreNotAmbiguities) {
  // The pass without the plugin is the control: it must find one conflict, or finding none with
  // the plugin would prove nothing.
  for (bool with_plugin : {true, false}) {
    SCOPED_TRACE(with_plugin ? "with the plugin" : "without it");
    quorvel_app::App app;
    if (with_plugin) app.add_plugins(AccessibilityPlugin{});
    using quorvel_ecs::system::make_system;
    app.add_systems(quorvel_app::Update{}, make_system<&writes_nodes>());
    app.add_systems(quorvel_app::Update{}, make_system<&reads_nodes>());
    auto& world = app.world();
    // The schedule reads the exemptions from the world's Schedules while it is taken out.
    Schedules schedules = *world.remove_resource<Schedules>();
    auto update = schedules.remove(quorvel_app::Update{});
    ASSERT_TRUE(update.has_value());
    // Has to come before initialize, which is given the world and finds the exemptions there.
    world.insert_resource(std::move(schedules));
    EXPECT_TRUE(update->initialize(world).is_ok());
    EXPECT_EQ(update->graph().conflicting_systems().size(), with_plugin ? 0u : 1u);
  }
}

}  // namespace
