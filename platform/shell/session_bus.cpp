#include "shell/session_bus.hpp"

#include <dbus/dbus.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

namespace shell {

namespace {
// An address of a transport libdbus does not know: opening it fails without touching a socket
// and without autolaunching a bus.
constexpr const char* kRefusingAddress = "unanswered:";
}  // namespace

std::optional<std::string> session_bus_address() {
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return std::string(a);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return std::nullopt;
  std::string path = std::string(runtime) + "/bus";
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
  char* escaped = dbus_address_escape_value(path.c_str());
  if (!escaped) return std::nullopt;
  std::string address = std::string("unix:path=") + escaped;
  dbus_free(escaped);
  return address;
}

bool bus_answers(const std::string& address, std::chrono::milliseconds within) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + within;
  DBusError err;
  dbus_error_init(&err);
  DBusConnection* c = dbus_connection_open_private(address.c_str(), &err);
  if (dbus_error_is_set(&err)) dbus_error_free(&err);
  if (!c) return false;
  dbus_connection_set_exit_on_disconnect(c, FALSE);
  DBusMessage* hello = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello");
  dbus_uint32_t serial = 0;
  bool answered = false;
  // The authentication and the call are driven here, each wait bounded by the deadline:
  // libdbus's own blocking calls put no limit on the authentication.
  if (hello && dbus_connection_send(c, hello, &serial)) {
    while (!answered && dbus_connection_get_is_connected(c)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) break;
      if (!dbus_connection_read_write(c, static_cast<int>(left))) break;
      while (DBusMessage* m = dbus_connection_pop_message(c)) {
        // An error answers too: libdbus returns it rather than waiting.
        if (dbus_message_get_reply_serial(m) == serial) answered = true;
        dbus_message_unref(m);
      }
    }
  }
  if (hello) dbus_message_unref(hello);
  dbus_connection_close(c);
  dbus_connection_unref(c);
  return answered;
}

SilentSessionBusGuard::SilentSessionBusGuard(std::chrono::milliseconds within) {
  std::optional<std::string> address = session_bus_address();
  if (!address || bus_answers(*address, within)) return;
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS")) previous_ = a;
  std::fprintf(stderr, "shell: the session bus (%s) does not answer: starting without it\n", address->c_str());
  setenv("DBUS_SESSION_BUS_ADDRESS", kRefusingAddress, 1);
  engaged_ = true;
}

SilentSessionBusGuard::~SilentSessionBusGuard() {
  if (!engaged_) return;
  if (previous_)
    setenv("DBUS_SESSION_BUS_ADDRESS", previous_->c_str(), 1);
  else
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace shell
