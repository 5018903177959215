#pragma once
// The render world's resources: those the plugins create, and those the render-graph nodes
// require (they only read the render world).
#include "quorvel_app/sub_app.hpp"
#include "quorvel_app/world_ops.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_core_pipeline::render_world {

// Read access marks nothing changed, so nodes and their tasks may read at once; an absent
// resource stops the program with the world's missing-resource message.
template <class R>
const R& require(const quorvel_ecs::World& world) {
  const R* r = world.get_resource<R>();
  if (!r) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<R>());
  return *r;
}

// Inserts the resource's empty default unless the render world holds one, which it keeps.
template <class R>
void init_empty(quorvel_app::SubApp& render_app) {
  if (!render_app.world().contains_resource<R>()) render_app.world().insert_resource(R{});
}

}  // namespace quorvel_core_pipeline::render_world
