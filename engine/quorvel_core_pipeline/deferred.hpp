/*
 * Two types with the same base and bin key but no members of their own; being distinct, they give
 * opaque and alpha-masked items a phase map each.
 */
#pragma once
// The items of the two deferred G-buffer phases.
#include "quorvel_core_pipeline/prepass.hpp"

namespace quorvel_core_pipeline::deferred {

using prepass::MaterialMeshBinKey;

struct Opaque3dDeferred : quorvel_render::render_phase::BinnedPhaseItem<Opaque3dDeferred, MaterialMeshBinKey> {};
struct AlphaMask3dDeferred : quorvel_render::render_phase::BinnedPhaseItem<AlphaMask3dDeferred, MaterialMeshBinKey> {
};

}  // namespace quorvel_core_pipeline::deferred

QUORVEL_TYPE(quorvel_core_pipeline::deferred::Opaque3dDeferred);
QUORVEL_TYPE(quorvel_core_pipeline::deferred::AlphaMask3dDeferred);
