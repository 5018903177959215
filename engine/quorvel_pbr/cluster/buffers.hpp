#pragma once
// The three GPU buffers clustered shading reads (group 0 bindings 8, 9, 10): the frame's
// clusterable-object records, and per view the object index lists and each cluster's offset
// and counts, in a fixed-size uniform layout or a growable storage layout.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "gpu/types.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/entity.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_math/vec.hpp"
#include "quorvel_pbr/cluster.hpp"
#include "quorvel_render/render_resource/gpu_record.hpp"
#include "quorvel_render/render_resource/resource.hpp"
#include "quorvel_render/renderer/render_device.hpp"

namespace quorvel_pbr::cluster::buffers {

using quorvel_ecs::Entity;
using quorvel_math::Vec4;
using quorvel_render::render_resource::Buffer;
using quorvel_render::renderer::RenderDevice;
using quorvel_render::renderer::RenderQueue;

inline constexpr std::size_t UNIFORM_CLUSTER_LIST_VECTORS = 1024;
inline constexpr std::size_t MAX_UNIFORM_OBJECT_INDICES = UNIFORM_CLUSTER_LIST_VECTORS * 16;
inline constexpr std::size_t MAX_UNIFORM_CLUSTERS = UNIFORM_CLUSTER_LIST_VECTORS * 4;
inline constexpr std::uint32_t CLUSTER_COUNT_SIZE = 9;

// Storage layout when the device offers at least three storage buffers per shader stage.
inline gpu::BufferBindingType cluster_buffer_binding_type(const gpu::Limits& limits) {
  return storage_buffers_available(limits.max_storage_buffers_per_shader_stage) ? gpu::BufferBindingType::ReadOnlyStorage
                                                                                : gpu::BufferBindingType::Uniform;
}

namespace record {
using quorvel_render::render_resource::gpu_record::Field;
using quorvel_render::render_resource::gpu_record::Record;
using T = quorvel_render::render_resource::gpu_record::Type;
// The WGSL struct `ClusterableObject`.
inline constexpr Field CLUSTERABLE_OBJECT_FIELDS[] = {
    {"light_custom_data", T::Vec4},    {"color_inverse_square_range", T::Vec4}, {"position_radius", T::Vec4},
    {"flags", T::U32},                 {"shadow_depth_bias", T::F32},          {"shadow_normal_bias", T::F32},
    {"spot_light_tan_angle", T::F32},  {"soft_shadow_size", T::F32},           {"shadow_map_near_z", T::F32},
    {"pad_a", T::F32},                 {"pad_b", T::F32},
};
inline constexpr Record CLUSTERABLE_OBJECT{"ClusterableObject", CLUSTERABLE_OBJECT_FIELDS};
}  // namespace record

namespace layout {
using quorvel_render::render_resource::gpu_record::offset_of;
using quorvel_render::render_resource::gpu_record::size_of;
using quorvel_render::render_resource::gpu_record::Space;
inline constexpr std::size_t CLUSTERABLE_OBJECT_SIZE = size_of(record::CLUSTERABLE_OBJECT, Space::Uniform);
static_assert(CLUSTERABLE_OBJECT_SIZE == 80 && size_of(record::CLUSTERABLE_OBJECT, Space::Storage) == 80);
static_assert(offset_of(record::CLUSTERABLE_OBJECT, 1, Space::Uniform) == 16 &&
              offset_of(record::CLUSTERABLE_OBJECT, 2, Space::Uniform) == 32 &&
              offset_of(record::CLUSTERABLE_OBJECT, 3, Space::Uniform) == 48 &&
              offset_of(record::CLUSTERABLE_OBJECT, 4, Space::Uniform) == 52 &&
              offset_of(record::CLUSTERABLE_OBJECT, 5, Space::Uniform) == 56 &&
              offset_of(record::CLUSTERABLE_OBJECT, 6, Space::Uniform) == 60 &&
              offset_of(record::CLUSTERABLE_OBJECT, 7, Space::Uniform) == 64 &&
              offset_of(record::CLUSTERABLE_OBJECT, 8, Space::Uniform) == 68 &&
              offset_of(record::CLUSTERABLE_OBJECT, 9, Space::Uniform) == 72 &&
              offset_of(record::CLUSTERABLE_OBJECT, 10, Space::Uniform) == 76);
inline constexpr std::size_t UNIFORM_OBJECTS_SIZE = MAX_UNIFORM_BUFFER_CLUSTERABLE_OBJECTS * CLUSTERABLE_OBJECT_SIZE;
inline constexpr std::size_t UNIFORM_LISTS_SIZE = UNIFORM_CLUSTER_LIST_VECTORS * 16;
static_assert(UNIFORM_OBJECTS_SIZE == 16320 && UNIFORM_LISTS_SIZE == 16384);
}  // namespace layout

inline constexpr std::uint32_t POINT_LIGHT_FLAGS_SHADOWS_ENABLED_BIT = 1;
inline constexpr std::uint32_t POINT_LIGHT_FLAGS_SPOT_LIGHT_Y_NEGATIVE = 2;
inline constexpr std::uint32_t POINT_LIGHT_FLAGS_VOLUMETRIC_BIT = 4;

// One point or spot light as binding 8 holds it.
struct GpuClusterableObjectData {
  Vec4 light_custom_data{};
  Vec4 color_inverse_square_range{};
  Vec4 position_radius{};
  std::uint32_t flags = 0;
  float shadow_depth_bias = 0.0f;
  float shadow_normal_bias = 0.0f;
  float spot_light_tan_angle = 0.0f;
  float soft_shadow_size = 0.0f;
  float shadow_map_near_z = 0.0f;
  float pad_a = 0.0f;
  float pad_b = 0.0f;

  void write(std::span<std::byte, layout::CLUSTERABLE_OBJECT_SIZE> out) const;
};

// A GPU buffer filled from scratch bytes: a fixed one written in place, a growable one
// replaced when it is too small.
struct UploadedBuffer {
  gpu::BufferUsages usage = gpu::BufferUsages::COPY_DST | gpu::BufferUsages::UNIFORM;
  std::vector<std::byte> scratch;
  std::optional<Buffer> buffer;

  void upload(const RenderDevice& device, const RenderQueue& queue);
  // The whole buffer, none before the first upload.
  const Buffer* binding() const { return buffer ? &*buffer : nullptr; }
};

// The records of all clusterable objects of the frame.
class ClusterableObjectBuffer {
 public:
  explicit ClusterableObjectBuffer(gpu::BufferBindingType type);
  bool is_uniform() const { return uniform_; }
  // Uniform: the first 204 records overwrite the front of the fixed array; storage: the list
  // becomes exactly these records.
  void set_records(std::vector<GpuClusterableObjectData> records);
  void upload(const RenderDevice& device, const RenderQueue& queue);
  const Buffer* binding() const { return gpu_.binding(); }
  std::span<const GpuClusterableObjectData> records() const { return records_; }
  const std::vector<std::byte>& bytes() const { return gpu_.scratch; }

 private:
  bool uniform_ = true;
  std::vector<GpuClusterableObjectData> records_;
  UploadedBuffer gpu_;
};

struct GlobalClusterableObjectMeta {
  ClusterableObjectBuffer gpu_objects;
  std::unordered_map<Entity, std::size_t, quorvel_ecs::entity::EntityHash> object_indices;

  explicit GlobalClusterableObjectMeta(gpu::BufferBindingType type) : gpu_objects(type) {}
  static GlobalClusterableObjectMeta from_limits(const gpu::Limits& limits) {
    return GlobalClusterableObjectMeta(cluster_buffer_binding_type(limits));
  }
};

// One view's index lists and cluster entries, rebuilt every frame.
class ViewClusterBindings {
 public:
  explicit ViewClusterBindings(gpu::BufferBindingType type);
  bool is_uniform() const { return uniform_; }
  std::size_t index_count() const { return index_count_; }
  std::size_t cluster_count() const { return cluster_count_; }

  void clear_lists();
  // Uniform: false once 4096 clusters are held (the entry is dropped).
  bool push_cluster(std::uint32_t offset, std::uint32_t point_count, std::uint32_t spot_count);
  // Uniform: false once 16384 indices are held (the index is dropped).
  bool push_object_index(std::uint32_t index);
  void upload(const RenderDevice& device, const RenderQueue& queue);
  const Buffer* index_lists_binding() const { return index_lists_.binding(); }
  const Buffer* cluster_entries_binding() const { return offsets_and_counts_.binding(); }

  // What the uploads hold: the uniform arrays, or the storage lists with one zero element
  // when empty.
  std::vector<std::byte> index_list_bytes() const;
  std::vector<std::byte> offsets_and_counts_bytes() const;

 private:
  bool uniform_ = true;
  std::size_t index_count_ = 0;
  std::size_t cluster_count_ = 0;
  std::vector<std::uint32_t> indices_;                   // uniform: 4096 packed words
  std::vector<std::array<std::uint32_t, 4>> clusters_;  // uniform: 1024 vectors of packed words
  UploadedBuffer index_lists_;
  UploadedBuffer offsets_and_counts_;
};

// Packs one view's extracted lists. A cluster's counts are the entries actually written for
// it: objects without an index, or that the uniform layout cannot hold, are not counted.
// Logs the capacity warnings of the uniform layout.
void pack_view_clusters(const ExtractedClusterableObjects& extracted, const GlobalClusterableObjectMeta& meta,
                        ViewClusterBindings& out);

using PrepareClustersQuery = quorvel_ecs::Query<std::tuple<Entity, const ExtractedClusterableObjects&>>;

// Every view with extracted lists gets a new `ViewClusterBindings` in the layout of the
// shared record buffer.
void prepare_clusters(quorvel_ecs::Commands commands, quorvel_ecs::Res<RenderDevice> device,
                      quorvel_ecs::Res<RenderQueue> queue, quorvel_ecs::Res<GlobalClusterableObjectMeta> meta,
                      PrepareClustersQuery views);

}  // namespace quorvel_pbr::cluster::buffers

namespace quorvel_pbr::cluster {
using buffers::GlobalClusterableObjectMeta;
using buffers::GpuClusterableObjectData;
using buffers::prepare_clusters;
using buffers::ViewClusterBindings;
}  // namespace quorvel_pbr::cluster

QUORVEL_TYPE(quorvel_pbr::cluster::buffers::GpuClusterableObjectData);
QUORVEL_TYPE(quorvel_pbr::cluster::buffers::GlobalClusterableObjectMeta);
QUORVEL_TYPE(quorvel_pbr::cluster::buffers::ViewClusterBindings);
QUORVEL_SYSTEM(quorvel_pbr::cluster::buffers::prepare_clusters);
