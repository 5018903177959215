/*
 * Adds the show's plugins to the application with one call each, so the order of the calls is the
 * order of adding; the tunnel's wireframe system works with the marker type of the wireframe
 * module added first.
 */
#include "velmora/src/show_plugins.hpp"

#include "quorvel_gui/quorvel_gui.hpp"
#include "quorvel_pbr/wireframe.hpp"
#include "quorvel_toon_material/toon_material.hpp"
#include "velmora/src/flash_effect.hpp"
#include "velmora/src/overlay/fade_in.hpp"
#include "velmora/src/scene3d/tunel_systems.hpp"

namespace velmora {

void add_show_plugins(quorvel_app::App& app) {
  app.add_plugins(quorvel_pbr::wireframe::WireframePlugin{});
  app.add_plugins(quorvel_gui::GuiPlugin{});
  app.add_plugins(quorvel_toon_material::ToonShaderPlugin{});
  app.add_plugins(scene3d::tunel::TunnelPlugin{});
  app.add_plugins(flash::FlashPlugin{});
  app.add_plugins(overlay::fade_in::FadeInPlugin{});
}

}  // namespace velmora
