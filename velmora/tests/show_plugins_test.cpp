// The show's plugins: the GUI integration is among them, once, with the flash and the fade-in.
#include <gtest/gtest.h>

#include "quorvel_gui/quorvel_gui.hpp"
#include "quorvel_utils/testing.hpp"
#include "velmora/src/show_plugins.hpp"

namespace {

TEST(ShowPlugins, AddTheGuiIntegrationOnceAndRefuseItASecondTime) {
  quorvel_app::App app;
  velmora::add_show_plugins(app);
  EXPECT_TRUE(app.main().plugin_names().contains("quorvel_gui::GuiPlugin"));
  EXPECT_TRUE(app.main().plugin_names().contains("velmora::flash::FlashPlugin"));
  EXPECT_TRUE(app.main().plugin_names().contains("velmora::overlay::fade_in::FadeInPlugin"));
  const auto text = quorvel_utils::testing::panic_text([&] { app.add_plugins(quorvel_gui::GuiPlugin{}); });
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("quorvel_gui::GuiPlugin"), std::string::npos) << *text;
}

}  // namespace
