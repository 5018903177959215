/*
 * Answers assistive technologies' D-Bus calls about the adapters' node trees, and signals changes
 * of focus and name. One process-wide Bus keeps bare pointers to the adapters' states; a detached
 * helper thread opens the connection and passes it over through a mutex-guarded Handoff, which a
 * later pump picks up. From there each message goes through handle, which resolves the object path
 * to a Target and has method or properties fill the reply through a Writer. Trees are asked for
 * lazily: the first call on an accessible path runs the activation handlers, and until a handler
 * supplies a tree its adapter has no reachable nodes and ignores updates.
 */
#include <dbus/dbus.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>

#include "a11y/adapter.hpp"

namespace a11y {

namespace detail {

// The Adapter owns this while Bus holds only a raw pointer, so the state must leave Bus before it
// is freed. nodes, parents and focus are replaced together by Bus::apply and have to stay in step.
struct AdapterState {
  std::unique_ptr<ActivationHandler> activation;
  std::unique_ptr<ActionHandler> action;
  bool asked = false;  // the activation handler has been called
  // Set after the first tree has been applied and not cleared again. asked may be true while this
  // stays false, which is how an adapter whose handler declined looks.
  bool active = false;
  bool window_focused = false;
  // An update without a tree record leaves the earlier one in place, so this is set for as long as
  // the adapter is active.
  std::optional<Tree> tree;
  std::map<NodeId, Node> nodes;
  // Child to parent, derived from the children lists. A node that no list names has no entry, and
  // its parent is then taken to be the application object.
  std::map<NodeId, NodeId> parents;
  // May name an id that is not in nodes; notify checks for that before it signals.
  NodeId focus = 0;
};

}  // namespace detail

namespace {

using detail::AdapterState;

// What follows the prefix is either "root" or a decimal node id: node_path writes that form and
// resolve reads it back.
constexpr const char* kPathPrefix = "/org/a11y/atspi/accessible/";
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* kCachePath = "/org/a11y/atspi/cache";
constexpr const char* kNullPath = "/org/a11y/atspi/null";
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kApplication = "org.a11y.atspi.Application";
constexpr const char* kActionIface = "org.a11y.atspi.Action";
constexpr const char* kComponentIface = "org.a11y.atspi.Component";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
constexpr const char* kUnknownProperty = "org.freedesktop.DBus.Error.UnknownProperty";

// AT-SPI2 role numbers and names.
struct RoleInfo {
  std::uint32_t number;
  const char* name;
};
RoleInfo role_info(Role role) {
  switch (role) {
    case Role::Unknown: return {67, "unknown"};
    case Role::Window: return {23, "frame"};
    case Role::Button: return {43, "push button"};
    case Role::Label: return {29, "label"};
    case Role::Image: return {27, "image"};
    case Role::Text: return {61, "text"};
    case Role::Group: return {39, "panel"};
    case Role::CheckBox: return {7, "check box"};
    case Role::Slider: return {51, "slider"};
    case Role::List: return {31, "list"};
    case Role::ListItem: return {32, "list item"};
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new Role is left out.
  return {67, "unknown"};
}
constexpr RoleInfo kApplicationRole{75, "application"};

// AT-SPI2 state bits.
enum StateBit : std::uint32_t {
  // These are bit positions, not masks: states shifts 1 by them, so kFocused stands for 1 << 12,
  // or 4096, in the first word sent.
  kActive = 1,
  kEnabled = 8,
  kFocusable = 11,
  kFocused = 12,
  kSensitive = 24,
  kShowing = 25,
  kVisible = 30,
};

std::string node_path(NodeId id) { return kPathPrefix + std::to_string(id); }

// What a screen reader reads as the node's name: its label, or for a label without one, its
// text.
std::string displayed_name(const Node& node) {
  // A label that is present but empty still wins over the value.
  if (node.label()) return *node.label();
  if (node.role() == Role::Label && node.value()) return *node.value();
  return "";
}

// Whole pixels, x and y of the minimum corner, then width and height; out-of-range or NaN
// bounds give zeros rather than undefined conversions.
std::array<std::int32_t, 4> extents_of(const Rect& r) {
  auto px = [](double v) -> std::int32_t {
    // Written as a negated range test because NaN fails both comparisons and so lands on 0 as
    // well. With both ends open, rounding cannot leave the 32-bit range: 2147483646.9 becomes
    // 2147483647, which still fits.
    if (!(v > -2147483648.0 && v < 2147483647.0)) return 0;
    return static_cast<std::int32_t>(std::lround(v));
  };
  const std::int32_t x0 = px(r.x0), y0 = px(r.y0), x1 = px(r.x1), y1 = px(r.y1);
  // Sizes come from the rounded corners, so edges shared by neighbours still meet: x from 10.4 to
  // 20.6 gives 10 and a width of 21 - 10 = 11. The difference needs 64 bits, since corners at
  // opposite ends of the range are further apart than an int32 holds; side then cuts it back and
  // turns an inverted rectangle's negative size into 0.
  const std::int64_t w = std::int64_t(x1) - x0, h = std::int64_t(y1) - y0;
  auto side = [](std::int64_t v) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, 0, INT32_MAX)); };
  return {x0, y0, side(w), side(h)};
}

using Clock = std::chrono::steady_clock;

// A bus that does not answer within this is taken as not there, for now.
constexpr std::chrono::milliseconds kAnswerWithin{1000};
// Requests taken from the bus in one pass, and from one client in one pass; past the client's
// share its requests are answered with LimitsExceeded, as the bus itself answers a peer over its
// limits: every call still gets its one reply, and no client keeps the others' answers waiting.
constexpr std::size_t kRequestsPerPass = 32768;
constexpr std::size_t kRequestsPerClient = 8192;
// What one pass may wait, in all, for the rest of a stream of requests or for the socket to take
// its answers.
constexpr std::chrono::milliseconds kLinger{4};

// The connection made on the helper thread, handed to the main thread once it exists.
struct Handoff {
  std::mutex mutex;
  std::condition_variable wake;
  // Set under the mutex together with connection. True with a null connection means that the
  // trying has ended without a bus.
  bool done = false;
  bool abandoned = false;  // the bridge is gone: stop trying
  // Ownership travels with the pointer: take_connection moves it out and leaves null here.
  DBusConnection* connection = nullptr;
};

// Sends `call` and waits for its reply until `deadline`. The connection (and its
// authentication, on which libdbus's own blocking calls set no limit) is driven here. Null when
// nothing answered in time.
DBusMessage* call_until(DBusConnection* c, DBusMessage* call, Clock::time_point deadline) {
  dbus_uint32_t serial = 0;
  // A null call, from a failed allocation, is accepted here, so callers need not test for it
  // before the wait.
  if (!call || !dbus_connection_send(c, call, &serial)) return nullptr;
  DBusMessage* reply = nullptr;
  while (!reply && dbus_connection_get_is_connected(c)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Less than a millisecond left counts as 0 and ends the wait. The read blocks for the
    // remaining time at most, so a silent peer cannot hold the thread past the deadline.
    if (left <= 0 || !dbus_connection_read_write(c, static_cast<int>(left))) break;
    // Whatever is not the reply is thrown away, so this must not be used on a connection that
    // already serves requests. An error reply carries the same reply serial and is returned too,
    // which is why callers check the message type.
    while (DBusMessage* m = dbus_connection_pop_message(c)) {
      if (!reply && dbus_message_get_reply_serial(m) == serial) {
        reply = m;
      } else {
        dbus_message_unref(m);
      }
    }
  }
  return reply;
}

void close_connection(DBusConnection* c) {
  // libdbus requires a private connection to be closed before its last reference is dropped.
  dbus_connection_close(c);
  dbus_connection_unref(c);
}

// A private connection to `address`, registered with the bus, or null when the bus refuses or
// stays silent past kAnswerWithin.
DBusConnection* open_registered(const std::string& address) {
  DBusError err;
  dbus_error_init(&err);
  DBusConnection* c = dbus_connection_open_private(address.c_str(), &err);
  if (dbus_error_is_set(&err)) dbus_error_free(&err);
  if (!c) return nullptr;
  // With this flag on, libdbus ends the whole process when the bus goes away.
  dbus_connection_set_exit_on_disconnect(c, FALSE);
  // The bus expects Hello before anything else. It is sent by hand because dbus_bus_register would
  // wait without this deadline; the name from the reply must then be stored on the connection,
  // where take_connection reads it.
  DBusMessage* hello = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello");
  DBusMessage* reply = call_until(c, hello, Clock::now() + kAnswerWithin);
  if (hello) dbus_message_unref(hello);
  const char* name = nullptr;
  bool ok = reply && dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN &&
            dbus_message_get_args(reply, &err, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID) &&
            dbus_bus_set_unique_name(c, name);
  if (dbus_error_is_set(&err)) dbus_error_free(&err);
  // name points into the reply, so the reply may go only after the unique name has been set.
  if (reply) dbus_message_unref(reply);
  if (!ok) {
    close_connection(c);
    return nullptr;
  }
  return c;
}

// One try at the accessibility bus. `final` when the session bus answered that there is none:
// trying again would change nothing.
struct Attempt {
  // Null with final false means that this try failed and another may succeed.
  DBusConnection* bus = nullptr;
  bool final = false;
};

// A given address is used directly. Otherwise the session bus is asked for one, over a connection
// kept for that single question. Silence returns an empty Attempt, which leads to a retry, while
// an answer without an address returns final.
Attempt try_connect(std::string a11y_address, const std::string& session_address) {
  if (a11y_address.empty()) {
    DBusConnection* session = open_registered(session_address);
    if (!session) return {};
    DBusMessage* call = dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
    // The session bus may first have to start the service that answers, and the deadline covers
    // that time as well.
    DBusMessage* reply = call_until(session, call, Clock::now() + 2 * kAnswerWithin);
    if (call) dbus_message_unref(call);
    close_connection(session);
    if (!reply) return {};
    DBusError err;
    dbus_error_init(&err);
    const char* address = nullptr;
    if (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN &&
        dbus_message_get_args(reply, &err, DBUS_TYPE_STRING, &address, DBUS_TYPE_INVALID))
      a11y_address = address;
    if (dbus_error_is_set(&err)) dbus_error_free(&err);
    dbus_message_unref(reply);
    // An error reply ends here too, for instance when no service provides the name: the address is
    // still empty, and the retries stop.
    if (a11y_address.empty()) return {nullptr, true};
  }
  return {open_registered(a11y_address), false};
}

// Tries until the bus answers, waiting longer between tries up to half a minute: a bus that was
// silent (a stopped daemon) or not yet there is taken when it comes.
void connect_in_background(std::shared_ptr<Handoff> handoff, std::string a11y_address, std::string session_address) {
  // handoff is held by value, so it outlives the Bus if the process side goes away during a try.
  std::chrono::milliseconds pause = kAnswerWithin;
  for (;;) {
    // The try runs without the lock because it can block for seconds, and the main thread must be
    // able to look at the Handoff or abandon it meanwhile.
    Attempt attempt = try_connect(a11y_address, session_address);
    std::unique_lock lock(handoff->mutex);
    if (attempt.bus || attempt.final || handoff->abandoned) {
      // The bridge may have gone while the try ran. Nobody would then pick up the connection, so
      // it is closed here.
      if (handoff->abandoned && attempt.bus) {
        close_connection(attempt.bus);
        attempt.bus = nullptr;
      }
      handoff->done = true;
      handoff->connection = attempt.bus;
      return;
    }
    // The lock is released during the sleep. The predicate is also tested before sleeping, so an
    // abandonment made earlier is not missed.
    if (handoff->wake.wait_for(lock, pause, [&] { return handoff->abandoned; })) return;
    // The pauses run 1, 2, 4, 8 and 16 seconds, then 30 from there on, as twice 16 is over the
    // cap.
    pause = std::min<std::chrono::milliseconds>(pause * 2, std::chrono::seconds(30));
  }
}

// Appends typed values to a message it does not own. The calls must follow the order of the
// signature that the receiver expects, since each value is simply added after the last one.
class Writer {
 public:
  explicit Writer(DBusMessage* msg) { dbus_message_iter_init_append(msg, &it_); }
  // Works on a copy of the iterator. Whoever opened the container must therefore close it with
  // it(), which has seen the appended values, and not with the iterator that was passed in.
  explicit Writer(DBusMessageIter it) : it_(it) {}
  DBusMessageIter* it() { return &it_; }
  void str(const std::string& s) {
    // libdbus takes the address of the pointer, not the pointer itself. The text must be valid
    // UTF-8 and ends at its first NUL.
    const char* c = s.c_str();
    dbus_message_iter_append_basic(&it_, DBUS_TYPE_STRING, &c);
  }
  void path(const std::string& s) {
    const char* c = s.c_str();
    dbus_message_iter_append_basic(&it_, DBUS_TYPE_OBJECT_PATH, &c);
  }
  void i32(std::int32_t v) { dbus_message_iter_append_basic(&it_, DBUS_TYPE_INT32, &v); }
  void u32(std::uint32_t v) { dbus_message_iter_append_basic(&it_, DBUS_TYPE_UINT32, &v); }
  void boolean(bool v) {
    // libdbus reads a dbus_bool_t, which is wider than bool, so the address of v itself cannot be
    // passed.
    dbus_bool_t b = v ? TRUE : FALSE;
    dbus_message_iter_append_basic(&it_, DBUS_TYPE_BOOLEAN, &b);
  }
  template <class F>
  void container(int type, const char* signature, F&& body) {
    DBusMessageIter sub;
    dbus_message_iter_open_container(&it_, type, signature, &sub);
    Writer inner(sub);
    body(inner);
    dbus_message_iter_close_container(&it_, inner.it());
  }
  // An object reference in AT-SPI2 is the pair of a bus name and an object path, (so).
  void ref(const std::string& bus, const std::string& p) {
    container(DBUS_TYPE_STRUCT, nullptr, [&](Writer& w) {
      w.str(bus);
      w.path(p);
    });
  }

 private:
  DBusMessageIter it_;
};

// Adapters, pump and fed messages all meet in this one object. Apart from the Handoff nothing in
// it is locked, so its methods belong on the main thread.
class Bus {
 public:
  static Bus& get() {
    static Bus bus;
    return bus;
  }

  void add(AdapterState* state) {
    adapters_.push_back(state);
    start();
  }
  // Afterwards no path resolves to this adapter's nodes and window_roots no longer lists its root.
  void remove(AdapterState* state) { std::erase(adapters_, state); }
  bool connected() const { return connection_ != nullptr; }

  // A message from outside, handled as if the bus had delivered it.
  void feed(DBusMessage* msg) {
    // handle needs no connection. Activation follows without regard to requested_, so even a
    // message that resolves to nothing leaves the adapters asked for the next one.
    handle(msg);
    activate_all();
  }

  // Answers every request waiting, not one read's worth (libdbus reads and writes at most 2 kB
  // an iteration, and the bus refills the socket only as it empties): reads while requests
  // stream in or the pass has taken its share, then writes while the socket takes more. A pass
  // with requests lingers a millisecond at a time, kLinger at most, for the rest of the stream;
  // one without never waits.
  void pump() {
    take_connection();
    if (!connection_) return;
    // Counted afresh in each pass, so a client that was refused starts the next pass with its full
    // share.
    std::unordered_map<std::string, std::size_t> per_client;
    std::size_t taken = 0;
    // Shared by the reading and the writing loop, so the two together stay within one linger
    // budget.
    Clock::duration waited{};
    while (taken < kRequestsPerPass) {
      // With a timeout of 0 this moves whatever the socket is ready for, in both directions, and
      // returns at once.
      if (!dbus_connection_read_write(connection_, 0) || !dbus_connection_get_is_connected(connection_)) {
        drop_connection();
        return;
      }
      while (taken < kRequestsPerPass) {
        DBusMessage* msg = dbus_connection_pop_message(connection_);
        if (!msg) break;
        ++taken;
        const char* sender = dbus_message_get_sender(msg);
        // The counter goes up before the comparison, so a sender's call number 8192 is still
        // handled and number 8193 is the first one refused. Refused calls count towards taken as
        // well, which keeps a flood within the pass's bound.
        if (dbus_message_get_type(msg) == DBUS_MESSAGE_TYPE_METHOD_CALL && sender &&
            ++per_client[sender] > kRequestsPerClient)
          error(msg, "org.freedesktop.DBus.Error.LimitsExceeded", "too many requests at once from one client");
        else
          handle(msg);
        dbus_message_unref(msg);
      }
      // Once a message has been taken the pass may linger; an idle pass polls a single time and
      // leaves.
      if (!ready(POLLIN, taken > 0, waited)) break;
    }
    // Also reaches an adapter added after the last request: requested_ stays set, so such an
    // adapter is asked for its tree without a new call arriving.
    if (requested_) activate_all();
    while (connection_ && dbus_connection_has_messages_to_send(connection_)) {
      const long before = dbus_connection_get_outgoing_size(connection_);
      if (!dbus_connection_read_write(connection_, 0) || !dbus_connection_get_is_connected(connection_)) {
        drop_connection();
        return;
      }
      // A smaller queue means that the socket is still taking data, so the next write is tried at
      // once. Otherwise the socket is waited for, and whatever remains after the linger stays
      // queued in libdbus for the next pass.
      if (dbus_connection_get_outgoing_size(connection_) < before) continue;
      if (!ready(POLLOUT, true, waited)) break;
    }
  }

  // Signals for what changed between two trees of one adapter.
  void notify(const AdapterState& state, const std::map<NodeId, Node>& before, NodeId focus_before,
              bool focused_before) {
    // before may be the very map in state.nodes, as when only the window's focus changed; the name
    // loop then finds no difference and only focus signals go out.
    if (!connection_) return;
    // A node holds focus only if the window does and the id exists. Moving from 5 to 7 in a
    // focused window sends off for 5, then on for 7; a window that gains focus with 5 current
    // sends only on for 5.
    bool had = focused_before && before.count(focus_before);
    bool has = state.window_focused && state.nodes.count(state.focus);
    if (had && (!has || focus_before != state.focus)) state_changed(focus_before, "focused", false);
    if (has && (!had || focus_before != state.focus)) state_changed(state.focus, "focused", true);
    for (const auto& [id, node] : state.nodes) {
      // A node present on one side only gets no name signal, since there is no old or no new name
      // to compare.
      auto old = before.find(id);
      if (old != before.end() && displayed_name(old->second) != displayed_name(node))
        name_changed(id, displayed_name(node));
    }
  }

 private:
  Bus() = default;
  ~Bus() {
    if (handoff_) {
      // Setting the flag under the lock and waking the helper ends its pause at once; a try in
      // progress sees the flag when it finishes. The thread is not joined, so exit does not wait
      // for a silent bus.
      std::lock_guard lock(handoff_->mutex);
      handoff_->abandoned = true;
      handoff_->wake.notify_all();
    }
    drop_connection();
  }

  void start() {
    if (started_) return;
    // Set before the environment is looked at, so the addresses are read once, for the first
    // adapter, and later adapters only register.
    started_ = true;
    const char* a11y = std::getenv("AT_SPI_BUS_ADDRESS");
    const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // No advertised bus: stay silent, and never let libdbus launch one.
    if ((!a11y || !*a11y) && (!session || !*session)) return;
    // libdbus has to have its locks set up before a second thread uses it.
    dbus_threads_init_default();
    handoff_ = std::make_shared<Handoff>();
    // The thread is detached, so it gets its own share of the Handoff and copies of the addresses
    // instead of pointers into the environment.
    std::thread(connect_in_background, handoff_, std::string(a11y ? a11y : ""), std::string(session ? session : ""))
        .detach();
  }

  void take_connection() {
    if (!handoff_) return;
    // Only tried, so the event loop does not stall behind the helper; a missed lock means that the
    // next pump looks again.
    std::unique_lock lock(handoff_->mutex, std::try_to_lock);
    if (!lock.owns_lock() || !handoff_->done) return;
    connection_ = handoff_->connection;
    handoff_->connection = nullptr;
    // The lock must let go before the reset, which may destroy the mutex it refers to.
    lock.unlock();
    handoff_.reset();
    if (!connection_) return;
    unique_name_ = dbus_bus_get_unique_name(connection_);
    // Introduces the application object to the registry. The answer arrives later as an ordinary
    // message, recognised in handle by embed_serial_, and names the desktop object that is this
    // application's parent.
    DBusMessage* embed =
        dbus_message_new_method_call("org.a11y.atspi.Registry", kRootPath, "org.a11y.atspi.Socket", "Embed");
    Writer(embed).ref(unique_name_, kRootPath);
    dbus_connection_send(connection_, embed, &embed_serial_);
    // The outgoing queue holds its own reference, so the message can be released before it is
    // written.
    dbus_message_unref(embed);
  }

  // Sends and releases `m`; without a connection (fed messages) it is only released.
  void send(DBusMessage* m) {
    if (connection_) dbus_connection_send(connection_, m, nullptr);
    dbus_message_unref(m);
  }

  void drop_connection() {
    if (!connection_) return;
    dbus_connection_close(connection_);
    dbus_connection_unref(connection_);
    // A null connection_ is what turns pump, notify and send into no-ops. start runs only once and
    // the Handoff is gone by now, so the bridge stays disconnected from here on.
    connection_ = nullptr;
  }

  // Whether the socket can be read (or written) now, or, when `linger`, within a millisecond
  // while the pass has waited less than kLinger in all.
  bool ready(short events, bool linger, Clock::duration& waited) const {
    int fd = -1;
    if (!dbus_connection_get_unix_fd(connection_, &fd)) return false;
    pollfd p{fd, events, 0};
    // A hang-up or error also makes poll return a positive count, with neither of the wanted bits
    // set; the mask turns that into false without lingering.
    if (poll(&p, 1, 0) > 0) return p.revents & events;
    if (!linger || waited >= kLinger) return false;
    const Clock::time_point start = Clock::now();
    const bool now_ready = poll(&p, 1, 1) > 0 && (p.revents & events);
    // The measured time is added, as a 1 ms poll can take longer. The budget is tested before each
    // wait, so the total overshoots by one wait at most.
    waited += Clock::now() - start;
    return now_ready;
  }

  void activate_all() {
    // Walks over a copy because the handler is application code and may create another adapter,
    // which changes adapters_.
    for (AdapterState* s : std::vector<AdapterState*>(adapters_)) {
      if (s->asked) continue;
      // Set before the call, so a request handled from within the handler does not ask it a second
      // time.
      s->asked = true;
      std::optional<TreeUpdate> first = s->activation->request_initial_tree();
      // An update without a tree record counts as declining, and its nodes are dropped with it.
      if (!first || !first->tree) continue;
      apply(*s, std::move(*first));
      s->active = true;
    }
  }

  void handle(DBusMessage* msg) {
    int type = dbus_message_get_type(msg);
    if (type == DBUS_MESSAGE_TYPE_METHOD_RETURN && dbus_message_get_reply_serial(msg) == embed_serial_) {
      DBusMessageIter it, sub;
      // Any peer may send a reply: only a (so) is taken.
      if (dbus_message_iter_init(msg, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_STRUCT) {
        dbus_message_iter_recurse(&it, &sub);
        const char* name = nullptr;
        const char* path = nullptr;
        // Leaving early keeps desktop_ as it was, initially the registry's root.
        if (dbus_message_iter_get_arg_type(&sub) != DBUS_TYPE_STRING) return;
        dbus_message_iter_get_basic(&sub, &name);
        if (!dbus_message_iter_next(&sub) || dbus_message_iter_get_arg_type(&sub) != DBUS_TYPE_OBJECT_PATH) return;
        dbus_message_iter_get_basic(&sub, &path);
        // name and path point into msg, so they are copied into strings while it is still alive.
        desktop_ = {name, path};
      }
      return;
    }
    if (type != DBUS_MESSAGE_TYPE_METHOD_CALL) return;
    const char* path = dbus_message_get_path(msg);
    std::string_view p = path ? path : "";
    const char* cache_member = dbus_message_get_member(msg);
    // This path lies outside kPathPrefix and has to be tested before the prefix check. Asking for
    // it does not activate the adapters.
    if (p == kCachePath && cache_member && std::string_view(cache_member) == "GetItems") {
      // Nothing is pushed ahead: clients ask for each object.
      DBusMessage* reply = dbus_message_new_method_return(msg);
      Writer(reply).container(DBUS_TYPE_ARRAY, "((so)(so)(so)iiassusau)", [](Writer&) {});
      return send(reply);
    }
    if (!p.starts_with(kPathPrefix)) return error(msg, "org.freedesktop.DBus.Error.UnknownObject");
    requested_ = true;
    // Must come before resolve, which skips inactive adapters: this way the very first request
    // already finds the windows.
    activate_all();
    Target t = resolve(p);
    if (!t.root && !t.state) return error(msg, "org.freedesktop.DBus.Error.UnknownObject");
    const char* iface_c = dbus_message_get_interface(msg);
    const char* member_c = dbus_message_get_member(msg);
    std::string_view iface = iface_c ? iface_c : "", member = member_c ? member_c : "";
    if (iface == kProperties) return properties(msg, t, member);
    DBusMessage* reply = dbus_message_new_method_return(msg);
    Writer w(reply);
    // The reply is started before it is known whether the method exists. On failure it is
    // discarded with whatever was written to it, and an error goes out in its place.
    bool invalid_args = false;
    bool ok = method(msg, t, iface, member, w, invalid_args);
    if (ok) {
      send(reply);
    } else {
      dbus_message_unref(reply);
      error(msg, invalid_args ? kInvalidArgs : "org.freedesktop.DBus.Error.UnknownMethod");
    }
  }

  struct Target {
    // Either root is set, or state, id and node are, or nothing is, which means an unknown path.
    // node points into the state's map and is valid only until the next apply.
    bool root = false;
    AdapterState* state = nullptr;
    NodeId id = 0;
    const Node* node = nullptr;
  };

  Target resolve(std::string_view path) {
    if (path == kRootPath) return {true};
    // handle has already checked the prefix, so the cut cannot run past the end of the path.
    std::string_view digits = path.substr(std::string_view(kPathPrefix).size());
    NodeId id = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    // The digits must fill the rest of the path: "12" is node 12, while "12/3", an empty tail and
    // a number too large for NodeId are all unknown.
    if (ec != std::errc{} || end != digits.data() + digits.size()) return {};
    // Paths carry no window, so the first active adapter that holds the id wins; ids must differ
    // between windows for every node to be reachable.
    for (AdapterState* s : adapters_) {
      if (!s->active) continue;
      if (auto it = s->nodes.find(id); it != s->nodes.end()) return {false, s, id, &it->second};
    }
    return {};
  }

  // The children of the application object, in the order the adapters were added. A tree whose
  // root is not among its nodes is left out, since a reference to it would not resolve.
  std::vector<NodeId> window_roots() const {
    std::vector<NodeId> out;
    for (const AdapterState* s : adapters_)
      if (s->active && s->tree && s->nodes.count(s->tree->root)) out.push_back(s->tree->root);
    return out;
  }

  std::vector<NodeId> children_of(const Target& t) const { return t.root ? window_roots() : t.node->children(); }

  void parent_ref(const Target& t, Writer& w) const {
    // The parent of the application object lies in another process, so this reference carries that
    // process's bus name instead of our own.
    if (t.root) return w.ref(desktop_.first, desktop_.second);
    auto it = t.state->parents.find(t.id);
    if (it == t.state->parents.end()) return w.ref(unique_name_, kRootPath);
    w.ref(unique_name_, node_path(it->second));
  }

  std::string name_of(const Target& t) const {
    if (t.root) {
      // The application has no name of its own; the first active adapter whose tree gives one
      // supplies it.
      for (const AdapterState* s : adapters_)
        if (s->active && s->tree && s->tree->app_name) return *s->tree->app_name;
      return "";
    }
    return displayed_name(*t.node);
  }

  std::int32_t index_in_parent(const Target& t) const {
    std::vector<NodeId> siblings;
    if (t.root) return -1;
    if (auto it = t.state->parents.find(t.id); it != t.state->parents.end()) {
      // at cannot throw here: every parent id is a key of nodes, because apply derives parents
      // from that same map.
      siblings = t.state->nodes.at(it->second).children();
    } else {
      // Without a parent the node counts as a window root and is numbered among those, matching
      // what GetChildAtIndex on the application object returns.
      siblings = window_roots();
    }
    auto at = std::find(siblings.begin(), siblings.end(), t.id);
    return at == siblings.end() ? -1 : static_cast<std::int32_t>(at - siblings.begin());
  }

  void states(const Target& t, Writer& w) const {
    std::uint64_t bits = 0;
    auto set = [&](StateBit b) { bits |= std::uint64_t{1} << b; };
    if (!t.root) {
      set(kEnabled), set(kSensitive), set(kVisible), set(kShowing);
      bool offers_focus = std::count(t.node->actions().begin(), t.node->actions().end(), Action::Focus) > 0;
      // The node that has the focus counts as focusable even if it does not offer the Focus
      // action.
      if (offers_focus || t.id == t.state->focus) set(kFocusable);
      if (t.state->window_focused && t.id == t.state->focus) set(kFocused);
      if (t.state->window_focused && t.state->tree && t.id == t.state->tree->root) set(kActive);
    }
    // The 64 bits go out as two 32-bit words, low word first. A focused node that is not the
    // window's root, in a focused window, has bits 8, 11, 12, 24, 25 and 30, so the words are
    // 0x43001900 and 0.
    w.container(DBUS_TYPE_ARRAY, "u", [&](Writer& a) {
      a.u32(static_cast<std::uint32_t>(bits));
      a.u32(static_cast<std::uint32_t>(bits >> 32));
    });
  }

  // False for a method the object does not have, or (with `invalid_args`) for one called with
  // arguments of the wrong type.
  bool method(DBusMessage* msg, const Target& t, std::string_view iface, std::string_view member, Writer& w,
              bool& invalid_args) {
    std::int32_t index = -1;
    auto arg_index = [&] {
      DBusError err;
      dbus_error_init(&err);
      bool ok = dbus_message_get_args(msg, &err, DBUS_TYPE_INT32, &index, DBUS_TYPE_INVALID);
      if (dbus_error_is_set(&err)) dbus_error_free(&err);
      // Lets handle answer InvalidArgs instead of UnknownMethod, though method returns false in
      // both cases.
      invalid_args = !ok;
      return ok;
    };
    if (iface == kAccessible) {
      if (member == "GetChildAtIndex") {
        if (!arg_index()) return false;
        std::vector<NodeId> c = children_of(t);
        // With three children, 0 to 2 give a child, while 3 and -1 give the null reference in a
        // normal reply, not an error.
        if (index >= 0 && static_cast<std::size_t>(index) < c.size())
          w.ref(unique_name_, node_path(c[index]));
        else
          w.ref("", kNullPath);
        return true;
      }
      if (member == "GetChildren") {
        w.container(DBUS_TYPE_ARRAY, "(so)", [&](Writer& a) {
          for (NodeId c : children_of(t)) a.ref(unique_name_, node_path(c));
        });
        return true;
      }
      // The writers return nothing, so the comma expression writes the value and then reports the
      // method as found.
      if (member == "GetIndexInParent") return w.i32(index_in_parent(t)), true;
      if (member == "GetRelationSet") return w.container(DBUS_TYPE_ARRAY, "(ua(so))", [](Writer&) {}), true;
      RoleInfo role = t.root ? kApplicationRole : role_info(t.node->role());
      if (member == "GetRole") return w.u32(role.number), true;
      if (member == "GetRoleName" || member == "GetLocalizedRoleName") return w.str(role.name), true;
      if (member == "GetState") return states(t, w), true;
      if (member == "GetAttributes") return w.container(DBUS_TYPE_ARRAY, "{ss}", [](Writer&) {}), true;
      if (member == "GetApplication") return w.ref(unique_name_, kRootPath), true;
      if (member == "GetInterfaces") {
        w.container(DBUS_TYPE_ARRAY, "s", [&](Writer& a) {
          a.str(kAccessible);
          if (t.root) a.str(kApplication);
          if (!t.root && !t.node->actions().empty()) a.str(kActionIface);
          if (!t.root && t.node->bounds()) a.str(kComponentIface);
        });
        return true;
      }
      return false;
    }
    if (iface == kApplication && t.root) {
      if (member == "GetLocale") return w.str("C"), true;
      return false;
    }
    // A node without bounds falls through to the final false, in line with GetInterfaces, which
    // does not list the interface for it.
    if (iface == kComponentIface && !t.root && t.node->bounds()) {
      // Bounds are known in window coordinates only: every coordinate kind gets those.
      const std::array<std::int32_t, 4> e = extents_of(*t.node->bounds());
      if (member == "GetExtents") {
        w.container(DBUS_TYPE_STRUCT, nullptr, [&](Writer& r) {
          for (std::int32_t v : e) r.i32(v);
        });
        return true;
      }
      // Two separate integers, unlike GetExtents, which wraps its four in one struct.
      if (member == "GetPosition") return w.i32(e[0]), w.i32(e[1]), true;
      if (member == "GetSize") return w.i32(e[2]), w.i32(e[3]), true;
      return false;
    }
    if (iface == kActionIface && !t.root) {
      const std::vector<Action>& actions = t.node->actions();
      if (member == "GetActions") {
        w.container(DBUS_TYPE_ARRAY, "(sss)", [&](Writer& a) {
          for (Action act : actions)
            a.container(DBUS_TYPE_STRUCT, nullptr, [&](Writer& s) {
              s.str(std::string(action_name(act)));
              s.str("");
              s.str("");
            });
        });
        return true;
      }
      static constexpr std::string_view kIndexed[] = {"GetName", "GetLocalizedName", "GetDescription",
                                                      "GetKeyBinding", "DoAction"};
      // Unknown names are turned away before the argument is read, so they get UnknownMethod
      // whatever arguments they carry.
      if (std::find(std::begin(kIndexed), std::end(kIndexed), member) == std::end(kIndexed)) return false;
      if (!arg_index()) return false;
      // An index out of range is not an error: the name comes back empty, and DoAction answers
      // false without calling the handler.
      bool in_range = index >= 0 && static_cast<std::size_t>(index) < actions.size();
      if (member == "GetName" || member == "GetLocalizedName")
        return w.str(in_range ? std::string(action_name(actions[index])) : ""), true;
      if (member == "GetDescription" || member == "GetKeyBinding") return w.str(""), true;
      if (member == "DoAction") {
        // The handler is application code and may update the tree, which destroys the node behind
        // t.node and actions. Neither may be read after this call; the reply uses only in_range.
        if (in_range) t.state->action->do_action(ActionRequest{actions[index], t.id, std::nullopt});
        return w.boolean(in_range), true;
      }
      return false;
    }
    return false;
  }

  // One property of `iface` as a variant; false when the object has no such property.
  bool property(const Target& t, std::string_view iface, std::string_view name, Writer& w) {
    // Always returns true, so each property can be written and reported in one statement. When
    // property returns false nothing has been written to w, and GetAll relies on that.
    auto variant = [&](const char* sig, auto&& body) {
      w.container(DBUS_TYPE_VARIANT, sig, body);
      return true;
    };
    if (iface == kAccessible) {
      if (name == "Name") return variant("s", [&](Writer& v) { v.str(name_of(t)); });
      if (name == "Description" || name == "Locale" || name == "AccessibleId")
        return variant("s", [&](Writer& v) { v.str(name == "Locale" ? "C" : ""); });
      if (name == "Parent") return variant("(so)", [&](Writer& v) { parent_ref(t, v); });
      if (name == "ChildCount")
        return variant("i", [&](Writer& v) { v.i32(static_cast<std::int32_t>(children_of(t).size())); });
      return false;
    }
    if (iface == kApplication && t.root) {
      if (name == "ToolkitName" || name == "Version") {
        std::string value;
        // The first active adapter speaks for the whole process; with none active, or without a
        // value in its tree, the answer is an empty string.
        for (const AdapterState* s : adapters_)
          if (s->active && s->tree) {
            value = (name == "ToolkitName" ? s->tree->toolkit_name : s->tree->toolkit_version).value_or("");
            break;
          }
        return variant("s", [&](Writer& v) { v.str(value); });
      }
      if (name == "AtspiVersion") return variant("s", [&](Writer& v) { v.str("2.1"); });
      if (name == "Id") return variant("i", [&](Writer& v) { v.i32(app_id_); });
      return false;
    }
    if (iface == kActionIface && !t.root && !t.node->actions().empty() && name == "NActions")
      return variant("i", [&](Writer& v) { v.i32(static_cast<std::int32_t>(t.node->actions().size())); });
    return false;
  }

  // Get (ss), GetAll (s) and Set (ssv); Application.Id is the one writable property (the
  // registry sets it), of type i.
  void properties(DBusMessage* msg, const Target& t, std::string_view member) {
    if (member != "Get" && member != "GetAll" && member != "Set")
      return error(msg, "org.freedesktop.DBus.Error.UnknownMethod");
    DBusMessageIter args;
    const char* iface = nullptr;
    const char* name = nullptr;
    // Read step by step because the three methods take different arguments. Each type is checked
    // before the value is fetched, since a peer may send anything and a mismatched read would
    // misinterpret the data.
    bool more = dbus_message_iter_init(msg, &args);
    if (more && dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_STRING) {
      dbus_message_iter_get_basic(&args, &iface);
      more = dbus_message_iter_next(&args);
      if (more && dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_STRING) {
        dbus_message_iter_get_basic(&args, &name);
        more = dbus_message_iter_next(&args);
      }
    }
    const bool is_set = member == "Set";
    const bool wants_name = member != "GetAll";
    // args now stands on the third argument; the Id branch below recurses into it and depends on
    // this check.
    const bool has_value = is_set && more && dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_VARIANT;
    if (!iface || (wants_name && !name) || (is_set && !has_value)) return error(msg, kInvalidArgs);
    DBusMessage* reply = dbus_message_new_method_return(msg);
    Writer w(reply);
    // Stays null while the reply is good. Once set, the reply is dropped at the end and this error
    // is sent instead.
    const char* fault = nullptr;
    if (member == "Get") {
      if (!property(t, iface, name, w)) fault = kUnknownProperty;
    } else if (member == "GetAll") {
      static constexpr const char* kAccessibleNames[] = {"Name",       "Description", "Parent",
                                                         "ChildCount", "Locale",      "AccessibleId"};
      static constexpr const char* kApplicationNames[] = {"ToolkitName", "Version", "AtspiVersion", "Id"};
      static constexpr const char* kActionNames[] = {"NActions"};
      // Stays empty for an interface that is not listed, so GetAll then answers with an empty
      // dictionary, not an error.
      std::span<const char* const> names;
      if (std::string_view(iface) == kAccessible) names = kAccessibleNames;
      if (std::string_view(iface) == kApplication) names = kApplicationNames;
      if (std::string_view(iface) == kActionIface) names = kActionNames;
      w.container(DBUS_TYPE_ARRAY, "{sv}", [&](Writer& a) {
        for (const char* n : names) {
          DBusMessageIter* outer = a.it();
          DBusMessageIter entry;
          dbus_message_iter_open_container(outer, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
          Writer e(entry);
          e.str(n);
          // A dict entry must have a value after its key, so a property that this object lacks,
          // such as NActions on a node without actions, is sent as an empty string.
          if (!property(t, iface, n, e)) e.container(DBUS_TYPE_VARIANT, "s", [](Writer& v) { v.str(""); });
          dbus_message_iter_close_container(outer, e.it());
        }
      });
    } else if (t.root && std::string_view(iface) == kApplication && std::string_view(name) == "Id") {
      DBusMessageIter v;
      dbus_message_iter_recurse(&args, &v);
      // On a mismatch app_id_ keeps its value and the caller gets InvalidArgs.
      if (dbus_message_iter_get_arg_type(&v) == DBUS_TYPE_INT32)
        dbus_message_iter_get_basic(&v, &app_id_);
      else
        fault = kInvalidArgs;
    } else {
      // Whether the property exists decides between read-only and unknown; the probe reply is
      // thrown away.
      DBusMessage* probe = dbus_message_new_method_return(msg);
      Writer pw(probe);
      fault = property(t, iface, name, pw) ? "org.freedesktop.DBus.Error.PropertyReadOnly" : kUnknownProperty;
      dbus_message_unref(probe);
    }
    if (!fault) return send(reply);
    dbus_message_unref(reply);
    error(msg, fault);
  }

  void error(DBusMessage* msg, const char* name, const char* text = "") {
    // A caller that asked for no reply gets no error either.
    if (dbus_message_get_no_reply(msg)) return;
    send(dbus_message_new_error(msg, name, text));
  }

  void signal(NodeId id, const char* member, const char* kind, std::int32_t detail, const std::string* text) {
    DBusMessage* s = dbus_message_new_signal(node_path(id).c_str(), "org.a11y.atspi.Event.Object", member);
    Writer w(s);
    // The body has the AT-SPI2 event shape: kind, two integers, a variant and a dictionary. Only
    // the first integer carries a detail here, 1 or 0 for a state turned on or off. The variant
    // holds the text if there is one and the integer 0 otherwise.
    w.str(kind);
    w.i32(detail);
    w.i32(0);
    if (text)
      w.container(DBUS_TYPE_VARIANT, "s", [&](Writer& v) { v.str(*text); });
    else
      w.container(DBUS_TYPE_VARIANT, "i", [](Writer& v) { v.i32(0); });
    w.container(DBUS_TYPE_ARRAY, "{sv}", [](Writer&) {});
    send(s);
  }
  void state_changed(NodeId id, const char* state, bool on) { signal(id, "StateChanged", state, on ? 1 : 0, nullptr); }
  void name_changed(NodeId id, const std::string& name) { signal(id, "PropertyChange", "accessible-name", 0, &name); }

 public:
  static void apply(AdapterState& s, TreeUpdate update) {
    if (update.tree) s.tree = std::move(update.tree);
    // An update is the whole tree, not a difference: a node it leaves out is gone. The clear also
    // gives the map a known state after update_if_active has moved its contents away.
    s.nodes.clear();
    // When an id occurs twice in the update, the later node replaces the earlier one.
    for (auto& [id, node] : update.nodes) s.nodes.insert_or_assign(id, std::move(node));
    s.parents.clear();
    // The map is walked in id order and emplace keeps the first entry, so a child listed by both 3
    // and 5 gets 3 as its parent.
    for (const auto& [id, node] : s.nodes)
      for (NodeId child : node.children()) s.parents.emplace(child, id);
    s.focus = update.focus;
  }

 private:
  std::vector<AdapterState*> adapters_;
  bool started_ = false;
  // Set by the first call on an accessible path and never reset; until then pump leaves the
  // activation handlers alone.
  bool requested_ = false;
  std::shared_ptr<Handoff> handoff_;
  DBusConnection* connection_ = nullptr;
  std::string unique_name_;
  std::pair<std::string, std::string> desktop_{"org.a11y.atspi.Registry", kRootPath};
  dbus_uint32_t embed_serial_ = 0;
  // Assigned by the registry through Properties.Set and only reported back.
  std::int32_t app_id_ = 0;
};

}  // namespace

Adapter::Adapter(std::unique_ptr<ActivationHandler> activation, std::unique_ptr<ActionHandler> action)
    : state_(std::make_shared<AdapterState>()) {
  state_->activation = std::move(activation);
  state_->action = std::move(action);
  // Comes last, so the handlers are in place by the time Bus can reach the state.
  Bus::get().add(state_.get());
}

Adapter::~Adapter() { Bus::get().remove(state_.get()); }

bool Adapter::is_active() const { return state_->active; }

void Adapter::update_if_active(const std::function<TreeUpdate()>& make) {
  if (!state_->active) return;
  // Moved rather than copied, as apply replaces the map anyway. make runs after this, so it must
  // not count on the adapter's old nodes still being there.
  std::map<NodeId, Node> before = std::move(state_->nodes);
  NodeId focus_before = state_->focus;
  Bus::apply(*state_, make());
  // A tree update does not change the window's focus, so the current flag serves for both sides of
  // the comparison.
  Bus::get().notify(*state_, before, focus_before, state_->window_focused);
}

void Adapter::set_window_focused(bool focused) {
  if (state_->window_focused == focused) return;
  bool was = state_->window_focused;
  state_->window_focused = focused;
  // The same nodes and focus stand for before and after, so only the window flag differs. While
  // inactive the flag is merely remembered, and states reads it once there is a tree.
  if (state_->active) Bus::get().notify(*state_, state_->nodes, state_->focus, was);
}

void pump() { Bus::get().pump(); }

namespace detail {
void feed_marshalled_message(const char* data, int size) {
  DBusError err;
  dbus_error_init(&err);
  DBusMessage* msg = dbus_message_demarshal(data, size, &err);
  if (dbus_error_is_set(&err)) dbus_error_free(&err);
  // Bytes that do not form a complete, valid message give null and are ignored.
  if (!msg) return;
  Bus::get().feed(msg);
  dbus_message_unref(msg);
}
}  // namespace detail

// Stays false until a pump has taken the connection over, even if the helper thread already has
// it.
bool bus_connected() { return Bus::get().connected(); }

}  // namespace a11y
