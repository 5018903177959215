#pragma once
// quorvel_input::touch: touch events and the per-update touch state.
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "quorvel_input/entity.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_input::touch {

enum class TouchPhase : std::uint8_t { Started = 0, Moved = 1, Ended = 2, Canceled = 3 };

struct ForceTouch {
  enum Kind : std::uint8_t { Calibrated, Normalized };
  Kind kind = Normalized;
  double force = 0.0;                    // Calibrated: the pressure; Normalized: the normalised value
  double max_possible_force = 0.0;       // Calibrated only
  std::optional<double> altitude_angle;  // Calibrated only

  static ForceTouch calibrated(double force, double max_possible_force, std::optional<double> altitude_angle) {
    return {Calibrated, force, max_possible_force, altitude_angle};
  }
  static ForceTouch normalized(double value) { return {Normalized, value, 0.0, std::nullopt}; }
  friend bool operator==(const ForceTouch&, const ForceTouch&) = default;
};

struct TouchInput {
  TouchPhase phase = TouchPhase::Started;
  Vec2 position;  // logical pixels
  Entity window;
  std::optional<ForceTouch> force;
  std::uint64_t id = 0;
  friend bool operator==(const TouchInput&, const TouchInput&) = default;
};

struct Touch {
  std::uint64_t id = 0;
  Vec2 start_position;
  std::optional<ForceTouch> start_force;
  Vec2 previous_position;
  std::optional<ForceTouch> previous_force;
  Vec2 position;
  std::optional<ForceTouch> force;

  // All three positions and forces are the event's.
  static Touch from_event(const TouchInput& event) {
    return {event.id, event.position, event.force, event.position, event.force, event.position, event.force};
  }
  friend bool operator==(const Touch&, const Touch&) = default;
};

struct Touches {
  using Map = std::unordered_map<std::uint64_t, Touch>;
  Map pressed;
  Map just_pressed;
  Map just_released;
  Map just_canceled;

  // Update step 1: empties the three per-update maps. Returns whether any held entries, that
  // is whether the resource must be marked changed.
  bool clear_just();
  // Update step 2, once in an update that carries touch events (mark changed): every pressed
  // touch remembers where it was before this update's events.
  void begin_events();
  // Update step 3, per event in arrival order (mark changed).
  void process_event(const TouchInput& event);

  bool any_just_pressed() const { return !just_pressed.empty(); }
  bool any_just_released() const { return !just_released.empty(); }
  bool any_just_canceled() const { return !just_canceled.empty(); }
  const Touch* get_pressed(std::uint64_t id) const;
};

}  // namespace quorvel_input::touch

QUORVEL_REFLECT_ENUM(quorvel_input::touch::TouchPhase, Started, Moved, Ended, Canceled);
QUORVEL_TYPE(quorvel_input::touch::ForceTouch);
QUORVEL_REFLECT(quorvel_input::touch::TouchInput, phase, position, window, force, id);
QUORVEL_TYPE(quorvel_input::touch::Touches);
