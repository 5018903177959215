// The panel's root system in a world: nothing while the panel is hidden, and while it is shown
// the tab row and the selected page are drawn.
#include <gtest/gtest.h>

#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_gui/context.hpp"
#include "quorvel_window/window.hpp"
#include "velmora/src/show_resources.hpp"
#include "velmora/src/ui/root.hpp"
#include "velmora/src/ui/widgets.hpp"

namespace panel_system_test {
// What a system after the panel saw of the bloom settings in the same frame.
struct Seen {
  bool preview = false;
  bool changed = false;
};
inline Seen seen;
void read_bloom(quorvel_ecs::Res<velmora::scene3d::resources::GlobalBloomSettings> bloom) {
  seen = {bloom->preview, bloom.is_changed()};
}
}  // namespace panel_system_test
QUORVEL_SYSTEM(panel_system_test::read_bloom);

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

  PanelSystem() {
    velmora::insert_show_resources(world);
    world.insert_resource(velmora::overlay::resources::GlobalOverlayToggle{});
    world.insert_resource(quorvel_gui::GuiUserTextures{});
    window = world
                 .spawn(std::tuple{quorvel_window::window::Window{}, quorvel_window::window::PrimaryWindow{},
                                   quorvel_gui::GuiContext::make_default()})
                 .id();
    ctx().set_display_size(1600, 1200);  // the Bloom window opens at (700, 700)
    panel.initialize(world);
    reader.initialize(world);
  }
  gui::Context& ctx() { return world.get_mut<quorvel_gui::GuiContext>(window)->get(); }
  void frame() {
    ctx().begin_frame(1.0 / 60);
    panel.run(world);
    reader.run(world);
    ctx().end_frame();
  }
};

TEST_F(PanelSystem, HiddenDrawsNothingAndShownDrawsTheSelectedPage) {
  world.resource<velmora::GuiTabState>().tab = static_cast<std::uint8_t>(velmora::ui::GuiTab::Lighting);
  frame();
  EXPECT_TRUE(ctx().last_output().commands.empty());
  world.resource<velmora::GlobalGuiToggle>().visible = true;
  frame();
  frame();
  EXPECT_FALSE(ctx().last_output().commands.empty());
  EXPECT_EQ(world.resource<velmora::GuiTabState>().tab, 7);
}

TEST_F(PanelSystem, APagesEditIsSeenByTheSystemsAfterItInTheSameFrame) {
  world.resource<velmora::GlobalGuiToggle>().visible = true;
  world.resource<velmora::GuiTabState>().tab = static_cast<std::uint8_t>(velmora::ui::GuiTab::Bloom);
  std::vector<velmora::ui::widgets::DrawnWidget> log;
  velmora::ui::widgets::set_widget_log(&log);
  for (int i = 0; i < 3; ++i) frame();
  gui::Rect box;
  for (const auto& w : log) {
    if (w.key == "Habilitar Preview Global") box = w.rect;
  }
  velmora::ui::widgets::set_widget_log(nullptr);
  ctx().feed(gui::PointerMoved{(box.min.x + box.max.x) / 2, (box.min.y + box.max.y) / 2});
  ctx().feed(gui::ButtonPressed{});
  ctx().feed(gui::ButtonReleased{});
  for (int i = 0; i < 4 && !seen.preview; ++i) frame();
  EXPECT_TRUE(seen.preview);
  EXPECT_TRUE(seen.changed);
  EXPECT_TRUE(world.resource<velmora::scene3d::resources::GlobalBloomSettings>().preview);
}

}  // namespace
}  // namespace velmora_test
