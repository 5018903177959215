/*
 * Runs the application on the shell's event loop and turns the way the loop ended into an exit
 * value. shell_runner obtains the loop, moves the application into a Handler and blocks in
 * run_app. The loop's callbacks note events, flags and lifecycle changes in state_; about_to_wait
 * then hands the Handler itself to state_, which reaches the world, the OS windows and the loop
 * through the RunnerHost methods. Several of those use loop_, which new_events and about_to_wait
 * set, so they belong inside a pass of the loop.
 */
#include "quorvel_shell/runner.hpp"

#include <map>

#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_ecs/world.hpp"
#include "a11y/adapter.hpp"
#include "quorvel_shell/accessibility.hpp"
#include "quorvel_shell/system.hpp"
#include "quorvel_shell/state.hpp"
#include "quorvel_shell/event_loop.hpp"
#include "quorvel_shell/state.hpp"
#include "quorvel_shell/shell_monitors.hpp"
#include "quorvel_shell/settings.hpp"
#include "quorvel_shell/state.hpp"
#include "quorvel_shell/state.hpp"
#include "quorvel_shell/system.hpp"
#include "quorvel_shell/shell_windows.hpp"
#include "quorvel_utils/format.hpp"
#include "quorvel_window/raw_handle.hpp"
#include "quorvel_tasks/usages.hpp"
#include "quorvel_utils/log.hpp"
#include "quorvel_utils/panic.hpp"
#include "quorvel_window/event.hpp"
#include "quorvel_window/window.hpp"
#include "shell/event_loop.hpp"
#include "shell/window.hpp"

namespace quorvel_shell::runner {

namespace {

namespace ev = quorvel_window::event;
using quorvel_ecs::Entity;
using quorvel_ecs::With;
using quorvel_ecs::Without;
using quorvel_ecs::event::Events;
using quorvel_ecs::system::query::make_query_state;
using quorvel_ecs::system::query::query_view;
using quorvel_window::ClosingWindow;
using quorvel_window::Window;
using system::CachedWindow;

// The loop calls it as ApplicationHandler, state_ as RunnerHost; it owns the application and so
// the world.
class Handler final : public shell::ApplicationHandler<WakeUp>, public state::RunnerHost {
 public:
  explicit Handler(quorvel_app::App app) : app_(std::move(app)) {}

  std::optional<std::uint8_t> exit_code() const { return state_.app_exit; }

  // Callbacks of the loop.
  void new_events(shell::ActiveEventLoop& loop, shell::StartCause cause) override {
    loop_ = &loop;
    if (loop.exiting()) return;
    if (app_.plugins_state() != quorvel_app::PluginsState::Cleaned) {
      if (app_.plugins_state() == quorvel_app::PluginsState::Ready) {
        app_.finish();
        app_.cleanup();
      } else {
        // Start-up waits here for the plugins, one wake-up at a time.
        quorvel_tasks::usages::tick_main_thread_task_executors();
      }
      state_.redraw_requested = true;
    }
    // A wait cut short counts as elapsed only once its requested instant has come.
    state_.flags.wait_elapsed = !(cause.kind == shell::StartCause::WaitCancelled && cause.requested_resume &&
                                  *cause.requested_resume > loop.now());
  }
  void resumed(shell::ActiveEventLoop&) override { state_.lifecycle = ev::AppLifecycle::WillResume; }
  void suspended(shell::ActiveEventLoop&) override { state_.lifecycle = ev::AppLifecycle::WillSuspend; }
  void user_event(shell::ActiveEventLoop&, WakeUp) override {
    state_.flags.user_event_received = true;
    if (auto* q = world().get_resource_mut<Events<WakeUp>>()) q->send({});
    state_.redraw_requested = true;
  }
  void device_event(shell::ActiveEventLoop&, shell::DeviceId, shell::DeviceEvent event) override {
    state_.flags.device_event_received = true;
    state::translate_device_event(state_.window_events, event);
  }
  void window_event(shell::ActiveEventLoop&, shell::WindowId id, shell::WindowEvent event) override {
    state_.flags.window_event_received = true;
    auto& w = world();
    // Writes made for this event carry a tick of their own, after the last update's checkpoint.
    (void)w.increment_change_tick();
    auto found = shell_windows().get_window_entity(id);
    if (!found) {
      QUORVEL_WARN("quorvel_shell::state", "Skipped event ", shell::debug_format(event), " for unknown OS window id ",
                   shell::debug_format(id));
      return;
    }
    Entity entity = *found;
    const bool destroyed = std::holds_alternative<shell::window_event::Destroyed>(event);
    // An index, since the buffer may reallocate while it grows. Entries from here on come from
    // this event, and held_ is told where they begin.
    const std::size_t translated_from = state_.window_events.size();
    state::translate_entity_window_event(w, state_.window_events, state_.ran_update_since_last_redraw, entity,
                                         std::move(event), [&](const shell::WindowEvent& os) {
                                           if (const auto* focused = std::get_if<shell::window_event::Focused>(&os))
                                             if (auto* adapter = adapter_of(entity))
                                               adapter->set_window_focused(focused->focused);
                                         });
    held_.note(state_.window_events, translated_from);
    if (destroyed) destroyed_.push_back(entity);
  }
  void about_to_wait(shell::ActiveEventLoop& loop) override {
    loop_ = &loop;
    // Answers what assistive technologies asked since the last pass; never blocks.
    a11y::pump();
    state_.about_to_wait(*this);
  }
  // The world is emptied while still on the loop's thread: the OS windows go with it.
  void exiting(shell::ActiveEventLoop&) override { world().clear_all(); }

  // The runner's view of the world, the OS windows and the loop.
  void create_monitors_and_windows() override {
    auto& w = world();
    // Displays come first: window_attributes below reads ShellMonitors to find the display a
    // window asks for.
    state::create_monitors(w, loop_->available_monitors(), loop_->primary_monitor());
    auto state = make_query_state<Entity, std::tuple<With<Window>, Without<CachedWindow>>>(w);
    // Collected before any window is made, because the loop below inserts CachedWindow, the very
    // component the query filters on.
    std::vector<Entity> fresh;
    for (Entity e : query_view<Entity, std::tuple<With<Window>, Without<CachedWindow>>>(state, w)) fresh.push_back(e);
    auto available = loop_->available_monitors();
    auto primary = loop_->primary_monitor();
    for (Entity e : fresh) {
      ShellWindows& windows = shell_windows();
      // An entity without CachedWindow that already has an OS window does not get a second one.
      if (windows.get_window(e)) continue;
      Window& window = *w.get_mut<Window>(e);
      QUORVEL_INFO("quorvel_shell::system", "Creating new window ", quorvel_utils::debug_str(window.title), " (",
                   e.debug_format(), ")");
      const ShellMonitors* monitors = w.get_resource<ShellMonitors>();
      ShellMonitors none;
      shell::WindowAttributes attributes =
          system::window_attributes(window, monitors ? *monitors : none, available, primary);
      // The display a fullscreen window goes to; none for a windowed one.
      std::optional<shell::MonitorHandle> target_display;
      if (attributes.fullscreen) {
        if (attributes.fullscreen->monitor) target_display = attributes.fullscreen->monitor;
        // A video mode's display replaces the one set just above, as it is assigned later. The
        // result feeds the log line below; the window itself is made from attributes.
        if (const auto& mode = attributes.fullscreen->video_mode)
          for (const auto& m : available)
            if (m.identity() == mode->monitor_identity) target_display = m;
      }
      QUORVEL_DEBUG("quorvel_shell::shell_windows",
                    shell_windows::display_summary(window.resolution, target_display).display_format());
      auto created = loop_->create_window(attributes);
      // A window the OS refuses cannot be recovered from: retrying would only fail again every pass.
      if (!created) quorvel_utils::panic(created.error().display_format());
      // A shared copy, not the reference insert returns into its map: it keeps the window alive on
      // its own and can be passed to the raw handle wrapper below.
      std::shared_ptr<shell::Window> os = windows.insert(e, std::move(created).value());
      attach_adapter(e, window.title);
      // The cursor settings: a grab and a hit test off are sent only when asked for.
      const auto& cursor = window.cursor_options;
      if (cursor.grab_mode != quorvel_window::window::CursorGrabMode::None)
        shell_windows::apply_cursor_grab(*os, cursor.grab_mode);
      os->set_cursor_visible(cursor.visible);
      if (!cursor.hit_test) {
        if (auto r = os->set_cursor_hittest(false); !r)
          QUORVEL_WARN("quorvel_shell::shell_windows", "Could not set cursor hit test for window ",
                       quorvel_utils::debug_str(window.title), ": ", r.error().debug_format());
      }
      // Text composition is no creation attribute, and the cache made below matches the window:
      // asked for at spawn, it is turned on here or never.
      if (window.ime_enabled) {
        os->set_ime_allowed(true);
        os->set_ime_cursor_area(shell::Position::logical(window.ime_position.first, window.ime_position.second),
                                shell::Size::physical(10, 10));
      }
      // Theme and scale factor are read back before CachedWindow copies the window, so cache and
      // component start out equal; written after the copy, they would stand as differences nobody
      // asked for. An OS that reports no theme leaves window_theme as it was.
      if (auto theme = os->theme())
        window.window_theme = *theme == shell::Theme::Dark ? quorvel_window::window::WindowTheme::Dark
                                                           : quorvel_window::window::WindowTheme::Light;
      window.resolution.rescale_physical_size(static_cast<float>(os->scale_factor()));
      auto entity = w.entity_mut(e);
      entity.insert(std::tuple{CachedWindow{window}});
      auto handle = os->raw_window_handle();
      auto display = os->raw_display_handle();
      // Both handles are needed; with one missing the window stays in use without a wrapper, and
      // WindowCreated is still sent.
      if (handle && display) {
        namespace rh = quorvel_window::raw_handle;
        rh::RawHandleWrapper wrapper{os, rh::XlibWindowHandle{handle->window, handle->visual_id},
                                     rh::XlibDisplayHandle{display->display, display->screen}};
        if (const auto* holder = w.get<rh::RawHandleWrapperHolder>(e)) holder->store(wrapper);
        w.entity_mut(e).insert(std::tuple{std::move(wrapper)});
      }
      // Sent last, so a reader finds the OS window, its cache and any raw handle already in place.
      if (auto* q = w.get_resource_mut<Events<ev::WindowCreated>>()) q->send({e});
    }
  }
  // Builds a fresh snapshot at each call. A missing resource is no error: the matching field keeps
  // the value a new WorldView has.
  state::WorldView view() override {
    auto& w = world();
    state::WorldView v;
    if (const auto* s = w.get_resource<ShellSettings>()) v.settings = *s;
    auto q = make_query_state<const Window&>(w);
    for (const Window& window : query_view<const Window&>(q, w)) {
      v.any_window_focused |= window.focused;
      v.any_window_visible |= window.visible;
    }
    if (const auto* r = w.get_resource<Events<ev::RequestRedraw>>()) v.redraw_event_pending = !r->is_empty();
    return v;
  }
  // held_ gets the batch and the world first, so whatever it changes in the batch reaches the
  // queues in this same call.
  void forward_buffered_events(std::vector<ev::WindowEvent>& events) override {
    held_.release_gone(world(), events);
    state::forward_buffered_events(world(), events);
  }
  bool plugins_cleaned() override { return app_.plugins_state() == quorvel_app::PluginsState::Cleaned; }
  void update_app() override {
    // An OS window another client destroyed takes its entity with it, at the start of the update
    // that hears of it: the update releases the window and the exit policy sees it closed, as if
    // it had been closed on request. Until then its events still find their entity.
    for (Entity e : std::exchange(destroyed_, {})) {
      auto& w = world();
      // Skips an entity that is gone or is no longer a window, for instance one despawned since
      // the OS event or listed twice.
      if (!w.contains_entity(e) || !w.get<Window>(e)) continue;
      QUORVEL_INFO("quorvel_shell::state", "The OS destroyed window ", e.debug_format());
      w.despawn(e);
    }
    app_.update();
  }
  void apply_pending_cursors() override {
    state::apply_pending_cursors(
        world(), [this](const shell::CustomCursorSource& source) { return loop_->create_custom_cursor(source); });
  }
  // A window whose visibility the back end can't tell counts as visible; with no windows at all
  // the answer is false.
  bool any_os_window_visible() override {
    for (shell::Window* w : shell_windows().windows())
      if (w->is_visible().value_or(true)) return true;
    return false;
  }
  // deadline is read for WaitUntil alone and must hold a value there. That case also relies on
  // now() having been called earlier in the pass.
  void set_control_flow(state::ControlFlow flow, std::optional<quorvel_utils::Instant> deadline) override {
    switch (flow) {
      case state::ControlFlow::Poll: loop_->set_control_flow(shell::ControlFlow::poll()); break;
      case state::ControlFlow::Wait: loop_->set_control_flow(shell::ControlFlow::wait()); break;
      case state::ControlFlow::WaitUntil: {
        // The deadline counts from the pass's begin instant, on the loop's own clock.
        auto after = deadline->duration_since(begin_);
        // Carries the remaining time over to the loop's clock: with begin_ at 10 s, a deadline at
        // 10.016666667 s and begin_shell_ at 5 s, after is 0 s and 16666667 ns, and the loop waits
        // until 5.016666667 s.
        auto shell_deadline =
            begin_shell_ + std::chrono::seconds(after.as_secs()) + std::chrono::nanoseconds(after.subsec_nanos());
        loop_->set_control_flow(shell::ControlFlow::wait_until(shell_deadline));
        break;
      }
    }
  }
  void request_redraws() override {
    for (shell::Window* w : shell_windows().windows()) w->request_redraw();
  }
  // Reads both clocks back to back, so begin_ and begin_shell_ name the same moment.
  // set_control_flow converts between them; if just one were refreshed, deadlines would shift.
  quorvel_utils::Instant now() override {
    begin_ = quorvel_utils::Instant::now();
    begin_shell_ = loop_->now();
    return begin_;
  }
  // Code 0 is an exit like any other; an empty result means that none was asked for.
  std::optional<std::uint8_t> should_exit() override {
    auto exit = app_.should_exit();
    if (!exit) return std::nullopt;
    return exit->code;
  }
  void exit_loop() override { loop_->exit(); }

 private:
  quorvel_ecs::World& world() { return app_.world(); }

  // Makes the accessibility resources that are missing, so a window can be created even if nothing
  // set them up before. An existing one is not replaced, since it holds the adapters of earlier
  // windows.
  void attach_adapter(Entity e, const std::string& title) {
    auto& w = world();
    namespace acc = accessibility;
    if (!w.get_non_send_resource<acc::AccessibilityAdapters>())
      w.insert_non_send_resource(acc::AccessibilityAdapters{});
    if (!w.contains_resource<acc::ShellActionRequestHandlers>()) w.init_resource<acc::ShellActionRequestHandlers>();
    if (!w.contains_resource<quorvel_a11y::AccessibilityRequested>())
      w.init_resource<quorvel_a11y::AccessibilityRequested>();
    acc::attach_accessibility_adapter(e, title, w.resource<quorvel_a11y::AccessibilityRequested>(),
                                      *w.get_non_send_resource<acc::AccessibilityAdapters>(),
                                      *w.get_resource_mut<acc::ShellActionRequestHandlers>());
  }
  a11y::Adapter* adapter_of(Entity e) {
    auto* adapters = world().get_non_send_resource<accessibility::AccessibilityAdapters>();
    if (!adapters) return nullptr;
    auto it = adapters->adapters.find(e);
    return it == adapters->adapters.end() ? nullptr : it->second.get();
  }

  // Makes the registry on first use, which is why callers can take a reference without a check.
  ShellWindows& shell_windows() {
    auto* windows = world().get_non_send_resource<ShellWindows>();
    if (!windows) {
      world().insert_non_send_resource(ShellWindows{});
      windows = world().get_non_send_resource<ShellWindows>();
    }
    return *windows;
  }

  quorvel_app::App app_;
  state::ShellAppRunnerState state_;
  // Borrowed from the loop, and null until the first callback that sets it. The host methods use
  // it unchecked.
  shell::ActiveEventLoop* loop_ = nullptr;
  std::vector<Entity> destroyed_;  // by the OS, not yet despawned
  state::HeldInput held_;
  quorvel_utils::Instant begin_;
  shell::Instant begin_shell_{};
};

}  // namespace

// Blocks until the loop ends. A given back end is used directly and ShellEventLoop is left alone;
// otherwise the loop parked there is required, and its absence is a panic.
quorvel_app::AppExit shell_runner(quorvel_app::App app, std::unique_ptr<shell::Backend> backend) {
  if (app.plugins_state() == quorvel_app::PluginsState::Ready) {
    app.finish();
    app.cleanup();
  }
  std::optional<shell::EventLoop<WakeUp>> loop;
  if (backend) {
    loop.emplace(shell::EventLoop<WakeUp>::with_backend(std::move(backend)));
  } else {
    auto* holder = app.world().get_non_send_resource<ShellEventLoop>();
    if (!holder || !holder->loop)
      quorvel_utils::panic("The shell's event loop is missing: it is made when ShellPlugin is built");
    loop.emplace(std::move(*holder->loop));
    // Moving out of the optional leaves it engaged, so it is emptied by hand; a second run then
    // stops at the check above instead of using a spent loop.
    holder->loop.reset();
  }
  app.world().insert_resource(EventLoopProxyWrapper{loop->create_proxy()});
  // An application run on its own back end may not have been through ShellPlugin, and user_event
  // queues nothing when this queue is missing.
  app.add_event<WakeUp>();
  QUORVEL_TRACE("quorvel_shell::state", "starting shell event loop");
  // Declared after loop and so destroyed before it: the application and its world go while the
  // loop still exists.
  Handler handler(std::move(app));
  auto ran = loop->run_app(handler);
  if (!ran) {
    QUORVEL_ERROR("quorvel_shell::state", "The event loop failed: ", ran.error().display_format());
    // A recorded exit code outranks the loop's own failure: if the application exited with 3 and
    // the loop then failed, 3 is returned.
    if (!handler.exit_code()) return quorvel_app::AppExit::error(1);
  }
  if (auto code = handler.exit_code()) return quorvel_app::AppExit{*code};
  QUORVEL_ERROR("quorvel_shell::state", "Failed to receive a app exit code! This is a bug");
  return quorvel_app::AppExit::error(1);
}

}  // namespace quorvel_shell::runner
