/*
 * Checks mouse and touch state by feeding events straight to the functions that fold them, without
 * an app. Mouse events are added to an accumulator or a ButtonInput one at a time. Touch events go
 * through the local update helper, which first clears the per-update maps, then starts a batch and
 * processes its events in order.
 */
#include <gtest/gtest.h>

#include "quorvel_input/mouse.hpp"
#include "quorvel_input/touch.hpp"

using namespace quorvel_input;
using namespace quorvel_input::mouse;
using namespace quorvel_input::touch;

// Deltas are added as plain numbers with no conversion between units, so 1 line and 20 pixels give
// 21 in either order. Only the unit depends on which event came last.
TEST(MouseTest, ScrollUnitIsThatOfTheLastEvent) {
  const MouseWheel line{MouseScrollUnit::Line, 0.0f, 1.0f, {}};
  const MouseWheel pixel{MouseScrollUnit::Pixel, 0.0f, 20.0f, {}};
  AccumulatedMouseScroll a;
  accumulate(a, line);
  accumulate(a, pixel);
  EXPECT_EQ(a.delta, (Vec2{0.0f, 21.0f}));
  EXPECT_EQ(a.unit, MouseScrollUnit::Pixel);
  AccumulatedMouseScroll b;
  accumulate(b, pixel);
  accumulate(b, line);
  EXPECT_EQ(b.delta, (Vec2{0.0f, 21.0f}));
  EXPECT_EQ(b.unit, MouseScrollUnit::Line);
  EXPECT_EQ(AccumulatedMouseScroll{}.unit, MouseScrollUnit::Line);
}

// The window is not part of a button's identity: Left pressed in two windows is held once, which
// with the other button makes 2. One release from either window therefore ends it.
TEST(MouseTest, ButtonsAcrossWindowsAndOtherNumbers) {
  ButtonInput<MouseButton> buttons;
  apply_mouse_button_input(buttons, {MouseButton::Left, ButtonState::Pressed, Entity::from_raw_parts(1, 1)});
  apply_mouse_button_input(buttons, {MouseButton::Left, ButtonState::Pressed, Entity::from_raw_parts(2, 1)});
  apply_mouse_button_input(buttons, {MouseButton::other_button(7), ButtonState::Pressed, {}});
  EXPECT_EQ(buttons.get_pressed().size(), 2u);
  EXPECT_TRUE(buttons.pressed(MouseButton::other_button(7)));
  EXPECT_FALSE(buttons.pressed(MouseButton::other_button(8)));
  apply_mouse_button_input(buttons, {MouseButton::Left, ButtonState::Released, Entity::from_raw_parts(2, 1)});
  EXPECT_FALSE(buttons.pressed(MouseButton::Left));
  // Nothing cleared the state in between, so the press edge is still there next to the release
  // edge.
  EXPECT_TRUE(buttons.just_pressed(MouseButton::Left));
  EXPECT_TRUE(buttons.just_released(MouseButton::Left));
}

namespace {

TouchInput finger(TouchPhase phase, std::uint64_t id, float x, float y) {
  return TouchInput{phase, {x, y}, {}, std::nullopt, id};
}

// One update of the touch state; returns whether it marks the resource changed.
bool update(Touches& t, std::initializer_list<TouchInput> events) {
  // An update without events returns before begin_events, so previous positions stay as they are.
  // It then counts as a change only if clear_just had something to remove.
  bool changed = t.clear_just();
  if (events.size() == 0) return changed;
  t.begin_events();
  for (const auto& e : events) t.process_event(e);
  return true;
}

}  // namespace

// The touch did not exist when begin_events ran, so its previous position stays at the start, (5,
// 5). Ending it moves the record as the last Moved left it, at (6, 6).
TEST(TouchTest, StartedAndEndedInOneUpdateKeepStartValues) {
  Touches t;
  update(t, {finger(TouchPhase::Started, 1, 5, 5), finger(TouchPhase::Moved, 1, 6, 6),
             finger(TouchPhase::Ended, 1, 9, 9)});
  EXPECT_TRUE(t.just_pressed.contains(1));
  EXPECT_FALSE(t.pressed.contains(1));
  ASSERT_TRUE(t.just_released.contains(1));
  const Touch& r = t.just_released.at(1);
  EXPECT_EQ(r.start_position, (Vec2{5, 5}));
  EXPECT_EQ(r.previous_position, (Vec2{5, 5}));
  EXPECT_EQ(r.position, (Vec2{6, 6}));  // the Ended position is not copied in
}

// begin_events copies position to previous_position once per batch, not once per move. Two moves
// in one update thus go from (1, 1) to (3, 3), and the next batch starts with (3, 3) as its
// previous position.
TEST(TouchTest, PreviousPositionIsTakenOncePerUpdateWithEvents) {
  Touches t;
  update(t, {finger(TouchPhase::Started, 1, 1, 1)});
  update(t, {finger(TouchPhase::Moved, 1, 2, 2), finger(TouchPhase::Moved, 1, 3, 3)});
  const Touch& p = t.pressed.at(1);
  EXPECT_EQ(p.start_position, (Vec2{1, 1}));
  EXPECT_EQ(p.previous_position, (Vec2{1, 1}));
  EXPECT_EQ(p.position, (Vec2{3, 3}));
  EXPECT_FALSE(update(t, {}));  // nothing to clear, no events: not changed
  EXPECT_EQ(t.pressed.at(1).previous_position, (Vec2{1, 1}));
  update(t, {finger(TouchPhase::Moved, 1, 4, 4)});
  EXPECT_EQ(t.pressed.at(1).previous_position, (Vec2{3, 3}));
}

TEST(TouchTest, UnknownIdsAndCancellation) {
  Touches t;
  EXPECT_TRUE(update(t, {finger(TouchPhase::Moved, 9, 1, 1)}));  // changed, but no effect
  EXPECT_TRUE(t.pressed.empty());
  // No record exists for this id, so one is made from the Ended event itself and its start is (7,
  // 8).
  update(t, {finger(TouchPhase::Ended, 4, 7, 8)});
  ASSERT_TRUE(t.just_released.contains(4));
  EXPECT_EQ(t.just_released.at(4).start_position, (Vec2{7, 8}));
  update(t, {finger(TouchPhase::Started, 2, 0, 0), finger(TouchPhase::Canceled, 2, 1, 1)});
  EXPECT_TRUE(t.just_canceled.contains(2));
  EXPECT_FALSE(t.just_released.contains(2));
  EXPECT_TRUE(t.just_released.empty());  // cleared at the start of the update
  EXPECT_TRUE(update(t, {}));            // clearing non-empty maps marks the resource
  EXPECT_TRUE(t.just_canceled.empty());
}

// A second Started without an Ended between them overwrites the first record in both maps, so the
// start becomes (2, 2).
TEST(TouchTest, SecondStartReplacesRecord) {
  Touches t;
  update(t, {finger(TouchPhase::Started, 3, 1, 1), finger(TouchPhase::Started, 3, 2, 2)});
  EXPECT_EQ(t.pressed.at(3).start_position, (Vec2{2, 2}));
  EXPECT_EQ(t.just_pressed.at(3).start_position, (Vec2{2, 2}));
}
