#pragma once
// velmora: the show's own start-up and per-frame systems, registered in the show's calls: no
// sets, no run conditions, no chains; one order, the auto-play start after the master
// timeline's reading. The warp starfield's systems join the calls where the source marks them.
#include "quorvel_app/app.hpp"

namespace velmora {

void add_show_systems(quorvel_app::App& app);

}  // namespace velmora
