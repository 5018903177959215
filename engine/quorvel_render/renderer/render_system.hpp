#pragma once
// One finished frame: graph update and run, finalising copies, one submission, diagnostics
// hand-off, presentation, screenshot read-back and the frame-time send.
#include <optional>

#include "quorvel_ecs/query/state.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/system_param.hpp"
#include "quorvel_ecs/world.hpp"

namespace quorvel_render::renderer {

// The cached query of the entities with a `ViewTarget`.
struct ViewTargetQuery {
  std::optional<quorvel_ecs::query::QueryState> state;
};

void render_system(quorvel_ecs::World& world, quorvel_ecs::Local<ViewTargetQuery> views);

}  // namespace quorvel_render::renderer

QUORVEL_TYPE(quorvel_render::renderer::ViewTargetQuery);
QUORVEL_SYSTEM(quorvel_render::renderer::render_system);
