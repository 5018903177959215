#pragma once
// GPU objects wrapped with ids that are unique per kind for the life of the process, so
// caches and the tracked render pass compare ids instead of objects.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>

#include "gpu/gpu.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_render::render_resource {

enum class IdKind : std::uint8_t {
  Buffer,
  Texture,
  TextureView,
  Sampler,
  BindGroup,
  BindGroupLayout,
  RenderPipeline,
  ComputePipeline
};

namespace detail {
// Draws the next id of a kind (first 1); a counter that wrapped to 0 ends the program.
std::uint32_t next_id(IdKind kind);
}  // namespace detail

template <IdKind K>
struct ResourceId {
  std::uint32_t value = 0;
  static ResourceId fresh() { return ResourceId{detail::next_id(K)}; }
  auto operator<=>(const ResourceId&) const = default;
};
using BufferId = ResourceId<IdKind::Buffer>;
using TextureId = ResourceId<IdKind::Texture>;
using TextureViewId = ResourceId<IdKind::TextureView>;
using SamplerId = ResourceId<IdKind::Sampler>;
using BindGroupId = ResourceId<IdKind::BindGroup>;
using BindGroupLayoutId = ResourceId<IdKind::BindGroupLayout>;
using RenderPipelineId = ResourceId<IdKind::RenderPipeline>;
using ComputePipelineId = ResourceId<IdKind::ComputePipeline>;

// One shared GPU object and its id; copies share both.
template <class G, IdKind K>
class Wrapped {
 public:
  Wrapped() = default;
  explicit Wrapped(G object) : object_(std::move(object)), id_(ResourceId<K>::fresh()) {}
  ResourceId<K> id() const { return id_; }
  const G& gpu() const { return object_; }
  bool operator==(const Wrapped& other) const { return id_ == other.id_; }

 protected:
  G object_{};
  ResourceId<K> id_{};
};

class Buffer : public Wrapped<gpu::Buffer, IdKind::Buffer> {
 public:
  Buffer() = default;
  Buffer(gpu::Buffer buffer, std::uint64_t size) : Wrapped(std::move(buffer)), size_(size) {}
  std::uint64_t size() const { return size_; }

 private:
  std::uint64_t size_ = 0;
};

class TextureView : public Wrapped<gpu::TextureView, IdKind::TextureView> {
 public:
  using Wrapped::Wrapped;
};

class Texture : public Wrapped<gpu::Texture, IdKind::Texture> {
 public:
  using Wrapped::Wrapped;
  TextureView create_view(const gpu::TextureViewDescriptor& desc = {}) const {
    return TextureView(object_.create_view(desc));
  }
  gpu::Extent3d size() const { return object_.size(); }
  gpu::TextureFormat format() const { return object_.format(); }
  std::uint32_t mip_level_count() const { return object_.mip_level_count(); }
  std::uint32_t sample_count() const { return object_.sample_count(); }
  gpu::TextureDimension dimension() const { return object_.dimension(); }
  gpu::TextureUsages usage() const { return object_.usage(); }
};

class Sampler : public Wrapped<gpu::Sampler, IdKind::Sampler> {
 public:
  using Wrapped::Wrapped;
};
class BindGroup : public Wrapped<gpu::BindGroup, IdKind::BindGroup> {
 public:
  using Wrapped::Wrapped;
};
class BindGroupLayout : public Wrapped<gpu::BindGroupLayout, IdKind::BindGroupLayout> {
 public:
  using Wrapped::Wrapped;
};
class RenderPipeline : public Wrapped<gpu::RenderPipeline, IdKind::RenderPipeline> {
 public:
  using Wrapped::Wrapped;
};
class ComputePipeline : public Wrapped<gpu::ComputePipeline, IdKind::ComputePipeline> {
 public:
  using Wrapped::Wrapped;
};

// A byte range of a buffer; no size means to the end.
struct BufferSlice {
  const Buffer* buffer = nullptr;
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> size = {};
};

}  // namespace quorvel_render::render_resource

QUORVEL_TYPE(quorvel_render::render_resource::Buffer);
QUORVEL_TYPE(quorvel_render::render_resource::Texture);
QUORVEL_TYPE(quorvel_render::render_resource::TextureView);
QUORVEL_TYPE(quorvel_render::render_resource::Sampler);
