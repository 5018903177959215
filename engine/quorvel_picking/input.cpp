/*
 * Translates window events into pointer input and manages the pointer entities behind them. The
 * mouse has one pointer spawned at startup, while each touch spawns its own when it starts. The
 * mouse and touch systems run in First, remembering earlier positions in locals so that they can
 * compute deltas. deactivate_touch_pointers runs in Last, so a finished touch keeps its entity
 * while the rest of the frame handles its release or cancel. build wires this up and stores the
 * plugin as the resource that the run conditions read.
 */
#include "quorvel_picking/input.hpp"

#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/reflect/registrars.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_hierarchy/hierarchy.hpp"
#include "quorvel_picking/quorvel_picking.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_picking::input {

namespace {
constexpr std::string_view kInputTarget = "quorvel_picking::input";

pointer::Location window_location(Entity window, quorvel_math::Vec2 position) {
  return pointer::Location{quorvel_render::camera::NormalizedRenderTarget::window(window), position};
}
}  // namespace

// A run condition: it reads the resource each time it is evaluated, so changing the flag takes
// effect without rebuilding the schedule.
bool PointerInputPlugin::mouse_enabled(quorvel_ecs::Res<PointerInputPlugin> settings) {
  return settings->is_mouse_enabled;
}
bool PointerInputPlugin::touch_enabled(quorvel_ecs::Res<PointerInputPlugin> settings) {
  return settings->is_touch_enabled;
}

// Registered in Startup, apart from the enabled switch, so the mouse pointer is spawned even when
// mouse input is off.
void spawn_mouse_pointer(quorvel_ecs::Commands commands) { commands.spawn(std::tuple{PointerId::mouse()}); }

void mouse_pick_events(quorvel_ecs::event::EventReader<quorvel_window::event::WindowEvent> window_events,
                       PrimaryWindows primary, quorvel_ecs::Local<LastCursorPosition> cursor_last,
                       quorvel_ecs::event::EventWriter<PointerInput> pointer_events) {
  (void)primary;
  using quorvel_input::mouse::MouseButton;
  // Moves and button changes come through one event stream, so a button event is paired with the
  // last move that preceded it.
  for (const quorvel_window::event::WindowEvent& event : window_events.read()) {
    if (const auto* moved = std::get_if<quorvel_window::event::CursorMoved>(&event.value)) {
      // The stored position starts at (0, 0), so a first move to (100, 50) reports delta (100,
      // 50), and a following one to (104, 50) reports (4, 0). The position is updated only after
      // the delta is taken.
      const quorvel_math::Vec2 delta{moved->position.x - cursor_last->position.x,
                                     moved->position.y - cursor_last->position.y};
      pointer_events.send(
          PointerInput::move(PointerId::mouse(), window_location(moved->window, moved->position), delta));
      cursor_last->position = moved->position;
    } else if (const auto* button = std::get_if<quorvel_input::mouse::MouseButtonInput>(&event.value)) {
      pointer::PointerButton mapped = pointer::PointerButton::Primary;
      switch (button->button.kind) {
        case MouseButton::Left: mapped = pointer::PointerButton::Primary; break;
        case MouseButton::Right: mapped = pointer::PointerButton::Secondary; break;
        case MouseButton::Middle: mapped = pointer::PointerButton::Middle; break;
        // Inside the switch, continue applies to the event loop: other buttons send nothing.
        default: continue;
      }
      const pointer::PressEdge edge =
          button->state == quorvel_input::ButtonState::Pressed ? pointer::PressEdge::Down : pointer::PressEdge::Up;
      // The location combines the button event's window with the last cursor position, which is
      // (0, 0) until a move has been seen.
      pointer_events.send(PointerInput::press(PointerId::mouse(),
                                              window_location(button->window, cursor_last->position), edge, mapped));
    }
  }
}

void touch_pick_events(quorvel_ecs::event::EventReader<quorvel_window::event::WindowEvent> window_events,
                       PrimaryWindows primary, quorvel_ecs::Local<TouchCache> touch_cache,
                       quorvel_ecs::Commands commands, quorvel_ecs::event::EventWriter<PointerInput> pointer_events) {
  (void)primary;
  using quorvel_input::touch::TouchPhase;
  for (const quorvel_window::event::WindowEvent& event : window_events.read()) {
    const auto* touch = std::get_if<quorvel_input::touch::TouchInput>(&event.value);
    if (!touch) continue;
    const PointerId pointer = PointerId::touch(touch->id);
    // Built from the event itself, so even a release or cancel reports the position that came with
    // it.
    const pointer::Location location = window_location(touch->window, touch->position);
    auto& cache = touch_cache->touches;
    switch (touch->phase) {
      case TouchPhase::Started:
        QUORVEL_DEBUG(kInputTarget, "Spawning pointer ", pointer.debug_format());
        // The pointer is spawned with its location already set. Spawning goes through commands, so
        // the entity appears once they are applied, while the press is sent right away.
        commands.spawn(std::tuple{pointer, pointer::PointerLocation{location}});
        pointer_events.send(
            PointerInput::press(pointer, location, pointer::PressEdge::Down, pointer::PointerButton::Primary));
        // Replaces any leftover entry under the same id, so deltas count from this touch's start.
        cache.insert_or_assign(touch->id, *touch);
        break;
      case TouchPhase::Moved: {
        auto it = cache.find(touch->id);
        // A move for an unknown touch has nothing to measure from. It is stored as the base for
        // the next move and sends no event.
        if (it == cache.end()) {
          cache.emplace(touch->id, *touch);
          break;
        }
        // An event equal to the stored one is dropped.
        if (it->second == *touch) break;
        // A touch stored at (20, 20) and moved to (25, 18) reports delta (5, -2). The cache is
        // then overwritten so the next delta starts from there.
        const quorvel_math::Vec2 delta{touch->position.x - it->second.position.x,
                                       touch->position.y - it->second.position.y};
        pointer_events.send(PointerInput::move(pointer, location, delta));
        it->second = *touch;
        break;
      }
      case TouchPhase::Ended:
        pointer_events.send(
            PointerInput::press(pointer, location, pointer::PressEdge::Up, pointer::PointerButton::Primary));
        // Forgets the touch but leaves its entity alone; despawning is left to
        // deactivate_touch_pointers.
        cache.erase(touch->id);
        break;
      case TouchPhase::Canceled:
        // A cancel goes out as its own action rather than as a release, so pointer_events sends no
        // Click or Up for it.
        pointer_events.send(PointerInput::cancel(pointer, location));
        cache.erase(touch->id);
        break;
    }
  }
}

// Reads touch events through its own reader, independent of touch_pick_events, and matches them to
// pointers by touch id.
void deactivate_touch_pointers(quorvel_ecs::Commands commands, quorvel_ecs::Local<DespawnSet> despawn_list,
                               quorvel_ecs::Query<std::tuple<Entity, const PointerId&>> pointers,
                               quorvel_ecs::event::EventReader<quorvel_input::touch::TouchInput> touches) {
  using quorvel_input::touch::TouchPhase;
  // The ended touches first, then one pass over the pointers: many touches ending in one frame
  // cost their count plus the pointers'.
  std::unordered_set<std::uint64_t> ended;
  for (const quorvel_input::touch::TouchInput& touch : touches.read()) {
    if (touch.phase == TouchPhase::Ended || touch.phase == TouchPhase::Canceled) ended.insert(touch.id);
  }
  if (!ended.empty()) {
    for (auto [entity, id] : pointers) {
      // Null for pointers that are not touches, so the mouse pointer is never collected.
      const auto* touch = std::get_if<PointerId::Touch>(&id.value);
      if (touch && ended.contains(touch->id)) despawn_list->pairs.insert({entity, id});
    }
  }
  for (const auto& [entity, id] : despawn_list->pairs) {
    QUORVEL_DEBUG(kInputTarget, "Despawning pointer ", id.debug_format());
    // Takes the entity's descendants along with it.
    quorvel_hierarchy::hierarchy::despawn_tree(commands, entity);
  }
  // The local outlives the run, so without this the same entities would be despawned again next
  // time.
  despawn_list->pairs.clear();
}

void PointerInputPlugin::build(quorvel_app::App& app) {
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  // A copy is stored. From here on the resource decides whether the systems run, not the plugin
  // object.
  app.insert_resource(*this);
  app.add_systems(quorvel_app::Startup{}, SystemConfigs(make_system<&spawn_mouse_pointer>()));
  std::vector<SystemConfigs> pair;
  pair.push_back(
      SystemConfigs(make_system<&mouse_pick_events>()).run_if(make_system<&PointerInputPlugin::mouse_enabled>()));
  pair.push_back(
      SystemConfigs(make_system<&touch_pick_events>()).run_if(make_system<&PointerInputPlugin::touch_enabled>()));
  // Chained, so mouse input is written before touch input within a frame.
  app.add_systems(quorvel_app::First{}, SystemConfigs::group(std::move(pair)).chain().in_set(PickingSet::Input()));
  // Shares the touch switch with touch_pick_events, so turning touch off also stops the despawning
  // of touch pointers.
  app.add_systems(quorvel_app::Last{}, SystemConfigs(make_system<&deactivate_touch_pointers>())
                                           .run_if(make_system<&PointerInputPlugin::touch_enabled>()));
  // The live switches, read and written as a resource.
  app.register_type_with(&quorvel_ecs::reflect::component::register_resource_ops<PointerInputPlugin>);
}

}  // namespace quorvel_picking::input
