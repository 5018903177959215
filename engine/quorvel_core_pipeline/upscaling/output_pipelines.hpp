#pragma once
// What a pass that defers its draw into the main texture needs so that upscaling can draw it
// straight onto the view's output instead: whether the view goes on to an output at all, and
// the pass's pipelines for each output format and blend, queued when first asked for.
#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "quorvel_ecs/world.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"

namespace quorvel_core_pipeline::upscaling {

// The view has an upscaling pipeline and its camera does not skip its output.
bool draws_onto_output(const quorvel_ecs::World& world, quorvel_ecs::Entity view);

template <class Key>
class OutputPipelines {
 public:
  // The pipeline for `key`, null while it is not made; `specialize` gives its descriptor the
  // first time.
  template <class Specialize>
  const gpu::RenderPipeline* get(const quorvel_render::render_resource::pipeline_cache::PipelineCache& cache,
                                 const Key& key, Specialize&& specialize) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& entry) { return entry.first == key; });
    if (it == entries_.end()) {
      entries_.emplace_back(key, cache.queue_render_pipeline(specialize(key)));
      it = entries_.end() - 1;
    }
    // One queued this frame is made by the next processing pass.
    if (it->second.id >= cache.pipeline_count()) return nullptr;
    const quorvel_render::render_resource::RenderPipeline* ready = cache.get_render_pipeline(it->second);
    return ready ? &ready->gpu() : nullptr;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<Key, quorvel_render::render_resource::pipeline::CachedRenderPipelineId>> entries_;
};

}  // namespace quorvel_core_pipeline::upscaling
