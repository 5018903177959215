/*
 * Tests what needs no bus: an adapter with no address to connect to, and a lone node's action
 * list.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "a11y/adapter.hpp"

namespace {

struct Counting final : a11y::ActivationHandler {
  // Points into the test, since the handler is handed over to the adapter; the count must outlive
  // it.
  int* calls;
  explicit Counting(int* c) : calls(c) {}
  std::optional<a11y::TreeUpdate> request_initial_tree() override {
    ++*calls;
    return a11y::TreeUpdate{{{1, a11y::Node(a11y::Role::Window)}}, a11y::Tree{1, {}, {}, {}}, 1};
  }
};
struct Ignoring final : a11y::ActionHandler {
  void do_action(a11y::ActionRequest) override {}
};

// Without an advertised bus nothing connects, the activation handler is never called and an
// update is never built.
TEST(AdapterWithoutBus, StaysInactiveAndBuildsNothing) {
  // Cleared before the adapter exists, so a desktop session's bus address cannot reach it.
  unsetenv("AT_SPI_BUS_ADDRESS");
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  int activations = 0;
  a11y::Adapter adapter(std::make_unique<Counting>(&activations), std::make_unique<Ignoring>());
  bool built = false;
  // Repeated, so a connection or activation that came only on a later pump would show.
  for (int i = 0; i < 3; ++i) {
    a11y::pump();
    adapter.update_if_active([&] {
      built = true;
      return a11y::TreeUpdate{};
    });
  }
  adapter.set_window_focused(true);
  EXPECT_FALSE(a11y::bus_connected());
  EXPECT_FALSE(adapter.is_active());
  EXPECT_EQ(activations, 0);
  EXPECT_FALSE(built);
}

TEST(Node, ActionsAreKeptOnceInTheOrderAdded) {
  a11y::Node node(a11y::Role::Button);
  node.add_action(a11y::Action::Focus);
  node.add_action(a11y::Action::Click);
  // Adding Focus again neither moves nor repeats it.
  node.add_action(a11y::Action::Focus);
  EXPECT_EQ(node.actions(), (std::vector<a11y::Action>{a11y::Action::Focus, a11y::Action::Click}));
  EXPECT_EQ(a11y::action_name(a11y::Action::ScrollIntoView), "scroll-into-view");
}

}  // namespace
