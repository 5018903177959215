#pragma once
// velmora::scene3d::schedule: one registration function per group of the 3D scene's systems,
// each adding its systems unordered to Startup or Update as the show runs them.
#include "quorvel_app/app.hpp"

namespace velmora::scene3d::schedule {

// setup_scene3d at start-up; the viewport, lighting, pixelation and bloom systems.
void add_scene_setup_systems(quorvel_app::App& app);
// The load checks, the astronaut's tree log, the two clips' start and speed.
void add_model_loading_systems(quorvel_app::App& app);
// The panel's pose into the models and back.
void add_model_placement_systems(quorvel_app::App& app);
// The models' idle motion, scale and visibility.
void add_model_motion_systems(quorvel_app::App& app);
// The astronaut's toon material swap and its pose sample.
void add_toon_swap_systems(quorvel_app::App& app);
// The nova's systems (setup_nova at start-up) with its bang flash, skybox and reset trigger.
void add_nova_systems(quorvel_app::App& app);
// The warp starfield: setup_warp_stars at start-up; its clocks, star count, motion, mesh,
// placement and window sync.
void add_warp_stars_systems(quorvel_app::App& app);

}  // namespace velmora::scene3d::schedule
