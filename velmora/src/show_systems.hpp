#pragma once
// velmora: the show's own start-up and per-frame systems, registered in the show's calls: no
// sets, no chains; one order, the auto-play start after the master timeline's reading, and one
// run condition, on the show's keys. The warp starfield's systems join the calls where the
// source marks them.
#include "quorvel_app/app.hpp"

namespace velmora {

void add_show_systems(quorvel_app::App& app);
// The systems of the show's keys (Q quits, X shows or hides the panel, Space captures, Left
// Ctrl+Z removes the last snapshot), in `Update`, run only while no GUI widget has the keyboard.
void add_shortcut_systems(quorvel_app::App& app);

}  // namespace velmora
