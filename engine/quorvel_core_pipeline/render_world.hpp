#pragma once
// Resources the render-graph nodes require from the render world, which they only read.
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

}  // namespace quorvel_core_pipeline::render_world
