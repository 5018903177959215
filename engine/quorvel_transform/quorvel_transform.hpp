#pragma once
// The package root: local and global transforms, their sets and the transform systems.
#include "quorvel_transform/components.hpp"
#include "quorvel_transform/plugins.hpp"
#include "quorvel_transform/systems.hpp"

namespace quorvel_transform {
using components::GlobalTransform;
using components::Transform;
using plugins::PropagateTransformsSet;
using plugins::TransformPropagate;
}  // namespace quorvel_transform
