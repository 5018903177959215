#pragma once
// The whole vector-math set: vectors, quaternion, matrices, affine transforms.
#include "quorvel_math/affine.hpp"
#include "quorvel_math/mat.hpp"
#include "quorvel_math/quat.hpp"
#include "quorvel_math/vec.hpp"
