// A screen reader's view of the bridge: the tree after changes, names, extents, and an action
// that comes back as an event.
#include <gtest/gtest.h>

#include <vector>

#include "a11y_bus_support.hpp"
#include "quorvel_hierarchy/components.hpp"
#include "quorvel_utils/test_conditions.hpp"

using namespace quorvel_shell::accessibility;
using quorvel_a11y::AccessibilityNode;
using quorvel_ecs::Entity;
using quorvel_hierarchy::components::ChildList;
using quorvel_hierarchy::components::Children;
using quorvel_hierarchy::components::Parent;

namespace {

// Adds a running record of action requests to the bus app. collect has to run after each update,
// because the event queue keeps just two generations of events; the client calls below pass it as
// their callback for that reason.
struct ShellBusApp : a11y_bus_support::BusApp {
  Entity node(a11y::Role role, const char* label, std::vector<a11y::Action> actions = {}) {
    a11y::Node n(role);
    n.set_label(label);
    for (a11y::Action a : actions) n.add_action(a);
    return app.world().spawn(std::tuple{AccessibilityNode{n}}).id();
  }
  // Every ActionRequest event sent so far, read after each update.
  std::vector<a11y::ActionRequest> requests;
  std::size_t cursor = 0;
  void collect() {
    const auto& events = app.world().resource<quorvel_ecs::event::Events<quorvel_a11y::ActionRequest>>();
    // The older buffer is read first, so requests keep the order they were sent in. An event stays
    // readable for more than one update, and the id check against cursor keeps it from being
    // recorded twice.
    for (const auto* seq : {&events.older_events, &events.newer_events})
      for (const auto& inst : seq->events)
        if (inst.id >= cursor) requests.push_back(inst.event.request);
    // Ids count up from zero, so the number of events sent so far is the id the next one will get.
    cursor = events.event_count;
  }
};

TEST(AccessibilityBus, AScreenReaderReadsTheTreeAfterChangesAndItsActionComesBack) {
  // The first pass only starts the matching tests again on a private bus and returns. In that
  // second run on_private_bus is true and the body below is reached.
  if (!a11y_bus_support::on_private_bus()) {
    if (!a11y_bus_support::tools_present()) QUORVEL_SKIP_MISSING() << "needs dbus-run-session, at-spi2-core and python3-pyatspi";
    return a11y_bus_support::run_on_private_bus("AccessibilityBus.*");
  }

  ShellBusApp b;
  auto& world = b.app.world();
  EXPECT_FALSE(world.resource<quorvel_a11y::AccessibilityRequested>().get());
  Entity play = b.node(a11y::Role::Button, "Play", {a11y::Action::Click, a11y::Action::Focus});
  Entity score = b.node(a11y::Role::Label, "Score");
  Entity panel = b.node(a11y::Role::Group, "Panel");
  Entity stop = b.node(a11y::Role::Button, "Stop", {a11y::Action::Click});
  Entity picture = b.node(a11y::Role::Image, "Picture");
  // A label without a name is read by its text; its bounds are its extents.
  a11y::Node caption(a11y::Role::Label);
  caption.set_value("Level 3");
  // Bounds are two corners, while extents are a corner and a size: 110.4 - 10 gives a width of
  // 100.4, read as 100, and 45 - 20 gives a height of 25.
  caption.set_bounds({10, 20, 110.4, 45});
  Entity level = world.spawn(std::tuple{AccessibilityNode{caption}}).id();
  // Stop is listed before Picture, yet the expected text has Picture first, so that text says
  // nothing about the order of siblings in the list.
  world.entity_mut(panel).insert(std::tuple{Children{ChildList{stop, picture}}});
  world.entity_mut(stop).insert(std::tuple{Parent{panel}});
  world.entity_mut(picture).insert(std::tuple{Parent{panel}});

  EXPECT_EQ(b.client("tree", "Stop", [&] { b.collect(); }),
            "application|Quorvel accessibility test\n"
            "  frame|Quorvel accessibility test|focused\n"
            "    label|Level 3|10,20,100,25\n"
            "    panel|Panel\n"
            "      image|Picture\n"
            "      push-button|Stop\n"
            "    push-button|Play\n"
            "    label|Score\n");
  // It was false before the first read, so it was the client's visit that turned it on.
  EXPECT_TRUE(world.resource<quorvel_a11y::AccessibilityRequested>().get());

  world.get_mut<AccessibilityNode>(score)->node.set_label("Score 10");
  world.get_mut<AccessibilityNode>(level)->node.set_value("Level 4");
  world.despawn(stop);
  world.get_mut<Children>(panel)->list = ChildList{picture};
  // With no entity in this resource the frame was the focused one; now the mark moves to Play.
  world.resource<quorvel_a11y::Focus>().entity = play;
  EXPECT_EQ(b.client("tree", "Score 10", [&] { b.collect(); }),
            "application|Quorvel accessibility test\n"
            "  frame|Quorvel accessibility test\n"
            "    label|Level 4|10,20,100,25\n"
            "    panel|Panel\n"
            "      image|Picture\n"
            "    push-button|Play|focused\n"
            "    label|Score 10\n");

  EXPECT_EQ(b.client("click", "Play", [&] { b.collect(); }), "click,focus\nTrue\n");
  EXPECT_EQ(b.requests, (std::vector<a11y::ActionRequest>{{a11y::Action::Click, play.to_bits(), std::nullopt}}));
}

}  // namespace
