#pragma once
// When the event-loop runner updates the application: continuously, or reactively with a
// longest wait and the kinds of events that wake an update.
#include <variant>

#include "quorvel_utils/duration.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_shell {

// The loop's user event: anything that sends one through the loop's proxy wakes the loop.
struct WakeUp {};

struct UpdateMode {
  struct Continuous {
    friend bool operator==(const Continuous&, const Continuous&) = default;
  };
  struct Reactive {
    quorvel_utils::Duration wait;
    bool react_to_device_events = false;
    bool react_to_user_events = true;
    bool react_to_window_events = true;
    friend bool operator==(const Reactive&, const Reactive&) = default;
  };
  std::variant<Continuous, Reactive> value;

  static UpdateMode continuous() { return UpdateMode{Continuous{}}; }
  static UpdateMode reactive(quorvel_utils::Duration wait) { return UpdateMode{Reactive{wait}}; }
  // Reacts to nothing but the elapsed wait.
  static UpdateMode reactive_low_power(quorvel_utils::Duration wait) {
    return UpdateMode{Reactive{wait, false, false, false}};
  }
  friend bool operator==(const UpdateMode&, const UpdateMode&) = default;
};

struct ShellSettings {
  UpdateMode focused_mode = UpdateMode::continuous();
  // 1/60 s rounded to the nanosecond.
  UpdateMode unfocused_mode = UpdateMode::reactive(quorvel_utils::Duration(0, 16'666'667));
};

}  // namespace quorvel_shell

QUORVEL_TYPE(quorvel_shell::WakeUp);
QUORVEL_TYPE(quorvel_shell::UpdateMode);
QUORVEL_TYPE(quorvel_shell::ShellSettings);
