#include "velmora/src/show_plugins.hpp"

#include "quorvel_gui/quorvel_gui.hpp"
#include "velmora/src/flash_effect.hpp"
#include "velmora/src/overlay/fade_in.hpp"

namespace velmora {

void add_show_plugins(quorvel_app::App& app) {
  // 1: the wireframe plugin, when it exists.
  app.add_plugins(quorvel_gui::GuiPlugin{});
  // 3, 4: the toon material and tunnel plugins, when they exist.
  app.add_plugins(flash::FlashPlugin{});
  app.add_plugins(overlay::fade_in::FadeInPlugin{});
}

}  // namespace velmora
