#pragma once
// One adapter per OS window, seen by assistive technologies over AT-SPI2 (D-Bus). The
// process's windows hang under one application object on the accessibility bus.
//
// Nothing here waits on D-Bus: the connection is made on a helper thread, each try bounded, and
// `pump` (called by the event loop on the main thread) answers what has arrived, lingering a few
// milliseconds at most while requests stream in. Without an
// advertised bus (no AT_SPI_BUS_ADDRESS and no DBUS_SESSION_BUS_ADDRESS) nothing connects and
// adapters stay inactive.
#include <functional>
#include <memory>
#include <optional>

#include "a11y/node.hpp"

namespace a11y {

class ActivationHandler {
 public:
  virtual ~ActivationHandler() = default;
  // Called once, on the main thread, at the first request for the window's tree; the update
  // carries a tree record. Nothing keeps the adapter inactive.
  virtual std::optional<TreeUpdate> request_initial_tree() = 0;
};

class ActionHandler {
 public:
  virtual ~ActionHandler() = default;
  // Called on the main thread for every action requested in the window.
  virtual void do_action(ActionRequest request) = 0;
};

namespace detail {
struct AdapterState;
}

class Adapter {
 public:
  Adapter(std::unique_ptr<ActivationHandler> activation, std::unique_ptr<ActionHandler> action);
  // Detaches the window's nodes from the bus.
  ~Adapter();
  Adapter(const Adapter&) = delete;
  Adapter& operator=(const Adapter&) = delete;

  bool is_active() const;
  // Calls `make` only while active, and replaces the adapter's tree with its result.
  void update_if_active(const std::function<TreeUpdate()>& make);
  // The OS window's keyboard focus: the focused node reports focus only while it holds.
  void set_window_focused(bool focused);

 private:
  std::shared_ptr<detail::AdapterState> state_;
};

// Answers the requests that have reached the process since the last call; waits only while
// they stream in, 4 ms at most.
void pump();
// Whether the process is registered on an accessibility bus.
bool bus_connected();

namespace detail {
// Handles one marshalled D-Bus message as a request from the bus (for the fuzz target); replies
// go nowhere.
void feed_marshalled_message(const char* data, int size);
}  // namespace detail

}  // namespace a11y
