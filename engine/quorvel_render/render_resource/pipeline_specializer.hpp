#pragma once
// Key caches over the pipeline cache: a feature's pipeline type P maps its key to a descriptor
// (`P::Key`, `P::specialize(key)`); each key is queued once and its id reused.
#include <unordered_map>

#include "quorvel_render/render_resource/pipeline_cache.hpp"

namespace quorvel_render::render_resource::pipeline_specializer {

using pipeline::CachedComputePipelineId;
using pipeline::CachedRenderPipelineId;
using pipeline_cache::PipelineCache;

template <class K>
struct KeyHash {
  std::size_t operator()(const K& k) const {
    if constexpr (requires { k.hash(); }) {
      return k.hash();
    } else {
      return std::hash<K>{}(k);
    }
  }
};

template <class P>
class SpecializedRenderPipelines {
 public:
  using Key = typename P::Key;
  CachedRenderPipelineId specialize(const PipelineCache& cache, const P& pipeline, const Key& key) {
    auto [at, added] = cache_.try_emplace(key);
    if (added) at->second = cache.queue_render_pipeline(pipeline.specialize(key));
    return at->second;
  }
  std::size_t size() const { return cache_.size(); }

 private:
  std::unordered_map<Key, CachedRenderPipelineId, KeyHash<Key>> cache_;
};

template <class P>
class SpecializedComputePipelines {
 public:
  using Key = typename P::Key;
  CachedComputePipelineId specialize(const PipelineCache& cache, const P& pipeline, const Key& key) {
    auto [at, added] = cache_.try_emplace(key);
    if (added) at->second = cache.queue_compute_pipeline(pipeline.specialize(key));
    return at->second;
  }

 private:
  std::unordered_map<Key, CachedComputePipelineId, KeyHash<Key>> cache_;
};

}  // namespace quorvel_render::render_resource::pipeline_specializer
