#pragma once
// velmora::overlay::schedule: the overlay and credits systems in the show's calls, none chained
// and none ordered against the others.
#include "quorvel_app/app.hpp"

namespace velmora::overlay::schedule {

void add_overlay_systems(quorvel_app::App& app);

}  // namespace velmora::overlay::schedule
