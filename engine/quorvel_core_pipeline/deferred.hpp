#pragma once
// The items of the two deferred G-buffer phases.
#include "quorvel_core_pipeline/prepass.hpp"

namespace quorvel_core_pipeline::deferred {

using prepass::MaterialMeshBinKey;

struct Opaque3dDeferred : prepass::BinnedItem3d<Opaque3dDeferred> {};
struct AlphaMask3dDeferred : prepass::BinnedItem3d<AlphaMask3dDeferred> {};

}  // namespace quorvel_core_pipeline::deferred

QUORVEL_TYPE(quorvel_core_pipeline::deferred::Opaque3dDeferred);
QUORVEL_TYPE(quorvel_core_pipeline::deferred::AlphaMask3dDeferred);
