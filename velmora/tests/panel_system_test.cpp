// The panel's root system in a world: nothing while the panel is hidden, and while it is shown
// the tab row and the selected page are drawn.
#include <gtest/gtest.h>

#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_gui/context.hpp"
#include "quorvel_window/window.hpp"
#include "velmora/src/show_resources.hpp"
#include "velmora/src/ui/root.hpp"

namespace velmora_test {
namespace {

using quorvel_ecs::system::function_system::FunctionSystem;

class PanelSystem : public ::testing::Test {
 protected:
  quorvel_ecs::World world;
  quorvel_ecs::Entity window;
  FunctionSystem<&velmora::ui::ui_system> panel;

  PanelSystem() {
    velmora::insert_show_resources(world);
    world.insert_resource(velmora::overlay::resources::GlobalOverlayToggle{});
    world.insert_resource(quorvel_gui::GuiUserTextures{});
    window = world
                 .spawn(std::tuple{quorvel_window::window::Window{}, quorvel_window::window::PrimaryWindow{},
                                   quorvel_gui::GuiContext::make_default()})
                 .id();
    panel.initialize(world);
  }
  gui::Context& ctx() { return world.get_mut<quorvel_gui::GuiContext>(window)->get(); }
  void frame() {
    ctx().begin_frame(1.0 / 60);
    panel.run(world);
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

}  // namespace
}  // namespace velmora_test
