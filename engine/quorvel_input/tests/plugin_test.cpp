/*
 * Runs the plugin inside a real app to check what the direct tests cannot: registration, system
 * order, components and log messages. Each test puts events into the queues, calls app.update()
 * and then reads the resources or components that the PreUpdate systems wrote. Events sent before
 * one update are handled together in it.
 */
#include <gtest/gtest.h>

#include "quorvel_app/app.hpp"
#include "quorvel_core/name.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_input/input_systems.hpp"
#include "quorvel_input/plugin.hpp"
#include "quorvel_utils/testing.hpp"

using namespace quorvel_input;
using namespace quorvel_input::gamepad;
using quorvel_app::App;
using quorvel_ecs::Entity;
using quorvel_ecs::event::Events;
using quorvel_input::button_input::ButtonInput;
using quorvel_input::keyboard::KeyboardInput;
using quorvel_input::keyboard::KeyCode;
using quorvel_utils::testing::ScopedLogCapture;

namespace {

// The argument's exact type selects the queue, so a raw button event has to be wrapped in
// RawGamepadEvent to reach that queue. The queue must already exist, which holds once the plugin
// is added.
template <class E>
void send(App& app, E e) {
  app.world().resource<Events<E>>().send(std::move(e));
}

KeyboardInput key_event(KeyCode code, ButtonState state) {
  KeyboardInput k;
  k.key_code = code;
  k.state = state;
  return k;
}

// GoogleTest builds a new fixture for each test, so no held key or queued event carries over.
struct InputApp : ::testing::Test {
  App app;
  void SetUp() override { app.add_plugins(InputPlugin{}); }
  const ButtonInput<KeyCode>& keys() { return app.world().resource<ButtonInput<KeyCode>>(); }
};

TEST_F(InputApp, KeysFoldOncePerUpdateAndFocusLossReleasesThem) {
  send(app, key_event(KeyCode::KeyQ, ButtonState::Pressed));
  app.update();
  EXPECT_TRUE(keys().pressed(KeyCode::KeyQ));
  EXPECT_TRUE(keys().just_pressed(KeyCode::KeyQ));
  // No event arrives in this update, so KeyQ stays held but loses its just pressed edge.
  app.update();
  EXPECT_TRUE(keys().pressed(KeyCode::KeyQ));
  EXPECT_FALSE(keys().just_pressed(KeyCode::KeyQ));
  // A key that goes down in the update of a focus loss ends just pressed and just released.
  send(app, key_event(KeyCode::Space, ButtonState::Pressed));
  send(app, keyboard::KeyboardFocusLost{});
  // A repeated focus loss in one update has the same result as a single one.
  send(app, keyboard::KeyboardFocusLost{});
  app.update();
  EXPECT_FALSE(keys().pressed(KeyCode::Space));
  EXPECT_FALSE(keys().pressed(KeyCode::KeyQ));
  EXPECT_TRUE(keys().just_pressed(KeyCode::Space));
  EXPECT_TRUE(keys().just_released(KeyCode::Space));
  EXPECT_TRUE(keys().just_released(KeyCode::KeyQ));
}

// A second app is needed because the fixture's app already has the plugin. The key state and the
// KeyboardInput queue are set up first, so building the plugin meets both already in place.
TEST_F(InputApp, ExistingKeyStateIsKept) {
  App other;
  ButtonInput<KeyCode> held;
  held.press(KeyCode::KeyZ);
  other.insert_resource(std::move(held));
  other.add_event<KeyboardInput>();
  other.add_plugins(InputPlugin{});
  EXPECT_TRUE(other.world().resource<ButtonInput<KeyCode>>().pressed(KeyCode::KeyZ));
}

TEST_F(InputApp, GamepadConnectedAndPressedInOneUpdate) {
  ScopedLogCapture logs(quorvel_utils::log::LevelFilter::Info);
  Entity pad = app.world().spawn_empty().id();
  GamepadConnectionEvent connected{pad, GamepadConnection::connected("Pad", 1, 2)};
  // The connection goes out twice: as its own event, and inside the raw stream ahead of the button
  // press that depends on it.
  send(app, connected);
  send(app, RawGamepadEvent(connected));
  send(app, RawGamepadEvent(RawGamepadButtonChangedEvent{pad, GamepadButton::South, 1.0f}));
  app.update();
  const Gamepad* g = app.world().get<Gamepad>(pad);
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->just_pressed(GamepadButton::South));
  // The settings were not added by hand; they come with Gamepad as its required component.
  EXPECT_TRUE(app.world().get<GamepadSettings>(pad));
  ASSERT_TRUE(app.world().get<quorvel_core::name::Name>(pad));
  EXPECT_EQ(app.world().get<quorvel_core::name::Name>(pad)->as_str(), "Pad");
  EXPECT_EQ(logs->messages(), std::vector<std::string>{"Gamepad " + pad.debug_format() + " connected."});

  // Disconnecting removes only the Gamepad component. The entity keeps its settings and its name.
  send(app, GamepadConnectionEvent{pad, GamepadConnection::disconnected()});
  app.update();
  EXPECT_FALSE(app.world().get<Gamepad>(pad));
  EXPECT_TRUE(app.world().get<GamepadSettings>(pad));
  EXPECT_TRUE(app.world().get<quorvel_core::name::Name>(pad));
}

// The entity id was never spawned in this app, so the event names something that does not exist.
// The system must log that and carry on; 7v1 is index 7, generation 1.
TEST_F(InputApp, ConnectionForADespawnedEntityIsLogged) {
  ScopedLogCapture logs(quorvel_utils::log::LevelFilter::Warn);
  Entity gone = Entity::from_raw_parts(7, 1);
  send(app, GamepadConnectionEvent{gone, GamepadConnection::connected("Pad", {}, {})});
  app.update();
  EXPECT_EQ(logs->messages(), std::vector<std::string>{"Gamepad 7v1 removed before handling connection event."});
}

// Motions within one update add up, here (1, 2) and (3, -1) to (4, 1). The next update has no
// events and writes zero, so a reader does not see the old motion again.
TEST_F(InputApp, MouseAccumulatorsAreOverwrittenEveryUpdate) {
  send(app, mouse::MouseMotion{{1.0f, 2.0f}});
  send(app, mouse::MouseMotion{{3.0f, -1.0f}});
  app.update();
  EXPECT_EQ(app.world().resource<mouse::AccumulatedMouseMotion>().delta, (quorvel_math::Vec2{4.0f, 1.0f}));
  app.update();
  EXPECT_EQ(app.world().resource<mouse::AccumulatedMouseMotion>().delta, (quorvel_math::Vec2{0.0f, 0.0f}));
}

}  // namespace
