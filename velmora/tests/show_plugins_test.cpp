// The show's plugins: its six in the show's order, each once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvel_asset/assets.hpp"
#include "quorvel_gui/quorvel_gui.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_utils/testing.hpp"
#include "velmora/src/show_plugins.hpp"

namespace {

TEST(ShowPlugins, AddTheSixInTheShowsOrderAndRefuseASecondGuiIntegration) {
  quorvel_app::App app;
  // Where the default group's renderer would keep the internal shaders.
  app.world().init_resource<quorvel_asset::assets::Assets<quorvel_render::render_resource::shader::Shader>>();
  velmora::add_show_plugins(app);
  const std::vector<std::string> order = {
      "quorvel_pbr::wireframe::WireframePlugin",       "quorvel_gui::GuiPlugin",
      "quorvel_toon_material::ToonShaderPlugin",       "velmora::scene3d::tunel::TunnelPlugin",
      "velmora::flash::FlashPlugin",                   "velmora::overlay::fade_in::FadeInPlugin",
  };
  // The material plugins these add come in between; the six keep their order.
  std::vector<std::string> seen;
  for (const auto& plugin : app.main().plugin_registry()) {
    for (const auto& name : order)
      if (plugin->name() == name) seen.push_back(name);
  }
  EXPECT_EQ(seen, order);
  const auto text = quorvel_utils::testing::panic_text([&] { app.add_plugins(quorvel_gui::GuiPlugin{}); });
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("quorvel_gui::GuiPlugin"), std::string::npos) << *text;
}

}  // namespace
