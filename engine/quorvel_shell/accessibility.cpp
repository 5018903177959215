#include "quorvel_shell/accessibility.hpp"

#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_ecs/schedule/function_sets.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_hierarchy/components.hpp"
#include "quorvel_window/event.hpp"
#include "quorvel_window/window.hpp"

namespace quorvel_shell::accessibility {

namespace {

using quorvel_a11y::AccessibilityNode;
using quorvel_ecs::With;
using quorvel_ecs::event::Events;
using quorvel_ecs::query::fetch::Option;
using quorvel_ecs::system::query::make_query_state;
using quorvel_ecs::system::query::query_view;
using quorvel_hierarchy::components::Children;
using quorvel_hierarchy::components::Parent;
using quorvel_window::PrimaryWindow;
using quorvel_window::Window;

AccessibilityAdapters& adapters_of(quorvel_ecs::World& world) {
  if (!world.get_non_send_resource<AccessibilityAdapters>()) world.insert_non_send_resource(AccessibilityAdapters{});
  return *world.get_non_send_resource<AccessibilityAdapters>();
}

}  // namespace

a11y::TreeUpdate AccessibilityActivationHandler::provide_initial_tree() {
  std::lock_guard guard(*lock_);
  a11y::Node root(a11y::Role::Window);
  root.set_label(state_->window_name);
  state_->requested_flag.set(true);
  a11y::NodeId id = node_id(state_->window);
  a11y::TreeUpdate update;
  update.nodes.emplace_back(id, std::move(root));
  update.tree = a11y::Tree{id, state_->window_name, std::nullopt, std::nullopt};
  update.focus = id;
  return update;
}

void AccessibilityActionHandler::queue_action(a11y::ActionRequest request) {
  std::lock_guard guard(queue_->mutex);
  queue_->requests.push_back(std::move(request));
}

void attach_accessibility_adapter(Entity window, std::string window_name,
                                  quorvel_a11y::AccessibilityRequested requested_flag,
                                  AccessibilityAdapters& adapter_map, ShellActionRequestHandlers& queue_map) {
  auto state = std::make_shared<WindowAccessibilityState>(
      WindowAccessibilityState{std::move(window_name), window, std::move(requested_flag)});
  auto queue = std::make_shared<ActionRequestQueue>();
  auto adapter = std::make_unique<a11y::Adapter>(
      std::make_unique<AccessibilityActivationHandler>(std::make_shared<std::mutex>(), std::move(state)),
      std::make_unique<AccessibilityActionHandler>(queue));
  adapter_map.adapters.insert_or_assign(window, std::move(adapter));
  queue_map.handlers.insert_or_assign(window, std::move(queue));
}

void window_closed(quorvel_ecs::World& world, quorvel_ecs::Local<std::size_t> cursor) {
  std::vector<Entity> closed;
  if (const auto* events = world.get_resource<Events<quorvel_window::event::WindowClosed>>()) {
    for (const auto* seq : {&events->older_events, &events->newer_events})
      for (const auto& inst : seq->events)
        if (inst.id >= *cursor) closed.push_back(inst.event.window);
    *cursor = events->event_count;
  }
  if (closed.empty()) return;
  AccessibilityAdapters& adapters = adapters_of(world);
  auto* handlers = world.get_resource_mut<ShellActionRequestHandlers>();
  for (Entity e : closed) {
    adapters.adapters.erase(e);
    if (handlers) handlers->handlers.erase(e);
  }
}

void poll_receivers(quorvel_ecs::Res<ShellActionRequestHandlers> handlers,
                    quorvel_ecs::event::EventWriter<quorvel_a11y::ActionRequest> requests) {
  for (const auto& [window, queue] : handlers->handlers) {
    std::lock_guard guard(queue->mutex);
    while (!queue->requests.empty()) {
      requests.send(quorvel_a11y::ActionRequest{std::move(queue->requests.front())});
      queue->requests.pop_front();
    }
  }
}

bool should_update_accessibility_nodes(quorvel_ecs::Res<quorvel_a11y::AccessibilityRequested> requested,
                                       quorvel_ecs::Res<quorvel_a11y::ManageAccessibilityUpdates> manage) {
  return requested->get() && manage->get();
}

a11y::TreeUpdate build_tree_update(quorvel_ecs::World& world, Entity window) {
  std::vector<a11y::NodeId> root_children;
  a11y::TreeUpdate update;
  auto is_node = [&](Entity e) { return world.contains_entity(e) && world.get<AccessibilityNode>(e) != nullptr; };
  using Data = std::tuple<Entity, const AccessibilityNode&, Option<const Children&>, Option<const Parent&>>;
  auto q = make_query_state<Data>(world);
  for (auto [e, node, children, parent] : query_view<Data>(q, world)) {
    a11y::Node copy = node.node;
    if (!parent || !is_node(parent->get())) root_children.push_back(node_id(e));
    if (children)
      for (Entity c : *children)
        if (is_node(c)) copy.push_child(node_id(c));
    update.nodes.emplace_back(node_id(e), std::move(copy));
  }
  a11y::Node root(a11y::Role::Window);
  const Window& w = *world.get<Window>(window);
  if (w.focused) root.set_label(w.title);
  root.set_children(std::move(root_children));
  update.nodes.emplace(update.nodes.begin(), node_id(window), std::move(root));
  const auto* focus = world.get_resource<quorvel_a11y::Focus>();
  update.focus = focus && focus->entity ? node_id(*focus->entity) : node_id(window);
  return update;
}

void update_accessibility_nodes(quorvel_ecs::World& world, quorvel_ecs::Local<UpdateNodesState> state) {
  auto primary = make_query_state<Entity, std::tuple<With<Window>, With<PrimaryWindow>>>(world);
  std::vector<Entity> windows;
  for (Entity e : query_view<Entity, std::tuple<With<Window>, With<PrimaryWindow>>>(primary, world))
    windows.push_back(e);
  if (windows.size() != 1) return;
  Entity window = windows.front();
  AccessibilityAdapters& adapters = adapters_of(world);
  auto adapter = adapters.adapters.find(window);
  if (adapter == adapters.adapters.end()) return;
  // Focus counts as changed on the first run, as a fresh system's last run is the oldest tick.
  bool focus_changed = !state->ran;
  if (auto ticks = world.resource_ticks<quorvel_a11y::Focus>()) {
    focus_changed = focus_changed || ticks->changed != state->focus_changed;
    state->focus_changed = ticks->changed;
  }
  state->ran = true;
  auto nodes = make_query_state<Entity, With<AccessibilityNode>>(world);
  bool any_node = false;
  for (Entity e : query_view<Entity, With<AccessibilityNode>>(nodes, world)) {
    (void)e;
    any_node = true;
    break;
  }
  if (!focus_changed && !any_node) return;
  adapter->second->update_if_active([&] { return build_tree_update(world, window); });
}

void AccessibilityBridgePlugin::build(quorvel_app::App& app) {
  auto& world = app.world();
  if (!world.get_non_send_resource<AccessibilityAdapters>()) world.insert_non_send_resource(AccessibilityAdapters{});
  app.init_resource<ShellActionRequestHandlers>();
  app.add_event<quorvel_a11y::ActionRequest>();
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  app.add_systems(
      quorvel_app::PostUpdate{},
      SystemConfigs::group(SystemConfigs(make_system<&poll_receivers>()),
                           SystemConfigs(make_system<&update_accessibility_nodes>())
                               .run_if(make_system<&should_update_accessibility_nodes>()),
                           SystemConfigs(make_system<&window_closed>())
                               .before(quorvel_ecs::schedule::function_sets::system_set<&poll_receivers>())
                               .before(quorvel_ecs::schedule::function_sets::system_set<&update_accessibility_nodes>()))
          .in_set(AccessibilitySet{AccessibilitySet::Update}));
}

}  // namespace quorvel_shell::accessibility
