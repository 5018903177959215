// The plugin in a headless application: the primary window's context exists before `Startup`,
// its frame is in progress in `Update` and over in `Last`, scripted window input reaches it and
// a button drawn by an `Update` system reports the click, ordered window events arrive in order
// and once, the capture resource follows a field being typed into,
// and the `GuiContexts` parameter's availability and recorded access.
#include <gtest/gtest.h>

#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/event/collections.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_gui/quorvel_gui.hpp"
#include "quorvel_input/plugin.hpp"
#include "quorvel_render/tests/render_app_util.hpp"
#include "quorvel_utils/testing.hpp"
#include "quorvel_window/plugin.hpp"
#include "gui/ui.hpp"

namespace gui_app_test {

// The defaults are the failing answers: if the system never runs or finds no context, `primary`
// stays false and `in_frame` stays true, and the test's expectations fail.
struct StartupSeen {
  bool primary = false;
  bool in_frame = true;
};
// Uses the pointer form, so a missing context is recorded as `primary == false` and the test can
// report it.
inline void look_at_startup(quorvel_gui::GuiContexts contexts, quorvel_ecs::ResMut<StartupSeen> seen) {
  gui::Context* ctx = contexts.try_ctx_mut();
  seen->primary = ctx != nullptr;
  if (ctx) seen->in_frame = ctx->in_frame();
}

// Written by `draw_button` and `after_the_frame` and never reset, so the counts run over the whole
// life of one application, the first update included.
struct Clicks {
  int count = 0;
  int frames_in_frame = 0;
  int ended_by_last = 0;
};
// Reads `in_frame()` before drawing, so the count tells whether the frame was already open when
// the system began. A reported click adds one per frame in which `button` returns true.
inline void draw_button(quorvel_gui::GuiContexts contexts, quorvel_ecs::ResMut<Clicks> clicks) {
  gui::Context& ctx = contexts.ctx_mut();
  if (ctx.in_frame()) ++clicks->frames_in_frame;
  if (ctx.ui().button("Press")) ++clicks->count;
}

// Globals rather than a resource, so they outlive the application. `slider_rect` is rewritten on
// each run of `draw_slider`, and the test reads it between updates to learn where to point.
inline double slider_value = 0;
inline gui::Rect slider_rect;
inline void draw_slider(quorvel_gui::GuiContexts contexts) {
  gui::Ui& ui = contexts.ctx_mut().ui();
  (void)ui.slider("value", slider_value, 0.0, 10.0);
  slider_rect = ui.last_rect();
}

// In `Last` the frame is over.
inline void after_the_frame(quorvel_gui::GuiContexts contexts, quorvel_ecs::ResMut<Clicks> clicks) {
  if (!contexts.ctx_mut().in_frame()) ++clicks->ended_by_last;
}

// Takes the same table the parameter writes: set-up must stop the program.
inline void conflicting(quorvel_gui::GuiContexts, quorvel_ecs::Res<quorvel_gui::GuiUserTextures>) {}

}  // namespace gui_app_test

QUORVEL_TYPE(gui_app_test::StartupSeen);
QUORVEL_TYPE(gui_app_test::Clicks);
QUORVEL_SYSTEM(gui_app_test::look_at_startup);
QUORVEL_SYSTEM(gui_app_test::draw_button);
QUORVEL_SYSTEM(gui_app_test::conflicting);
QUORVEL_SYSTEM(gui_app_test::after_the_frame);
QUORVEL_SYSTEM(gui_app_test::draw_slider);

namespace app_test_local {
namespace {

using namespace gui_app_test;
using quorvel_ecs::Entity;
using quorvel_ecs::schedule::config::SystemConfigs;
using quorvel_ecs::system::make_system;

struct GuiApp {
  quorvel_app::App app;
  GuiApp() {
    render_test::init_pools();
    quorvel_window::WindowPlugin window;
    window.exit_policy = quorvel_window::ExitPolicy::Never;
    app.add_plugins(std::move(window));
    app.add_plugins(quorvel_input::InputPlugin{});
    app.add_plugins(quorvel_gui::GuiPlugin{});
  }
  // Tries entity indices 0 to 63 at generation 1 only. A primary window outside that range, or on
  // a reused index, is not found: the failure is recorded, but the test carries on with the
  // placeholder.
  Entity primary() {
    for (std::uint32_t i = 0; i < 64; ++i) {
      const Entity e = Entity::from_raw_parts(i, 1);
      if (app.world().contains_entity(e) && app.world().get<quorvel_window::window::PrimaryWindow>(e)) return e;
    }
    ADD_FAILURE() << "no primary window";
    return quorvel_ecs::entity::PLACEHOLDER;
  }
  // Only queues the event; systems get to see it when the next `update()` runs.
  template <class E>
  void send(E event) {
    app.world().resource<quorvel_ecs::event::Events<E>>().send(std::move(event));
  }
};

TEST(GuiPlugin, ThePrimaryWindowHasAContextBeforeStartupAndNoFrameInProgress) {
  GuiApp g;
  g.app.init_resource<StartupSeen>();
  g.app.add_systems(quorvel_app::main_schedule::Startup{}, SystemConfigs(make_system<&look_at_startup>()));
  render_test::start(g.app);
  g.app.update();
  const StartupSeen& seen = g.app.world().resource<StartupSeen>();
  EXPECT_TRUE(seen.primary);
  EXPECT_FALSE(seen.in_frame);
  EXPECT_NE(g.app.world().get<quorvel_gui::GuiContext>(g.primary()), nullptr);
}

TEST(GuiPlugin, ScriptedInputReachesThePrimaryContextAndAButtonReportsTheClick) {
  using quorvel_input::ButtonState;
  using quorvel_input::mouse::MouseButton;
  using quorvel_input::mouse::MouseButtonInput;
  using quorvel_window::event::CursorMoved;
  // Dear ImGui's implicit window opens at (60, 60); its first button sits below the title bar.
  const quorvel_math::Vec2 on_button{72, 96}, elsewhere{900, 600};
  // `button` is not read for a touch row. `clicks` is the total expected after the whole run.
  struct Case {
    const char* name;
    quorvel_math::Vec2 at;
    MouseButton button;
    bool touch;
    int clicks;
  };
  const Case cases[] = {
      {"left click on the button", on_button, MouseButton::Left, false, 1},
      {"left click elsewhere", elsewhere, MouseButton::Left, false, 0},
      {"right click on the button", on_button, MouseButton::Right, false, 0},
      {"touch on the button", on_button, MouseButton::Left, true, 1},
  };
  for (const Case& c : cases) {
    // A fresh application per row keeps clicks, pointer position and window state from leaking
    // into the next one.
    GuiApp g;
    g.app.init_resource<Clicks>();
    g.app.add_systems(quorvel_app::main_schedule::Update{}, SystemConfigs(make_system<&draw_button>()));
    g.app.add_systems(quorvel_app::main_schedule::Last{}, SystemConfigs(make_system<&after_the_frame>()));
    render_test::start(g.app);
    // Draws the window once before any input. Dear ImGui finds the hovered window among those it
    // already knows, so a click needs an earlier frame to land on.
    g.app.update();
    const Entity window = g.primary();
    if (c.touch) {
      using quorvel_input::touch::TouchInput;
      using quorvel_input::touch::TouchPhase;
      // No cursor move is sent for a touch, so its own position has to bring the pointer to the
      // button.
      g.send(TouchInput{TouchPhase::Started, c.at, window, std::nullopt, 3});
      g.send(TouchInput{TouchPhase::Ended, c.at, window, std::nullopt, 3});
    } else {
      g.send(CursorMoved{window, c.at, std::nullopt});
      g.send(MouseButtonInput{c.button, ButtonState::Pressed, window});
      g.send(MouseButtonInput{c.button, ButtonState::Released, window});
    }
    // Press and release were queued together, while a button reports its click on a release that
    // follows an earlier press. Several frames leave room for the two to be handled one after the
    // other.
    for (int i = 0; i < 4; ++i) g.app.update();
    const Clicks& clicks = g.app.world().resource<Clicks>();
    EXPECT_EQ(clicks.count, c.clicks) << c.name;
    // One update before the input and four after it make 5, so a single update without an open
    // frame in `Update`, or with one still open in `Last`, shows up here.
    EXPECT_EQ(clicks.frames_in_frame, 5) << c.name;
    EXPECT_EQ(clicks.ended_by_last, 5) << c.name;
  }
}

TEST(GuiPlugin, OrderedWindowEventsReachTheContextInArrivalOrderAndEachOnce) {
  using quorvel_input::ButtonState;
  using quorvel_input::mouse::MouseButton;
  using quorvel_input::mouse::MouseButtonInput;
  using quorvel_window::event::CursorMoved;
  using quorvel_window::event::WindowEvent;
  const quorvel_math::Vec2 on_button{72, 96}, elsewhere{900, 600};
  // `Ordered` sends only the `WindowEvent` wrapper, `Typed` only the event's own type, `Both` the
  // two of them.
  enum class Streams { Ordered, Both, Typed };
  enum Step { MoveOn, MoveOff, Press, Release };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    Streams streams;
    int clicks;
  };
  // The expected counts depend on order. In the first row, handling the moves ahead of the buttons
  // would put press and release both on the button and give 1, not 0. In the second, it would
  // leave the pointer at (900, 600) before the press and give 0, not 1.
  const Case cases[] = {
      {"pressed off the button, released on it", {MoveOff, Press, MoveOn, Release}, Streams::Ordered, 0},
      {"clicked on the button, then moved off", {MoveOn, Press, Release, MoveOff}, Streams::Ordered, 1},
      // The shell sends each event on both streams: the click must not count twice.
      {"both streams, clicked on the button", {MoveOn, Press, Release, MoveOff}, Streams::Both, 1},
      {"both streams, pressed off the button", {MoveOff, Press, MoveOn, Release}, Streams::Both, 0},
      {"typed streams only", {MoveOn, Press, Release}, Streams::Typed, 1},
  };
  for (const Case& c : cases) {
    GuiApp g;
    g.app.init_resource<Clicks>();
    g.app.add_systems(quorvel_app::main_schedule::Update{}, SystemConfigs(make_system<&draw_button>()));
    render_test::start(g.app);
    g.app.update();
    const Entity window = g.primary();
    // The two conditions are exclusions, so `Both` passes each of them and sends the same event
    // twice, wrapper first.
    auto send = [&](auto event) {
      if (c.streams != Streams::Typed) g.send(WindowEvent{event});
      if (c.streams != Streams::Ordered) g.send(event);
    };
    // The steps are queued with no update between them, so only their place in the stream tells
    // their order.
    for (Step step : c.steps) {
      switch (step) {
        case MoveOn: send(CursorMoved{window, on_button, std::nullopt}); break;
        case MoveOff: send(CursorMoved{window, elsewhere, std::nullopt}); break;
        case Press: send(MouseButtonInput{MouseButton::Left, ButtonState::Pressed, window}); break;
        case Release: send(MouseButtonInput{MouseButton::Left, ButtonState::Released, window}); break;
      }
    }
    // More frames than there are steps, so a duplicate click that arrives late is still counted.
    for (int i = 0; i < 6; ++i) g.app.update();
    EXPECT_EQ(g.app.world().resource<Clicks>().count, c.clicks) << c.name;
  }
}

TEST(GuiPlugin, TheCaptureResourceHoldsWhileAFieldIsTypedIntoAndClearsWhenItIsLeft) {
  using quorvel_input::ButtonState;
  using quorvel_input::keyboard::Key;
  using quorvel_input::keyboard::KeyboardInput;
  using quorvel_input::keyboard::KeyCode;
  using quorvel_input::mouse::MouseButton;
  using quorvel_input::mouse::MouseButtonInput;
  GuiApp g;
  g.app.add_systems(quorvel_app::main_schedule::Update{}, SystemConfigs(make_system<&draw_slider>()));
  render_test::start(g.app);
  g.app.update();
  const Entity window = g.primary();
  // Returns a copy, so each call reads the resource as it stands after the latest update.
  auto capture = [&] { return g.app.world().resource<quorvel_gui::GuiInputCapture>(); };
  EXPECT_FALSE(capture().keyboard);
  EXPECT_FALSE(capture().pointer);
  // The centre of the rectangle recorded by the update above; before that update it would be
  // empty. Edges at 100 and 300 would give 200.
  const quorvel_math::Vec2 at{(slider_rect.min.x + slider_rect.max.x) / 2, (slider_rect.min.y + slider_rect.max.y) / 2};
  g.send(quorvel_window::event::CursorMoved{window, at, std::nullopt});
  g.app.update();
  EXPECT_TRUE(capture().pointer) << "over a window";
  // A double click makes the slider a number field.
  for (int i = 0; i < 2; ++i) {
    // Both clicks are queued at one position without an update between them, which keeps them
    // close enough in time and place to count as a double click.
    g.send(MouseButtonInput{MouseButton::Left, ButtonState::Pressed, window});
    g.send(MouseButtonInput{MouseButton::Left, ButtonState::Released, window});
  }
  for (int i = 0; i < 6; ++i) g.app.update();
  EXPECT_TRUE(capture().keyboard);
  // Enter ends the editing, and the keyboard must then be given back.
  g.send(KeyboardInput{KeyCode::Enter, Key::Enter, ButtonState::Pressed, false, window});
  g.send(KeyboardInput{KeyCode::Enter, Key::Enter, ButtonState::Released, false, window});
  for (int i = 0; i < 4; ++i) g.app.update();
  EXPECT_FALSE(capture().keyboard);
}

TEST(GuiContextsParam, IsUnavailableWithoutTheTextureTableAndConflictsWithItsOwnTable) {
  {
    GuiApp g;
    g.app.init_resource<Clicks>();
    g.app.add_systems(quorvel_app::main_schedule::Update{}, SystemConfigs(make_system<&draw_button>()));
    // Removed after start-up and before the first update, so `draw_button` meets the missing table
    // on its first run.
    render_test::start(g.app);
    (void)g.app.world().remove_resource<quorvel_gui::GuiUserTextures>();
    const auto text = quorvel_utils::testing::panic_text([&] { g.app.update(); });
    // Fatal, because the next line dereferences the text.
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("could not access system parameter ResMut<GuiUserTextures>"), std::string::npos) << *text;
    // The count rises in the first lines of `draw_button`, so 0 shows its body was never entered.
    EXPECT_EQ(g.app.world().resource<Clicks>().frames_in_frame, 0) << "the system ran without the table";
  }
  {
    GuiApp g;
    g.app.add_systems(quorvel_app::main_schedule::Update{}, SystemConfigs(make_system<&conflicting>()));
    render_test::start(g.app);
    // Only the update is wrapped, so the conflict has to be raised there and not while the system
    // is added or the application started.
    const auto text = quorvel_utils::testing::panic_text([&] { g.app.update(); });
    ASSERT_TRUE(text.has_value());
    // The message names the plain `Res` parameter, which shows that the table access inside
    // `GuiContexts` was recorded and compared with it.
    EXPECT_NE(text->find("error[B0002]: Res<quorvel_gui::GuiUserTextures>"), std::string::npos) << *text;
  }
}

}  // namespace
}  // namespace app_test_local
