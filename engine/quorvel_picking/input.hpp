/*
 * Declares the input plugin, the systems it registers and the state they keep between runs.
 * PointerInputPlugin doubles as settings: build stores a copy as a resource, and the two static
 * functions read it as run conditions. The mouse system keeps a LastCursorPosition and the touch
 * system a TouchCache, each as a system local, so neither is shared with other systems. DespawnSet
 * belongs to the system that removes the pointers of finished touches.
 */
#pragma once
// The mouse and touch screens as pointers: window events become pointer input, a pointer
// entity per touch lives from the touch's start to the end of the frame it ends in.
#include <cstdint>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "quorvel_app/app.hpp"
#include "quorvel_app/plugin.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/event/reader.hpp"
#include "quorvel_ecs/event/writer.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_ecs/system/system_param.hpp"
#include "quorvel_input/touch.hpp"
#include "quorvel_picking/pointer.hpp"
#include "quorvel_window/event.hpp"
#include "quorvel_window/window.hpp"

namespace quorvel_picking::input {

using pointer::PointerId;
using pointer::PointerInput;
using quorvel_ecs::Entity;

// The plugin and, once built, the live switches of the input systems.
class PointerInputPlugin final : public quorvel_app::PluginBase<PointerInputPlugin> {
 public:
  bool is_touch_enabled = true;
  bool is_mouse_enabled = true;

  PointerInputPlugin() = default;
  // Touch comes first, then mouse. Both are bool, so swapped arguments compile without complaint.
  PointerInputPlugin(bool touch, bool mouse) : is_touch_enabled(touch), is_mouse_enabled(mouse) {}
  // Copies the flags into the app as they are at that moment; to switch input later, change the
  // resource.
  void build(quorvel_app::App& app) override;

  static bool mouse_enabled(quorvel_ecs::Res<PointerInputPlugin> settings);
  static bool touch_enabled(quorvel_ecs::Res<PointerInputPlugin> settings);
};

// Base for the next mouse delta and the position given to button events.
struct LastCursorPosition {
  quorvel_math::Vec2 position{0.0f, 0.0f};
};
// Last event seen per touch id. An entry appears with the start, or with the first move if no
// start was seen, and goes when the touch ends or is canceled.
struct TouchCache {
  std::unordered_map<std::uint64_t, quorvel_input::touch::TouchInput> touches;
};
// The shift makes the two halves count differently: hashes 5 and 3 give 5 ^ 6 = 3, while 3 and 5
// give 3 ^ 10 = 9. Without it, swapped values would collide.
struct PairHash {
  std::size_t operator()(const std::pair<Entity, PointerId>& p) const {
    return quorvel_ecs::entity::EntityHash{}(p.first) ^ (p.second.hash() << 1);
  }
};
// A set, so a pointer collected more than once is despawned once. It is emptied at the end of each
// run and kept as a local.
struct DespawnSet {
  std::unordered_set<std::pair<Entity, PointerId>, PairHash> pairs;
};

using PrimaryWindows = quorvel_ecs::Query<Entity, quorvel_ecs::query::filter::With<quorvel_window::window::PrimaryWindow>>;

void spawn_mouse_pointer(quorvel_ecs::Commands commands);
void mouse_pick_events(quorvel_ecs::event::EventReader<quorvel_window::event::WindowEvent> window_events,
                       PrimaryWindows primary, quorvel_ecs::Local<LastCursorPosition> cursor_last,
                       quorvel_ecs::event::EventWriter<PointerInput> pointer_events);
void touch_pick_events(quorvel_ecs::event::EventReader<quorvel_window::event::WindowEvent> window_events,
                       PrimaryWindows primary, quorvel_ecs::Local<TouchCache> touch_cache,
                       quorvel_ecs::Commands commands, quorvel_ecs::event::EventWriter<PointerInput> pointer_events);
// Must run after the systems that still need the pointer entity in the frame its touch ends.
void deactivate_touch_pointers(quorvel_ecs::Commands commands, quorvel_ecs::Local<DespawnSet> despawn_list,
                               quorvel_ecs::Query<std::tuple<Entity, const PointerId&>> pointers,
                               quorvel_ecs::event::EventReader<quorvel_input::touch::TouchInput> touches);

}  // namespace quorvel_picking::input

// Names the two flags for reflection, so a renamed or added flag has to be changed here too.
QUORVEL_REFLECT(quorvel_picking::input::PointerInputPlugin, is_touch_enabled, is_mouse_enabled);
QUORVEL_REFLECT_DEFAULT(quorvel_picking::input::PointerInputPlugin);
QUORVEL_TYPE(quorvel_picking::input::LastCursorPosition);
QUORVEL_TYPE(quorvel_picking::input::TouchCache);
QUORVEL_TYPE(quorvel_picking::input::DespawnSet);
// The registered name differs from the C++ one because a class cannot have a data member and a
// function both called is_mouse_enabled. Code that looks the system up by name must use the
// string.
QUORVEL_SYSTEM_AS(quorvel_picking::input::PointerInputPlugin::mouse_enabled,
                  "quorvel_picking::input::PointerInputPlugin::is_mouse_enabled");
QUORVEL_SYSTEM_AS(quorvel_picking::input::PointerInputPlugin::touch_enabled,
                  "quorvel_picking::input::PointerInputPlugin::is_touch_enabled");
QUORVEL_SYSTEM(quorvel_picking::input::spawn_mouse_pointer);
QUORVEL_SYSTEM(quorvel_picking::input::mouse_pick_events);
QUORVEL_SYSTEM(quorvel_picking::input::touch_pick_events);
QUORVEL_SYSTEM(quorvel_picking::input::deactivate_touch_pointers);
