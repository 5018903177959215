#pragma once
// Marks an entity whose instances batching must never merge with others' into one draw.
#include "quorvel_utils/type_path.hpp"

namespace quorvel_render::batching {

struct NoAutomaticBatching {};

}  // namespace quorvel_render::batching

QUORVEL_TYPE(quorvel_render::batching::NoAutomaticBatching);
