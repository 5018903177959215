/*
 * Turns clusterable-object records and each view's extracted cluster entries into bytes and sends
 * them to the GPU. prepare_clusters builds new ViewClusterBindings per view, pack_view_clusters
 * fills them by looking up each object's index in the shared GlobalClusterableObjectMeta, and
 * UploadedBuffer creates or rewrites the buffer. The uniform layout packs indices into bytes and
 * clusters into single words within fixed arrays, while the storage layout appends plain elements
 * to growing lists. Both kinds of data must use the same layout, which is why the view bindings
 * take theirs from the record buffer.
 */
#include "quorvel_pbr/cluster/buffers.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "quorvel_math/vec.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_pbr::cluster::buffers {

namespace gpu_record = quorvel_render::render_resource::gpu_record;

void GpuClusterableObjectData::write(std::span<std::byte, layout::CLUSTERABLE_OBJECT_SIZE> out) const {
  // Zeroing first gives any byte the writer does not touch a defined value.
  std::fill(out.begin(), out.end(), std::byte{0});
  gpu_record::Writer w(record::CLUSTERABLE_OBJECT, gpu_record::Space::Uniform, out);
  // The calls follow the order of CLUSTERABLE_OBJECT_FIELDS: three vectors fill bytes 0 to 47,
  // flags start at 48 and pad_b ends the record at byte 80. Reordering one side without the other
  // would shift values into the wrong field.
  w.vec4(light_custom_data)
      .vec4(color_inverse_square_range)
      .vec4(position_radius)
      .u32(flags)
      .f32(shadow_depth_bias)
      .f32(shadow_normal_bias)
      .f32(spot_light_tan_angle)
      .f32(soft_shadow_size)
      .f32(shadow_map_near_z)
      .f32(pad_a)
      .f32(pad_b);
}

// Reuses the buffer while the scratch bytes fit. Smaller contents overwrite only the front, so the
// buffer keeps its larger size; bigger contents replace it, and binding() then yields the new
// buffer.
void UploadedBuffer::upload(const RenderDevice& device, const RenderQueue& queue) {
  if (!buffer || buffer->size() < scratch.size()) {
    buffer = device.create_buffer_with_data("", scratch, usage);
  } else {
    queue.write_buffer(*buffer, 0, scratch);
  }
}

namespace {
// COPY_DST is needed in both layouts because upload rewrites existing buffers through the queue.
gpu::BufferUsages usage_for(bool uniform) {
  return gpu::BufferUsages::COPY_DST | (uniform ? gpu::BufferUsages::UNIFORM : gpu::BufferUsages::STORAGE);
}
}  // namespace

ClusterableObjectBuffer::ClusterableObjectBuffer(gpu::BufferBindingType type)
    : uniform_(type == gpu::BufferBindingType::Uniform) {
  gpu_.usage = usage_for(uniform_);
  // The uniform array has its full length from the start, so set_records can copy into it and
  // upload sends the same size each time.
  if (uniform_) records_.resize(MAX_UNIFORM_BUFFER_CLUSTERABLE_OBJECTS);
}

void ClusterableObjectBuffer::set_records(std::vector<GpuClusterableObjectData> records) {
  if (!uniform_) {
    records_ = std::move(records);
    return;
  }
  const std::size_t n = std::min(records.size(), MAX_UNIFORM_BUFFER_CLUSTERABLE_OBJECTS);
  std::copy_n(records.begin(), n, records_.begin());
}

void ClusterableObjectBuffer::upload(const RenderDevice& device, const RenderQueue& queue) {
  // An empty storage list still uploads one zeroed 80-byte record, as a zero-sized buffer cannot
  // be bound.
  const std::size_t n = std::max<std::size_t>(records_.size(), 1);
  gpu_.scratch.assign(n * layout::CLUSTERABLE_OBJECT_SIZE, std::byte{0});
  for (std::size_t i = 0; i < records_.size(); ++i) {
    records_[i].write(std::span<std::byte, layout::CLUSTERABLE_OBJECT_SIZE>(
        gpu_.scratch.data() + i * layout::CLUSTERABLE_OBJECT_SIZE, layout::CLUSTERABLE_OBJECT_SIZE));
  }
  gpu_.upload(device, queue);
}

ViewClusterBindings::ViewClusterBindings(gpu::BufferBindingType type)
    : uniform_(type == gpu::BufferBindingType::Uniform) {
  index_lists_.usage = usage_for(uniform_);
  offsets_and_counts_.usage = usage_for(uniform_);
  if (uniform_) {
    indices_.assign(UNIFORM_CLUSTER_LIST_VECTORS * 4, 0);
    clusters_.assign(UNIFORM_CLUSTER_LIST_VECTORS, {0, 0, 0, 0});
  }
}

// Uniform arrays keep their length because the push methods write into them by position. They must
// be zero beforehand, since push_object_index ORs its byte into the word.
void ViewClusterBindings::clear_lists() {
  if (uniform_) {
    std::fill(indices_.begin(), indices_.end(), 0u);
    std::fill(clusters_.begin(), clusters_.end(), std::array<std::uint32_t, 4>{0, 0, 0, 0});
  } else {
    indices_.clear();
    clusters_.clear();
  }
}

bool ViewClusterBindings::push_cluster(std::uint32_t offset, std::uint32_t point_count, std::uint32_t spot_count) {
  if (!uniform_) {
    clusters_.push_back({offset, point_count, spot_count, 0});
    ++cluster_count_;
    return true;
  }
  if (cluster_count_ >= MAX_UNIFORM_CLUSTERS) return false;
  // The offset takes the bits from 18 up, the point count bits 9 to 17 and the spot count bits 0
  // to 8. Offset 5 with 3 points and 2 spots gives 1310720 + 1536 + 2 = 1312258.
  const std::uint32_t word = (offset << 18) | ((point_count & 511u) << CLUSTER_COUNT_SIZE) | (spot_count & 511u);
  // Four clusters share a vector: cluster 6 goes to vector 1, component 2.
  clusters_[cluster_count_ >> 2][cluster_count_ & 3] = word;
  ++cluster_count_;
  return true;
}

bool ViewClusterBindings::push_object_index(std::uint32_t index) {
  if (!uniform_) {
    indices_.push_back(index);
    ++index_count_;
    return true;
  }
  if (index_count_ >= MAX_UNIFORM_OBJECT_INDICES) return false;
  const std::size_t n = index_count_;
  // Word (n >> 2) is component (n >> 2) & 3 of vector n >> 4.
  indices_[n >> 2] |= (index & 0xffu) << (8 * (n & 3));
  ++index_count_;
  return true;
}

std::vector<std::byte> ViewClusterBindings::index_list_bytes() const {
  // At least one element is returned, so an empty storage list gives 4 zero bytes here and 16 in
  // offsets_and_counts_bytes.
  std::vector<std::byte> out(std::max<std::size_t>(indices_.size(), 1) * 4, std::byte{0});
  if (!indices_.empty()) std::memcpy(out.data(), indices_.data(), indices_.size() * 4);
  return out;
}

std::vector<std::byte> ViewClusterBindings::offsets_and_counts_bytes() const {
  std::vector<std::byte> out(std::max<std::size_t>(clusters_.size(), 1) * 16, std::byte{0});
  if (!clusters_.empty()) std::memcpy(out.data(), clusters_.data(), clusters_.size() * 16);
  return out;
}

void ViewClusterBindings::upload(const RenderDevice& device, const RenderQueue& queue) {
  index_lists_.scratch = index_list_bytes();
  index_lists_.upload(device, queue);
  offsets_and_counts_.scratch = offsets_and_counts_bytes();
  offsets_and_counts_.upload(device, queue);
}

// Walks the flat entry list, in which a header opens a cluster and the objects after it belong to
// that cluster. The counts are known only at the next header or at the end, so close() writes the
// cluster there.
void pack_view_clusters(const ExtractedClusterableObjects& extracted, const GlobalClusterableObjectMeta& meta,
                        ViewClusterBindings& out) {
  const bool uniform = out.is_uniform();
  const std::size_t object_limit =
      uniform ? MAX_UNIFORM_BUFFER_CLUSTERABLE_OBJECTS : std::numeric_limits<std::size_t>::max();
  // The cluster being filled; written once its objects are known, with what was written.
  bool open = false;
  std::uint32_t offset = 0, listed_points = 0, seen = 0, points = 0, spots = 0;
  auto close = [&] {
    if (!open) return;
    if (!out.push_cluster(offset, points, spots)) {
      QUORVEL_WARN("quorvel_pbr::cluster", "cluster offset and count out of bounds!");
    }
    open = false;
  };
  for (const ExtractedClusterEntry& entry : extracted.entries) {
    if (const auto* header = entry.as_header()) {
      close();
      open = true;
      offset = std::uint32_t(out.index_count());
      listed_points = header->point_light_count;
      seen = points = spots = 0;
      continue;
    }
    // The position advances even for objects skipped below, because it decides between point and
    // spot. With 2 listed points and the first object lacking an index, the second still counts as
    // a point and the third as a spot.
    const std::uint32_t position = seen++;
    if (!open || meta.object_indices.empty()) continue;
    auto found = meta.object_indices.find(entry.as_object()->render_entity);
    // An index the uniform array does not hold would read past it.
    if (found == meta.object_indices.end() || found->second >= object_limit) continue;
    if (!out.push_object_index(std::uint32_t(found->second))) {
      QUORVEL_WARN("quorvel_pbr::cluster",
                   "Clusterable object index lists are full! The clusterable objects in the view are present in too "
                   "many clusters.");
      // Leaving the loop still reaches the final close(), so the cluster being filled is written
      // with the indices that did fit; the clusters after it are not packed.
      break;
    }
    if (position < listed_points) {
      ++points;
    } else {
      ++spots;
    }
  }
  close();
}

void prepare_clusters(quorvel_ecs::Commands commands, quorvel_ecs::Res<RenderDevice> device,
                      quorvel_ecs::Res<RenderQueue> queue, quorvel_ecs::Res<GlobalClusterableObjectMeta> meta,
                      PrepareClustersQuery views) {
  const gpu::BufferBindingType type =
      meta->gpu_objects.is_uniform() ? gpu::BufferBindingType::Uniform : gpu::BufferBindingType::ReadOnlyStorage;
  for (auto [entity, extracted] : views) {
    // A new object per view starts with both counters at zero and without GPU buffers, so upload
    // creates them each time.
    ViewClusterBindings bindings(type);
    bindings.clear_lists();
    pack_view_clusters(extracted, *meta, bindings);
    bindings.upload(*device, *queue);
    commands.entity(entity).insert(std::tuple{std::move(bindings)});
  }
}

}  // namespace quorvel_pbr::cluster::buffers
