#include "velmora/src/show_plugins.hpp"

#include "quorvel_gui/quorvel_gui.hpp"

namespace velmora {

void add_show_plugins(quorvel_app::App& app) {
  // 1: the wireframe plugin, when it exists.
  app.add_plugins(quorvel_gui::GuiPlugin{});
  // 3 to 6: the toon material, tunnel, flash and fade-in plugins, when they exist.
}

}  // namespace velmora
