#pragma once
// Key caches over the pipeline cache: a feature's pipeline type P maps its key to a descriptor
// (`P::Key`, `P::specialize(key)`); each key is queued once and its id reused. Mesh pipelines
// specialise by (key, mesh vertex-buffer layout) and share one pipeline per key between meshes
// whose layouts produce the same vertex-buffer layout.
#include <unordered_map>

#include "quorvel_mesh/vertex.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_utils/panic.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_render::render_resource::pipeline_specializer {

using pipeline::CachedComputePipelineId;
using pipeline::CachedRenderPipelineId;
using pipeline::RenderPipelineDescriptor;
using pipeline_cache::PipelineCache;
using quorvel_mesh::vertex::MeshVertexBufferLayoutRef;
using quorvel_mesh::vertex::MissingVertexAttributeError;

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
class SpecializedComputePipelines;

// Vertex-buffer layouts compared and hashed by content.
struct VertexLayoutHash {
  std::size_t operator()(const gpu::VertexBufferLayout& l) const;
};
struct VertexLayoutEq {
  bool operator()(const gpu::VertexBufferLayout& a, const gpu::VertexBufferLayout& b) const;
};

// `P::specialize(key, layout)` gives a descriptor whose first vertex-buffer layout decides
// which meshes share a pipeline, or the attribute the mesh lacks.
template <class P>
class SpecializedMeshPipelines {
 public:
  using Key = typename P::Key;
  quorvel_utils::Result<CachedRenderPipelineId, MissingVertexAttributeError> specialize(
      const PipelineCache& cache, const P& pipeline, const Key& key, const MeshVertexBufferLayoutRef& layout) {
    MeshKey mesh_key{layout, key};
    if (auto hit = mesh_layout_cache_.find(mesh_key); hit != mesh_layout_cache_.end()) return hit->second;
    auto descriptor = pipeline.specialize(key, layout);
    if (descriptor.is_err()) {
      MissingVertexAttributeError e = std::move(descriptor.error());
      e.pipeline_type = quorvel_utils::type_path<P>();
      return quorvel_utils::Err(std::move(e));
    }
    RenderPipelineDescriptor& d = descriptor.value();
    if (d.vertex.buffers.empty()) {
      quorvel_utils::panic("index out of bounds: the len is 0 but the index is 0");
    }
    auto& by_key = vertex_layout_cache_[d.vertex.buffers[0]];
    auto [at, added] = by_key.try_emplace(key);
    if (added) at->second = cache.queue_render_pipeline(std::move(d));
    CachedRenderPipelineId id = at->second;
    mesh_layout_cache_.emplace(std::move(mesh_key), id);
    return id;
  }
  std::size_t mesh_layout_entries() const { return mesh_layout_cache_.size(); }
  std::size_t vertex_layout_entries() const { return vertex_layout_cache_.size(); }

 private:
  // The layout by identity; holding the reference keeps its address from being reused.
  struct MeshKey {
    MeshVertexBufferLayoutRef layout;
    Key key;
    bool operator==(const MeshKey& o) const { return layout.get() == o.layout.get() && key == o.key; }
  };
  struct MeshKeyHash {
    std::size_t operator()(const MeshKey& k) const {
      return std::hash<const void*>{}(k.layout.get()) * 1000003u ^ KeyHash<Key>{}(k.key);
    }
  };
  std::unordered_map<MeshKey, CachedRenderPipelineId, MeshKeyHash> mesh_layout_cache_;
  std::unordered_map<gpu::VertexBufferLayout, std::unordered_map<Key, CachedRenderPipelineId, KeyHash<Key>>,
                     VertexLayoutHash, VertexLayoutEq>
      vertex_layout_cache_;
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
