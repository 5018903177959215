// The panel's root system in a world: nothing while the panel is hidden, and while it is shown
// the tab row and the selected page are drawn.
#include <gtest/gtest.h>

#include <algorithm>

#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_gui/context.hpp"
#include "quorvel_window/window.hpp"
#include "velmora/src/scene3d/animation_tool.hpp"
#include "velmora/src/show_resources.hpp"
#include "velmora/src/ui/root.hpp"
#include "velmora/src/ui/widgets.hpp"

namespace panel_system_test {
// What a system after the panel saw of the bloom settings in the same frame.
struct Seen {
  bool preview = false;
  bool changed = false;
};
// Holds only the latest run of read_bloom and is not reset by the fixture, so a test has to run a
// frame before it reads this.
inline Seen seen;
void read_bloom(quorvel_ecs::Res<velmora::scene3d::resources::GlobalBloomSettings> bloom) {
  // is_changed() is judged for this reader: it tells whether the resource was taken for writing
  // since the reader's own last run, so a write by the panel earlier in the frame shows here.
  seen = {bloom->enabled, bloom.is_changed()};
}
// What a system after the panel saw of the authoring tool and of the flash effect's settings.
struct SeenToolAndFlash {
  bool tool_changed = false;
  bool flash_changed = false;
  velmora::flash::FlashConfig flash;
};
inline SeenToolAndFlash seen_after;
void read_tool_and_flash(quorvel_ecs::Res<velmora::scene3d::resources::AnimationTool> tool,
                         quorvel_ecs::Res<velmora::flash::FlashConfig> flash) {
  seen_after = {tool.is_changed(), flash.is_changed(), *flash};
}
}  // namespace panel_system_test
QUORVEL_SYSTEM(panel_system_test::read_bloom);
QUORVEL_SYSTEM(panel_system_test::read_tool_and_flash);

namespace velmora_test {
namespace {

using panel_system_test::read_bloom;
using panel_system_test::seen;

using quorvel_ecs::system::function_system::FunctionSystem;

class PanelSystem : public ::testing::Test {
 protected:
  quorvel_ecs::World world;
  quorvel_ecs::Entity window;
  FunctionSystem<&velmora::ui::ui_system> panel;
  FunctionSystem<&read_bloom> reader;
  FunctionSystem<&panel_system_test::read_tool_and_flash> after;

  // The resources and the window entity go in before the three systems are initialized. ctx()
  // finds the GUI context through window, so window must be set before the display size is.
  PanelSystem() {
    velmora::insert_show_resources(world);
    world.insert_resource(velmora::overlay::resources::GlobalOverlayToggle{});
    world.insert_resource(quorvel_gui::GuiUserTextures{});
    world.insert_resource(velmora::flash::FlashConfig{});
    window = world
                 .spawn(std::tuple{quorvel_window::window::Window{}, quorvel_window::window::PrimaryWindow{},
                                   quorvel_gui::GuiContext::make_default()})
                 .id();
    ctx().set_display_size(1600, 1200);  // the Bloom window opens at (700, 700)
    panel.initialize(world);
    reader.initialize(world);
    after.initialize(world);
  }
  gui::Context& ctx() { return world.get_mut<quorvel_gui::GuiContext>(window)->get(); }
  // The readers run after the panel, inside the same begin_frame and end_frame pair. Were they run
  // first, an edit would reach them a frame late and the same-frame tests would fail.
  void frame() {
    ctx().begin_frame(1.0 / 60);
    panel.run(world);
    reader.run(world);
    after.run(world);
    ctx().end_frame();
  }
  void show(velmora::ui::GuiTab t) {
    world.resource<velmora::GlobalGuiToggle>().visible = true;
    world.resource<velmora::GuiTabState>().tab = static_cast<std::uint8_t>(t);
  }
};

TEST_F(PanelSystem, HiddenDrawsNothingAndShownDrawsTheSelectedPage) {
  // The tab is chosen while the panel is still hidden; it has to survive the hidden frame and read
  // back as 7 once the panel is shown.
  world.resource<velmora::GuiTabState>().tab = static_cast<std::uint8_t>(velmora::ui::GuiTab::Lighting);
  frame();
  EXPECT_TRUE(ctx().last_output().commands.empty());
  world.resource<velmora::GlobalGuiToggle>().visible = true;
  frame();
  frame();
  EXPECT_FALSE(ctx().last_output().commands.empty());
  EXPECT_EQ(world.resource<velmora::GuiTabState>().tab, 7);
}

// A start with nothing to play says why on screen, with the panel hidden, until the tool plays.
TEST_F(PanelSystem, TheIdleReasonIsOnScreenUntilTheToolPlays) {
  auto& tool = world.resource<velmora::scene3d::resources::AnimationTool>();
  tool.idle_reason = "Error cargando 'New Animation': gone";
  std::vector<velmora::ui::widgets::DrawnWidget> log;
  // The log is a local vector that the widgets write to through a raw pointer, so it has to be
  // detached with nullptr before the test returns.
  velmora::ui::widgets::set_widget_log(&log);
  const auto drawn = [&] {
    return std::any_of(log.begin(), log.end(),
                       [&](const auto& w) { return w.key == "Error cargando 'New Animation': gone"; });
  };
  frame();
  frame();
  EXPECT_TRUE(drawn());
  EXPECT_FALSE(ctx().last_output().commands.empty());
  world.resource<velmora::scene3d::resources::AnimationTool>().is_playing = true;
  // Without this the entries of the two idle frames would still match and drawn() would stay true.
  log.clear();
  frame();
  velmora::ui::widgets::set_widget_log(nullptr);
  EXPECT_FALSE(drawn());
  // The test only sets is_playing; emptying the reason is the panel's work.
  EXPECT_TRUE(world.resource<velmora::scene3d::resources::AnimationTool>().idle_reason.empty());
}

TEST_F(PanelSystem, APagesEditIsSeenByTheSystemsAfterItInTheSameFrame) {
  world.resource<velmora::GlobalGuiToggle>().visible = true;
  world.resource<velmora::GuiTabState>().tab = static_cast<std::uint8_t>(velmora::ui::GuiTab::Bloom);
  std::vector<velmora::ui::widgets::DrawnWidget> log;
  velmora::ui::widgets::set_widget_log(&log);
  for (int i = 0; i < 3; ++i) frame();
  gui::Rect box;
  // The log holds three frames and the loop has no break, so the rectangle from the last one drawn
  // wins.
  for (const auto& w : log) {
    if (w.key == "Habilitar Preview Global") box = w.rect;
  }
  velmora::ui::widgets::set_widget_log(nullptr);
  ctx().feed(gui::PointerMoved{(box.min.x + box.max.x) / 2, (box.min.y + box.max.y) / 2});
  ctx().feed(gui::ButtonPressed{});
  ctx().feed(gui::ButtonReleased{});
  // Stops at the first frame whose reader sees the edit. A further frame would overwrite seen, so
  // changed is read from the very frame in which preview turned true.
  for (int i = 0; i < 4 && !seen.preview; ++i) frame();
  EXPECT_TRUE(seen.preview);
  EXPECT_TRUE(seen.changed);
  EXPECT_TRUE(world.resource<velmora::scene3d::resources::GlobalBloomSettings>().enabled);
}

TEST_F(PanelSystem, OnlyTheNovaPageTakesTheToolForWritingInEveryFrame) {
  using velmora::ui::GuiTab;
  frame();  // a system's first run sees every resource as changed
  for (GuiTab t : {GuiTab::Astronaut, GuiTab::BlackHole, GuiTab::Tunnel, GuiTab::Starfield, GuiTab::Bloom,
                   GuiTab::Lighting, GuiTab::Flash, GuiTab::Nova}) {
    show(t);
    for (int i = 0; i < 3; ++i) {
      frame();
      // A change here means access for writing, not a new value: the test itself leaves the tool
      // alone, yet on the nova page each of the three frames must report it.
      EXPECT_EQ(panel_system_test::seen_after.tool_changed, t == GuiTab::Nova) << int(t) << " frame " << i;
    }
  }
}

TEST_F(PanelSystem, ShowingThePanelAgainOpensAClosedAnimationTool) {
  show(velmora::ui::GuiTab::Animation);
  frame();
  auto open = [&]() -> bool& { return world.resource<velmora::scene3d::resources::AnimationTool>().panel_window_open; };
  open() = false;  // its close button
  frame();
  EXPECT_FALSE(open()) << "a panel shown all along keeps it closed";
  world.resource<velmora::GlobalGuiToggle>().visible = false;
  // Reopening hangs on the step from hidden to shown, so one frame has to run hidden; the window
  // stays closed during it.
  frame();
  EXPECT_FALSE(open());
  world.resource<velmora::GlobalGuiToggle>().visible = true;
  frame();
  EXPECT_TRUE(open());
}

TEST_F(PanelSystem, TheFlashPageHandsItsSettingsToTheFlashEffectInTheSameFrame) {
  show(velmora::ui::GuiTab::Flash);
  // Written to the page's own copy in UiConfigs, not to FlashConfig, so equality after one frame
  // proves the page carried all five fields over.
  world.resource<velmora::ui::UiConfigs>().flash = {true, 3.0f, true, 0.5f, true};
  frame();
  EXPECT_TRUE(panel_system_test::seen_after.flash_changed);
  EXPECT_EQ(panel_system_test::seen_after.flash, (velmora::flash::FlashConfig{true, 3.0f, true, 0.5f, true}));
  // Another page leaves the flash effect's settings alone.
  show(velmora::ui::GuiTab::Lighting);
  // With the lighting page shown, 9 must stay in UiConfigs while FlashConfig keeps the 3 handed
  // over earlier.
  world.resource<velmora::ui::UiConfigs>().flash.duration = 9.0f;
  frame();
  EXPECT_FALSE(panel_system_test::seen_after.flash_changed);
  EXPECT_FLOAT_EQ(world.resource<velmora::flash::FlashConfig>().duration, 3.0f);
}

}  // namespace
}  // namespace velmora_test
