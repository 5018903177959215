// Requests from the accessibility bus: any D-Bus message a peer sends to the bridge's objects is
// answered or refused, never a crash.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "a11y/adapter.hpp"

namespace {

struct Tree final : a11y::ActivationHandler {
  std::optional<a11y::TreeUpdate> request_initial_tree() override {
    a11y::Node window(a11y::Role::Window);
    window.set_label("fuzz");
    window.set_children({2, 3});
    a11y::Node button(a11y::Role::Button);
    button.set_label("button");
    button.add_action(a11y::Action::Click);
    button.add_action(a11y::Action::Focus);
    a11y::Node label(a11y::Role::Label);
    label.push_child(99);  // names no node
    label.set_value("text");
    label.set_bounds({1.5, 2, 40, 12});
    // Bounds no pixel grid holds: extents must still come out whole.
    a11y::Node odd(a11y::Role::Image);
    odd.set_bounds({std::nan(""), -1e300, 1e300, -5});
    window.push_child(4);
    return a11y::TreeUpdate{{{1, window}, {2, button}, {3, label}, {4, odd}},
                            a11y::Tree{1, "fuzz", std::nullopt, std::nullopt},
                            2};
  }
};
struct Discard final : a11y::ActionHandler {
  void do_action(a11y::ActionRequest) override {}
};

a11y::Adapter& adapter() {
  static a11y::Adapter* a = [] {
    unsetenv("AT_SPI_BUS_ADDRESS");
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    auto* made = new a11y::Adapter(std::make_unique<Tree>(), std::make_unique<Discard>());
    made->set_window_focused(true);
    return made;
  }();
  return *a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  adapter();
  if (size > 1 << 20) return 0;
  a11y::detail::feed_marshalled_message(reinterpret_cast<const char*>(data), static_cast<int>(size));
  return 0;
}
