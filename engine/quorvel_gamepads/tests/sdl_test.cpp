// The back end over SDL itself, with SDL's virtual controllers standing in for devices.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_gamepads/plugin.hpp"
#include "quorvel_gamepads/rumble.hpp"
#include "quorvel_input/plugin.hpp"
#include "quorvel_core/name.hpp"
#include "virtual_pad.hpp"

using namespace quorvel_gamepads;
using namespace quorvel_input::gamepad;
using gamepads_test::VirtualPad;
using quorvel_ecs::Entity;
using quorvel_time::Time;
using quorvel_time::real::Real;
using quorvel_utils::Duration;

namespace {

// An app with the input plugin and the back end over SDL. SDL's joystick code keeps the state of
// its devices for the process: each test starts and ends the library, and with it every pad.
struct SdlGamepads : ::testing::Test {
  std::unique_ptr<quorvel_app::App> app = std::make_unique<quorvel_app::App>();

  void SetUp() override {
    app->add_plugins(quorvel_input::InputPlugin{}).insert_resource(Time<Real>{});
    app->add_plugins(GamepadBackendPlugin{});
    ASSERT_TRUE(app->world().contains_resource<GamepadBackend>()) << "SDL's game controllers did not start";
  }

  quorvel_ecs::World& world() { return app->world(); }
  // The entity SDL's device stands for, if the back end announced it.
  std::optional<Entity> entity_named(const std::string& name) {
    for (auto& [id, entity] : world().resource<GamepadBackendIds>().entities_by_id) {
      const auto* n = world().get<quorvel_core::name::Name>(entity);
      if (n && n->as_str() == name) return entity;
    }
    return std::nullopt;
  }
  const Gamepad* gamepad(Entity e) { return world().get<Gamepad>(e); }
};

// Another part of the program that takes every event from SDL's queue, as the window shell's
// loop does, and uses none of a controller's.
void pump_as_the_window_shell_does() {
  SDL_PumpEvents();
  for (SDL_Event e; SDL_PollEvent(&e) == 1;) {
  }
}

// Plugged in, pressed, released and unplugged, with SDL's queue read by the back end alone or
// emptied by another reader in between.
TEST_F(SdlGamepads, AControllerPluggedPressedAndUnpluggedReachesTheGamepadWhoeverReadsSdlsQueue) {
  for (bool shell : {false, true}) {
    SCOPED_TRACE(shell ? "with another reader of SDL's queue" : "the back end alone");
    const std::string name = shell ? "Pad under the shell" : "Pad alone";
    auto frame = [&] {
      if (shell) pump_as_the_window_shell_does();
      app->update();
    };
    // SDL names a controller by the mapping it made for the first device of its product.
    VirtualPad pad(name.c_str(), 0x1234, shell ? 2 : 1);
    ASSERT_TRUE(pad.plugged()) << pad.error;
    frame();
    const auto entity = entity_named(name);
    ASSERT_TRUE(entity) << "the plugged controller got no entity";
    ASSERT_TRUE(gamepad(*entity));
    EXPECT_EQ(gamepad(*entity)->vendor_id, 0x1234);

    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    frame();
    EXPECT_TRUE(gamepad(*entity)->just_pressed(GamepadButton::South));
    EXPECT_EQ(gamepad(*entity)->get(GamepadAxis(GamepadAxis::LeftStickX)), 1.0f);
    pad.button(SDL_CONTROLLER_BUTTON_A, false);
    frame();
    EXPECT_TRUE(gamepad(*entity)->just_released(GamepadButton::South));

    pad.unplug();
    frame();
    EXPECT_FALSE(gamepad(*entity)) << "the unplugged controller kept its Gamepad";
  }
}

// 80,000 stick moves read by SDL before the next frame: none is lost to a full queue, nor are
// the four buttons pressed after them, and SDL's queue keeps none of the joystick events made
// on the way (they would fill it for good).
TEST_F(SdlGamepads, EightyThousandStickMovesBeforeAFrameLoseNoPress) {
  VirtualPad pad;
  ASSERT_TRUE(pad.plugged()) << pad.error;
  app->update();
  const auto entity = entity_named("Virtual Pad");
  ASSERT_TRUE(entity);
  for (int i = 0; i < 80000; ++i) {
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, i % 2 ? 20000 : -20000);
    SDL_JoystickUpdate();  // the device read, as SDL's pump does
  }
  const SDL_GameControllerButton buttons[] = {SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_B, SDL_CONTROLLER_BUTTON_X,
                                              SDL_CONTROLLER_BUTTON_Y};
  for (auto b : buttons) pad.button(b, true);
  SDL_JoystickUpdate();
  app->update();
  for (auto b : {GamepadButton::South, GamepadButton::East, GamepadButton::West, GamepadButton::North})
    EXPECT_TRUE(gamepad(*entity)->just_pressed(b)) << gamepad_button_name(b);
  // The last move is the stick's place.
  EXPECT_EQ(gamepad(*entity)->get(GamepadAxis(GamepadAxis::LeftStickX)), 20000 / 32767.0f);
  EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_JOYAXISMOTION, SDL_CONTROLLERAXISMOTION - 1), 0);
}

// The same device (name, vendor, product) unplugged and plugged in again is the same entity with
// the settings it was given, however often; another device, or a second of the same kind
// plugged in beside it, is an entity of its own.
TEST_F(SdlGamepads, AReconnectedControllerKeepsItsEntityAndSettings) {
  auto pad = std::make_unique<VirtualPad>("Pad", 1, 2);
  app->update();
  const auto first = entity_named("Pad");
  ASSERT_TRUE(first);
  world().get_mut<GamepadSettings>(*first)->default_axis_settings.deadzone_upperbound = 0.5f;
  for (int cycle = 0; cycle < 40; ++cycle) {
    pad.reset();
    app->update();
    ASSERT_FALSE(gamepad(*first));
    pad = std::make_unique<VirtualPad>("Pad", 1, 2);
    app->update();
    ASSERT_TRUE(gamepad(*first)) << "cycle " << cycle;
  }
  EXPECT_EQ(world().get<GamepadSettings>(*first)->default_axis_settings.deadzone_upperbound, 0.5f);
  EXPECT_EQ(world().resource<GamepadBackendIds>().entities_by_id.size(), 1u);

  VirtualPad twin("Pad", 1, 2), other("Pad", 1, 3);
  app->update();
  std::set<Entity> entities;
  for (auto& [id, e] : world().resource<GamepadBackendIds>().entities_by_id) {
    EXPECT_TRUE(gamepad(e));
    entities.insert(e);
  }
  EXPECT_EQ(entities.size(), 3u);
  EXPECT_TRUE(entities.contains(*first));
}

// A rumble whose controller is unplugged while it plays is kept until its deadline, and its
// release then touches nothing of the closed controller (SDL reports no invalid controller; a
// sanitised build or valgrind also sees any read of its freed memory). Plugged in again, the device's
// own new rumble is not stopped by the old one's release.
TEST_F(SdlGamepads, ARumbleOfAnUnpluggedControllerIsReleasedWithoutTouchingIt) {
  auto pad = std::make_unique<VirtualPad>("Pad", 1, 2);
  app->update();
  const auto entity = entity_named("Pad");
  ASSERT_TRUE(entity);
  auto play = [&](std::uint64_t ms) {
    world().resource<quorvel_ecs::event::Events<GamepadRumbleRequest>>().send(
        {GamepadRumbleRequest::Play{Duration::from_millis(ms), {1.0f, 0.0f}, *entity}});
  };
  world().resource<Time<Real>>().update_by_duration(Duration{});  // the first only starts the clock
  auto running = [&] {
    std::size_t n = 0;
    for (auto& [id, list] : world().resource<rumble::RunningRumbleEffects>().effects_by_gamepad) n += list.size();
    return n;
  };
  play(300);
  app->update();
  ASSERT_EQ(pad->motors.calls, 1);
  EXPECT_EQ(pad->motors.low, 65535);
  ASSERT_EQ(running(), 1u);

  pad.reset();
  app->update();
  EXPECT_EQ(running(), 1u) << "the effect goes at its deadline, not at the unplugging";
  pad = std::make_unique<VirtualPad>("Pad", 1, 2);
  app->update();
  ASSERT_TRUE(gamepad(*entity));
  play(10000);
  app->update();
  ASSERT_EQ(pad->motors.calls, 1);
  ASSERT_EQ(running(), 2u);

  gamepads_test::SdlErrors errors;
  world().resource<Time<Real>>().update_by_duration(Duration::from_millis(400));
  app->update();
  EXPECT_EQ(running(), 1u) << "the old rumble was not released at its deadline";
  EXPECT_EQ(errors.take(), std::vector<std::string>{});
  EXPECT_EQ(pad->motors.calls, 1) << "the old rumble's release reached the new connection";
  EXPECT_EQ(pad->motors.low, 65535);
}

// An app that ends with a long rumble running: the back end and the running effects go in
// whatever order the app drops them, and neither reaches a closed controller.
TEST_F(SdlGamepads, AnAppEndingWithARumbleRunningClosesCleanly) {
  VirtualPad pad("Pad", 1, 2);
  app->update();
  const auto entity = entity_named("Pad");
  ASSERT_TRUE(entity);
  world().resource<quorvel_ecs::event::Events<GamepadRumbleRequest>>().send(
      {GamepadRumbleRequest::Play{Duration::from_secs(60), {0.5f, 0.5f}, *entity}});
  app->update();
  ASSERT_EQ(pad.motors.calls, 1);
  gamepads_test::SdlErrors errors;
  app.reset();
  EXPECT_EQ(errors.take(), std::vector<std::string>{});
}

// SDL empties its queue when the back end sets its event filter: what others queued before is
// put back as it was, a system event's message included (SDL keeps that only until the next
// event is taken).
TEST(SdlGamepadsStart, EventsQueuedBeforeTheBackEndStartsStayQueued) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
  const Uint32 user = SDL_RegisterEvents(1);
  // The messages stand for SDL's own (whose header brings X11's in): SDL copies its size of
  // them, each message's first byte tells them apart.
  alignas(16) unsigned char messages[3][4096] = {};
  for (int i = 0; i < 3; ++i) {
    SDL_Event e{};
    e.type = user;
    e.user.code = i;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    messages[i][0] = static_cast<unsigned char>(77 + i);
    e = SDL_Event{};
    e.type = SDL_SYSWMEVENT;
    e.syswm.msg = reinterpret_cast<SDL_SysWMmsg*>(messages[i]);
    ASSERT_EQ(SDL_PushEvent(&e), 1);
  }
  {
    quorvel_app::App app;
    app.add_plugins(quorvel_input::InputPlugin{}).insert_resource(Time<Real>{});
    app.add_plugins(GamepadBackendPlugin{});
    ASSERT_TRUE(app.world().contains_resource<GamepadBackend>());
    std::vector<std::string> got;
    for (SDL_Event e; SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1;) {
      if (e.type == user) got.push_back("user " + std::to_string(e.user.code));
      if (e.type == SDL_SYSWMEVENT)
        got.push_back("system " + std::to_string(*reinterpret_cast<const unsigned char*>(e.syswm.msg)));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"user 0", "system 77", "user 1", "system 78", "user 2", "system 79"}));
  }
  SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

}  // namespace
