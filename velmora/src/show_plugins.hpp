#pragma once
// velmora: the show's own plugins, added after the default group in the show's order. Of the
// six (wireframe, the GUI integration, toon material, tunnel, flash, fade-in) the GUI
// integration, the flash and the fade-in exist yet; the others join here, each in its place, when they are built.
#include "quorvel_app/app.hpp"

namespace velmora {

void add_show_plugins(quorvel_app::App& app);

}  // namespace velmora
