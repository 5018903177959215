#pragma once
// ShellPlugin: the shell's settings and the event-loop runner as the application's runner.
#include <functional>
#include <memory>

#include "quorvel_app/plugin.hpp"
#include "shell/backend.hpp"

namespace quorvel_shell {

class ShellPlugin final : public quorvel_app::plugin::PluginBase<ShellPlugin> {
 public:
  // The SDL2 back end unless a test gives its own (such as the scripted fake).
  std::function<std::unique_ptr<shell::Backend>()> make_backend;

  void build(quorvel_app::App& app) override;
};

}  // namespace quorvel_shell

QUORVEL_TYPE(quorvel_shell::ShellPlugin);
