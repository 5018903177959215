#include "quorvel_shell/plugin.hpp"

#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_shell/monitors.hpp"
#include "quorvel_shell/runner.hpp"
#include "quorvel_shell/settings.hpp"
#include "quorvel_shell/system.hpp"
#include "quorvel_shell/window_sync.hpp"
#include "quorvel_shell/windows.hpp"

namespace quorvel_shell {

void ShellPlugin::build(quorvel_app::App& app) {
  auto& world = app.world();
  if (!world.get_non_send_resource<ShellWindows>()) world.insert_non_send_resource(ShellWindows{});
  if (!world.contains_resource<ShellMonitors>()) app.init_resource<ShellMonitors>();
  if (!world.contains_resource<ShellSettings>()) app.init_resource<ShellSettings>();
  app.add_event<WakeUp>();
  auto factory = make_backend;
  app.set_runner([factory](quorvel_app::App a) {
    return runner::shell_runner(std::move(a), factory ? factory() : nullptr);
  });
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  app.add_systems(quorvel_app::Last{},
                  SystemConfigs::group(SystemConfigs(make_system<&system::changed_windows>()),
                                       SystemConfigs(make_system<&system::despawn_windows>()),
                                       SystemConfigs(make_system<&system::check_keyboard_focus_lost>()))
                      .chain());
}

}  // namespace quorvel_shell
