// The back end beside the window shell, whose loop takes every event from SDL's queue: a
// controller plugged in while the app runs, pressed and unplugged. SDL allows one window
// loop per process, so the app runs in a child process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "quorvel_a11y/a11y.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_core/name.hpp"
#include "quorvel_gamepads/plugin.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_input/plugin.hpp"
#include "quorvel_shell/plugin.hpp"
#include "quorvel_utils/test_conditions.hpp"
#include "quorvel_utils/testing.hpp"
#include "quorvel_window/plugin.hpp"
#include "virtual_pad.hpp"

namespace gamepads_shell_test {

// What the app saw of the pad, update by update.
struct Seen {
  int updates = 0;
  bool connected = false, pressed = false, released = false, removed = false;
  quorvel_ecs::Entity entity;
};
inline Seen seen;
inline std::unique_ptr<gamepads_test::VirtualPad> pad;

// Plugs the pad in, presses and releases South, unplugs it, then ends the app; each step a
// few updates after the one before, with what each update shows noted down.
inline void script(quorvel_ecs::World& world) {
  using quorvel_input::gamepad::Gamepad;
  using quorvel_input::gamepad::GamepadButton;
  const int n = ++seen.updates;
  if (n == 3) pad = std::make_unique<gamepads_test::VirtualPad>("Shell Pad", 0x2222, 0x3333);
  if (n == 10) pad->button(SDL_CONTROLLER_BUTTON_A, true);
  if (n == 17) pad->button(SDL_CONTROLLER_BUTTON_A, false);
  if (n == 24) pad->unplug();
  if (n == 31) world.resource<quorvel_ecs::event::Events<quorvel_app::AppExit>>().send({7});
  for (auto& [id, entity] : world.resource<quorvel_gamepads::GamepadBackendIds>().entities_by_id) {
    const auto* name = world.get<quorvel_core::name::Name>(entity);
    if (!name || name->as_str() != "Shell Pad") continue;
    const Gamepad* g = world.get<Gamepad>(entity);
    seen.entity = entity;
    if (g && n < 24) seen.connected = true;
    if (g && g->just_pressed(GamepadButton::South)) seen.pressed = true;
    if (g && seen.pressed && g->just_released(GamepadButton::South)) seen.released = true;
    if (n == 30) seen.removed = g == nullptr;
  }
}

}  // namespace gamepads_shell_test

QUORVEL_SYSTEM(gamepads_shell_test::script);

namespace {

TEST(GamepadsUnderTheWindowShell, AControllerPluggedInPressedAndUnpluggedWhileTheShellRuns) {
  if (!quorvel_utils::testing::x_display_answers()) QUORVEL_SKIP_MISSING() << "no display";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [] {
    using gamepads_shell_test::seen;
    quorvel_app::App app;
    quorvel_window::WindowPlugin windows;
    windows.primary_window->focused = false;  // leaves keyboard focus to the tests that need it
    app.add_plugins(quorvel_input::InputPlugin{})
        .add_plugins(std::move(windows))
        .add_plugins(quorvel_a11y::AccessibilityPlugin{})
        .init_resource<quorvel_asset::Assets<quorvel_image::image::Image>>()
        .insert_resource(quorvel_time::Time<quorvel_time::real::Real>{})
        .add_plugins(quorvel_shell::ShellPlugin{})
        .add_plugins(quorvel_gamepads::GamepadBackendPlugin{});
    app.add_systems(quorvel_app::Update{}, quorvel_ecs::system::make_system<&gamepads_shell_test::script>());
    const int code = app.run().code;
    gamepads_shell_test::pad.reset();
    std::fprintf(stderr, "code %d connected %d pressed %d released %d removed %d\n", code, seen.connected, seen.pressed,
                 seen.released, seen.removed);
    std::exit(0);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "code 7 connected 1 pressed 1 released 1 removed 1");
}

}  // namespace
