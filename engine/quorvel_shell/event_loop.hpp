#pragma once
// The shell's event loop as the world holds it between the plugin's build and the runner's
// start, and the proxy through which any thread wakes the loop.
#include <optional>

#include "quorvel_shell/settings.hpp"
#include "quorvel_utils/type_path.hpp"
#include "shell/event_loop.hpp"

namespace quorvel_shell {

// Main-thread (non-send) resource; the runner takes the loop out and leaves it empty.
struct ShellEventLoop {
  std::optional<shell::EventLoop<WakeUp>> loop;
};

struct EventLoopProxyWrapper {
  shell::EventLoopProxy<WakeUp> proxy;
};

}  // namespace quorvel_shell

QUORVEL_TYPE(quorvel_shell::ShellEventLoop);
QUORVEL_TYPE(quorvel_shell::EventLoopProxyWrapper);
