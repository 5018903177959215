#include "quorvel_render/mesh/allocator.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numeric>

#include "quorvel_utils/log.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_render::mesh::allocator {

using quorvel_mesh::mesh::Mesh;
using quorvel_mesh::mesh::MeshVertexBufferLayoutRef;
using quorvel_mesh::mesh::MeshVertexBufferLayouts;

std::optional<SlabElementLayout> SlabElementLayout::vertex(std::uint64_t stride) {
  if (stride == 0) return std::nullopt;
  return SlabElementLayout{SlabElementClass::Vertex, stride, std::uint32_t(4 / std::gcd(stride, std::uint64_t(4)))};
}

SlabElementLayout SlabElementLayout::index(gpu::IndexFormat format) {
  return format == gpu::IndexFormat::Uint16 ? SlabElementLayout{SlabElementClass::Index, 2, 2}
                                            : SlabElementLayout{SlabElementClass::Index, 4, 1};
}

SlotAllocator::SlotAllocator(std::uint32_t capacity) : capacity_(capacity) {
  if (capacity > 0) free_.emplace(0, capacity);
}

std::optional<std::uint32_t> SlotAllocator::allocate(std::uint32_t slots) {
  if (slots == 0 || live_ >= kMaxAllocations) return std::nullopt;
  for (auto it = free_.begin(); it != free_.end(); ++it) {
    if (it->second < slots) continue;
    std::uint32_t offset = it->first;
    std::uint32_t rest = it->second - slots;
    if (rest == 0) {
      free_.erase(it);
    } else {
      // The range's node is kept, so taking from a range allocates nothing.
      auto node = free_.extract(it);
      node.key() = offset + slots;
      node.mapped() = rest;
      free_.insert(std::move(node));
    }
    ++live_;
    return offset;
  }
  return std::nullopt;
}

void SlotAllocator::claim_prefix(std::uint32_t slots, std::uint32_t allocations) {
  free_.clear();
  if (slots < capacity_) free_.emplace(slots, capacity_ - slots);
  live_ = allocations;
}

void SlotAllocator::free(std::uint32_t offset, std::uint32_t slots) {
  auto [it, inserted] = free_.emplace(offset, slots);
  if (!inserted) return;
  --live_;
  auto next = std::next(it);
  if (next != free_.end() && it->first + it->second == next->first) {
    it->second += next->second;
    free_.erase(next);
  }
  if (it != free_.begin()) {
    auto prev = std::prev(it);
    if (prev->first + prev->second == it->first) {
      prev->second += it->second;
      free_.erase(it);
    }
  }
}

std::uint32_t size_class(std::uint32_t n) {
  if (n < 8) return n;
  std::uint32_t step = 1u << (std::bit_width(n) - 1 - 3);
  return std::uint32_t((std::uint64_t(n) + step - 1) / step * step);
}

namespace {

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

std::string buffer_label(bool large, SlabId id, SlabElementClass c) {
  return std::string(large ? "large" : "general") + " mesh slab " + std::to_string(id.value) + " (" +
         (c == SlabElementClass::Vertex ? "vertex " : "index ") + "buffer)";
}

gpu::BufferUsages class_usage(SlabElementClass c) {
  return c == SlabElementClass::Vertex ? gpu::BufferUsages::VERTEX : gpu::BufferUsages::INDEX;
}

std::uint32_t grown_capacity(std::uint32_t capacity, const SlabElementLayout& layout,
                             const MeshAllocatorSettings& settings) {
  std::uint64_t largest = settings.max_slab_size / layout.slot_size();
  double grown = std::ceil(double(capacity) * settings.growth_factor);
  std::uint64_t want = grown >= double(UINT32_MAX) ? UINT32_MAX : std::uint64_t(grown);
  return std::uint32_t(std::min<std::uint64_t>(std::min<std::uint64_t>(largest, UINT32_MAX), want));
}

// The mesh's interned layout. A layout depends only on the attributes' ids and formats, so a
// layout already seen in this run is handed out again without building and hashing a new one.
const MeshVertexBufferLayoutRef& interned_layout(const Mesh& mesh, MeshVertexBufferLayouts& layouts,
                                                 std::vector<MeshVertexBufferLayoutRef>& seen) {
  const auto& attributes = mesh.attributes();
  for (const MeshVertexBufferLayoutRef& layout : seen) {
    if (layout->attribute_ids.size() != attributes.size()) continue;
    bool same = true;
    std::size_t i = 0;
    for (const auto& [id, data] : attributes) {
      if (!(layout->attribute_ids[i] == id) || layout->layout.attributes[i].format != data.attribute.format) {
        same = false;
        break;
      }
      ++i;
    }
    if (same) return layout;
  }
  seen.push_back(mesh.get_mesh_vertex_buffer_layout(layouts));
  return seen.back();
}

}  // namespace

void MeshAllocator::allocate_and_free(MeshList meshes, const RemovedIds& removed, MeshVertexBufferLayouts& layouts,
                                      const MeshAllocatorSettings& settings, const renderer::RenderDevice& device,
                                      const renderer::RenderQueue& queue) {
  SlabsToGrow grow = allocate_meshes(meshes, layouts, settings);
  grow_slabs(grow, device, queue);
  upload_meshes(meshes, device, queue);
  free_meshes(removed);
}

SlabsToGrow MeshAllocator::allocate_meshes(MeshList meshes, MeshVertexBufferLayouts& layouts,
                                           const MeshAllocatorSettings& settings) {
  SlabsToGrow slabs_to_grow;
  vertex_slab_of_mesh_.reserve(vertex_slab_of_mesh_.size() + meshes.size());
  index_slab_of_mesh_.reserve(index_slab_of_mesh_.size() + meshes.size());
  std::vector<MeshVertexBufferLayoutRef> seen_layouts;
  for (const auto& [id, mesh] : meshes) {
    // A mesh extracted again gives its earlier places back before taking new ones.
    if (vertex_slab_of_mesh_.contains(id) || index_slab_of_mesh_.contains(id)) {
      std::unordered_set<SlabId, SlabIdHash> empty;
      for (auto* map : {&vertex_slab_of_mesh_, &index_slab_of_mesh_}) {
        auto it = map->find(id);
        if (it == map->end()) continue;
        SlabId slab = it->second;
        map->erase(it);
        release_in_slab(id, slab, empty);
      }
      for (SlabId s : empty) slabs_to_grow.erase(s);
      remove_empty_slabs(empty);
    }

    const MeshVertexBufferLayoutRef& layout_ref = interned_layout(mesh, layouts, seen_layouts);
    const std::uint64_t stride = layout_ref->layout.array_stride;
    if (std::optional<SlabElementLayout> vertex = SlabElementLayout::vertex(stride)) {
      std::uint64_t length = std::uint64_t(mesh.count_vertices()) * stride;
      if (length > 0) {
        if (shared_vertex_slabs_)
          allocate(id, length, *vertex, slabs_to_grow, settings);
        else
          allocate_large(id, *vertex);
      }
    }
    if (const auto& indices = mesh.indices(); indices && !indices->is_empty()) {
      SlabElementLayout layout = SlabElementLayout::index(indices->index_format());
      allocate(id, std::uint64_t(indices->len()) * indices->element_size(), layout, slabs_to_grow, settings);
    }
  }
  return slabs_to_grow;
}

bool MeshAllocator::grow_to_fit(SlabId id, GeneralSlab& slab, std::uint32_t slots, SlabsToGrow& slabs_to_grow,
                                const MeshAllocatorSettings& settings) {
  // A fresh allocator takes its allocations one after another from the start, so every place
  // fits again exactly when their slots add up to no more than the capacity.
  std::uint64_t placed_slots = 0;
  for (const auto* map : {&slab.resident, &slab.pending})
    for (const auto& [mesh, a] : *map) placed_slots += a.slot_count;
  const std::uint64_t allocations = slab.resident.size() + slab.pending.size();
  if (allocations + 1 > SlotAllocator::kMaxAllocations) return false;
  std::uint32_t capacity = slab.slot_capacity;
  do {
    std::uint32_t next = grown_capacity(capacity, slab.layout, settings);
    // Only a capacity that fits everything gives up the old allocator, so a failed growth
    // leaves every place intact.
    if (next <= capacity) return false;
    capacity = next;
  } while (placed_slots + slots > capacity);

  SlabRelocation relocation;
  relocation.reserve(slab.resident.size());
  std::uint32_t cursor = 0;
  for (const auto& [mesh, a] : slab.resident) {
    relocation.emplace(mesh, SlabAllocation{cursor, a.slot_count});
    cursor += a.slot_count;
  }
  for (auto& [mesh, a] : slab.pending) {
    a.offset = cursor;
    cursor += a.slot_count;
  }
  slab.allocator = SlotAllocator(capacity);
  slab.allocator.claim_prefix(cursor, std::uint32_t(allocations));
  slab.slot_capacity = capacity;
  slabs_to_grow[id] = std::move(relocation);
  return true;
}

void MeshAllocator::allocate(MeshId id, std::uint64_t data_length, const SlabElementLayout& layout,
                             SlabsToGrow& slabs_to_grow, const MeshAllocatorSettings& settings) {
  std::uint64_t elements = ceil_div(data_length, layout.element_size);
  std::uint64_t slots64 = ceil_div(elements, layout.elements_per_slot);
  if (slots64 * layout.slot_size() >= std::min(settings.max_slab_size, settings.large_threshold) ||
      slots64 > UINT32_MAX) {
    allocate_large(id, layout);
    return;
  }
  auto slots = std::uint32_t(slots64);
  std::vector<SlabId>& candidates = slab_ids_by_layout_[layout];
  std::optional<std::pair<SlabId, std::uint32_t>> chosen;
  GeneralSlab* chosen_slab = nullptr;
  for (SlabId slab_id : candidates) {
    auto it = slabs_.find(slab_id);
    GeneralSlab* slab = it == slabs_.end() ? nullptr : std::get_if<GeneralSlab>(&it->second);
    if (!slab) quorvel_utils::panic("internal error: entered unreachable code: Slab not found");
    std::optional<std::uint32_t> at = slab->allocator.allocate(slots);
    if (!at && grow_to_fit(slab_id, *slab, slots, slabs_to_grow, settings)) at = slab->allocator.allocate(slots);
    if (at) {
      chosen.emplace(slab_id, *at);
      chosen_slab = slab;
      break;
    }
  }
  if (!chosen) {
    SlabId slab_id{next_slab_id_++};
    auto capacity =
        std::uint32_t(std::max<std::uint64_t>(ceil_div(settings.min_slab_size, layout.slot_size()), size_class(slots)));
    GeneralSlab slab{SlotAllocator(capacity), layout, {}, {}, std::nullopt, capacity};
    std::optional<std::uint32_t> at = slab.allocator.allocate(slots);
    chosen_slab = &std::get<GeneralSlab>(slabs_.emplace(slab_id, std::move(slab)).first->second);
    candidates.push_back(slab_id);
    slabs_to_grow[slab_id] = {};
    if (!at) quorvel_utils::panic("Should have been able to allocate");
    chosen.emplace(slab_id, *at);
  }
  chosen_slab->pending[id] = SlabAllocation{chosen->second, slots};
  (layout.element_class == SlabElementClass::Index ? index_slab_of_mesh_ : vertex_slab_of_mesh_)[id] = chosen->first;
}

void MeshAllocator::allocate_large(MeshId id, const SlabElementLayout& layout) {
  SlabId slab_id{next_slab_id_++};
  (layout.element_class == SlabElementClass::Index ? index_slab_of_mesh_ : vertex_slab_of_mesh_)[id] = slab_id;
  slabs_.emplace(slab_id, LargeSlab{std::nullopt, layout});
}

void MeshAllocator::grow_slabs(SlabsToGrow& slabs_to_grow, const renderer::RenderDevice& device,
                               const renderer::RenderQueue& queue) {
  for (auto& [id, relocation] : slabs_to_grow) {
    auto it = slabs_.find(id);
    GeneralSlab* slab = it == slabs_.end() ? nullptr : std::get_if<GeneralSlab>(&it->second);
    if (!slab) {
      QUORVEL_ERROR("quorvel_render::mesh::allocator", "Couldn't find slab ", id.debug_format(), " to grow");
      continue;
    }
    std::optional<Buffer> old = std::move(slab->buffer);
    std::uint64_t slot_size = slab->layout.slot_size();
    gpu::BufferDescriptor desc;
    desc.label = buffer_label(false, id, slab->layout.element_class);
    desc.size = std::uint64_t(slab->slot_capacity) * slot_size;
    desc.usage = gpu::BufferUsages::COPY_SRC | gpu::BufferUsages::COPY_DST | class_usage(slab->layout.element_class);
    slab->buffer = device.create_buffer(desc);
    if (!old) continue;
    gpu::CommandEncoder encoder = device.create_command_encoder("slab resize encoder");
    for (auto& [mesh, allocation] : slab->resident) {
      auto moved = relocation.find(mesh);
      if (moved == relocation.end()) continue;
      encoder.copy_buffer_to_buffer(old->gpu(), std::uint64_t(allocation.offset) * slot_size, slab->buffer->gpu(),
                                    std::uint64_t(moved->second.offset) * slot_size,
                                    std::uint64_t(moved->second.slot_count) * slot_size);
      allocation = moved->second;
    }
    gpu::CommandBuffer commands = encoder.finish();
    queue.submit(std::span(&commands, 1));
  }
}

void MeshAllocator::upload_meshes(MeshList meshes, const renderer::RenderDevice& device,
                                  const renderer::RenderQueue& queue) {
  for (const auto& [id, mesh] : meshes) {
    upload_one(id, SlabElementClass::Vertex, {}, &mesh, device, queue);
    if (std::optional<std::span<const std::byte>> bytes = mesh.get_index_buffer_bytes())
      upload_one(id, SlabElementClass::Index, *bytes, nullptr, device, queue);
  }
}

void MeshAllocator::upload_one(MeshId id, SlabElementClass element_class, std::span<const std::byte> data,
                               const Mesh* mesh, const renderer::RenderDevice& device,
                               const renderer::RenderQueue& queue) {
  auto& map = element_class == SlabElementClass::Index ? index_slab_of_mesh_ : vertex_slab_of_mesh_;
  auto at = map.find(id);
  if (at == map.end()) return;
  auto it = slabs_.find(at->second);
  if (it == slabs_.end()) return;
  // Vertex data is interleaved straight into the mapped or staged memory.
  std::uint64_t length = mesh ? std::uint64_t(mesh->count_vertices()) * mesh->get_vertex_size() : data.size();
  auto fill = [&](std::span<std::byte> out) {
    if (mesh)
      mesh->write_packed_vertex_buffer_data(out.first(length));
    else
      std::memcpy(out.data(), data.data(), length);
  };
  if (auto* large = std::get_if<LargeSlab>(&it->second)) {
    gpu::BufferDescriptor desc;
    desc.label = buffer_label(true, at->second, element_class);
    desc.size = length;
    desc.usage = class_usage(element_class) | gpu::BufferUsages::COPY_DST;
    desc.mapped_at_creation = true;
    Buffer buffer = device.create_buffer(desc);
    std::span<std::byte> mapped = buffer.gpu().get_mapped_range();
    if (mapped.size() >= length) fill(mapped);
    buffer.gpu().unmap();
    large->buffer = std::move(buffer);
    return;
  }
  auto& slab = std::get<GeneralSlab>(it->second);
  auto entry = slab.pending.find(id);
  if (entry == slab.pending.end()) return;
  SlabAllocation allocation = entry->second;
  slab.pending.erase(entry);
  std::uint64_t slot_size = slab.layout.slot_size();
  std::uint64_t size = ceil_div(length, slot_size) * slot_size;
  bool written = false;
  if (slab.buffer && size > 0) {
    auto staged = queue.gpu().write_buffer_with(slab.buffer->gpu(), std::uint64_t(allocation.offset) * slot_size, size);
    if (staged.is_ok()) {
      fill(staged.value());
      written = true;
    }
  }
  if (written) {
    slab.resident[id] = allocation;
    return;
  }
  // A refused write leaves no data behind: the place is given back rather than shown as resident.
  slab.allocator.free(allocation.offset, allocation.slot_count);
  map.erase(at);
  if (slab.is_empty()) remove_empty_slabs({it->first});
}

void MeshAllocator::free_meshes(const RemovedIds& removed) {
  std::unordered_set<SlabId, SlabIdHash> empty;
  for (const MeshId& id : removed) {
    for (auto* map : {&vertex_slab_of_mesh_, &index_slab_of_mesh_}) {
      auto it = map->find(id);
      if (it == map->end()) continue;
      SlabId slab = it->second;
      map->erase(it);
      release_in_slab(id, slab, empty);
    }
  }
  remove_empty_slabs(empty);
}

void MeshAllocator::release_in_slab(MeshId id, SlabId slab_id, std::unordered_set<SlabId, SlabIdHash>& empty) {
  auto it = slabs_.find(slab_id);
  if (it == slabs_.end()) return;
  if (std::holds_alternative<LargeSlab>(it->second)) {
    empty.insert(slab_id);
    return;
  }
  auto& slab = std::get<GeneralSlab>(it->second);
  SlabAllocation allocation;
  if (auto r = slab.resident.find(id); r != slab.resident.end()) {
    allocation = r->second;
    slab.resident.erase(r);
  } else if (auto p = slab.pending.find(id); p != slab.pending.end()) {
    allocation = p->second;
    slab.pending.erase(p);
  } else {
    return;
  }
  slab.allocator.free(allocation.offset, allocation.slot_count);
  if (slab.is_empty()) empty.insert(slab_id);
}

void MeshAllocator::remove_empty_slabs(const std::unordered_set<SlabId, SlabIdHash>& empty) {
  for (SlabId id : empty) {
    auto it = slabs_.find(id);
    if (it == slabs_.end()) continue;
    const SlabElementLayout& layout =
        std::visit([](const auto& s) -> const SlabElementLayout& { return s.layout; }, it->second);
    if (auto list = slab_ids_by_layout_.find(layout); list != slab_ids_by_layout_.end()) {
      auto pos = std::find(list->second.begin(), list->second.end(), id);
      if (pos != list->second.end()) list->second.erase(pos);
    }
    slabs_.erase(it);
  }
}

std::optional<MeshSlice> MeshAllocator::mesh_vertex_slice(MeshId id) const {
  auto it = vertex_slab_of_mesh_.find(id);
  return it == vertex_slab_of_mesh_.end() ? std::nullopt : mesh_slice_in_slab(id, it->second);
}

std::optional<MeshSlice> MeshAllocator::mesh_index_slice(MeshId id) const {
  auto it = index_slab_of_mesh_.find(id);
  return it == index_slab_of_mesh_.end() ? std::nullopt : mesh_slice_in_slab(id, it->second);
}

std::optional<MeshSlice> MeshAllocator::mesh_slice_in_slab(MeshId id, SlabId slab_id) const {
  auto it = slabs_.find(slab_id);
  if (it == slabs_.end()) return std::nullopt;
  if (const auto* large = std::get_if<LargeSlab>(&it->second)) {
    if (!large->buffer) return std::nullopt;
    return MeshSlice{*large->buffer, 0, std::uint32_t(large->buffer->size() / large->layout.element_size)};
  }
  const auto& slab = std::get<GeneralSlab>(it->second);
  auto r = slab.resident.find(id);
  if (r == slab.resident.end() || !slab.buffer) return std::nullopt;
  std::uint32_t per = slab.layout.elements_per_slot;
  return MeshSlice{*slab.buffer, per * r->second.offset, per * (r->second.offset + r->second.slot_count)};
}

std::optional<MeshPlacement> MeshAllocator::placement_in(
    MeshId id, const std::unordered_map<MeshId, SlabId, MeshIdHash>& map) const {
  auto at = map.find(id);
  if (at == map.end()) return std::nullopt;
  auto it = slabs_.find(at->second);
  if (it == slabs_.end()) return std::nullopt;
  if (std::holds_alternative<LargeSlab>(it->second)) return MeshPlacement{at->second, true, {}};
  const auto& slab = std::get<GeneralSlab>(it->second);
  if (auto r = slab.resident.find(id); r != slab.resident.end()) return MeshPlacement{at->second, false, r->second};
  if (auto p = slab.pending.find(id); p != slab.pending.end()) return MeshPlacement{at->second, false, p->second};
  return std::nullopt;
}

std::optional<MeshPlacement> MeshAllocator::vertex_placement(MeshId id) const {
  return placement_in(id, vertex_slab_of_mesh_);
}
std::optional<MeshPlacement> MeshAllocator::index_placement(MeshId id) const {
  return placement_in(id, index_slab_of_mesh_);
}

const std::vector<SlabId>* MeshAllocator::slab_ids_for(const SlabElementLayout& layout) const {
  auto it = slab_ids_by_layout_.find(layout);
  return it == slab_ids_by_layout_.end() ? nullptr : &it->second;
}

}  // namespace quorvel_render::mesh::allocator
