#pragma once
// velmora: the show's own start-up and per-frame systems, registered in the show's calls: no
// sets, no run conditions, no chains; one order, the auto-play start after the master
// timeline's reading. The 3D scene's members join the calls at the places marked in the source.
#include "quorvel_app/app.hpp"

namespace velmora {

void add_show_systems(quorvel_app::App& app);

}  // namespace velmora
