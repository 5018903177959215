#include "quorvel_gamepads/sdl_library.hpp"

#include <SDL2/SDL.h>

#include <algorithm>
#include <map>

namespace quorvel_gamepads::sdl_library {

namespace {

using library::Axis;
using library::Button;
using library::Event;
using library::EventKind;
using library::GamepadId;

Button button_of(Uint8 b) {
  switch (b) {
    case SDL_CONTROLLER_BUTTON_A: return Button::South;
    case SDL_CONTROLLER_BUTTON_B: return Button::East;
    case SDL_CONTROLLER_BUTTON_X: return Button::West;
    case SDL_CONTROLLER_BUTTON_Y: return Button::North;
    case SDL_CONTROLLER_BUTTON_BACK: return Button::Select;
    case SDL_CONTROLLER_BUTTON_GUIDE: return Button::Mode;
    case SDL_CONTROLLER_BUTTON_START: return Button::Start;
    case SDL_CONTROLLER_BUTTON_LEFTSTICK: return Button::LeftThumb;
    case SDL_CONTROLLER_BUTTON_RIGHTSTICK: return Button::RightThumb;
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: return Button::LeftTrigger;
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: return Button::RightTrigger;
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return Button::DPadUp;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return Button::DPadDown;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return Button::DPadLeft;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return Button::DPadRight;
    default: return Button::Unknown;
  }
}

float axis_value(Sint16 v) { return std::clamp(static_cast<float>(v) / 32767.0f, -1.0f, 1.0f); }

struct Pad {
  SDL_GameController* controller = nullptr;
  SDL_JoystickID instance = -1;
};

class SdlEffect final : public library::Effect {
 public:
  SdlEffect(SDL_GameController* c, Uint16 low, Uint16 high, Uint32 ms)
      : controller_(c), low_(low), high_(high), ms_(ms) {}
  ~SdlEffect() override {
    if (playing_) SDL_GameControllerRumble(controller_, 0, 0, 0);
  }
  std::optional<library::ForceFeedbackError> play() override {
    if (SDL_GameControllerRumble(controller_, low_, high_, ms_) != 0) {
      return library::ForceFeedbackError{false, SDL_GetError()};
    }
    playing_ = true;
    return std::nullopt;
  }

 private:
  SDL_GameController* controller_;
  Uint16 low_, high_;
  Uint32 ms_;
  bool playing_ = false;
};

class SdlLibrary final : public library::GamepadLibrary {
 public:
  ~SdlLibrary() override {
    for (auto& [id, pad] : pads_) SDL_GameControllerClose(pad.controller);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  }

  void update_state(const Event&) override {}  // SDL keeps the state itself
  void advance_frame() override { ++frame_; }
  std::uint64_t frame() const override { return frame_; }

  std::vector<GamepadId> connected_gamepads() override {
    std::vector<GamepadId> out;
    for (auto& [id, pad] : pads_) out.push_back(id);  // the map keeps ids ascending
    return out;
  }

  library::GamepadInfo gamepad_info(GamepadId id) override {
    library::GamepadInfo info;
    auto it = pads_.find(id);
    if (it == pads_.end()) return info;
    SDL_GameController* c = it->second.controller;
    if (const char* name = SDL_GameControllerName(c)) info.name = name;
    if (Uint16 v = SDL_GameControllerGetVendor(c)) info.vendor_id = v;
    if (Uint16 p = SDL_GameControllerGetProduct(c)) info.product_id = p;
    return info;
  }

  quorvel_utils::Result<std::unique_ptr<library::Effect>, library::ForceFeedbackError> finish_effect(
      const library::EffectDescription& d) override {
    if (d.gamepads.size() != 1 || !pads_.contains(d.gamepads[0])) {
      return quorvel_utils::Err(library::ForceFeedbackError{false, "gamepad not connected"});
    }
    SDL_GameController* c = pads_.at(d.gamepads[0]).controller;
    if (!SDL_GameControllerHasRumble(c)) {
      return quorvel_utils::Err(library::ForceFeedbackError{true, "force feedback not supported"});
    }
    Uint16 low = 0, high = 0;
    for (const library::BaseEffect& b : d.base_effects)
      (b.strong_motor ? low : high) = std::max(b.strong_motor ? low : high, b.magnitude);
    // SDL plays one effect per call for a time in milliseconds; "for ever" is its maximum.
    Uint32 ms = 0xFFFFFFFFu;
    if (d.repeat_for && d.repeat_for->as_millis() < ms) ms = static_cast<Uint32>(d.repeat_for->as_millis());
    return std::unique_ptr<library::Effect>(std::make_unique<SdlEffect>(c, low, high, ms));
  }

 protected:
  std::optional<Event> poll_event() override {
    // Only controller events are taken, so the window shell's events stay in SDL's queue.
    SDL_GameControllerUpdate();
    SDL_Event e;
    while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_CONTROLLERAXISMOTION, SDL_CONTROLLERDEVICEREMAPPED) == 1) {
      if (auto out = translate(e)) return out;
    }
    return std::nullopt;
  }

 private:
  std::optional<GamepadId> id_of(SDL_JoystickID instance) const {
    for (auto& [id, pad] : pads_)
      if (pad.instance == instance) return id;
    return std::nullopt;
  }

  std::optional<Event> translate(const SDL_Event& e) {
    switch (e.type) {
      case SDL_CONTROLLERDEVICEADDED: {
        SDL_GameController* c = SDL_GameControllerOpen(e.cdevice.which);
        if (!c) return std::nullopt;
        SDL_JoystickID instance = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c));
        if (id_of(instance)) {
          SDL_GameControllerClose(c);  // already opened at start-up
          return std::nullopt;
        }
        GamepadId id = next_id_++;
        pads_[id] = Pad{c, instance};
        return Event{id, EventKind::Connected};
      }
      case SDL_CONTROLLERDEVICEREMOVED: {
        auto id = id_of(e.cdevice.which);
        if (!id) return std::nullopt;
        SDL_GameControllerClose(pads_[*id].controller);
        pads_.erase(*id);
        return Event{*id, EventKind::Disconnected};
      }
      case SDL_CONTROLLERBUTTONDOWN:
      case SDL_CONTROLLERBUTTONUP: {
        auto id = id_of(e.cbutton.which);
        if (!id) return std::nullopt;
        return Event{*id, EventKind::ButtonChanged, button_of(e.cbutton.button), Axis::Unknown,
                     e.type == SDL_CONTROLLERBUTTONDOWN ? 1.0f : 0.0f};
      }
      case SDL_CONTROLLERAXISMOTION: {
        auto id = id_of(e.caxis.which);
        if (!id) return std::nullopt;
        float v = axis_value(e.caxis.value);
        switch (e.caxis.axis) {
          // Triggers are analogue buttons in the engine's model.
          case SDL_CONTROLLER_AXIS_TRIGGERLEFT:
            return Event{*id, EventKind::ButtonChanged, Button::LeftTrigger2, Axis::Unknown, std::max(v, 0.0f)};
          case SDL_CONTROLLER_AXIS_TRIGGERRIGHT:
            return Event{*id, EventKind::ButtonChanged, Button::RightTrigger2, Axis::Unknown, std::max(v, 0.0f)};
          // SDL's stick Y grows downwards; the engine's grows upwards.
          case SDL_CONTROLLER_AXIS_LEFTX:
            return Event{*id, EventKind::AxisChanged, Button::Unknown, Axis::LeftStickX, v};
          case SDL_CONTROLLER_AXIS_LEFTY:
            return Event{*id, EventKind::AxisChanged, Button::Unknown, Axis::LeftStickY, -v};
          case SDL_CONTROLLER_AXIS_RIGHTX:
            return Event{*id, EventKind::AxisChanged, Button::Unknown, Axis::RightStickX, v};
          case SDL_CONTROLLER_AXIS_RIGHTY:
            return Event{*id, EventKind::AxisChanged, Button::Unknown, Axis::RightStickY, -v};
          default: return Event{*id, EventKind::AxisChanged, Button::Unknown, Axis::Unknown, v};
        }
      }
      default: return std::nullopt;
    }
  }

 public:
  // Opens the controllers present at start, so they are listed before any event.
  void open_present() {
    SDL_GameControllerUpdate();
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
      if (!SDL_IsGameController(i)) continue;
      SDL_GameController* c = SDL_GameControllerOpen(i);
      if (!c) continue;
      pads_[next_id_++] = Pad{c, SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c))};
    }
  }

 private:
  std::map<GamepadId, Pad> pads_;
  GamepadId next_id_ = 0;
  std::uint64_t frame_ = 0;
};

}  // namespace

quorvel_utils::Result<std::unique_ptr<library::GamepadLibrary>, std::string> create() {
  // The engine handles Ctrl+C itself.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return quorvel_utils::Err(std::string(SDL_GetError()));
  auto lib = std::make_unique<SdlLibrary>();
  lib->open_present();
  return std::unique_ptr<library::GamepadLibrary>(std::move(lib));
}

}  // namespace quorvel_gamepads::sdl_library
