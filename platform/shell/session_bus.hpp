#pragma once
// Whether the D-Bus session bus answers, asked with a bounded wait before SDL starts: libdbus
// waits without end on a bus that accepts and never replies (a stopped daemon), and SDL asks it
// during SDL_Init.
#include <chrono>
#include <optional>
#include <string>

namespace shell {

// The session bus address libdbus would use without autolaunch: DBUS_SESSION_BUS_ADDRESS, or
// the per-user socket in XDG_RUNTIME_DIR; none when neither is there.
std::optional<std::string> session_bus_address();

// Connects to `address` and waits at most `within` for the bus to answer Hello. False when it
// refuses, fails or stays silent.
bool bus_answers(const std::string& address, std::chrono::milliseconds within);

// While alive, the process's session bus address is one that fails at once, when the session
// bus does not answer within `within`; the address is restored at the end of the scope. SDL
// gives up on D-Bus for the process after one failed connection.
class SilentSessionBusGuard {
 public:
  explicit SilentSessionBusGuard(std::chrono::milliseconds within);
  ~SilentSessionBusGuard();
  SilentSessionBusGuard(const SilentSessionBusGuard&) = delete;
  SilentSessionBusGuard& operator=(const SilentSessionBusGuard&) = delete;

  // Whether the bus stayed silent and the address is replaced.
  bool engaged() const { return engaged_; }

 private:
  bool engaged_ = false;
  std::optional<std::string> previous_;
};

}  // namespace shell
