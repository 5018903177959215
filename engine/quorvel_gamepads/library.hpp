#pragma once
// The gamepad library as the back end sees it: a queue of device events, per-gamepad state,
// the connected gamepads and force-feedback effects. The engine implements it over SDL2's
// game controllers; tests use a scripted one.
#include <cstddef>
#include <cstdint>
#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "quorvel_utils/duration.hpp"
#include "quorvel_utils/result.hpp"

namespace quorvel_gamepads::library {

using GamepadId = std::size_t;

// The same nineteen buttons as the engine's model, then one the library cannot identify.
enum class Button : std::uint8_t {
  South,
  East,
  North,
  West,
  C,
  Z,
  LeftTrigger,
  LeftTrigger2,
  RightTrigger,
  RightTrigger2,
  Select,
  Start,
  Mode,
  LeftThumb,
  RightThumb,
  DPadUp,
  DPadDown,
  DPadLeft,
  DPadRight,
  Unknown
};
enum class Axis : std::uint8_t {
  LeftStickX,
  LeftStickY,
  LeftZ,
  RightStickX,
  RightStickY,
  RightZ,
  DPadX,
  DPadY,
  Unknown
};

enum class EventKind : std::uint8_t {
  ButtonChanged,
  AxisChanged,
  Connected,
  Disconnected,
  // Kinds the back end ignores.
  ButtonPressed,
  ButtonRepeated,
  ButtonReleased,
  Dropped,
  ForceFeedbackEffectCompleted
};

struct Event {
  GamepadId id = 0;
  EventKind kind = EventKind::Dropped;
  Button button = Button::Unknown;  // button kinds
  Axis axis = Axis::Unknown;        // AxisChanged
  float value = 0.0f;
};

struct GamepadInfo {
  std::string name;
  std::optional<std::uint16_t> vendor_id;
  std::optional<std::uint16_t> product_id;
};

struct BaseEffect {
  bool strong_motor = true;
  std::uint16_t magnitude = 0;
  std::optional<quorvel_utils::Duration> play_for;  // absent: the library's default scheduling
};

struct EffectDescription {
  std::vector<BaseEffect> base_effects;
  std::optional<quorvel_utils::Duration> repeat_for;  // absent: for ever
  std::vector<GamepadId> gamepads;
};

struct ForceFeedbackError {
  bool not_supported = false;
  std::string text;
};

// An owned effect; dropping it stops and frees the effect.
class Effect {
 public:
  virtual ~Effect() = default;
  virtual std::optional<ForceFeedbackError> play() = 0;
};

class GamepadLibrary {
 public:
  virtual ~GamepadLibrary() = default;

  // The oldest queued event; d-pad buttons made by the filter come first.
  std::optional<Event> next_event();
  // Turns d-pad axis events into changes of the four d-pad buttons; a swallowed axis event
  // comes back as Dropped.
  std::optional<Event> filter_dpad(std::optional<Event> event);
  virtual void update_state(const Event& event) = 0;
  virtual void advance_frame() = 0;
  virtual std::uint64_t frame() const = 0;
  // Ascending id order.
  virtual std::vector<GamepadId> connected_gamepads() = 0;
  virtual GamepadInfo gamepad_info(GamepadId id) = 0;
  virtual quorvel_utils::Result<std::unique_ptr<Effect>, ForceFeedbackError> finish_effect(
      const EffectDescription& description) = 0;

 protected:
  virtual std::optional<Event> poll_event() = 0;

 private:
  std::deque<Event> filtered_;
  // Last d-pad button values made by the filter, per gamepad: up, down, left, right.
  std::unordered_map<GamepadId, std::array<float, 4>> dpad_;
};

}  // namespace quorvel_gamepads::library
