#pragma once
#include "quorvel_transform/components/global_transform.hpp"
#include "quorvel_transform/components/transform.hpp"

namespace quorvel_transform::components {
using global_transform::GlobalTransform;
using transform::Transform;
}  // namespace quorvel_transform::components
