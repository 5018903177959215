/*
 * Prepares the application for the shell: it puts the window, monitor and settings resources into
 * the world, schedules the window systems in Last, and makes the event loop. The loop is parked in
 * the world until the runner set here takes it out, so build has to run before that runner does.
 */
#include "quorvel_shell/plugin.hpp"

#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_shell/accessibility.hpp"
#include "quorvel_shell/cursor.hpp"
#include "quorvel_shell/event_loop.hpp"
#include "quorvel_shell/state.hpp"
#include "quorvel_utils/panic.hpp"
#include "quorvel_shell/shell_monitors.hpp"
#include "quorvel_shell/runner.hpp"
#include "quorvel_shell/settings.hpp"
#include "quorvel_shell/system.hpp"
#include "quorvel_shell/system.hpp"
#include "quorvel_shell/shell_windows.hpp"

namespace quorvel_shell {

void ShellPlugin::build(quorvel_app::App& app) {
  auto& world = app.world();
  // What the world already holds is kept, so settings inserted before this plugin win over the
  // defaults.
  if (!world.get_non_send_resource<ShellWindows>()) world.insert_non_send_resource(ShellWindows{});
  if (!world.contains_resource<ShellMonitors>()) app.init_resource<ShellMonitors>();
  if (!world.contains_resource<ShellSettings>()) app.init_resource<ShellSettings>();
  app.add_event<WakeUp>();
  app.add_plugins(accessibility::AccessibilityBridgePlugin{});
  app.add_plugins(cursor::CursorPlugin{});
  // With a null back end the runner takes the loop parked in ShellEventLoop at the end of build.
  app.set_runner([](quorvel_app::App a) { return runner::shell_runner(std::move(a), nullptr); });
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  // Chained, so the three systems run one after another in this order.
  app.add_systems(quorvel_app::Last{},
                  SystemConfigs::group(SystemConfigs(make_system<&system::changed_windows>()),
                                       SystemConfigs(make_system<&system::despawn_windows>()),
                                       SystemConfigs(make_system<&system::check_keyboard_focus_lost>()))
                      .chain());

  // One loop per process: a second build fails here, not when the application runs.
  ShellEventLoop holder;
  if (make_backend) {
    holder.loop.emplace(shell::EventLoop<WakeUp>::with_backend(make_backend()));
  } else {
    auto created = shell::EventLoop<WakeUp>::create();
    if (!created) quorvel_utils::panic("Failed to build event loop: " + created.error().debug_format());
    holder.loop.emplace(std::move(created).value());
  }
  world.insert_non_send_resource(std::move(holder));
}

}  // namespace quorvel_shell
