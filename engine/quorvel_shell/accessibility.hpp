#pragma once
// The bridge between the accessibility vocabulary and the OS: one adapter per OS window, its
// queued action requests turned into ActionRequest events, and the primary window's tree
// pushed while an assistive technology wants it.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "a11y/adapter.hpp"
#include "quorvel_a11y/a11y.hpp"
#include "quorvel_app/plugin.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/entity.hpp"
#include "quorvel_ecs/event/reader.hpp"
#include "quorvel_ecs/event/writer.hpp"
#include "quorvel_ecs/schedule/set.hpp"
#include "quorvel_ecs/system/exclusive_function_system.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_shell::accessibility {

using quorvel_ecs::Entity;

// Main thread only (non-send): the adapters of the OS windows by window entity.
struct AccessibilityAdapters {
  std::map<Entity, std::unique_ptr<a11y::Adapter>> adapters;
};

// Filled by the OS callback on the main thread, drained by poll_receivers on any thread.
struct ActionRequestQueue {
  std::mutex mutex;
  std::deque<a11y::ActionRequest> requests;
};

struct ShellActionRequestHandlers {
  std::map<Entity, std::shared_ptr<ActionRequestQueue>> handlers;
};

struct WindowAccessibilityState {
  std::string window_name;
  Entity window;
  quorvel_a11y::AccessibilityRequested requested_flag;
};

class AccessibilityActivationHandler final : public a11y::ActivationHandler {
 public:
  explicit AccessibilityActivationHandler(std::shared_ptr<std::mutex> lock,
                                          std::shared_ptr<WindowAccessibilityState> state)
      : lock_(std::move(lock)), state_(std::move(state)) {}
  std::optional<a11y::TreeUpdate> request_initial_tree() override { return provide_initial_tree(); }
  // The window node labelled with the creation title; turns AccessibilityRequested on.
  a11y::TreeUpdate provide_initial_tree();

 private:
  std::shared_ptr<std::mutex> lock_;
  std::shared_ptr<WindowAccessibilityState> state_;
};

class AccessibilityActionHandler final : public a11y::ActionHandler {
 public:
  explicit AccessibilityActionHandler(std::shared_ptr<ActionRequestQueue> queue) : queue_(std::move(queue)) {}
  void do_action(a11y::ActionRequest request) override { queue_action(std::move(request)); }
  void queue_action(a11y::ActionRequest request);

 private:
  std::shared_ptr<ActionRequestQueue> queue_;
};

class AccessibilitySet final : public quorvel_ecs::schedule::set::SystemSetBase<AccessibilitySet> {
 public:
  enum class Value : std::uint8_t { Update = 0 };
  static constexpr Value Update = Value::Update;
  constexpr explicit AccessibilitySet(Value value = Value::Update) : value_(value) {}
  bool operator==(const AccessibilitySet& other) const { return value_ == other.value_; }
  void hash_fields(quorvel_ecs::label::LabelHasher& hasher) const { hasher.write(static_cast<std::uint8_t>(value_)); }
  std::string debug_text(bool) const { return "Update"; }

 private:
  Value value_;
};

// The node id of an entity: its 64-bit value (generation above, index below).
inline a11y::NodeId node_id(Entity e) { return e.to_bits(); }

// Gives a new OS window its adapter and request queue, replacing any earlier pair.
void attach_accessibility_adapter(Entity window, std::string window_name,
                                  quorvel_a11y::AccessibilityRequested requested_flag,
                                  AccessibilityAdapters& adapter_map, ShellActionRequestHandlers& queue_map);

// Drops the adapter and the queue of every closed window.
void window_closed(quorvel_ecs::world::World& world, quorvel_ecs::Local<std::size_t> cursor);
// Moves every queued request into ActionRequest events, window by window, in arrival order.
void poll_receivers(quorvel_ecs::Res<ShellActionRequestHandlers> handlers,
                    quorvel_ecs::event::EventWriter<quorvel_a11y::ActionRequest> requests);
bool should_update_accessibility_nodes(quorvel_ecs::Res<quorvel_a11y::AccessibilityRequested> requested,
                                       quorvel_ecs::Res<quorvel_a11y::ManageAccessibilityUpdates> manage);

struct UpdateNodesState {
  bool ran = false;
  quorvel_ecs::component::Tick focus_changed;
};
// Sends the primary window's adapter a full tree update when Focus changed or nodes exist.
void update_accessibility_nodes(quorvel_ecs::world::World& world, quorvel_ecs::Local<UpdateNodesState> state);

// The full tree of the primary window `window` from every AccessibilityNode entity.
a11y::TreeUpdate build_tree_update(quorvel_ecs::world::World& world, Entity window);

class AccessibilityBridgePlugin final : public quorvel_app::plugin::PluginBase<AccessibilityBridgePlugin> {
 public:
  void build(quorvel_app::App& app) override;
};

}  // namespace quorvel_shell::accessibility

QUORVEL_TYPE(quorvel_shell::accessibility::AccessibilityAdapters);
QUORVEL_TYPE(quorvel_shell::accessibility::ShellActionRequestHandlers);
QUORVEL_TYPE(quorvel_shell::accessibility::AccessibilitySet);
QUORVEL_TYPE(quorvel_shell::accessibility::UpdateNodesState);
QUORVEL_TYPE(quorvel_shell::accessibility::AccessibilityBridgePlugin);
QUORVEL_SYSTEM(quorvel_shell::accessibility::window_closed);
QUORVEL_SYSTEM(quorvel_shell::accessibility::poll_receivers);
QUORVEL_SYSTEM(quorvel_shell::accessibility::should_update_accessibility_nodes);
QUORVEL_SYSTEM(quorvel_shell::accessibility::update_accessibility_nodes);
