#pragma once
// velmora: the show's own six plugins, added after the default group in the show's order:
// wireframe, the GUI integration, toon material, tunnel, flash, fade-in.
#include "quorvel_app/app.hpp"

namespace velmora {

void add_show_plugins(quorvel_app::App& app);

}  // namespace velmora
