#pragma once
// The light and cluster steps of the physically based plugin: its build takes them in its own
// order, between and after its sub-plugins, and its finish makes the render device's part.
#include "quorvel_app/app.hpp"

namespace quorvel_pbr::light {

// The light and cluster shader modules, into the shader assets when the app has them.
void register_light_shaders(quorvel_app::App& app);
// The light and cluster types for reflection, then the main-world light resources, each only
// when absent.
void register_light_types(quorvel_app::App& app);
// The light simulation sets of `PostUpdate` and the main-world light and cluster systems.
void add_light_systems(quorvel_app::App& app);
// Light and cluster extraction and preparation, the light-view observers, `LightMeta` and the
// shadow pass before the main 3D passes. Stops without the render graph or its 3D sub-graph.
void add_render_light_systems(quorvel_app::SubApp& render_app);
// `ShadowSamplers` and `GlobalClusterableObjectMeta`, each when absent, from the render device;
// stops without one.
void init_render_light_resources(quorvel_ecs::World& render_world);

}  // namespace quorvel_pbr::light
