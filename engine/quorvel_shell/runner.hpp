#pragma once
// The event-loop runner: runs the shell's event loop on the main thread, turns OS events into
// window and input events, creates OS windows for new Window entities, releases those of
// closed ones, and updates the application as the update decision says.
#include <memory>

#include "quorvel_app/app.hpp"
#include "shell/backend.hpp"

namespace quorvel_shell::runner {

// Runs `app` on an event loop over `backend` (the SDL2 back end when null) and returns its exit.
quorvel_app::AppExit shell_runner(quorvel_app::App app, std::unique_ptr<shell::Backend> backend);

}  // namespace quorvel_shell::runner
