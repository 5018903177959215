/*
 * Checks the accessibility bridge inside the process, with no screen reader. One group of tests
 * calls build_tree_update on a hand-made world and looks at the nodes, child ids, label and focus
 * it returns. The others take the way back: activation sets a flag shared with the world, the flag
 * gates the update system, and requests queued per window turn into events on the next app update.
 * BridgeApp supplies the world and its one primary window, and node ids are the bits of the
 * entities throughout.
 */
#include <gtest/gtest.h>

#include "quorvel_a11y/a11y.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_hierarchy/components.hpp"
#include "quorvel_shell/accessibility.hpp"
#include "quorvel_window/event.hpp"
#include "quorvel_window/plugin.hpp"
#include "quorvel_window/window.hpp"

using namespace quorvel_shell::accessibility;
using quorvel_a11y::AccessibilityNode;
using quorvel_ecs::Entity;
using quorvel_hierarchy::components::ChildList;
using quorvel_hierarchy::components::Children;
using quorvel_hierarchy::components::Parent;

namespace {

// An app with the window, accessibility and bridge plugins but no real window behind it. The
// plugin's own primary window is switched off so that the test can spawn one, titled "Show", whose
// entity it knows.
struct BridgeApp {
  quorvel_app::App app;
  Entity window;
  BridgeApp() {
    quorvel_window::WindowPlugin windows;
    windows.primary_window.reset();
    // One test reports a window as closed and goes on updating, so closing must not end the app.
    windows.exit_policy = quorvel_window::ExitPolicy::Never;
    app.add_plugins(std::move(windows))
        .add_plugins(quorvel_a11y::AccessibilityPlugin{})
        .add_plugins(AccessibilityBridgePlugin{});
    quorvel_window::Window w;
    w.title = "Show";
    window = app.world().spawn(std::tuple{w, quorvel_window::PrimaryWindow{}}).id();
  }
  quorvel_ecs::World& world() { return app.world(); }
  Entity node(a11y::Role role, const char* label) {
    a11y::Node n(role);
    n.set_label(label);
    return world().spawn(std::tuple{AccessibilityNode{n}}).id();
  }
  // Returns what both event buffers hold at the moment, older first. Nothing is consumed, so a
  // second call can return the same events again.
  std::vector<a11y::ActionRequest> requests() {
    std::vector<a11y::ActionRequest> out;
    const auto& events = world().resource<quorvel_ecs::event::Events<quorvel_a11y::ActionRequest>>();
    for (const auto* seq : {&events.older_events, &events.newer_events})
      for (const auto& inst : seq->events) out.push_back(inst.event.request);
    return out;
  }
};

// The pointer leads into the update's own node list and is valid only as long as that update
// lives. It is null when the entity has no node, and the callers below use it unchecked.
const a11y::Node* find(const a11y::TreeUpdate& u, Entity e) {
  for (const auto& [id, node] : u.nodes)
    if (id == e.to_bits()) return &node;
  return nullptr;
}

// A node hangs under its Parent only if that entity is itself a node; in other cases it goes
// directly under the window. Three such cases are built here: no parent at all (top), a parent
// without a node (under_plain) and a parent that no longer exists (orphan).
TEST(BuildTreeUpdate, OnlyADirectNodeParentHoldsANode) {
  BridgeApp b;
  auto& w = b.world();
  Entity top = b.node(a11y::Role::Group, "top");
  Entity inner = b.node(a11y::Role::Button, "inner");
  Entity plain_child = w.spawn(std::tuple{}).id();
  Entity second = b.node(a11y::Role::Label, "second");
  Entity plain_parent = w.spawn(std::tuple{}).id();
  Entity under_plain = b.node(a11y::Role::Image, "under plain");
  Entity gone = w.spawn(std::tuple{}).id();
  Entity orphan = b.node(a11y::Role::Text, "orphan");
  w.entity_mut(top).insert(std::tuple{Children{ChildList{inner, plain_child, second}}});
  w.entity_mut(inner).insert(std::tuple{Parent{top}});
  w.entity_mut(second).insert(std::tuple{Parent{top}});
  w.entity_mut(plain_parent).insert(std::tuple{Children{ChildList{under_plain}}});
  // The one child listed here has no node of its own, so under_plain must come out with no
  // children.
  w.entity_mut(under_plain).insert(std::tuple{Parent{plain_parent}, Children{ChildList{plain_child}}});
  w.entity_mut(orphan).insert(std::tuple{Parent{gone}});
  w.despawn(gone);

  a11y::TreeUpdate u = build_tree_update(w, b.window);
  // The window plus top, inner, second, under_plain and orphan; the three plain entities add
  // nothing.
  ASSERT_EQ(u.nodes.size(), 6u);
  EXPECT_EQ(u.nodes.front().first, b.window.to_bits());
  const a11y::Node& root = u.nodes.front().second;
  EXPECT_EQ(root.role(), a11y::Role::Window);
  EXPECT_EQ(root.label(), "Show");
  std::vector<a11y::NodeId> roots = root.children();
  // Both lists are sorted because the order of nodes directly under the window is not part of what
  // is tested.
  std::sort(roots.begin(), roots.end());
  std::vector<a11y::NodeId> expected{top.to_bits(), under_plain.to_bits(), orphan.to_bits()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(roots, expected);
  // plain_child sat between these two in the ChildList; it is skipped and the others keep their
  // order.
  EXPECT_EQ(find(u, top)->children(), (std::vector<a11y::NodeId>{inner.to_bits(), second.to_bits()}));
  EXPECT_TRUE(find(u, under_plain)->children().empty());
  EXPECT_EQ(find(u, inner)->label(), "inner");
  EXPECT_TRUE(w.get<AccessibilityNode>(top)->node.children().empty());  // the component is left as it was
  // An update for an existing tree carries no tree description, unlike the initial tree tested
  // further down.
  EXPECT_FALSE(u.tree.has_value());
  EXPECT_EQ(u.focus, b.window.to_bits());
}

TEST(BuildTreeUpdate, ChildIdsAreAppendedAfterThoseTheRecordHeld) {
  BridgeApp b;
  auto& w = b.world();
  Entity child = b.node(a11y::Role::Label, "c");
  a11y::Node n(a11y::Role::Group);
  // An id set by hand that belongs to no entity here. It must survive, and come before the id
  // derived from Children.
  n.push_child(77);
  Entity parent = w.spawn(std::tuple{AccessibilityNode{n}, Children{ChildList{child}}}).id();
  w.entity_mut(child).insert(std::tuple{Parent{parent}});
  // The temporary update lives until the whole comparison is done, so the pointer from find is
  // still good.
  EXPECT_EQ(find(build_tree_update(w, b.window), parent)->children(), (std::vector<a11y::NodeId>{77, child.to_bits()}));
}

// The two values vary independently. The window has its title as label only while it is focused,
// and the focus id is the window's own unless the Focus resource names an entity, even when the
// window is not focused.
TEST(BuildTreeUpdate, WindowLabelFollowsFocusAndFocusIdFollowsTheResource) {
  BridgeApp b;
  auto& w = b.world();
  Entity button = b.node(a11y::Role::Button, "b");
  struct Case {
    bool window_focused;
    std::optional<Entity> focus;
    std::optional<std::string> label;
    a11y::NodeId focus_id;
  };
  for (const Case& c : {Case{true, std::nullopt, "Show", b.window.to_bits()},
                        Case{false, std::nullopt, std::nullopt, b.window.to_bits()},
                        Case{false, button, std::nullopt, button.to_bits()}}) {
    w.get_mut<quorvel_window::Window>(b.window)->focused = c.window_focused;
    w.resource<quorvel_a11y::Focus>().entity = c.focus;
    a11y::TreeUpdate u = build_tree_update(w, b.window);
    EXPECT_EQ(u.nodes.front().second.label(), c.label);
    EXPECT_EQ(u.focus, c.focus_id);
  }
}

TEST(AccessibilityBridge, InitialTreeTurnsTheRequestedFlagOn) {
  BridgeApp b;
  auto& w = b.world();
  // A copy, but it shares its value with the resource: the handler sets the flag through this copy
  // and the world sees it.
  quorvel_a11y::AccessibilityRequested flag = w.resource<quorvel_a11y::AccessibilityRequested>();
  auto state = std::make_shared<WindowAccessibilityState>(WindowAccessibilityState{"Created", b.window, flag});
  AccessibilityActivationHandler handler(std::make_shared<std::mutex>(), state);
  // The title changes after the state was made, so the label "Created" below proves that the
  // handler answers from its stored name and does not look at the world.
  w.get_mut<quorvel_window::Window>(b.window)->title = "Renamed";
  a11y::TreeUpdate u = handler.provide_initial_tree();
  EXPECT_TRUE(w.resource<quorvel_a11y::AccessibilityRequested>().get());
  // The initial tree is the window alone; the other nodes are left to later updates.
  ASSERT_EQ(u.nodes.size(), 1u);
  EXPECT_EQ(u.nodes[0].first, b.window.to_bits());
  EXPECT_EQ(u.nodes[0].second.label(), "Created");
  EXPECT_EQ(u.tree, (a11y::Tree{b.window.to_bits(), "Created", std::nullopt, std::nullopt}));
  EXPECT_EQ(u.focus, b.window.to_bits());
}

TEST(AccessibilityBridge, RunConditionNeedsBothFlags) {
  for (bool requested : {false, true})
    for (bool manage : {false, true}) {
      BridgeApp b;
      auto& w = b.world();
      w.resource<quorvel_a11y::AccessibilityRequested>().set(requested);
      w.resource<quorvel_a11y::ManageAccessibilityUpdates>().set(manage);
      // The condition is run as a system of its own, so it must be initialized on the world before
      // it can fetch its resources.
      auto condition = quorvel_ecs::system::make_system<&should_update_accessibility_nodes>();
      condition->initialize(w);
      EXPECT_EQ(condition->run(w), requested && manage) << requested << manage;
    }
}

// Three windows queue requests out of window order, and the third is closed before the update. Its
// request must be dropped along with its adapter and handler, while the rest come out grouped by
// window.
TEST(AccessibilityBridge, QueuedRequestsBecomeEventsByWindowInArrivalOrderUnlessTheWindowClosed) {
  BridgeApp b;
  auto& w = b.world();
  Entity second = w.spawn(std::tuple{quorvel_window::Window{}}).id();
  Entity third = w.spawn(std::tuple{quorvel_window::Window{}}).id();
  auto& adapters = *w.get_non_send_resource<AccessibilityAdapters>();
  auto& handlers = w.resource<ShellActionRequestHandlers>();
  auto flag = w.resource<quorvel_a11y::AccessibilityRequested>();
  for (Entity e : {b.window, second, third}) attach_accessibility_adapter(e, "t", flag, adapters, handlers);
  auto request = [](a11y::Action a, a11y::NodeId t) { return a11y::ActionRequest{a, t, std::nullopt}; };
  // Wraps the queue already stored for the window, so what is queued here is what the update will
  // drain. The lookup throws for a window that was never attached.
  auto queue_for = [&](Entity e) { return AccessibilityActionHandler(handlers.handlers.at(e)); };
  queue_for(second).queue_action(request(a11y::Action::Click, 21));
  queue_for(b.window).queue_action(request(a11y::Action::Click, 11));
  queue_for(b.window).queue_action(request(a11y::Action::Focus, 12));
  queue_for(third).queue_action(request(a11y::Action::Click, 31));
  w.resource<quorvel_ecs::event::Events<quorvel_window::event::WindowClosed>>().send({third});
  b.app.update();
  std::vector<a11y::ActionRequest> expected{request(a11y::Action::Click, 11), request(a11y::Action::Focus, 12),
                                            request(a11y::Action::Click, 21)};
  // Windows are drained in entity order. Should second sort before the main window, the expected
  // 11, 12, 21 is turned into 21, 11, 12.
  if (second < b.window) std::rotate(expected.begin(), expected.begin() + 2, expected.end());
  EXPECT_EQ(b.requests(), expected);
  EXPECT_EQ(adapters.adapters.count(third), 0u);
  EXPECT_EQ(handlers.handlers.count(third), 0u);
  EXPECT_EQ(adapters.adapters.size(), 2u);
  // If the queues were not emptied by the first update, this one would send the three requests
  // again and the count would be six.
  b.app.update();
  EXPECT_EQ(b.requests().size(), 3u);  // nothing new; last frame's events are still readable
}

}  // namespace
