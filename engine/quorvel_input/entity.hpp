#pragma once
// The engine's entity id and 2D vector as the input events carry them.
#include "quorvel_ecs/entity.hpp"
#include "quorvel_math/type_paths.hpp"
#include "quorvel_math/vec.hpp"

namespace quorvel_input {
using Entity = quorvel_ecs::entity::Entity;
using Vec2 = quorvel_math::Vec2;
}  // namespace quorvel_input
