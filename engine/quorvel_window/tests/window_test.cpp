/*
 * These tests exercise the window data types without an app or a world. They cover the defaults,
 * the arithmetic between physical and logical sizes, the cursor bounds, the repair of size limits,
 * the one-shot requests and the resolving of window references. Where a correction should also
 * warn, a scoped log capture checks the exact messages. The last test follows the lifetime of a
 * shared OS window object through the raw handle wrapper and its holder.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quorvel_utils/testing.hpp"
#include "quorvel_window/monitor.hpp"
#include "quorvel_window/raw_handle.hpp"
#include "quorvel_window/window.hpp"

using namespace quorvel_window::window;
using quorvel_utils::testing::ScopedLogCapture;

TEST(Window, Defaults) {
  Window w;
  EXPECT_EQ(w.title, "App");
  EXPECT_EQ(w.resolution.physical_width, 1280u);
  EXPECT_EQ(w.resolution.physical_height, 720u);
  EXPECT_EQ(w.resolution.scale_factor, 1.0f);
  EXPECT_FALSE(w.resolution.scale_factor_override);
  EXPECT_EQ(w.width(), 1280.0f);
  EXPECT_EQ(w.height(), 720.0f);
  EXPECT_EQ(w.present_mode, PresentMode::Fifo);
  // Index 0 is the first alternative, Windowed for the mode and Automatic for the position on the
  // next line.
  EXPECT_EQ(w.mode.value.index(), 0u);
  EXPECT_EQ(w.position.value.index(), 0u);
  EXPECT_EQ(w.resize_constraints, (WindowResizeConstraints{180.0f, 120.0f, INFINITY, INFINITY}));
  EXPECT_TRUE(w.focused && w.visible && w.resizable && w.decorations && w.prevent_default_event_handling);
  EXPECT_TRUE(w.has_shadow && w.titlebar_shown && w.titlebar_show_title && w.titlebar_show_buttons);
  EXPECT_EQ(w.window_level, WindowLevel::Normal);
  EXPECT_EQ(w.internal, InternalWindowState{});
  // A copy owns its texts.
  Window copy = w;
  w.title = "Other";
  EXPECT_EQ(copy.title, "App");
}

// With a width of 1000, the override of 2 gives 500 even though the base factor is 3. Once the
// override is reset, the base factor applies and gives 1000 / 3.
TEST(WindowResolution, LogicalSizeUsesOverrideFirst) {
  WindowResolution r;
  r.set_physical_size(1000, 800);
  r.set_base_scale_factor(3.0f);
  r.scale_factor_override = 2.0f;
  EXPECT_EQ(r.effective_scale_factor(), 2.0f);
  EXPECT_EQ(r.logical_width(), 500.0f);
  EXPECT_EQ(r.logical_height(), 400.0f);
  r.scale_factor_override.reset();
  EXPECT_FLOAT_EQ(r.logical_width(), 1000.0f / 3.0f);
}

// A NaN or negative product becomes 0, and 4000000000 * 2 exceeds the 32-bit range, so it stops at
// 4294967295. The override of 7 must neither enter the calculation nor be changed by it.
TEST(WindowResolution, RescaleTruncatesAndSaturates) {
  struct Case {
    std::uint32_t w, h;
    float factor;
    std::uint32_t want_w, want_h;
  };
  const Case cases[] = {
      {1280, 720, 1.5f, 1920, 1080},
      {3, 3, 1.5f, 4, 4},  // 4.5 truncated
      {1280, 720, std::numeric_limits<float>::quiet_NaN(), 0, 0},
      {1280, 720, -2.0f, 0, 0},
      {4000000000u, 10, 2.0f, 4294967295u, 20},
  };
  for (const Case& c : cases) {
    WindowResolution r;
    r.set_physical_size(c.w, c.h);
    r.scale_factor_override = 7.0f;
    r.rescale_physical_size(c.factor);
    EXPECT_EQ(r.physical_width, c.want_w) << c.w << " * " << c.factor;
    EXPECT_EQ(r.physical_height, c.want_h) << c.h << " * " << c.factor;
    EXPECT_EQ(r.scale_factor_override, 7.0f);
  }
}

// The bounds are half-open for a 1280 by 720 window: 0 is inside, 1279.5 is inside, and 1280 or
// 720 is already outside.
TEST(Window, PhysicalCursorOnlyInsideTheWindow) {
  struct Case {
    double x, y;
    bool inside;
  };
  const Case cases[] = {
      {0.0, 0.0, true}, {1279.5, 719.5, true}, {1280.0, 10.0, false}, {10.0, 720.0, false}, {-0.5, 3.0, false}};
  for (const Case& c : cases) {
    Window w;
    w.set_physical_cursor(std::pair{c.x, c.y});
    auto got = w.physical_cursor_in_window();
    EXPECT_EQ(got.has_value(), c.inside) << c.x << "," << c.y;
    if (got) {
      EXPECT_EQ(*got, (std::pair<float, float>{float(c.x), float(c.y)}));
    }
    EXPECT_TRUE(w.internal.physical_cursor_position);  // stays stored either way
  }
  // A new window has no stored cursor position, which also reads as not inside.
  Window w;
  EXPECT_FALSE(w.physical_cursor_in_window());
}

TEST(WindowResizeConstraints, ClampedConstraints) {
  {
    ScopedLogCapture logs;
    // Both minimums rise to 1. The maximum width of 0.5 is then below its minimum and rises to 1
    // with a warning, while the height limit of 100 passes, so exactly one message is expected.
    WindowResizeConstraints c{0.0f, 0.0f, 0.5f, 100.0f};
    auto fixed = c.clamped_constraints();
    EXPECT_EQ(fixed, (WindowResizeConstraints{1.0f, 1.0f, 1.0f, 100.0f}));
    EXPECT_EQ(c.max_width, 0.5f);  // the original stays unchanged
    auto msgs = logs->messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0], "The given maximum width 0.5 is smaller than the minimum width 1");
    EXPECT_EQ(logs->records()[0].target, "quorvel_window::window");
  }
  {
    ScopedLogCapture logs;
    // The NaN minimum width becomes 1, while the NaN maximum width is kept without a warning. Only
    // the height pair, 20 against 50, is corrected.
    WindowResizeConstraints c{NAN, 50.0f, NAN, 20.0f};
    auto fixed = c.clamped_constraints();
    EXPECT_EQ(fixed.min_width, 1.0f);
    EXPECT_TRUE(std::isnan(fixed.max_width));  // a NaN maximum is never smaller
    EXPECT_EQ(fixed.max_height, 50.0f);
    EXPECT_EQ(logs->messages(),
              std::vector<std::string>{"The given maximum height 20 is smaller than the minimum height 50"});
  }
  {
    ScopedLogCapture logs;
    // The default maximums are infinite, so nothing is changed or logged.
    EXPECT_EQ(WindowResizeConstraints{}.clamped_constraints(), WindowResizeConstraints{});
    EXPECT_TRUE(logs->messages().empty());
  }
}

TEST(InternalWindowState, RequestsAreConsumedOnce) {
  InternalWindowState s{};
  s.maximize_request = true;
  // A pending false is a real request and differs from having none. The fallback of true in the
  // check below would expose a lost value.
  s.minimize_request = false;
  s.drag_move_request = true;
  s.drag_resize_request = CompassOctant::SouthWest;
  // Read through value_or: comparing the optionals directly trips a false
  // maybe-uninitialized warning in g++ 12.
  EXPECT_TRUE(s.consume_maximize_request().value_or(false));
  EXPECT_FALSE(s.consume_minimize_request().value_or(true));
  EXPECT_TRUE(s.consume_drag_move_request());
  EXPECT_EQ(s.consume_drag_resize_request(), CompassOctant::SouthWest);
  EXPECT_FALSE(s.consume_maximize_request().has_value());
  EXPECT_FALSE(s.consume_minimize_request().has_value());
  EXPECT_FALSE(s.consume_drag_move_request());
  EXPECT_EQ(s.consume_drag_resize_request(), std::nullopt);
}

// An explicit entity wins over the primary window. A reference to the primary window resolves to
// nothing when there is none.
TEST(WindowRef, Normalize) {
  auto primary = quorvel_ecs::Entity::from_raw_parts(3, 1);
  auto other = quorvel_ecs::Entity::from_raw_parts(4, 1);
  EXPECT_EQ(WindowRef{}.normalize(primary), NormalizedWindowRef{primary});
  EXPECT_EQ(WindowRef{}.normalize(std::nullopt), std::nullopt);
  EXPECT_EQ(WindowRef{other}.normalize(primary), NormalizedWindowRef{other});
}

TEST(RawHandles, WrapperSharesOwnershipAndChecksType) {
  auto os_window = std::make_shared<int>(42);
  // The weak pointer watches the object without keeping it alive, and the move below leaves the
  // wrapper as its sole owner.
  std::weak_ptr<int> alive = os_window;
  auto wrapper = quorvel_window::raw_handle::WindowWrapper::make(std::move(os_window));
  EXPECT_EQ(wrapper.get<int>(), 42);
  // Asking for a type other than the stored one panics and does not reinterpret the object.
  EXPECT_PANIC((void)wrapper.get<double>(), "called `Option::unwrap()` on a `None` value");

  quorvel_window::raw_handle::RawHandleWrapperHolder holder;
  auto shared = holder;  // clones share the slot
  EXPECT_FALSE(shared.load());
  // The stored handles take a share of the ownership, so dropping the wrapper next does not
  // destroy the object. Emptying the slot at the end releases the last share, even though `shared`
  // still refers to that slot.
  holder.store({wrapper.owner(), quorvel_window::raw_handle::XlibWindowHandle{7, 0},
                quorvel_window::raw_handle::XlibDisplayHandle{}});
  wrapper = {};
  ASSERT_TRUE(shared.load());
  EXPECT_FALSE(alive.expired());  // the handles keep the OS window alive
  holder.store({});
  EXPECT_TRUE(alive.expired());
}
