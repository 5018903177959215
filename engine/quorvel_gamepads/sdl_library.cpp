#include "quorvel_gamepads/sdl_library.hpp"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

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

// One connection of a controller. Effects share it: closing the controller clears it, so an
// effect that outlives its connection (unplugged while it plays, or released after the
// library at exit) never reaches a closed controller.
struct Connection {
  SDL_GameController* controller = nullptr;
};

struct Pad {
  std::shared_ptr<Connection> connection;
  SDL_JoystickID instance = -1;
  SDL_GameController* controller() const { return connection->controller; }
};

class SdlEffect final : public library::Effect {
 public:
  SdlEffect(std::shared_ptr<Connection> c, Uint16 low, Uint16 high, Uint32 ms)
      : connection_(std::move(c)), low_(low), high_(high), ms_(ms) {}
  ~SdlEffect() override {
    if (playing_ && connection_->controller) SDL_GameControllerRumble(connection_->controller, 0, 0, 0);
  }
  std::optional<library::ForceFeedbackError> play() override {
    if (!connection_->controller) return library::ForceFeedbackError{false, "gamepad not connected"};
    if (SDL_GameControllerRumble(connection_->controller, low_, high_, ms_) != 0) {
      return library::ForceFeedbackError{false, SDL_GetError()};
    }
    playing_ = true;
    return std::nullopt;
  }

 private:
  std::shared_ptr<Connection> connection_;
  Uint16 low_, high_;
  Uint32 ms_;
  bool playing_ = false;
};

// What tells a controller plugged in again from a new one.
using Identity = std::tuple<std::string, Uint16, Uint16>;  // name, vendor, product

// SDL's controller events as they are made, on whichever thread pumps SDL: the window shell's
// loop takes every event from SDL's queue, so the controller events never enter it and wait
// here for the back end. Joystick events must pass (SDL makes the controller events from
// them) and are flushed by the back end each frame.
struct Inbox {
  std::mutex mutex;
  std::deque<SDL_Event> events;
  SDL_EventFilter previous = nullptr;
  void* previous_data = nullptr;
};

bool taken(Uint32 type) {
  switch (type) {
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED:
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
    case SDL_CONTROLLERAXISMOTION: return true;
    default: return false;
  }
}

bool controller_event(Uint32 type) { return type >= SDL_CONTROLLERAXISMOTION && type < SDL_FINGERDOWN; }

int SDLCALL take_controller_events(void* data, SDL_Event* event) {
  auto* inbox = static_cast<Inbox*>(data);
  if (controller_event(event->type)) {
    if (!taken(event->type)) return 0;
    SDL_Event e = *event;
    // A device index names another device once one before it goes: the instance is kept.
    if (e.type == SDL_CONTROLLERDEVICEADDED) e.cdevice.which = SDL_JoystickGetDeviceInstanceID(e.cdevice.which);
    std::lock_guard lock(inbox->mutex);
    inbox->events.push_back(e);
    return 0;
  }
  return inbox->previous ? inbox->previous(inbox->previous_data, event) : 1;
}

class SdlLibrary final : public library::GamepadLibrary {
 public:
  SdlLibrary() {
    SDL_GetEventFilter(&inbox_.previous, &inbox_.previous_data);
    set_filter(&take_controller_events, &inbox_);
  }
  ~SdlLibrary() override {
    // The window shell may have ended SDL first (SDL_Quit), closing every controller itself.
    const bool up = SDL_WasInit(SDL_INIT_GAMECONTROLLER) != 0;
    if (up) {
      SDL_EventFilter filter = nullptr;
      void* data = nullptr;
      if (SDL_GetEventFilter(&filter, &data) && filter == &take_controller_events && data == &inbox_)
        set_filter(inbox_.previous, inbox_.previous_data);
    }
    for (auto& [id, pad] : pads_) close(pad, up);
    if (up) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  }

  void update_state(const Event&) override {}  // SDL keeps the state itself
  void advance_frame() override {
    ++frame_;
    polled_ = false;
  }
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
    SDL_GameController* c = it->second.controller();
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
    const Pad& pad = pads_.at(d.gamepads[0]);
    SDL_GameController* c = pad.controller();
    if (!SDL_GameControllerHasRumble(c)) {
      return quorvel_utils::Err(library::ForceFeedbackError{true, "force feedback not supported"});
    }
    Uint16 low = 0, high = 0;
    for (const library::BaseEffect& b : d.base_effects)
      (b.strong_motor ? low : high) = std::max(b.strong_motor ? low : high, b.magnitude);
    // SDL plays one effect per call for a time in milliseconds; "for ever" is its maximum.
    Uint32 ms = 0xFFFFFFFFu;
    if (d.repeat_for && d.repeat_for->as_millis() < ms) ms = static_cast<Uint32>(d.repeat_for->as_millis());
    return std::unique_ptr<library::Effect>(std::make_unique<SdlEffect>(pad.connection, low, high, ms));
  }

 protected:
  std::optional<Event> poll_event() override {
    if (!polled_) {
      // Once a frame: the devices are read, and the joystick events SDL made the controller
      // events from leave its queue, so nothing piles up there without the window shell.
      polled_ = true;
      SDL_GameControllerUpdate();
      SDL_FlushEvents(SDL_JOYAXISMOTION, SDL_CONTROLLERAXISMOTION - 1);
      std::lock_guard lock(inbox_.mutex);
      batch_.swap(inbox_.events);
    }
    while (!batch_.empty()) {
      SDL_Event e = batch_.front();
      batch_.pop_front();
      if (auto out = translate(e)) return out;
    }
    return std::nullopt;
  }

 private:
  // Setting a filter discards SDL's queue: what is there is put back after it, but for the
  // controller events, which go to this library's queue (the devices present at start).
  void set_filter(SDL_EventFilter filter, void* data) {
    std::vector<SDL_Event> queued;
    // A system event's message lives in SDL only until the next event is taken: it is kept here
    // for putting back (which copies it).
    std::deque<SDL_SysWMmsg> messages;
    for (SDL_Event e; SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1;) {
      if (e.type == SDL_SYSWMEVENT && e.syswm.msg) e.syswm.msg = &messages.emplace_back(*e.syswm.msg);
      queued.push_back(e);
    }
    SDL_SetEventFilter(filter, data);
    for (SDL_Event& e : queued) {
      if (!controller_event(e.type))
        SDL_PeepEvents(&e, 1, SDL_ADDEVENT, 0, 0);
      else
        (void)take_controller_events(&inbox_, &e);
    }
  }

  static int device_index(SDL_JoystickID instance) {
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
      if (SDL_JoystickGetDeviceInstanceID(i) == instance) return SDL_IsGameController(i) ? i : -1;
    return -1;
  }

  static Identity identity_of(SDL_GameController* c) {
    const char* name = SDL_GameControllerName(c);
    return {name ? name : "", SDL_GameControllerGetVendor(c), SDL_GameControllerGetProduct(c)};
  }

  // A device seen before under an id that is free now takes that id again (the lowest such),
  // so it keeps its entity and settings; any other gets a new one.
  GamepadId add(SDL_GameController* c, SDL_JoystickID instance) {
    Identity identity = identity_of(c);
    std::optional<GamepadId> id;
    for (auto& [known, seen] : identities_)
      if (seen == identity && !pads_.contains(known)) {
        id = known;
        break;
      }
    if (!id) {
      id = next_id_++;
      identities_.emplace(*id, std::move(identity));
    }
    pads_[*id] = Pad{std::make_shared<Connection>(Connection{c}), instance};
    return *id;
  }

  static void close(Pad& pad, bool sdl_up) {
    if (sdl_up && pad.connection->controller) SDL_GameControllerClose(pad.connection->controller);
    pad.connection->controller = nullptr;
  }

  std::optional<GamepadId> id_of(SDL_JoystickID instance) const {
    for (auto& [id, pad] : pads_)
      if (pad.instance == instance) return id;
    return std::nullopt;
  }

  std::optional<Event> translate(const SDL_Event& e) {
    switch (e.type) {
      case SDL_CONTROLLERDEVICEADDED: {
        const SDL_JoystickID instance = e.cdevice.which;
        if (id_of(instance)) return std::nullopt;  // already opened at start-up
        const int index = device_index(instance);
        if (index < 0) return std::nullopt;  // gone again before it was opened
        SDL_GameController* c = SDL_GameControllerOpen(index);
        if (!c) return std::nullopt;
        return Event{add(c, instance), EventKind::Connected};
      }
      case SDL_CONTROLLERDEVICEREMOVED: {
        auto id = id_of(e.cdevice.which);
        if (!id) return std::nullopt;
        close(pads_[*id], true);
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
      add(c, SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c)));
    }
  }

 private:
  Inbox inbox_;
  std::deque<SDL_Event> batch_;  // this frame's, taken from the inbox at once
  bool polled_ = false;
  std::map<GamepadId, Pad> pads_;
  std::map<GamepadId, Identity> identities_;  // every id given, with its device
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
