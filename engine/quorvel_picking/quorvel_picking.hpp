#pragma once
// Pointer picking: pointers and their input, the stages every frame's picking passes through,
// the back-end contract, hover and interaction state and the pointer events.
//
//   app.add_plugins(quorvel_picking::DefaultPickingPlugins{});
//   // a back end sends PointerHits in PickingSet::Backend; observers of Pointer<Click> fire
#include <cstdint>
#include <string>

#include "quorvel_app/app.hpp"
#include "quorvel_app/plugin.hpp"
#include "quorvel_app/plugin_group.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/schedule/set.hpp"
#include "quorvel_picking/backend.hpp"
#include "quorvel_picking/events.hpp"
#include "quorvel_picking/focus.hpp"
#include "quorvel_picking/input.hpp"
#include "quorvel_picking/pointer.hpp"
#include "quorvel_reflect/reflect.hpp"

namespace quorvel_picking {

// The picking stages: Input and PostInput in First, the other five chained in PreUpdate.
class PickingSet final : public quorvel_ecs::schedule::set::SystemSetBase<PickingSet> {
 public:
  enum class Value : std::uint8_t { Input, PostInput, ProcessInput, Backend, Focus, PostFocus, Last };
  constexpr explicit PickingSet(Value value) : value_(value) {}
  static PickingSet Input() { return PickingSet(Value::Input); }
  static PickingSet PostInput() { return PickingSet(Value::PostInput); }
  static PickingSet ProcessInput() { return PickingSet(Value::ProcessInput); }
  static PickingSet Backend() { return PickingSet(Value::Backend); }
  static PickingSet Focus() { return PickingSet(Value::Focus); }
  static PickingSet PostFocus() { return PickingSet(Value::PostFocus); }
  static PickingSet Last() { return PickingSet(Value::Last); }
  Value value() const { return value_; }
  bool operator==(const PickingSet& other) const { return value_ == other.value_; }
  void hash_fields(quorvel_ecs::label::LabelHasher& hasher) const { hasher.write(static_cast<std::uint8_t>(value_)); }
  std::string debug_text(bool pretty) const;

 private:
  Value value_;
};

// The plugin and, once built, the settings resource of the three switches.
class PickingPlugin final : public quorvel_app::PluginBase<PickingPlugin> {
 public:
  bool is_enabled = true;
  bool is_input_enabled = true;
  bool is_focus_enabled = true;

  PickingPlugin() = default;
  PickingPlugin(bool enabled, bool input, bool focus) : is_enabled(enabled), is_input_enabled(input), is_focus_enabled(focus) {}
  void build(quorvel_app::App& app) override;

  static bool input_should_run(quorvel_ecs::Res<PickingPlugin> settings);
  static bool focus_should_run(quorvel_ecs::Res<PickingPlugin> settings);
};

// Hover maps, pointer state, the fourteen pointer event queues and the focus-stage systems.
class InteractionPlugin final : public quorvel_app::PluginBase<InteractionPlugin> {
 public:
  void build(quorvel_app::App& app) override;
};

// PointerInputPlugin, PickingPlugin and InteractionPlugin with their defaults, in that order.
struct DefaultPickingPlugins {
  quorvel_app::plugin_group::PluginGroupBuilder build() const;
};

}  // namespace quorvel_picking

QUORVEL_TYPE(quorvel_picking::PickingSet);
QUORVEL_REFLECT(quorvel_picking::PickingPlugin, is_enabled, is_input_enabled, is_focus_enabled);
QUORVEL_REFLECT_DEFAULT(quorvel_picking::PickingPlugin);
QUORVEL_TYPE(quorvel_picking::InteractionPlugin);
QUORVEL_TYPE(quorvel_picking::DefaultPickingPlugins);
QUORVEL_SYSTEM_AS(quorvel_picking::PickingPlugin::input_should_run, "quorvel_picking::PickingPlugin::input_should_run");
QUORVEL_SYSTEM_AS(quorvel_picking::PickingPlugin::focus_should_run, "quorvel_picking::PickingPlugin::focus_should_run");
