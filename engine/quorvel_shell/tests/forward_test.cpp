/*
 * Checks that forward_buffered_events sends each buffered window event to the queue of its own
 * type and to the common WindowEvent queue, then leaves the buffer empty.
 */
#include <gtest/gtest.h>

#include "quorvel_shell/state.hpp"

using namespace quorvel_shell::state;
namespace ev = quorvel_window::event;
using quorvel_ecs::Entity;
using quorvel_ecs::World;
using quorvel_ecs::event::Events;

TEST(Forward, TypedCopiesFirstThenTheBatch) {
  World world;
  world.insert_resource(Events<ev::CursorEntered>{});
  world.insert_resource(Events<ev::WindowEvent>{});
  // No queue for WindowFocused: its typed copy is lost, the batch still carries it.
  Entity w = Entity::from_raw_parts(1, 1);
  std::vector<ev::WindowEvent> buffer{ev::WindowEvent{ev::CursorEntered{w}},
                                      ev::WindowEvent{ev::WindowFocused{w, true}}};
  forward_buffered_events(world, buffer);
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(world.resource<Events<ev::CursorEntered>>().len(), 1u);
  auto& all = world.resource<Events<ev::WindowEvent>>();
  ASSERT_EQ(all.len(), 2u);
  // The batch keeps the buffer's order. The numbers are the positions of CursorEntered and
  // WindowFocused among the variant's alternatives, so reordering those breaks this check.
  EXPECT_EQ(all.newer_events.events[0].event.value.index(), 1u);
  EXPECT_EQ(all.newer_events.events[1].event.value.index(), 11u);
}

TEST(Forward, EmptyBufferTouchesNothing) {
  World world;  // not even a WindowEvent queue
  std::vector<ev::WindowEvent> buffer;
  forward_buffered_events(world, buffer);
  // With an empty buffer the missing queue is neither needed nor created.
  EXPECT_FALSE(world.contains_resource<Events<ev::WindowEvent>>());
}
