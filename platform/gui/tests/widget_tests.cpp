/*
 * Drives widgets the way a user would: a frame is drawn to learn where things are, pointer or key
 * events are fed in, and further frames let the widgets react. The body lambdas write rectangles,
 * click counts and change flags into locals of the test, which are then checked between frames.
 * Flags are mostly accumulated over frames, since a widget reports a click or change only in the
 * frame where it happens. The number widgets are also drawn without input, to separate what
 * drawing does to a stored value from what the user does. Layout, scrolling, tooltips and the
 * painter are checked through rectangles and vertex counts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "harness.hpp"

namespace {

using gui_test::centre;
using gui_test::Harness;

// A step of 0 means no snapping. The default settle mode leaves the stored value alone until there
// is input.
gui::SliderOptions step(double s, std::string_view suffix = {}, gui::Settle settle = gui::Settle::OnInput) {
  gui::SliderOptions o;
  o.step = s;
  o.suffix = suffix;
  o.settle = settle;
  return o;
}
// Sets only the lower bound; the upper one keeps the DragOptions default.
gui::DragOptions drag_from(double speed, double min) {
  gui::DragOptions o;
  o.speed = speed;
  o.min = min;
  return o;
}
gui::Modifiers ctrl() {
  gui::Modifiers m;
  m.ctrl = true;
  return m;
}

// `expected` applies when drawing settles the value; in the other mode the value must stay equal
// to `value`.
struct ClampCase {
  const char* name;
  double value;
  double min;
  double max;
  double step;
  double expected;
};

// Asked to, drawing alone brings the stored value into range and onto the step, enabled or not;
// else drawing leaves it as it is. Neither is the author's change.
TEST(Slider, SettlesOnADrawOnlyWhenAsked) {
  // Steps count from min, not from zero: 1.24 with min 1 and step 0.1 is 2.4 steps, rounds to 2
  // and gives 1.2. The last step must also fit: 9.99 is clamped to 9.9, which is 49.5 steps of
  // 0.2, but only 49 whole steps lie in the range, giving 9.8.
  const ClampCase cases[] = {
      {"above range", 5.0, 0.0, 1.0, 0.0, 1.0},
      {"below range", -3.0, 0.0, 1.0, 0.0, 0.0},
      {"snaps down", 0.123, 0.0, 1.0, 0.01, 0.12},
      {"snaps up", 7.3, 0.0, 10.0, 0.5, 7.5},
      {"snaps from min", 1.24, 1.0, 2.0, 0.1, 1.2},
      {"last step inside range", 9.99, 0.0, 9.9, 0.2, 9.8},
      {"large step", 51234.0, 0.0, 100000.0, 100.0, 51200.0},
      {"negative range", -179.6, -180.0, 180.0, 1.0, -180.0},
      {"not a number", std::nan(""), -1.0, 1.0, 0.0, -1.0},
      {"in range untouched", 0.5, 0.0, 1.0, 0.0, 0.5},
  };
  Harness h;
  for (gui::Settle settle : {gui::Settle::EveryDraw, gui::Settle::OnInput}) {
    const bool every_draw = settle == gui::Settle::EveryDraw;
    for (bool disabled : {false, true}) {
      for (const ClampCase& c : cases) {
        const std::string where = std::string(c.name) + (disabled ? " (disabled)" : "") +
                                  (every_draw ? "" : " (on input)");
        // A fresh copy for each run, since the slider may write to it.
        double value = c.value;
        gui::Response r;
        h.frame([&](gui::Ui& ui) {
          ui.disabled(disabled,
                      [&](gui::Ui& ui) { r = ui.slider(c.name, value, c.min, c.max, step(c.step, {}, settle)); });
        });
        if (every_draw) {
          // The result is computed as min + k * step, so it can differ from the decimal literal in
          // the last bits.
          EXPECT_NEAR(value, c.expected, 1e-9) << where;
        } else if (std::isnan(c.value)) {
          // NaN never equals itself, so the equality check below can't cover this row.
          EXPECT_TRUE(std::isnan(value)) << where;
        } else {
          EXPECT_EQ(value, c.value) << where;
        }
        EXPECT_FALSE(r.changed) << where;
      }
    }
  }
}

// Left unsettled, a value from elsewhere changes once the author moves the slider.
TEST(Slider, AnUnsettledValueChangesWithTheAuthorsInput) {
  Harness h;
  // Starts below the range minimum of 0.1, so any settling during a draw would show as a change
  // from 0.
  double value = 0.0;
  gui::Rect rail;
  std::vector<bool> changes;
  auto body = [&](gui::Ui& ui) {
    gui::Response r = ui.slider("duration", value, 0.1, 40.0);
    rail = r.rect;
    changes.push_back(r.changed);
  };
  // Plain draws, with no pointer event yet, must neither move the value nor report a change.
  for (int i = 0; i < 3; ++i) h.frame(body);
  EXPECT_EQ(value, 0.0);
  EXPECT_EQ(std::count(changes.begin(), changes.end(), true), 0);
  h.move({rail.max.x + 50, centre(rail).y});
  h.frame(body);
  h.move(centre(rail));
  h.frame(body);
  // The press lands on the rail's centre, and the drag then runs past its right end, where the
  // value is held at the maximum.
  h.press();
  h.frame(body);
  h.move({rail.max.x + 50, centre(rail).y});
  h.frame(body);
  h.release();
  h.frame(body);
  EXPECT_DOUBLE_EQ(value, 40.0);
  // Press and drag can each report a change, so only a lower bound is checked.
  EXPECT_GE(std::count(changes.begin(), changes.end(), true), 1);
}

TEST(Slider, FloatFieldGoesThroughDouble) {
  Harness h;
  float value = 0.123f;
  // 0.123 is 12.3 steps of 0.01, rounds to 12, and the resulting double 0.12 narrows to the float
  // nearest 0.12.
  h.frame([&](gui::Ui& ui) { (void)ui.slider("f", value, 0.0f, 1.0f, step(0.01, {}, gui::Settle::EveryDraw)); });
  EXPECT_EQ(value, 0.12f);
}

TEST(Slider, DraggingTheRailSetsSnappedValues) {
  Harness h;
  double value = 0.0;
  gui::Rect rail;
  bool changed = false;
  auto body = [&](gui::Ui& ui) {
    auto r = ui.slider("speed", value, 0.0, 3.0, step(0.1, "x"));
    rail = r.rect;
    // Accumulated, because later frames without movement report false again.
    changed = changed || r.changed;
  };
  h.frame(body);
  h.move(centre(rail));
  h.frame(body);
  h.press();
  h.frame(body);
  EXPECT_TRUE(changed);
  // The centre of a 0 to 3 rail is 1.5; the tolerance allows one step of 0.1 to either side.
  EXPECT_NEAR(value, 1.5, 0.11);
  // The value lies on the step grid however the pointer lands.
  EXPECT_NEAR(std::round(value * 10) / 10, value, 1e-9);
  // The pointer may leave the rail while the button is held: the drag goes on, and the value stops
  // at the maximum.
  h.move({rail.max.x + 50, centre(rail).y});
  h.frame(body);
  h.release();
  h.frame(body);
  EXPECT_DOUBLE_EQ(value, 3.0);
}

TEST(Slider, NumberBoxTakesTypedValues) {
  Harness h;
  double value = 0.0;
  gui::Rect box;
  auto body = [&](gui::Ui& ui) {
    (void)ui.slider("x", value, -10.0, 10.0, step(0.5));
    // The slider draws the rail first and the number box after it, and no trailing text is set
    // here, so the last item is the box.
    box = ui.last_rect();
  };
  h.frame(body);
  // Double-click turns the box into a text field.
  h.move(centre(box));
  // Both clicks are queued before any frame is drawn, so the context can't ask for the keyboard
  // yet.
  for (int i = 0; i < 2; ++i) {
    h.press();
    h.release();
  }
  EXPECT_FALSE(h.context().wants_keyboard());
  for (int i = 0; i < 5; ++i) h.frame(body);
  // A field being typed into takes the keyboard from the frame after it opened.
  EXPECT_TRUE(h.context().wants_keyboard());
  EXPECT_TRUE(h.context().wants_text_input());
  // Ctrl+A selects the old number, so the typed text replaces it instead of being inserted.
  h.key(gui::Key::A, ctrl());
  h.frame(body);
  h.type(U"7.3");
  h.frame(body);
  h.key(gui::Key::Enter);
  for (int i = 0; i < 3; ++i) h.frame(body);
  // Typed values snap as dragged ones do: 7.3 is 17.3 above min, or 34.6 steps of 0.5, which
  // rounds to 35 and gives 7.5.
  EXPECT_DOUBLE_EQ(value, 7.5);
  EXPECT_FALSE(h.context().wants_keyboard());
  EXPECT_FALSE(h.context().wants_text_input());
}

TEST(SliderInt, Saturates) {
  Harness h;
  for (gui::Settle settle : {gui::Settle::EveryDraw, gui::Settle::OnInput}) {
    const bool every_draw = settle == gui::Settle::EveryDraw;
    // Declared inside the loop, so the second mode starts again from the out-of-range values.
    std::uint32_t samples = 40000;
    std::int32_t negative = std::numeric_limits<std::int32_t>::min();
    std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
    std::uint8_t small = 200;
    int changes = 0;
    h.frame([&](gui::Ui& ui) {
      changes += ui.slider_int<std::uint32_t>("samples", samples, 1, 32768, settle).changed;
      changes += ui.slider_int<std::int32_t>("negative", negative, -5, 5, settle).changed;
      changes +=
          ui.slider_int<std::uint64_t>("huge", huge, 0, std::numeric_limits<std::uint64_t>::max(), settle).changed;
      changes += ui.slider_int<std::uint8_t>("small", small, 0, 100, settle).changed;
    });
    // Bringing a value into range during a draw is not reported as a change, in either mode.
    EXPECT_EQ(changes, 0);
    if (every_draw) {
      EXPECT_EQ(samples, 32768u);
      EXPECT_EQ(negative, -5);
      // The widest slider range is half of i64 each way.
      EXPECT_EQ(huge, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 2));
      EXPECT_EQ(small, 100);
    } else {
      // Without input the stored integers survive bit for bit, even the 64-bit one that lies
      // beyond the slider's signed range.
      EXPECT_EQ(samples, 40000u);
      EXPECT_EQ(negative, std::numeric_limits<std::int32_t>::min());
      EXPECT_EQ(huge, std::numeric_limits<std::uint64_t>::max());
      EXPECT_EQ(small, 200);
    }
  }
}

TEST(Drag, RangeClampsAnExistingValueAndWholeNumbersStayWhole) {
  Harness h;
  // Unlike the sliders, the drag fields take no settle mode and clamp while drawing: 3 rises to
  // the minimum of 10 and -2 to 0, while 1e12 stays because its lower bound is infinite.
  std::uint64_t stars = 3;
  double intensity = -2.0;
  double endless = 1e12;
  h.frame([&](gui::Ui& ui) {
    (void)ui.drag_u64("stars", stars, 10, 10, 5000);
    (void)ui.drag("intensity", intensity, drag_from(0.1, 0.0));
    (void)ui.drag("endless", endless, drag_from(1, -std::numeric_limits<double>::infinity()));
  });
  EXPECT_EQ(stars, 10u);
  EXPECT_EQ(intensity, 0.0);
  EXPECT_EQ(endless, 1e12);

  gui::Rect field;
  auto body = [&](gui::Ui& ui) {
    (void)ui.drag_u64("stars", stars, 10, 10, 5000);
    field = ui.last_rect();
  };
  h.frame(body);
  gui::Vec2 start = centre(field);
  h.move(start);
  h.frame(body);
  h.press();
  h.frame(body);
  // Moves in two stages, each with a frame of its own, so the field sees a continuing drag and not
  // one jump.
  h.move({start.x + 30, start.y});
  h.frame(body);
  h.move({start.x + 60, start.y});
  h.frame(body);
  h.release();
  h.frame(body);
  EXPECT_GT(stars, 10u);
  // At a speed of 10 per pixel, 60 pixels can add at most 600 to the starting 10.
  EXPECT_LE(stars, 10u + 60u * 10u);
  EXPECT_EQ(stars % 1, 0u);
}

TEST(Controls, ChangeFlagsFollowClicks) {
  Harness h;
  bool enabled = false;
  int checkbox_changes = 0;
  int button_clicks = 0;
  gui::Rect box;
  gui::Rect button;
  auto body = [&](gui::Ui& ui) {
    auto c = ui.checkbox("Enable Flash", enabled);
    box = c.rect;
    checkbox_changes += c.changed;
    auto b = ui.button("🔄 Reset");
    button = b.rect;
    button_clicks += b.clicked;
  };
  h.frame(body);
  // The first draw reports nothing, so the counts that follow come from clicks alone.
  EXPECT_EQ(checkbox_changes, 0);
  h.click(centre(box), body);
  EXPECT_TRUE(enabled);
  EXPECT_EQ(checkbox_changes, 1);
  // Press and release fed together still make one click: they reach the widgets a frame apart.
  h.click(centre(button), body);
  EXPECT_EQ(button_clicks, 1);
  // Clicking the button must leave the checkbox count as it was.
  EXPECT_EQ(checkbox_changes, 1);
}

TEST(Controls, IdScopesKeepSameTextWidgetsApart) {
  Harness h;
  bool first = false;
  bool second = false;
  gui::Rect box;
  auto body = [&](gui::Ui& ui) {
    // Both checkboxes carry the same text, which Dear ImGui would hash to the same identity; the
    // scope key is mixed into the hash and separates them.
    ui.id_scope("0", [&](gui::Ui& ui) { box = ui.checkbox("Usar este Snapshot", first).rect; });
    ui.id_scope("1", [&](gui::Ui& ui) { (void)ui.checkbox("Usar este Snapshot", second); });
  };
  h.frame(body);
  h.click(centre(box), body);
  EXPECT_TRUE(first);
  EXPECT_FALSE(second);
}

TEST(Controls, KeyboardNavigationActivatesOnlyWhenOn) {
  for (bool navigation : {true, false}) {
    gui::ContextOptions options;
    options.keyboard_navigation = navigation;
    Harness h(options);
    int clicks = 0;
    auto body = [&](gui::Ui& ui) {
      // Both buttons feed one counter, so the test doesn't depend on which of them has the focus
      // when Space arrives.
      clicks += ui.button(">").clicked;
      clicks += ui.button("<").clicked;
    };
    for (int i = 0; i < 2; ++i) h.frame(body);
    // The same keys are sent in both runs and only the option differs, so with navigation off none
    // of them may reach a button.
    for (gui::Key k : {gui::Key::Down, gui::Key::Down, gui::Key::Space}) {
      h.key(k);
      for (int i = 0; i < 3; ++i) h.frame(body);
    }
    EXPECT_EQ(clicks, navigation ? 1 : 0) << navigation;
  }
}

TEST(Controls, DisabledScopeIgnoresInput) {
  Harness h;
  bool value = false;
  int clicks = 0;
  gui::Rect box;
  gui::Rect button;
  auto body = [&](gui::Ui& ui) {
    ui.label("▶ Reproducción activa: controles deshabilitados. Use Animation Tool.");
    ui.disabled(true, [&](gui::Ui& ui) {
      // Disabled widgets still take up space and return their rectangles, so the clicks below
      // really land on them.
      box = ui.checkbox("Control Manual", value).rect;
      auto b = ui.button("Reset");
      button = b.rect;
      clicks += b.clicked;
    });
  };
  h.frame(body);
  h.click(centre(box), body);
  h.click(centre(button), body);
  EXPECT_FALSE(value);
  EXPECT_EQ(clicks, 0);
}

TEST(Controls, RadioAndSelectableValues) {
  enum class Direction { Forward, Backward };
  Harness h;
  Direction direction = Direction::Forward;
  int audio = 0;
  gui::Rect backward;
  gui::Rect third;
  bool radio_changed = false;
  auto body = [&](gui::Ui& ui) {
    (void)ui.radio_value(direction, Direction::Forward, "Forward");
    auto r = ui.radio_value(direction, Direction::Backward, "Backward");
    backward = r.rect;
    // The change shows only in the frame of the click, so it is collected across the frames that
    // click() draws.
    radio_changed = radio_changed || r.changed;
    (void)ui.selectable_value(audio, 0, "Sin audio");
    (void)ui.selectable_value(audio, 1, "asustado.ogg");
    third = ui.selectable_value(audio, 2, "copiado.ogg").rect;
  };
  h.frame(body);
  h.click(centre(backward), body);
  h.click(centre(third), body);
  EXPECT_EQ(direction, Direction::Backward);
  EXPECT_TRUE(radio_changed);
  EXPECT_EQ(audio, 2);
}

// An entry has a rectangle only while the list is open, so the combo is clicked first and the
// entry's position is recorded by the frames that follow.
TEST(Combo, ChoosesAnEntryAndIdsStayApart) {
  Harness h;
  const char* files[] = {"Sin audio", "asustado.ogg", "copiado.ogg", "enojado.ogg"};
  int first = 0;
  int second = 0;
  gui::Rect combo;
  gui::Rect entry;
  bool opened = false;
  auto body = [&](gui::Ui& ui) {
    // Same caption, identities apart: only the one clicked opens.
    ui.combo("", "audio_0", files[first], 160, [&](gui::Ui& ui) {
      opened = true;
      for (int i = 0; i < 4; ++i) {
        auto r = ui.selectable_value(first, i, files[i]);
        if (i == 2) entry = r.rect;
      }
    });
    combo = ui.last_rect();
    // If this combo shared its identity with the first one, one click would open both lists and
    // `second` could change too.
    ui.combo("", "audio_1", files[second], 160, [&](gui::Ui& ui) {
      for (int i = 0; i < 4; ++i) (void)ui.selectable_value(second, i, files[i]);
    });
  };
  h.frame(body);
  EXPECT_NEAR(combo.width(), 160, 1);
  h.click(centre(combo), body);
  ASSERT_TRUE(opened);
  h.click(centre(entry), body);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 0);
}

TEST(Collapsing, ClosedByDefaultAndKeyedByItsId) {
  Harness h;
  int first_drawn = 0;
  int second_drawn = 0;
  gui::Rect header;
  auto body = [&](gui::Ui& ui) {
    ui.collapsing("Flash", "snapshot_0_flash", [&](gui::Ui& ui) {
      ++first_drawn;
      ui.label("inside");
    });
    // Taken while the section is closed, when the header is the last item drawn. Once open, the
    // label inside comes after it, so the click position is worked out from the closed frame.
    header = ui.last_rect();
    ui.collapsing("Flash", "snapshot_1_flash", [&](gui::Ui&) { ++second_drawn; });
  };
  h.frame(body);
  EXPECT_EQ(first_drawn, 0);
  EXPECT_EQ(second_drawn, 0);
  h.click(centre(header), body);
  EXPECT_GT(first_drawn, 0);
  EXPECT_EQ(second_drawn, 0);
}

TEST(ScrollArea, CappedAreaShrinksToContentAndStopsAtItsCap) {
  struct Case {
    int lines;
    bool capped;
  };
  // Two lines are well short of the 150 cap and forty exceed it, which covers both sides of the
  // limit.
  for (Case c : {Case{2, false}, Case{40, true}}) {
    Harness h;
    gui::Rect area;
    auto body = [&](gui::Ui& ui) {
      ui.scroll_area("snapshots", 150, [&](gui::Ui& ui) {
        for (int i = 0; i < c.lines; ++i) ui.label("line " + std::to_string(i));
      });
      area = ui.last_rect();
    };
    // The first frame draws the area at its cap because no content height is known yet; later
    // frames use the height measured before.
    for (int i = 0; i < 3; ++i) h.frame(body);
    if (c.capped) {
      EXPECT_FLOAT_EQ(area.height(), 150) << c.lines;
    } else {
      EXPECT_LT(area.height(), 150) << c.lines;
      EXPECT_GT(area.height(), 10) << c.lines;
    }
  }
  Harness h;
  gui::Rect area;
  for (int i = 0; i < 2; ++i) {
    h.frame([&](gui::Ui& ui) {
      ui.label("above");
      ui.scroll_area_fill("rest", [&](gui::Ui& ui) { ui.label("x"); });
      area = ui.last_rect();
    });
  }
  // A single label is far shorter than 300, so this height can only come from filling the space
  // that is left.
  EXPECT_GT(area.height(), 300);
}

TEST(Layout, RowsPlaceItemsSideBySide) {
  Harness h;
  gui::Rect a;
  gui::Rect b;
  gui::Rect below;
  h.frame([&](gui::Ui& ui) {
    ui.horizontal([&](gui::Ui& ui) {
      ui.label("Seed:");
      a = ui.last_rect();
      // The space replaces the usual gap between items instead of adding to it, so the labels end
      // up 20 apart.
      ui.add_space(20);
      ui.label("estrellas/s");
      b = ui.last_rect();
    });
    ui.label("next");
    below = ui.last_rect();
  });
  EXPECT_FLOAT_EQ(a.min.y, b.min.y);
  EXPECT_NEAR(b.min.x - a.max.x, 20, 0.5);
  EXPECT_GT(below.min.y, a.max.y - 0.5f);
}

TEST(Tooltip, ShownOnlyWhileHoveredAndEnabled) {
  for (bool disabled : {false, true}) {
    Harness h;
    gui::Rect button;
    auto body = [&](gui::Ui& ui) {
      ui.disabled(disabled, [&](gui::Ui& ui) {
        button = ui.button("Record").rect;
        ui.tooltip("Guardar en el snapshot seleccionado");
      });
    };
    // Only the count is kept, as a baseline from before the pointer reaches the button.
    std::size_t plain = h.frame(body).vertices.size();
    h.move(centre(button));
    // Dear ImGui waits a moment before showing a tooltip.
    std::size_t hovered = 0;
    for (int i = 0; i < 60; ++i) hovered = std::max(hovered, h.frame(body).vertices.size());
    if (disabled) {
      // Hovering may change a few vertices by itself; the margin of 20 equals five glyph quads of
      // four vertices, and the tooltip's text needs many more.
      EXPECT_LT(hovered, plain + 20);
    } else {
      EXPECT_GT(hovered, plain + 20);
    }
  }
}

TEST(ProgressBar, OverlayTextIsDrawn) {
  Harness h;
  auto without = h.frame([](gui::Ui& ui) { ui.progress_bar(0.5f); }).vertices.size();
  auto with = h.frame([](gui::Ui& ui) { ui.progress_bar(0.5f, "3.2 / 10.0 s"); }).vertices.size();
  EXPECT_GT(with, without);
}

TEST(Painter, ReportsHoverAndPressPositions) {
  Harness h;
  gui::Painter painter;
  // The painter is a value holding its frame's state, so it is copied out here and queried after
  // the frame ends.
  auto body = [&](gui::Ui& ui) {
    painter = ui.painter(60);
    painter.rect_filled(painter.rect(), 4, gui::Color32::rgb(70, 130, 180));
    painter.rect_stroke(painter.rect(), 4, {1, gui::Color32::rgb(255, 255, 255)});
    painter.line(painter.rect().min, painter.rect().max, {2, gui::Color32::rgb(255, 0, 0)});
    painter.text(painter.rect().min, "0.0s 🚀", gui::Color32::rgb(200, 200, 200));
  };
  h.frame(body);
  EXPECT_GT(painter.rect().width(), 500);
  EXPECT_FLOAT_EQ(painter.rect().height(), 60);
  EXPECT_FALSE(painter.hovered());
  gui::Vec2 p{painter.rect().min.x + 40, painter.rect().min.y + 10};
  h.move(p);
  h.frame(body);
  EXPECT_TRUE(painter.hovered());
  EXPECT_EQ(painter.hover_pos(), p);
  h.press();
  h.frame(body);
  h.move({p.x + 100, p.y});
  h.frame(body);
  EXPECT_TRUE(painter.pressed());
  ASSERT_TRUE(painter.has_press_pos());
  // The press position stays where the button went down while the hover position follows the
  // pointer.
  EXPECT_EQ(painter.press_pos(), p);
  EXPECT_EQ(painter.hover_pos().x, p.x + 100);
  EXPECT_FALSE(painter.clicked()) << "held, not clicked";
  h.release();
  h.frame(body);
  // The release at 140 from the left edge is still inside the area, so it counts as a click, and
  // the press position is still available in that frame.
  EXPECT_TRUE(painter.clicked());
  ASSERT_TRUE(painter.has_press_pos());
  EXPECT_EQ(painter.press_pos(), p);
  h.frame(body);
  EXPECT_FALSE(painter.clicked()) << "once";
}

TEST(Painter, TextTakesTheSizeAsked) {
  Harness h;
  // The height of the glyph quads painted in the text's colour.
  auto height = [&](float size) {
    const gui::FrameOutput& out = h.frame([&](gui::Ui& ui) {
      gui::Painter p = ui.painter(60);
      p.text(p.rect().min, "Hy", gui::Color32::rgb(10, 200, 30), size);
    });
    float lo = 1e9f, hi = -1e9f;
    for (const gui::Vertex& v : out.vertices) {
      if (v.rgba != std::array<std::uint8_t, 4>{10, 200, 30, 255}) continue;
      lo = std::min(lo, v.y), hi = std::max(hi, v.y);
    }
    return hi - lo;
  };
  const float ten = height(10.0f);
  // With no matching vertex, `hi - lo` is hugely negative, so this also catches text that wasn't
  // drawn.
  EXPECT_GT(ten, 0.0f);
  // Glyph quads scale linearly with the size asked for, so doubling the size doubles the height.
  EXPECT_NEAR(height(20.0f), 2 * ten, 0.01f);
}

}  // namespace

namespace {

TEST(Layout, SeparatorTakesSixPoints) {
  Harness h;
  gui::Rect across;
  gui::Rect down;
  h.frame([&](gui::Ui& ui) {
    ui.separator();
    across = ui.last_rect();
    ui.horizontal([&](gui::Ui& ui) {
      ui.label("a");
      ui.separator();
      down = ui.last_rect();
    });
  });
  EXPECT_FLOAT_EQ(across.height(), 6);
  EXPECT_GT(across.width(), 500);
  EXPECT_FLOAT_EQ(down.width(), 6);
}

TEST(Layout, CentredColumnAndFrameGroups) {
  Harness h;
  gui::Rect group;
  gui::Rect button;
  gui::Rect inner;
  for (int i = 0; i < 2; ++i) {
    h.frame([&](gui::Ui& ui) {
      ui.frame_group({120, 350}, [&](gui::Ui& ui) {
        // `inner.min.x` merely stores the width available inside the group; it is not a position.
        inner.min = {ui.available_width(), 0};
        ui.vertical_centered([&](gui::Ui& ui) { button = ui.button(">>").rect; });
      });
      group = ui.last_rect();
    });
  }
  EXPECT_FLOAT_EQ(group.width(), 120);
  EXPECT_FLOAT_EQ(group.height(), 350);
  // 6 points of margin each side.
  EXPECT_FLOAT_EQ(inner.min.x, 120 - 12);
  float left = button.min.x - (group.min.x + 6);
  float right = (group.max.x - 6) - button.max.x;
  // Equal gaps between the button and the two inner margins mean it is centred.
  EXPECT_NEAR(left, right, 1.0);
}

TEST(Controls, ModifiersSeenDuringAClick) {
  Harness h;
  std::vector<int> selected;
  gui::Rect second;
  auto body = [&](gui::Ui& ui) {
    for (int i = 0; i < 3; ++i) {
      bool is_selected = std::find(selected.begin(), selected.end(), i) != selected.end();
      auto r = ui.selectable("anim " + std::to_string(i), is_selected);
      if (i == 1) second = r.rect;
      if (r.clicked) {
        // With Ctrl held a click appends to the selection, otherwise it replaces it, so the vector
        // also records the order of clicks.
        if (ui.modifiers().ctrl) {
          selected.push_back(i);
        } else {
          selected = {i};
        }
      }
    }
  };
  h.frame(body);
  h.click(centre(second), body);
  EXPECT_EQ(selected, (std::vector<int>{1}));
  gui::Modifiers ctrl;
  ctrl.ctrl = true;
  // The key goes down without a release, so it counts as held through the whole click below.
  h.context().feed(gui::KeyPressed{gui::Key::Ctrl, ctrl});
  // One row height above the second entry's centre lies the first entry, hence {1, 0}.
  h.click({centre(second).x, centre(second).y - second.height()}, body);
  EXPECT_EQ(selected, (std::vector<int>{1, 0}));
  h.context().feed(gui::KeyReleased{gui::Key::Ctrl, {}});
  h.click(centre(second), body);
  EXPECT_EQ(selected, (std::vector<int>{1}));
}

TEST(Color, WhiteAlphaIsTheSrgbEncodingOfTheAlpha) {
  struct Case {
    std::uint8_t a;
    std::uint8_t channel;
  };
  // Only the channels are encoded, while alpha stays linear: 128/255 is about 0.502, which encodes
  // to about 0.737, or 188.
  for (Case c : {Case{0, 0}, Case{1, 13}, Case{64, 137}, Case{128, 188}, Case{255, 255}}) {
    EXPECT_EQ(gui::Color32::white_alpha(c.a), gui::Color32::premultiplied(c.channel, c.channel, c.channel, c.a))
        << int(c.a);
  }
}

}  // namespace
