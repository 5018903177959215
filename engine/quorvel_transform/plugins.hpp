#pragma once
// The transform system sets. `TransformPropagate` is public: systems ordered before it see
// last frame's GlobalTransform, systems after it this frame's. `PropagateTransformsSet`,
// nested in it, holds propagate_transforms.
#include "quorvel_ecs/schedule/set.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_transform::plugins {

struct TransformPropagate final : quorvel_ecs::schedule::set::SystemSetBase<TransformPropagate> {};
struct PropagateTransformsSet final : quorvel_ecs::schedule::set::SystemSetBase<PropagateTransformsSet> {};

}  // namespace quorvel_transform::plugins

QUORVEL_TYPE(quorvel_transform::plugins::TransformPropagate);
QUORVEL_TYPE(quorvel_transform::plugins::PropagateTransformsSet);
