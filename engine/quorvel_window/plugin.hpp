#pragma once
// WindowPlugin: registers the window events, spawns the primary window and installs the
// close and exit policies. It creates no OS window; the shell does that when the loop runs.
#include <cstdint>
#include <optional>

#include "quorvel_app/plugin.hpp"
#include "quorvel_window/window.hpp"

namespace quorvel_window {

enum class ExitPolicy : std::uint8_t { OnPrimaryWindowClosed, OnAllWindowsClosed, Never };

class WindowPlugin final : public quorvel_app::plugin::PluginBase<WindowPlugin> {
 public:
  std::optional<Window> primary_window = Window{};
  ExitPolicy exit_policy = ExitPolicy::OnAllWindowsClosed;
  bool close_on_request = true;

  void build(quorvel_app::App& app) override;
};

}  // namespace quorvel_window

QUORVEL_TYPE(quorvel_window::ExitPolicy);
QUORVEL_TYPE(quorvel_window::WindowPlugin);
