#pragma once
// Bins of an opaque phase that a later bin draws over sample for sample: an entity drawn with
// two materials of one mesh shows only the later draw, as both reach the same depths and the
// later passes a greater-or-equal test wherever the earlier wrote. Skipping the earlier draw
// leaves every sample as it was.

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "quorvel_render/render_phase/phase.hpp"
#include "quorvel_render/render_resource/pipeline.hpp"

namespace quorvel_render::render_resource::pipeline_cache {
class PipelineCache;
}

namespace quorvel_render::render_phase::overdrawn {

using phase::BinnedRenderPhase;
using phase::EntityKeyHash;
using phase::EntityPair;
using quorvel_ecs::entity::Entity;
using render_resource::pipeline::CachedRenderPipelineId;
using render_resource::pipeline_cache::PipelineCache;

// Whether a draw with `later` replaces, at every sample, what the same mesh drawn just before
// with `earlier` wrote: the same vertex stage (reading no group past the view's and the mesh's),
// rasterisation (or `later` culling no face where `earlier` culls one), depth and multisample
// state, depth written under a greater-or-equal test, every
// colour target of `earlier` written whole and unblended by `later`, and neither fragment stage
// (a depth-only draw has none) writing anything but its colour outputs.
bool draws_over(const PipelineCache& cache, CachedRenderPipelineId earlier, CachedRenderPipelineId later);

// One flag per batchable key: the bin's every entity is drawn again, with the same mesh, by a
// later batchable bin or by an unbatchable one, whose pipeline draws over the bin's.
// Key: `pipeline` and `asset_id` (the mesh).
template <typename Key>
std::vector<bool> overdrawn_bins(const BinnedRenderPhase<Key>& phase, const PipelineCache& cache) {
  const std::size_t n = std::min(phase.batchable_keys.size(), phase.bin_batches.size());
  std::vector<bool> skip(n, false);
  // Only a mesh in more than one bin can be drawn twice; most phases have none, and the bins
  // are far fewer than their entities.
  {
    std::vector<std::size_t> meshes;
    meshes.reserve(n + phase.unbatchable_keys.size());
    for (std::size_t i = 0; i < n; ++i) meshes.push_back(phase.batchable_keys[i].asset_id.hash());
    for (const Key& k : phase.unbatchable_keys) meshes.push_back(k.asset_id.hash());
    std::sort(meshes.begin(), meshes.end());
    if (std::adjacent_find(meshes.begin(), meshes.end()) == meshes.end()) return skip;
  }
  // Only entities drawn in more than one bin can be skipped.
  // Per entity, its bins: a batchable index, or n plus an unbatchable index.
  std::unordered_map<Entity, std::vector<std::size_t>, EntityKeyHash> bins_of;
  bool repeated = false;
  auto note = [&](const EntityPair& e, std::size_t bin) {
    auto& list = bins_of[e.main_entity.entity];
    list.push_back(bin);
    repeated = repeated || list.size() > 1;
  };
  for (std::size_t i = 0; i < n; ++i) {
    auto it = phase.batchable_bins.find(phase.batchable_keys[i]);
    if (it == phase.batchable_bins.end()) continue;
    for (const EntityPair& e : it->second) note(e, i);
  }
  for (std::size_t u = 0; u < phase.unbatchable_keys.size(); ++u) {
    auto it = phase.unbatchable_bins.find(phase.unbatchable_keys[u]);
    if (it == phase.unbatchable_bins.end()) continue;
    for (const EntityPair& e : it->second.entities) note(e, n + u);
  }
  if (!repeated) return skip;
  auto key_of = [&](std::size_t bin) -> const Key& {
    return bin < n ? phase.batchable_keys[bin] : phase.unbatchable_keys[bin - n];
  };
  auto drawn = [&](std::size_t bin) {
    return bin < n ? !phase.bin_batches[bin].empty() : true;
  };
  for (std::size_t i = 0; i < n; ++i) {
    auto it = phase.batchable_bins.find(phase.batchable_keys[i]);
    if (it == phase.batchable_bins.end() || it->second.empty()) continue;
    const Key& key = phase.batchable_keys[i];
    bool covered = true;
    for (const EntityPair& e : it->second) {
      bool found = false;
      for (std::size_t later : bins_of[e.main_entity.entity]) {
        if (later <= i || !drawn(later)) continue;
        const Key& other = key_of(later);
        if (other.asset_id == key.asset_id && draws_over(cache, key.pipeline, other.pipeline)) {
          found = true;
          break;
        }
      }
      if (!found) {
        covered = false;
        break;
      }
    }
    skip[i] = covered;
  }
  return skip;
}

}  // namespace quorvel_render::render_phase::overdrawn
