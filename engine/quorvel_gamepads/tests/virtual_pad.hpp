#pragma once
// A game controller made by SDL itself (a virtual joystick) standing in for a device: plugged
// in on construction, unplugged by `unplug` or on destruction. Its buttons and axes are SDL's
// controller numbering; the values reach SDL at its next joystick update, as a device's do.
#include <SDL2/SDL.h>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace gamepads_test {

class VirtualPad {
 public:
  // Rumble calls the device received, and the last strengths.
  struct Motors {
    std::atomic<int> calls{0};
    std::atomic<int> low{0}, high{0};
  };

  explicit VirtualPad(const char* name = "Virtual Pad", Uint16 vendor = 0x1234, Uint16 product = 0x5678) {
    // Its own hold on SDL's joysticks: the pad outlives a library that ends them.
    SDL_InitSubSystem(SDL_INIT_JOYSTICK);
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.vendor_id = vendor;
    desc.product_id = product;
    desc.name = name;
    desc.userdata = &motors;
    desc.Rumble = [](void* data, Uint16 low, Uint16 high) {
      auto* m = static_cast<Motors*>(data);
      ++m->calls;
      m->low = low;
      m->high = high;
      return 0;
    };
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0) {
      error = SDL_GetError();
      return;
    }
    joystick_ = SDL_JoystickOpen(index);
    if (!joystick_) error = SDL_GetError();
  }
  VirtualPad(const VirtualPad&) = delete;
  VirtualPad& operator=(const VirtualPad&) = delete;
  ~VirtualPad() {
    unplug();
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  }

  bool plugged() const { return joystick_ != nullptr; }
  void button(SDL_GameControllerButton b, bool down) { SDL_JoystickSetVirtualButton(joystick_, b, down ? 1 : 0); }
  void axis(SDL_GameControllerAxis a, Sint16 value) { SDL_JoystickSetVirtualAxis(joystick_, a, value); }
  void unplug() {
    if (!joystick_) return;
    const SDL_JoystickID instance = SDL_JoystickInstanceID(joystick_);
    SDL_JoystickClose(joystick_);
    joystick_ = nullptr;
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
      if (SDL_JoystickGetDeviceInstanceID(i) == instance) SDL_JoystickDetachVirtual(i);
  }

  Motors motors;
  std::string error;

 private:
  SDL_Joystick* joystick_ = nullptr;
};

// Every error SDL sets while it lives, on any thread (SDL_GetError is the calling thread's
// only): a call on a closed controller is one ("Parameter 'gamecontroller' is invalid").
class SdlErrors {
 public:
  SdlErrors() {
    SDL_LogGetOutputFunction(&previous_, &previous_data_);
    priority_ = SDL_LogGetPriority(SDL_LOG_CATEGORY_ERROR);
    SDL_LogSetPriority(SDL_LOG_CATEGORY_ERROR, SDL_LOG_PRIORITY_DEBUG);
    SDL_LogSetOutputFunction(
        [](void* data, int category, SDL_LogPriority, const char* message) {
          if (category != SDL_LOG_CATEGORY_ERROR) return;
          auto* self = static_cast<SdlErrors*>(data);
          std::lock_guard lock(self->mutex_);
          self->messages_.emplace_back(message);
        },
        this);
  }
  SdlErrors(const SdlErrors&) = delete;
  SdlErrors& operator=(const SdlErrors&) = delete;
  ~SdlErrors() {
    SDL_LogSetOutputFunction(previous_, previous_data_);
    SDL_LogSetPriority(SDL_LOG_CATEGORY_ERROR, priority_);
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(messages_, {});
  }

 private:
  SDL_LogOutputFunction previous_ = nullptr;
  void* previous_data_ = nullptr;
  SDL_LogPriority priority_ = SDL_LOG_PRIORITY_CRITICAL;
  std::mutex mutex_;
  std::vector<std::string> messages_;
};

}  // namespace gamepads_test
