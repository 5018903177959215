#include "quorvel_shell/plugin.hpp"

#include "quorvel_app/app.hpp"
#include "quorvel_shell/runner.hpp"
#include "quorvel_shell/settings.hpp"

namespace quorvel_shell {

void ShellPlugin::build(quorvel_app::App& app) {
  if (!app.world().contains_resource<ShellSettings>()) app.init_resource<ShellSettings>();
  app.add_event<WakeUp>();
  auto factory = make_backend;
  app.set_runner([factory](quorvel_app::App a) {
    return runner::shell_runner(std::move(a), factory ? factory() : nullptr);
  });
}

}  // namespace quorvel_shell
