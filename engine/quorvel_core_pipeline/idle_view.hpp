#pragma once
// Idle views: cameras that draw nothing this frame and would only hand on what the camera
// before them left (write it back into their multisampled texture, resolve it again and blend
// it onto the output once more). Their write-back, main passes and upscaling skip them.
#include <vector>

#include "quorvel_ecs/entity.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_render/render_graph/label.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_core_pipeline::idle_view {

// Whether a node of the graph would draw anything for the view this frame.
using DrawCheck = bool (*)(const quorvel_ecs::World& world, quorvel_ecs::Entity view);

// Render-world resource. Only views of `graph` can be idle: every node added to that graph that
// can write a view registers a check in `draws`.
struct IdleViewChecks {
  quorvel_render::render_graph::InternedRenderSubGraph graph;
  std::vector<DrawCheck> draws;
};

// True when no check says the view draws, and skipping the view leaves the output as it would
// have been: it clears neither texture, blends over the output with plain alpha blending, and
// the camera that last wrote its output before it shares its main textures and viewport (and
// so left there exactly what it would blend again; an alpha below 1 would be blended twice).
bool is_idle(const quorvel_ecs::World& world, quorvel_ecs::Entity view);

// Adds the check for `graph`'s views, making the resource if the render world has none yet.
void add_draw_check(quorvel_ecs::World& render_world, quorvel_render::render_graph::InternedRenderSubGraph graph,
                    DrawCheck check);

}  // namespace quorvel_core_pipeline::idle_view

QUORVEL_TYPE(quorvel_core_pipeline::idle_view::IdleViewChecks);
