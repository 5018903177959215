#pragma once
// Ctrl+C (SIGINT) as an orderly exit: once per process a signal handler and a waiting
// thread named "ctrl-c" are installed; every Ctrl+C sets the process-wide exit flag, and the
// application sends an exit event with code 130 in each update that sees it set. While the
// handler is installed, a Ctrl+C never kills the process directly.
#include <pthread.h>

#include <cstdint>
#include <string_view>

#include "quorvel_app/app.hpp"
#include "quorvel_ecs/event/writer.hpp"

namespace quorvel_app::terminal_ctrl_c_handler {

inline constexpr std::uint8_t kCtrlCExitCode = 130;
inline constexpr std::string_view kLogTarget = "quorvel_app::terminal_ctrl_c_handler";

// How installing the handler went.
struct CtrlCInstall {
  enum class Kind { Installed, AlreadyInstalled, SystemError };
  Kind kind = Kind::Installed;
  int os_error = 0;  // for SystemError

  friend bool operator==(const CtrlCInstall&, const CtrlCInstall&) = default;
};

class TerminalCtrlCHandlerPlugin final : public plugin::PluginBase<TerminalCtrlCHandlerPlugin> {
 public:
  // Installs the handler (once per process), reports the outcome and adds `exit_on_flag`
  // to `Update`.
  void build(app::App& app) override;
  // Sends AppExit with code 130 in every update that sees the exit flag set.
  static void exit_on_flag(quorvel_ecs::event::EventWriter<app::AppExit> events);
  // Sets the exit flag. What the "ctrl-c" thread does on every Ctrl+C, and what an
  // application with its own SIGINT handler should call from it.
  static void gracefully_exit();
  // The exit flag; once set it stays set.
  static bool exit_requested();
};

// Installs the SIGINT handler and its waiting thread, at most once per process (installs
// racing each other install one). A SIGINT action already in place (a handler, or the
// ignore action) is kept, and the outcome is AlreadyInstalled. If the thread cannot start,
// the previous action is put back, so Ctrl+C is not silently swallowed.
CtrlCInstall install_ctrl_c_handler();

// Logs the outcome under kLogTarget: nothing when installed, INFO when another handler owns
// SIGINT, WARN on a system error.
void report_install_outcome(const CtrlCInstall& outcome);

namespace detail {
using ThreadStart = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
// install_ctrl_c_handler with the thread started by `start` (pthread_create's signature).
CtrlCInstall install_with(ThreadStart start);
}  // namespace detail

}  // namespace quorvel_app::terminal_ctrl_c_handler

QUORVEL_TYPE(quorvel_app::terminal_ctrl_c_handler::TerminalCtrlCHandlerPlugin);
QUORVEL_SYSTEM(quorvel_app::terminal_ctrl_c_handler::TerminalCtrlCHandlerPlugin::exit_on_flag);
