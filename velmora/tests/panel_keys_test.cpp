// The show's keys beside the panel in an application with the GUI integration: while a panel
// field is typed into, Q, X, Space and Left Ctrl+Z edit the field and nothing else; once the
// field is left they quit, hide the panel, capture and remove again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/event/collections.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_ecs/schedule/executor.hpp"
#include "quorvel_ecs/schedule/schedule.hpp"
#include "quorvel_gui/quorvel_gui.hpp"
#include "quorvel_input/plugin.hpp"
#include "quorvel_time/plugin.hpp"
#include "quorvel_time/update.hpp"
#include "quorvel_window/event.hpp"
#include "quorvel_window/window.hpp"
#include "velmora/src/scene3d/animation_tool.hpp"
#include "velmora/src/show_resources.hpp"
#include "velmora/src/show_systems.hpp"
#include "velmora/src/ui/root.hpp"
#include "velmora/src/ui/widgets.hpp"

namespace velmora_test {
namespace {

using quorvel_input::ButtonState;
using quorvel_input::keyboard::Key;
using quorvel_input::keyboard::KeyboardInput;
using quorvel_input::keyboard::KeyCode;

// Builds an application around the tool panel and the show's shortcuts, posts keyboard and mouse
// events to it and reads the outcome back from its world. An event only waits in its queue until
// frames runs an update, so the helpers alternate sending and updating. Each update also refills
// the widget log, which tells the next click where to land, and notes whether an exit was asked
// for. The one test takes a single KeysApp through panel shown, snapshot captured, field open and
// field left, and each stage needs the one before it.
struct KeysApp {
  quorvel_app::App app;
  quorvel_ecs::Entity window;
  std::vector<velmora::ui::widgets::DrawnWidget> log;
  bool exit_sent = false;  // events last two updates: seen after each

  KeysApp() {
    app.add_plugins(quorvel_time::TimePlugin{});
    // A fixed step of 16,666,667 ns, a sixtieth of a second, keeps the run independent of how fast
    // the test machine is.
    app.world().insert_resource(quorvel_time::TimeUpdateStrategy{
        quorvel_time::TimeUpdateStrategy::ByDuration{quorvel_utils::Duration::from_nanos(16'666'667)}});
    app.add_plugins(quorvel_input::InputPlugin{});
    app.add_plugins(quorvel_gui::GuiPlugin{});
    quorvel_window::window::Window w;
    w.resolution.set_physical_size(1280, 720);
    // Kept because the keyboard and mouse events sent later have to name the window they belong
    // to.
    window = app.world().spawn(std::tuple{std::move(w), quorvel_window::window::PrimaryWindow{}}).id();
    velmora::insert_show_resources(app.world());
    app.world().insert_resource(velmora::flash::FlashConfig{});
    app.add_systems(quorvel_app::main_schedule::Update{},
                    quorvel_ecs::schedule::config::SystemConfigs(
                        quorvel_ecs::system::make_system<&velmora::ui::ui_system>()));
    // Panel and shortcuts live in the same application, so one key event can reach both and the
    // test sees which of them acts on it.
    velmora::add_shortcut_systems(app);
    // The widget log is the test thread's: the panel is drawn there.
    app.world()
        .resource<quorvel_ecs::schedule::schedule::Schedules>()
        .entry(quorvel_app::main_schedule::Update{})
        .set_executor_kind(quorvel_ecs::schedule::executor::ExecutorKind::InOrder);
    // The log is registered by address, so this object has to stay where it was built until its
    // destructor unregisters it.
    velmora::ui::widgets::set_widget_log(&log);
  }
  ~KeysApp() { velmora::ui::widgets::set_widget_log(nullptr); }

  // Clearing before each update leaves the log with the last update's widgets alone. The exit is
  // sampled inside the loop because its event could have expired by the end of a long run; once
  // set, the flag stays set.
  void frames(int n) {
    for (int i = 0; i < n; ++i) {
      log.clear();
      app.update();
      exit_sent = exit_sent || app.should_exit().has_value();
    }
  }
  template <class E>
  void send(E event) {
    app.world().resource<quorvel_ecs::event::Events<E>>().send(std::move(event));
  }
  void key(KeyCode code, Key logical, ButtonState state) { send(KeyboardInput{code, std::move(logical), state, false, window}); }
  // Down and up, with a few frames for the GUI to take each change.
  void tap(KeyCode code, Key logical) {
    key(code, logical, ButtonState::Pressed);
    frames(2);
    key(code, logical, ButtonState::Released);
    frames(2);
  }
  // Knows the characters 2, q and x; anything else would go out with the code of the X key.
  void type(char c) {
    const std::string text(1, c);
    const KeyCode code = c == '2' ? KeyCode::Digit2 : c == 'q' ? KeyCode::KeyQ : KeyCode::KeyX;
    tap(code, Key::character(text));
  }
  gui::Rect rect(std::string_view key) const {
    for (const auto& w : log) {
      if (w.key == key) return w.rect;
    }
    std::string seen;
    for (const auto& w : log) seen += w.key + ", ";
    ADD_FAILURE() << "no widget \"" << key << "\" in the last frame: " << seen;
    return {};
  }
  // Ctrl goes down a frame ahead so that it already counts as held when the click arrives, and
  // comes up afterwards so that the characters typed next are plain ones. On a slider this opens a
  // text field.
  void ctrl_click(gui::Rect r) {
    key(KeyCode::ControlLeft, Key::Control, ButtonState::Pressed);
    frames(1);
    send(quorvel_window::event::CursorMoved{window, {(r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2}, std::nullopt});
    send(quorvel_input::mouse::MouseButtonInput{quorvel_input::mouse::MouseButton::Left, ButtonState::Pressed, window});
    send(quorvel_input::mouse::MouseButtonInput{quorvel_input::mouse::MouseButton::Left, ButtonState::Released, window});
    frames(3);
    key(KeyCode::ControlLeft, Key::Control, ButtonState::Released);
    frames(2);
  }
  // Ctrl is held from a frame before Z goes down until after Z is up, so both changes of Z happen
  // under it.
  void ctrl_z() {
    key(KeyCode::ControlLeft, Key::Control, ButtonState::Pressed);
    frames(1);
    tap(KeyCode::KeyZ, Key::character("z"));
    key(KeyCode::ControlLeft, Key::Control, ButtonState::Released);
    frames(1);
  }
  bool exited() const { return exit_sent; }
  bool panel_shown() { return app.world().resource<velmora::GlobalGuiToggle>().visible; }
  velmora::scene3d::resources::AnimationTool& tool() {
    return app.world().resource<velmora::scene3d::resources::AnimationTool>();
  }
};

TEST(PanelKeys, KeysTypedIntoAFieldEditItAndTheShortcutsWorkOnceItIsLeft) {
  KeysApp a;
  // The playback_speed slider is found on this tab's page, so the tab is chosen before the panel
  // appears.
  a.app.world().resource<velmora::GuiTabState>().tab = static_cast<std::uint8_t>(velmora::ui::GuiTab::Animation);
  a.frames(2);
  a.tap(KeyCode::KeyX, Key::character("x"));
  ASSERT_TRUE(a.panel_shown()) << "X shows the panel while no widget has the keyboard";
  a.tap(KeyCode::Space, Key::Space);
  ASSERT_EQ(a.tool().animation.snapshots.size(), 1u) << "Space captures while no widget has the keyboard";
  // The new snapshot adds rows to the page, so the panel gets a few frames to settle before the
  // slider's position is read.
  a.frames(3);
  a.ctrl_click(a.rect("playback_speed"));
  ASSERT_TRUE(a.app.world().resource<quorvel_gui::GuiInputCapture>().keyboard) << "the slider is a text field now";
  for (char c : std::string("2qx")) a.type(c);
  // The flag is never reset, so this covers every update since the start, not just the last one.
  EXPECT_FALSE(a.exited()) << "Q typed into the field";
  EXPECT_TRUE(a.panel_shown()) << "X typed into the field";
  const std::size_t before_z = a.tool().animation.snapshots.size();
  a.ctrl_z();
  EXPECT_EQ(a.tool().animation.snapshots.size(), before_z) << "Left Ctrl+Z typed into the field";
  const std::size_t before_space = a.tool().animation.snapshots.size();
  a.tap(KeyCode::Space, Key::Space);
  EXPECT_EQ(a.tool().animation.snapshots.size(), before_space) << "Space typed into the field";
  // Stops the test unless exactly one snapshot is left, since the removal below is checked as a
  // step from one to zero.
  ASSERT_EQ(a.tool().animation.snapshots.size(), 1u);
  a.tap(KeyCode::Enter, Key::Enter);
  a.frames(2);
  // The field was sent 2, q and x, yet the letters do not spoil the number: Enter stores 2.0.
  EXPECT_FLOAT_EQ(a.tool().playback_speed, 2.0f) << "the typed value lands";
  EXPECT_FALSE(a.app.world().resource<quorvel_gui::GuiInputCapture>().keyboard);
  a.ctrl_z();
  EXPECT_EQ(a.tool().animation.snapshots.size(), 0u) << "Left Ctrl+Z removes once the field is left";
  a.tap(KeyCode::KeyX, Key::character("x"));
  EXPECT_FALSE(a.panel_shown()) << "X hides the panel once the field is left";
  // Has to come before the Q below, after which the flag stays true.
  EXPECT_FALSE(a.exited());
  a.tap(KeyCode::KeyQ, Key::character("q"));
  EXPECT_TRUE(a.exited()) << "Q quits once the field is left";
}

}  // namespace
}  // namespace velmora_test
