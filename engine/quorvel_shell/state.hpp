#pragma once
// The shell's state module: the event-loop runner's record and its about-to-wait pass, the
// translation of OS events, the forwarding of buffered events into the world, pending cursors
// and the monitor pass. The runner's pass reaches the world, the OS windows and the loop only
// through RunnerHost, so it runs the same over the SDL2 shell and over a scripted one.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "quorvel_ecs/event/collections.hpp"
#include "quorvel_asset/id.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_shell/settings.hpp"
#include "quorvel_shell/system.hpp"
#include "quorvel_utils/duration.hpp"
#include "quorvel_utils/type_path.hpp"
#include "quorvel_window/event.hpp"
#include "shell/cursor.hpp"
#include "shell/error.hpp"
#include "shell/event.hpp"
#include "shell/monitor.hpp"

namespace quorvel_shell::state {

using quorvel_window::event::AppLifecycle;
using quorvel_window::event::WindowEvent;

enum class ControlFlow : std::uint8_t { Poll, Wait, WaitUntil };

// What one pass reads of the world.
struct WorldView {
  ShellSettings settings;
  bool any_window_focused = false;    // some Window has `focused`
  bool any_window_visible = false;    // some Window has `visible`
  bool redraw_event_pending = false;  // the RequestRedraw queue holds an event
};

class RunnerHost {
 public:
  virtual ~RunnerHost() = default;
  // Monitor and window-creation passes, run on every pass before the decision.
  virtual void create_monitors_and_windows() = 0;
  virtual WorldView view() = 0;
  // Sends the buffered events into the world's queues and empties the buffer.
  virtual void forward_buffered_events(std::vector<WindowEvent>& events) = 0;
  virtual bool plugins_cleaned() = 0;
  virtual void update_app() = 0;
  virtual void apply_pending_cursors() = 0;
  virtual bool any_os_window_visible() = 0;
  virtual void set_control_flow(ControlFlow flow, std::optional<quorvel_utils::Instant> deadline) = 0;
  virtual void request_redraws() = 0;
  virtual quorvel_utils::Instant now() = 0;
  // The exit code the application asked for, if any.
  virtual std::optional<std::uint8_t> should_exit() = 0;
  virtual void exit_loop() = 0;
};

constexpr bool allows_updates(AppLifecycle s) {
  return s == AppLifecycle::Running || s == AppLifecycle::WillSuspend || s == AppLifecycle::WillResume;
}

struct EventFlags {
  bool window_event_received = false;
  bool device_event_received = false;
  bool user_event_received = false;
  bool wait_elapsed = false;
};

// The decision of one pass, before the forced start-up updates and lifecycle steps.
bool should_update(const UpdateMode& mode, const EventFlags& flags, AppLifecycle lifecycle);

class ShellAppRunnerState {
 public:
  std::optional<std::uint8_t> app_exit;
  UpdateMode update_mode = UpdateMode::continuous();
  EventFlags flags;
  bool redraw_requested = false;
  bool ran_update_since_last_redraw = false;
  AppLifecycle lifecycle = AppLifecycle::Idle;
  AppLifecycle previous_lifecycle = AppLifecycle::Idle;
  std::uint32_t startup_forced_updates = 5;
  std::vector<WindowEvent> window_events;

  void about_to_wait(RunnerHost& host);
  void run_app_update(RunnerHost& host);
};

// OS event translation: OS-side window state is written into the Window at once; size and
// scale-factor changes go straight into their queues, everything else into the runner's
// buffer until the next update.
struct ImmediateQueues {
  quorvel_ecs::event::Events<quorvel_window::event::WindowResized>& resized;
  quorvel_ecs::event::Events<quorvel_window::event::WindowBackendScaleFactorChanged>& backend_scale;
  quorvel_ecs::event::Events<quorvel_window::event::WindowScaleFactorChanged>& scale;
};

// Translates one OS event of the window `entity` into `window` and engine events. Returns
// whether it wrote a field of `window`.
bool translate_window_event(std::vector<quorvel_window::event::WindowEvent>& buffer, bool& ran_update_since_last_redraw,
                            quorvel_ecs::Entity entity, quorvel_window::Window& window, shell::WindowEvent event,
                            ImmediateQueues queues);

// One OS event of the window entity `entity` against the world, once the OS window id has been
// found: a warning and nothing else when the entity lacks `Window` or `CachedWindow`; otherwise
// the event goes to `to_adapter`, is translated (a written `Window` is marked changed), and the
// cache becomes a full copy of a `Window` changed since the last application update, so the
// window sync does not send the OS its own values back.
void translate_entity_window_event(quorvel_ecs::World& world, std::vector<quorvel_window::event::WindowEvent>& buffer,
                                   bool& ran_update_since_last_redraw, quorvel_ecs::Entity entity,
                                   shell::WindowEvent event,
                                   const std::function<void(const shell::WindowEvent&)>& to_adapter);

void translate_device_event(std::vector<quorvel_window::event::WindowEvent>& buffer, const shell::DeviceEvent& event);

void apply_os_resize(quorvel_ecs::Entity entity, quorvel_window::Window& window, std::uint32_t width,
                     std::uint32_t height, quorvel_ecs::event::Events<quorvel_window::event::WindowResized>& resized);
void apply_os_scale_factor(quorvel_ecs::Entity entity, quorvel_window::Window& window, double factor,
                           quorvel_ecs::event::Events<quorvel_window::event::WindowBackendScaleFactorChanged>& backend,
                           quorvel_ecs::event::Events<quorvel_window::event::WindowScaleFactorChanged>& changed);

// Equal, or within 2^-23 absolutely or relatively; an infinity only equals itself.
bool approx_eq_f32(float a, float b);

// Moves the runner's buffered events into the world: each into its typed queue, then the
// whole batch, in the same order, into the WindowEvent queue.
void forward_buffered_events(quorvel_ecs::World& world, std::vector<quorvel_window::event::WindowEvent>& buffer);

// What each window holds down, from the events translated for it: keys and mouse buttons
// pressed there and touches begun there, not yet let go. The OS reports no release for a window
// that has gone, so a window whose entity lost its `Window` lets go of all it held.
class HeldInput {
 public:
  // Takes note of the events `buffer` holds from index `from` on.
  void note(const std::vector<quorvel_window::event::WindowEvent>& buffer, std::size_t from);
  // Appends to `buffer` a release of every key and mouse button, and a cancellation of every
  // touch, held in a window gone from `world`, and forgets that window.
  void release_gone(const quorvel_ecs::World& world, std::vector<quorvel_window::event::WindowEvent>& buffer);

 private:
  struct Held {
    std::vector<quorvel_input::keyboard::KeyboardInput> keys;  // the presses
    std::vector<quorvel_input::mouse::MouseButtonInput> buttons;
    std::vector<quorvel_input::touch::TouchInput> touches;  // the last of each
  };
  quorvel_ecs::entity::EntityHashMap<Held> by_window_;
};

// Cursors waiting for their OS window: filled when a window's cursor icon changes, handed to
// the OS window at the runner's next pass. A picture is made into an OS cursor once per image.
using CustomCursorKey = quorvel_asset::AssetId<quorvel_image::image::Image>;

struct CursorRequest {
  struct System {
    shell::CursorIcon icon = shell::CursorIcon::Default;
    bool operator==(const System&) const = default;
  };
  struct CachedCustom {
    CustomCursorKey key;
    bool operator==(const CachedCustom&) const = default;
  };
  struct NewCustom {
    CustomCursorKey key;
    shell::CustomCursorSource source;
    bool operator==(const NewCustom&) const = default;
  };
  std::variant<System, CachedCustom, NewCustom> value;
  bool operator==(const CursorRequest&) const = default;
};

struct PendingCursor {
  std::optional<CursorRequest> request;
};

struct CustomCursorCache {
  std::unordered_map<CustomCursorKey, shell::CustomCursor, quorvel_asset::id::AssetIdHash> cursors;
};

using BuildCustomCursor = std::function<shell::Result<shell::CustomCursor>(const shell::CustomCursorSource&)>;

// Sets the OS cursor of every entity whose pending cursor has an OS window to apply it to;
// `build` makes OS cursors from pictures (the event loop's own call).
void apply_pending_cursors(quorvel_ecs::world::World& world, const BuildCustomCursor& build);

// Keeps one Monitor entity per display the OS reports: new displays are spawned (the primary
// one marked PrimaryMonitor), vanished ones despawned.
void create_monitors(quorvel_ecs::world::World& world, const std::vector<shell::MonitorHandle>& available,
                     const std::optional<shell::MonitorHandle>& primary);

}  // namespace quorvel_shell::state

QUORVEL_TYPE(quorvel_shell::state::PendingCursor);
QUORVEL_TYPE(quorvel_shell::state::CustomCursorCache);
