// The bridge on a private bus (a dbus-daemon of the test's own). The bridge connects once per
// process, so each test needs a process of its own, as CTest runs them.
#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "a11y/adapter.hpp"
#include "quorvel_utils/test_conditions.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr const char* kRoot = "/org/a11y/atspi/accessible/root";
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";

struct OkWindow final : a11y::ActivationHandler {
  std::optional<a11y::TreeUpdate> request_initial_tree() override {
    a11y::Node window(a11y::Role::Window);
    window.set_children({2});
    a11y::Node ok(a11y::Role::Button);
    ok.set_label("OK");
    ok.add_action(a11y::Action::Click);
    return a11y::TreeUpdate{{{1, window}, {2, ok}}, a11y::Tree{1, "app", {}, {}}, 2};
  }
};
struct NoActions final : a11y::ActionHandler {
  void do_action(a11y::ActionRequest) override {}
};

class TempDir {
 public:
  TempDir() {
    char dir[] = "/tmp/quorvel-a11y-bus-XXXXXX";
    if (mkdtemp(dir)) path_ = dir;
  }
  ~TempDir() {
    unlink(socket().c_str());
    rmdir(path_.c_str());
  }
  std::string socket() const { return path_ + "/bus"; }
  std::string address() const { return "unix:path=" + socket(); }

 private:
  std::string path_;
};

// A dbus-daemon listening at `dir`'s socket, stopped at the end.
class PrivateBus {
 public:
  explicit PrivateBus(const TempDir& dir) {
    std::string listen = "--address=" + dir.address();
    std::vector<std::string> args{"dbus-daemon", "--session", "--nofork", "--nosyslog", listen};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "dbus-daemon", nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
    for (int i = 0; pid_ && i < 500 && !ready_; ++i) {
      std::this_thread::sleep_for(10ms);
      if (DBusConnection* c = connect(dir.address())) {
        ready_ = true;
        dbus_connection_close(c);
        dbus_connection_unref(c);
      }
    }
  }
  ~PrivateBus() {
    if (!pid_) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  bool ready() const { return ready_; }

  // A registered client; the bus answers, so the blocking calls end.
  static DBusConnection* connect(const std::string& address) {
    DBusError err;
    dbus_error_init(&err);
    DBusConnection* c = dbus_connection_open_private(address.c_str(), &err);
    if (c && !dbus_bus_register(c, &err)) {
      dbus_connection_close(c);
      dbus_connection_unref(c);
      c = nullptr;
    }
    if (dbus_error_is_set(&err)) dbus_error_free(&err);
    if (c) dbus_connection_set_exit_on_disconnect(c, FALSE);
    return c;
  }

 private:
  pid_t pid_ = 0;
  bool ready_ = false;
};

bool pump_until_connected(std::chrono::seconds within) {
  const auto end = std::chrono::steady_clock::now() + within;
  while (!a11y::bus_connected() && std::chrono::steady_clock::now() < end) {
    a11y::pump();
    std::this_thread::sleep_for(10ms);
  }
  return a11y::bus_connected();
}

// The bridge's unique name: the one name on the bus besides the client's own.
std::string bridge_name(DBusConnection* client) {
  DBusMessage* call = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "ListNames");
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(client, call, 5000, nullptr);
  dbus_message_unref(call);
  std::string found;
  DBusMessageIter it, names;
  if (reply && dbus_message_iter_init(reply, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_ARRAY) {
    dbus_message_iter_recurse(&it, &names);
    for (; dbus_message_iter_get_arg_type(&names) == DBUS_TYPE_STRING; dbus_message_iter_next(&names)) {
      const char* n = nullptr;
      dbus_message_iter_get_basic(&names, &n);
      if (n[0] == ':' && std::string(n) != dbus_bus_get_unique_name(client)) found = n;
    }
  }
  if (reply) dbus_message_unref(reply);
  return found;
}

// The replies that reach `client` until it has been quiet for a moment.
std::vector<DBusMessage*> drain(DBusConnection* client) {
  std::vector<DBusMessage*> out;
  for (;;) {
    dbus_connection_read_write(client, 100);
    std::size_t before = out.size();
    while (DBusMessage* m = dbus_connection_pop_message(client)) {
      int type = dbus_message_get_type(m);
      if (type == DBUS_MESSAGE_TYPE_METHOD_RETURN || type == DBUS_MESSAGE_TYPE_ERROR)
        out.push_back(m);
      else
        dbus_message_unref(m);
    }
    if (out.size() == before) return out;
  }
}

std::uint32_t role_of(DBusMessage* reply) {
  std::uint32_t role = 0;
  if (dbus_message_get_type(reply) != DBUS_MESSAGE_TYPE_METHOD_RETURN ||
      !dbus_message_get_args(reply, nullptr, DBUS_TYPE_UINT32, &role, DBUS_TYPE_INVALID))
    return 0;
  return role;
}

// A private bus with the bridge on it and a client to ask it.
struct OnABus : ::testing::Test {
  TempDir dir;
  std::optional<PrivateBus> bus;
  std::optional<a11y::Adapter> adapter;
  DBusConnection* client = nullptr;
  std::string bridge;

  void SetUp() override {
    bus.emplace(dir);
    if (!bus->ready()) QUORVEL_SKIP_MISSING() << "dbus-daemon";
    setenv("AT_SPI_BUS_ADDRESS", dir.address().c_str(), 1);
    adapter.emplace(std::make_unique<OkWindow>(), std::make_unique<NoActions>());
    ASSERT_TRUE(pump_until_connected(10s));
    client = PrivateBus::connect(dir.address());
    ASSERT_NE(client, nullptr);
    bridge = bridge_name(client);
    ASSERT_FALSE(bridge.empty());
  }
  void TearDown() override {
    if (!client) return;
    dbus_connection_close(client);
    dbus_connection_unref(client);
  }

  void send_role_requests(DBusConnection* c, int n) {
    for (int i = 0; i < n; ++i) {
      DBusMessage* call = dbus_message_new_method_call(bridge.c_str(), kRoot, kAccessible, "GetRole");
      dbus_connection_send(c, call, nullptr);
      dbus_message_unref(call);
    }
    dbus_connection_flush(c);
  }

  // One request and its reply, pumping the bridge as frames would.
  DBusMessage* ask(DBusMessage* call) {
    dbus_uint32_t serial = 0;
    dbus_connection_send(client, call, &serial);
    dbus_message_unref(call);
    dbus_connection_flush(client);
    DBusMessage* reply = nullptr;
    for (int frame = 0; frame < 100 && !reply; ++frame) {
      a11y::pump();
      for (DBusMessage* m : drain(client)) {
        if (!reply && dbus_message_get_reply_serial(m) == serial)
          reply = m;
        else
          dbus_message_unref(m);
      }
    }
    return reply;
  }
};

// Requests sent back to back are all answered in a few frames, not a socket read's worth a
// frame (which took minutes for thousands). A frame takes what the bus has put in the socket and
// what it streams in over a few milliseconds. How much that is depends on how fast the bus
// forwards, which a loaded machine slows to a few hundred requests a frame; one read a frame
// needs over 150 frames for these.
TEST_F(OnABus, AnswersThousandsOfPipelinedRequestsWithinAFewFrames) {
  constexpr int kRequests = 5000;
  send_role_requests(client, kRequests);
  int answered = 0, roles = 0, frames = 0;
  while (answered < kRequests && frames < 400) {
    ++frames;
    a11y::pump();
    for (DBusMessage* m : drain(client)) {
      ++answered;
      roles += role_of(m) == 75;  // the application
      dbus_message_unref(m);
    }
  }
  EXPECT_EQ(answered, kRequests);
  EXPECT_EQ(roles, kRequests);
  EXPECT_LE(frames, 60);
}

// A peer that plays the bus on a socket of its own, so that it can stream requests into the
// bridge as fast as the bridge reads them (a dbus-daemon refills a socket only as it empties).
class RawBus {
 public:
  explicit RawBus(const TempDir& dir) {
    listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", dir.socket().c_str());
    ok_ = bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(listener_, 4) == 0;
  }
  ~RawBus() {
    if (peer_ >= 0) shutdown(peer_, SHUT_RDWR);  // a writer the bridge stopped reading ends
    if (writer_.joinable()) writer_.join();
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (peer_ >= 0) close(peer_);
    close(listener_);
  }
  bool ok() const { return ok_; }

  // Accepts the bridge, authenticates it and answers its Hello; false past `within`.
  bool accept_bridge(std::chrono::seconds within) {
    const auto end = std::chrono::steady_clock::now() + within;
    while (peer_ < 0 && std::chrono::steady_clock::now() < end) {
      a11y::pump();
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 10) > 0) peer_ = accept(listener_, nullptr, nullptr);
    }
    if (peer_ < 0) return false;
    // The authentication is line by line until BEGIN; the messages follow.
    for (;;) {
      std::size_t eol;
      while ((eol = in_.find("\r\n")) == std::string::npos)
        if (!receive(end)) return false;
      std::string line = in_.substr(0, eol);
      in_.erase(0, eol + 2);
      if (!line.empty() && line[0] == '\0') line.erase(0, 1);
      if (line.starts_with("AUTH")) put("OK 0123456789abcdef0123456789abcdef\r\n");
      else if (line.starts_with("BEGIN")) break;
      else put("ERROR\r\n");
    }
    DBusMessage* hello = nullptr;
    while (!(hello = next_message()))
      if (!receive(end)) return false;
    DBusMessage* reply = dbus_message_new_method_return(hello);
    const char* name = kBridge;
    dbus_message_append_args(reply, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
    dbus_message_set_sender(reply, DBUS_SERVICE_DBUS);
    put(marshal(reply));
    dbus_message_unref(reply);
    dbus_message_unref(hello);
    return true;
  }

  // Writes `n` GetRole requests from one client on a thread of its own, as fast as the bridge
  // takes them, and reads the answers on another, as a bus would.
  void stream_requests(int n) {
    reader_ = std::thread([this] {
      char buf[65536];
      while (!stop_) {
        pollfd p{peer_, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) continue;
        ssize_t got = recv(peer_, buf, sizeof buf, MSG_DONTWAIT);
        if (got <= 0) continue;
        std::lock_guard lock(read_mutex_);
        read_.append(buf, static_cast<std::size_t>(got));
      }
    });
    std::string all;
    for (int i = 0; i < n; ++i) {
      DBusMessage* call = dbus_message_new_method_call(kBridge, kRoot, kAccessible, "GetRole");
      dbus_message_set_sender(call, ":1.7");
      all += marshal(call);
      dbus_message_unref(call);
    }
    writer_ = std::thread([this, all = std::move(all)] {
      for (std::size_t at = 0; at < all.size();) {
        ssize_t n = send(peer_, all.data() + at, all.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
      }
    });
  }

  // The replies the bridge has written so far.
  std::vector<DBusMessage*> replies() {
    std::vector<DBusMessage*> out;
    {
      std::lock_guard lock(read_mutex_);
      in_ += read_;
      read_.clear();
    }
    while (DBusMessage* m = next_message()) {
      if (dbus_message_get_type(m) == DBUS_MESSAGE_TYPE_METHOD_CALL)
        dbus_message_unref(m);  // the registry's Embed: not ours to answer
      else
        out.push_back(m);
    }
    return out;
  }

 private:
  static constexpr const char* kBridge = ":1.1";

  std::string marshal(DBusMessage* m) {
    dbus_message_set_serial(m, ++serial_);
    char* bytes = nullptr;
    int len = 0;
    dbus_message_marshal(m, &bytes, &len);
    std::string out(bytes, static_cast<std::size_t>(len));
    dbus_free(bytes);
    return out;
  }
  void put(const std::string& bytes) { (void)!write(peer_, bytes.data(), bytes.size()); }
  bool receive(std::chrono::steady_clock::time_point end) {
    while (std::chrono::steady_clock::now() < end) {
      a11y::pump();
      char buf[4096];
      ssize_t n = recv(peer_, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) return in_.append(buf, static_cast<std::size_t>(n)), true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  DBusMessage* next_message() {
    if (in_.size() < 16) return nullptr;
    int need = dbus_message_demarshal_bytes_needed(in_.data(), static_cast<int>(in_.size()));
    if (need <= 0 || static_cast<std::size_t>(need) > in_.size()) return nullptr;
    DBusMessage* m = dbus_message_demarshal(in_.data(), need, nullptr);
    in_.erase(0, static_cast<std::size_t>(need));
    return m;
  }

  int listener_ = -1, peer_ = -1;
  bool ok_ = false;
  std::string in_;
  dbus_uint32_t serial_ = 0;
  std::thread writer_, reader_;
  std::atomic<bool> stop_{false};
  std::mutex read_mutex_;
  std::string read_;  // what the reader thread has received
};

// A client that streams more requests than its share of a pass gets LimitsExceeded for the rest
// of them, at once: every request is answered within a few frames, and the work the bridge does
// for one client in a pass stops at its share.
TEST(AdapterOnARawBus, AnswersAClientPastItsShareWithLimitsExceeded) {
  TempDir dir;
  RawBus bus(dir);
  ASSERT_TRUE(bus.ok());
  setenv("AT_SPI_BUS_ADDRESS", dir.address().c_str(), 1);
  a11y::Adapter adapter(std::make_unique<OkWindow>(), std::make_unique<NoActions>());
  ASSERT_TRUE(bus.accept_bridge(10s));
  ASSERT_TRUE(pump_until_connected(10s));
  constexpr int kRequests = 30000;
  bus.stream_requests(kRequests);
  int roles = 0, limited = 0, other = 0, frames = 0;
  for (; frames < 200 && roles + limited + other < kRequests; ++frames) {
    a11y::pump();
    std::this_thread::sleep_for(5ms);
    for (DBusMessage* m : bus.replies()) {
      if (role_of(m) == 75)
        ++roles;
      else if (dbus_message_get_type(m) == DBUS_MESSAGE_TYPE_ERROR &&
               std::string(dbus_message_get_error_name(m)) == "org.freedesktop.DBus.Error.LimitsExceeded")
        ++limited;
      else
        ++other;
      dbus_message_unref(m);
    }
  }
  EXPECT_EQ(roles + limited, kRequests);
  EXPECT_EQ(other, 0);
  EXPECT_GT(limited, 0);
  EXPECT_GE(roles, 8192);
  EXPECT_LE(frames, 5);
}

// Properties.Set of Application.Id (writable, of type i) sets it; every other answer is the
// error D-Bus names for the fault.
TEST_F(OnABus, SetsTheApplicationIdAndNamesEachFault) {
  auto set_id = [&](auto value, int type) {
    DBusMessage* call = dbus_message_new_method_call(bridge.c_str(), kRoot, DBUS_INTERFACE_PROPERTIES, "Set");
    DBusMessageIter it, v;
    dbus_message_iter_init_append(call, &it);
    const char* iface = "org.a11y.atspi.Application";
    const char* name = "Id";
    dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &iface);
    dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &name);
    char sig[2] = {static_cast<char>(type), 0};
    dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, sig, &v);
    dbus_message_iter_append_basic(&v, type, &value);
    dbus_message_iter_close_container(&it, &v);
    return ask(call);
  };
  auto get_id = [&] {
    DBusMessage* call = dbus_message_new_method_call(bridge.c_str(), kRoot, DBUS_INTERFACE_PROPERTIES, "Get");
    const char* iface = "org.a11y.atspi.Application";
    const char* name = "Id";
    dbus_message_append_args(call, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
    DBusMessage* reply = ask(call);
    std::int32_t id = -1;
    DBusMessageIter it, v;
    if (reply && dbus_message_iter_init(reply, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
      dbus_message_iter_recurse(&it, &v);
      if (dbus_message_iter_get_arg_type(&v) == DBUS_TYPE_INT32) dbus_message_iter_get_basic(&v, &id);
    }
    if (reply) dbus_message_unref(reply);
    return id;
  };
  auto error_of = [](DBusMessage* reply) {
    std::string name = !reply                                                  ? "no reply"
                       : dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR ? dbus_message_get_error_name(reply)
                                                                                  : "success";
    if (reply) dbus_message_unref(reply);
    return name;
  };

  EXPECT_EQ(error_of(set_id(std::int32_t{42}, DBUS_TYPE_INT32)), "success");
  EXPECT_EQ(get_id(), 42);
  const char* text = "forty-two";
  EXPECT_EQ(error_of(set_id(text, DBUS_TYPE_STRING)), "org.freedesktop.DBus.Error.InvalidArgs");
  EXPECT_EQ(get_id(), 42);

  struct Case {
    const char* path;
    const char* iface;
    const char* member;
    std::vector<const char*> strings;  // string arguments
    const char* expected;
  };
  const std::string button = "/org/a11y/atspi/accessible/2";
  const std::vector<Case> cases{
      {kRoot, DBUS_INTERFACE_PROPERTIES, "Set", {kAccessible, "Name"}, "org.freedesktop.DBus.Error.InvalidArgs"},
      {kRoot, DBUS_INTERFACE_PROPERTIES, "Get", {kAccessible}, "org.freedesktop.DBus.Error.InvalidArgs"},
      {kRoot, DBUS_INTERFACE_PROPERTIES, "Get", {kAccessible, "Nonesuch"}, "org.freedesktop.DBus.Error.UnknownProperty"},
      {kRoot, DBUS_INTERFACE_PROPERTIES, "Frobnicate", {kAccessible}, "org.freedesktop.DBus.Error.UnknownMethod"},
      {kRoot, kAccessible, "GetChildAtIndex", {"zero"}, "org.freedesktop.DBus.Error.InvalidArgs"},
      {kRoot, kAccessible, "GetChildAtIndex", {}, "org.freedesktop.DBus.Error.InvalidArgs"},
      {button.c_str(), "org.a11y.atspi.Action", "DoAction", {"click"}, "org.freedesktop.DBus.Error.InvalidArgs"},
      {button.c_str(), "org.a11y.atspi.Action", "Frobnicate", {}, "org.freedesktop.DBus.Error.UnknownMethod"},
      {kRoot, kAccessible, "Frobnicate", {}, "org.freedesktop.DBus.Error.UnknownMethod"},
  };
  for (const Case& c : cases) {
    DBusMessage* call = dbus_message_new_method_call(bridge.c_str(), c.path, c.iface, c.member);
    for (const char* s : c.strings) dbus_message_append_args(call, DBUS_TYPE_STRING, &s, DBUS_TYPE_INVALID);
    EXPECT_EQ(error_of(ask(call)), c.expected) << c.iface << "." << c.member << " on " << c.path;
  }

  // A read-only property refuses a value of the right type.
  DBusMessage* call = dbus_message_new_method_call(bridge.c_str(), kRoot, DBUS_INTERFACE_PROPERTIES, "Set");
  DBusMessageIter it, v;
  dbus_message_iter_init_append(call, &it);
  const char* name = "Name";
  dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &kAccessible);
  dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &name);
  dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "s", &v);
  dbus_message_iter_append_basic(&v, DBUS_TYPE_STRING, &text);
  dbus_message_iter_close_container(&it, &v);
  EXPECT_EQ(error_of(ask(call)), "org.freedesktop.DBus.Error.PropertyReadOnly");
}

// An accessibility bus that accepts and never answers (a stopped daemon) holds nothing up, and
// a bus that answers later at the same address is taken when it comes.
TEST(AdapterBesideASilentBus, WaitsForNothingAndConnectsWhenTheBusComes) {
  TempDir dir;
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", dir.socket().c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 16), 0);  // connections wait in the backlog, never answered
  setenv("AT_SPI_BUS_ADDRESS", dir.address().c_str(), 1);
  a11y::Adapter adapter(std::make_unique<OkWindow>(), std::make_unique<NoActions>());
  EXPECT_FALSE(pump_until_connected(2s));  // past the first try's bound

  close(listener);
  unlink(dir.socket().c_str());
  PrivateBus bus(dir);
  if (!bus.ready()) QUORVEL_SKIP_MISSING() << "dbus-daemon";
  EXPECT_TRUE(pump_until_connected(20s));
}

}  // namespace
