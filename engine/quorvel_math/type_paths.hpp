#pragma once
// Printed paths of the math types, for reflection and messages. Kept apart from the math
// headers so that plain arithmetic does not pull in the type-path machinery.
#include "quorvel_math/quorvel_math.hpp"
#include "quorvel_utils/type_path.hpp"

QUORVEL_TYPE(quorvel_math::Vec2);
QUORVEL_TYPE(quorvel_math::Vec3);
QUORVEL_TYPE(quorvel_math::Vec3A);
QUORVEL_TYPE(quorvel_math::Vec4);
QUORVEL_TYPE(quorvel_math::IVec2);
QUORVEL_TYPE(quorvel_math::UVec2);
QUORVEL_TYPE(quorvel_math::UVec3);
QUORVEL_TYPE(quorvel_math::DVec2);
QUORVEL_TYPE(quorvel_math::Quat);
QUORVEL_TYPE(quorvel_math::EulerRot);
QUORVEL_TYPE(quorvel_math::Mat2);
QUORVEL_TYPE(quorvel_math::Mat3);
QUORVEL_TYPE(quorvel_math::Mat3A);
QUORVEL_TYPE(quorvel_math::Mat4);
QUORVEL_TYPE(quorvel_math::Affine2);
QUORVEL_TYPE(quorvel_math::Affine3A);
