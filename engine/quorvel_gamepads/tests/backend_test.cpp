/*
 * The startup and event systems are run by hand, without an app or schedule, against a scripted
 * library and a bare world. A test fills the connected list or the event queue in FakeState, runs
 * startup or frames, then drains the world's event resources and compares them. The last test is
 * separate and starts the real SDL library.
 */
#include <gtest/gtest.h>

#include "fake_library.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_gamepads/backend_system.hpp"
#include "quorvel_utils/test_conditions.hpp"
#include "quorvel_utils/testing.hpp"

using namespace quorvel_gamepads;
using namespace quorvel_input::gamepad;
using gamepads_test::FakeLibrary;
using gamepads_test::FakeState;
using library::Axis;
using library::Button;
using library::Event;
using library::EventKind;
using quorvel_ecs::Entity;
using quorvel_ecs::World;
using quorvel_ecs::event::Events;
using quorvel_ecs::system::FunctionSystem;

namespace {

// Reads the older buffer before the newer one, so events come out in the order they were sent. The
// two updates then retire both buffers, so a second drain in the same test sees just what was sent
// in between.
template <class E>
std::vector<E> drain(World& world) {
  auto& ev = world.resource<Events<E>>();
  std::vector<E> out;
  for (auto& i : ev.older_events.events) out.push_back(i.event);
  for (auto& i : ev.newer_events.events) out.push_back(i.event);
  ev.update();
  ev.update();
  return out;
}

struct Backend : ::testing::Test {
  // Declared before the world so that it is destroyed after it: the FakeLibrary owned by the world
  // works on this state.
  FakeState lib;
  World world;
  FunctionSystem<&backend_system::gamepad_backend_startup_system> startup;
  FunctionSystem<&backend_system::gamepad_backend_event_system> frame;

  void SetUp() override {
    // The world owns the library, while the test keeps scripting and inspecting it through lib.
    world.insert_resource(GamepadBackend{std::make_unique<FakeLibrary>(lib)});
    world.insert_resource(GamepadBackendIds{});
    world.insert_resource(Events<RawGamepadEvent>{});
    world.insert_resource(Events<GamepadConnectionEvent>{});
    world.insert_resource(Events<RawGamepadButtonChangedEvent>{});
    world.insert_resource(Events<RawGamepadAxisChangedEvent>{});
    startup.initialize(world);
    frame.initialize(world);
  }
  void run_startup() {
    startup.run(world);
    // No schedule is there to apply queued world changes, so it is done here, before the test
    // looks at entities.
    startup.apply_deferred_work(world);
  }
  void run_frame() {
    frame.run(world);
    frame.apply_deferred_work(world);
  }
  // Throws if the id was never announced, which fails the test at once.
  Entity entity_of(library::GamepadId id) { return world.resource<GamepadBackendIds>().entities_by_id.at(id); }
};

TEST_F(Backend, NothingConnectedOnlyAdvancesTheFrame) {
  run_startup();
  run_frame();
  run_frame();
  // Two frames give a count of 2, so startup itself does not advance the frame.
  EXPECT_EQ(lib.frame, 2u);
  EXPECT_TRUE(drain<GamepadConnectionEvent>(world).empty());
  EXPECT_TRUE(drain<RawGamepadEvent>(world).empty());
}

TEST_F(Backend, PresentGamepadIsAnnouncedAtStartAndKeepsItsEntity) {
  lib.connected[4] = {"Pad", 0x45e, std::nullopt};
  run_startup();
  Entity pad = entity_of(4);
  EXPECT_TRUE(world.contains_entity(pad));
  auto connections = drain<GamepadConnectionEvent>(world);
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections[0], (GamepadConnectionEvent{pad, GamepadConnection::connected("Pad", 0x45e, std::nullopt)}));
  // Startup announces the gamepad through the typed connection event alone; nothing goes to the
  // raw stream yet.
  EXPECT_TRUE(drain<RawGamepadEvent>(world).empty());

  // The library may still report a gamepad that startup has already announced. The event is passed
  // on as raw, but it must find the existing entity instead of spawning a second one.
  lib.queue.push_back({4, EventKind::Connected});
  run_frame();
  EXPECT_EQ(entity_of(4), pad);
  EXPECT_EQ(world.resource<GamepadBackendIds>().ids_by_entity.size(), 1u);
  auto raw = drain<RawGamepadEvent>(world);
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(std::get<0>(raw[0]).gamepad, pad);
}

TEST_F(Backend, EventsKeepTheLibraryOrderRawFirst) {
  lib.connected[1] = {"Pad", std::nullopt, std::nullopt};
  // Startup is not run here, so the queued Connected event is what creates the entity. The events
  // without an identified button or axis, and the kinds the back end ignores, must leave no trace
  // in the output.
  lib.queue = {
      {1, EventKind::Connected},
      {1, EventKind::ButtonChanged, Button::South, Axis::Unknown, 1.0f},
      {1, EventKind::ButtonChanged, Button::Unknown, Axis::Unknown, 1.0f},  // unmapped: state only
      {1, EventKind::AxisChanged, Button::Unknown, Axis::LeftStickY, -0.25f},
      {1, EventKind::AxisChanged, Button::Unknown, Axis::Unknown, 0.5f},
      {1, EventKind::ButtonPressed, Button::South},
      {1, EventKind::ButtonReleased, Button::South},
      {1, EventKind::ButtonRepeated, Button::South},
      {1, EventKind::ForceFeedbackEffectCompleted},
      {1, EventKind::AxisChanged, Button::Unknown, Axis::DPadX, 1.0f},   // right pressed
      {1, EventKind::AxisChanged, Button::Unknown, Axis::DPadX, -1.0f},  // right released, left pressed
      {1, EventKind::AxisChanged, Button::Unknown, Axis::DPadY, 0.0f},   // no change: dropped
      {1, EventKind::Disconnected},
  };
  run_frame();
  // The mapping is still there although the last event was a disconnect.
  Entity pad = entity_of(1);
  EXPECT_EQ(lib.frame, 1u);
  // Thirteen events are queued. The d-pad swing from right to left becomes two button changes and
  // the unchanged DPadY counts once as Dropped, which makes fourteen.
  EXPECT_EQ(lib.applied.size(), 14u);  // every filtered event reaches the library state
  auto raw = drain<RawGamepadEvent>(world);
  std::vector<RawGamepadEvent> want = {
      GamepadConnectionEvent{pad, GamepadConnection::connected("Pad", std::nullopt, std::nullopt)},
      RawGamepadButtonChangedEvent{pad, GamepadButton::South, 1.0f},
      RawGamepadAxisChangedEvent{pad, GamepadAxis::LeftStickY, -0.25f},
      RawGamepadButtonChangedEvent{pad, GamepadButton::DPadRight, 1.0f},
      RawGamepadButtonChangedEvent{pad, GamepadButton::DPadRight, 0.0f},
      RawGamepadButtonChangedEvent{pad, GamepadButton::DPadLeft, 1.0f},
      GamepadConnectionEvent{pad, GamepadConnection::disconnected()},
  };
  EXPECT_EQ(raw, want);
  // The typed streams carry the same changes as the raw one: South once, DPadRight twice and
  // DPadLeft once make four button events.
  EXPECT_EQ(drain<RawGamepadButtonChangedEvent>(world).size(), 4u);
  EXPECT_EQ(drain<RawGamepadAxisChangedEvent>(world).size(), 1u);
  EXPECT_EQ(drain<GamepadConnectionEvent>(world).size(), 2u);
}

TEST_F(Backend, ReconnectionUnderTheSameIdReusesTheEntity) {
  lib.connected[2] = {"Pad", std::nullopt, std::nullopt};
  // Connection and disconnection fall in one frame and the return in the next, so the mapping has
  // to outlast both the disconnect and the frame.
  lib.queue = {{2, EventKind::Connected}, {2, EventKind::Disconnected}};
  run_frame();
  Entity pad = entity_of(2);
  lib.queue = {{2, EventKind::Connected}};
  run_frame();
  auto connections = drain<GamepadConnectionEvent>(world);
  ASSERT_EQ(connections.size(), 3u);
  for (auto& c : connections) EXPECT_EQ(c.gamepad, pad);
}

TEST_F(Backend, EventForAnUnannouncedGamepadIsAnInternalError) {
  // Id 9 is neither listed as connected nor announced by a Connected event, so it has no entity to
  // send the change to; the system panics instead of skipping it.
  lib.queue = {{9, EventKind::ButtonChanged, Button::East, Axis::Unknown, 1.0f}};
  EXPECT_PANIC(run_frame(), "mapping should exist from connection");
}

}  // namespace

#include "quorvel_gamepads/sdl_library.hpp"

namespace {

// No controller is attached on the build machines: the library starts, lists nothing and
// has no events; the frame counter still advances.
TEST(SdlLibrary, StartsWithoutDevices) {
  auto created = sdl_library::create();
  // A machine where SDL cannot start its controller subsystem skips the test instead of failing
  // it.
  if (!created) QUORVEL_SKIP_MISSING() << "SDL game controllers unavailable: " << created.error();
  auto lib = std::move(created).value();
  EXPECT_TRUE(lib->connected_gamepads().empty());
  // With nothing queued, next_event is empty, and the filter must hand that emptiness through
  // without making up an event.
  EXPECT_FALSE(lib->filter_dpad(lib->next_event()));
  lib->advance_frame();
  EXPECT_EQ(lib->frame(), 1u);
}

}  // namespace
