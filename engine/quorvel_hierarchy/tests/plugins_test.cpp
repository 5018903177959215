/*
 * Runs the plugins in a real `App` and checks what reaches its systems, its event registry and the
 * log. In the first test `build_tree` changes links in `PreUpdate` and `read_links` collects the
 * events in `Update`, with `SeenLinks` as the resource they share. The tests of the valid-parent
 * check need no links from the operations; they spawn `Parent` directly and switch the report
 * resource on.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_app/event_registry.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_core/name.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/event/reader.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_hierarchy/plugins.hpp"
#include "quorvel_hierarchy/quorvel_hierarchy.hpp"
#include "quorvel_utils/testing.hpp"

namespace pluginstest {

using quorvel_ecs::Entity;
using quorvel_ecs::World;
using quorvel_hierarchy::HierarchyEvent;

struct Propagated {};
// Holds the ids that `build_tree` makes and the events that `read_links` gets, so the test can
// compare them after the updates.
struct SeenLinks {
  Entity parent, a, b;
  std::vector<HierarchyEvent> read;
};

// First update: a parent with two children, then `b` moves under `a`.
void build_tree(World& world, quorvel_ecs::system::system_param::Local<bool> done) {
  // The flag is local to the system and keeps its value between updates, so the tree is built only
  // once.
  if (*done) return;
  *done = true;
  SeenLinks& links = world.resource<SeenLinks>();
  links.parent = world.spawn_empty().id();
  links.a = world.spawn_empty().id();
  // b is linked before a, which is why its attached event comes first in the expected list.
  links.b = quorvel_hierarchy::child_builder::spawn_child(world, links.parent, Propagated{});
  quorvel_hierarchy::child_builder::attach_child(world, links.parent, links.a);
  quorvel_hierarchy::child_builder::attach_child(world, links.a, links.b);
}

void read_links(quorvel_ecs::event::reader::EventReader<HierarchyEvent> events,
                quorvel_ecs::change_detection::ResMut<SeenLinks> links) {
  for (const HierarchyEvent& e : events.read()) links->read.push_back(e);
}

}  // namespace pluginstest

QUORVEL_TYPE(pluginstest::Propagated);
QUORVEL_TYPE(pluginstest::SeenLinks);
QUORVEL_SYSTEM(pluginstest::build_tree);
QUORVEL_SYSTEM(pluginstest::read_links);

using namespace pluginstest;
using quorvel_app::App;
using quorvel_ecs::system::make_system;
using quorvel_hierarchy::HierarchyPlugin;
using quorvel_hierarchy::Parent;
using quorvel_hierarchy::valid_parent_check_plugin::ReportHierarchyIssue;
using quorvel_hierarchy::valid_parent_check_plugin::ValidParentCheckPlugin;

namespace {

// Counts every registered event queue, not just the hierarchy's, so the tests compare it with a
// count taken before the plugin is added.
std::size_t registered_queues(App& app) {
  return app.world().resource<quorvel_app::event_registry::EventRegistry>().event_registry.size();
}

}  // namespace

TEST(HierarchyPlugin, DeliversLinkEventsToSystems) {
  App app;
  std::size_t before = registered_queues(app);
  app.add_plugins(HierarchyPlugin{});
  EXPECT_EQ(registered_queues(app), before + 1);
  app.init_resource<SeenLinks>();
  app.add_systems(quorvel_app::PreUpdate{}, make_system<&build_tree>());
  app.add_systems(quorvel_app::Update{}, make_system<&read_links>());
  app.update();
  // A second update would show an event delivered twice, as the expected list holds each one once.
  app.update();
  const SeenLinks& l = app.world().resource<SeenLinks>();
  EXPECT_EQ(l.read, (std::vector{HierarchyEvent::attached(l.b, l.parent), HierarchyEvent::attached(l.a, l.parent),
                                 HierarchyEvent::reparented(l.b, l.parent, l.a)}));
}

TEST(HierarchyPlugin, KeepsAnExistingQueue) {
  App app;
  app.add_event<HierarchyEvent>();
  // Taken after the queue was added by hand, so an equal count means that the plugin registered no
  // second entry.
  std::size_t before = registered_queues(app);
  app.add_plugins(HierarchyPlugin{});
  EXPECT_EQ(registered_queues(app), before);
}

TEST(ValidParentCheckPlugin, OffByDefaultThenWarnsOncePerEntity) {
  quorvel_utils::testing::ScopedLogCapture logs{quorvel_utils::log::LevelFilter::Warn};
  App app;
  app.add_plugins(ValidParentCheckPlugin<Propagated>{});
  EXPECT_EQ(ValidParentCheckPlugin<Propagated>{}.name(),
            "quorvel_hierarchy::valid_parent_check_plugin::ValidParentCheckPlugin<pluginstest::Propagated>");
  World& world = app.world();
  // The parent without `Propagated` that both children point to. One child has a `Name` and the
  // other does not, which covers both forms of the message.
  Entity bare = world.spawn_empty().id();
  Entity unnamed = world.spawn(std::tuple{Propagated{}, Parent{bare}}).id();
  world.spawn(std::tuple{Propagated{}, Parent{bare}, quorvel_core::Name("Nova")});
  app.update();
  app.update();
  EXPECT_TRUE(logs->records().empty());

  // Both children were spawned before the check was switched on, yet its first run still reports
  // them. The second update adds nothing, so there is one message per entity.
  world.resource<ReportHierarchyIssue<Propagated>>().enabled = true;
  app.update();
  app.update();
  const std::string tail =
      " with the Propagated component has a parent without Propagated.\nThis will cause inconsistent behaviors! "
      "See: " +
      quorvel_ecs::world::error_page_url("b0004");
  EXPECT_EQ(logs->messages(), (std::vector<std::string>{"warning[B0004]: Entity " + unnamed.to_string() + tail,
                                                        "warning[B0004]: The Nova entity" + tail}));
}

TEST(ValidParentCheckPlugin, KeepsAnEnabledReportInsertedFirst) {
  App app;
  // The plugin only initialises the resource, so a value inserted earlier has to survive.
  app.insert_resource(ReportHierarchyIssue<Propagated>{true});
  app.add_plugins(ValidParentCheckPlugin<Propagated>{});
  EXPECT_TRUE(app.world().resource<ReportHierarchyIssue<Propagated>>().enabled);
}
