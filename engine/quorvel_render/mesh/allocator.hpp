#pragma once
// The mesh allocator: vertex and index data of the render world's meshes in shared GPU slabs.
// Meshes whose data has the same element layout share a general slab and are drawn from it by
// their first vertex and first index; data too large for sharing gets a large slab of its own.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "quorvel_asset/id.hpp"
#include "quorvel_mesh/mesh.hpp"
#include "quorvel_render/renderer/render_device.hpp"

namespace quorvel_render::mesh::allocator {

using MeshId = quorvel_asset::id::AssetId<quorvel_mesh::mesh::Mesh>;
using MeshIdHash = quorvel_asset::id::AssetIdHash;
using render_resource::Buffer;

struct MeshAllocatorSettings {
  std::uint64_t min_slab_size = 1024 * 1024;
  std::uint64_t max_slab_size = 512ull * 1024 * 1024;
  std::uint64_t large_threshold = 256ull * 1024 * 1024;
  double growth_factor = 1.5;
};

struct SlabId {
  std::uint32_t value = 0;
  auto operator<=>(const SlabId&) const = default;
  std::string debug_format() const { return "SlabId(" + std::to_string(value) + ")"; }
  std::string display_format() const { return std::to_string(value); }
};
struct SlabIdHash {
  std::size_t operator()(SlabId id) const { return std::hash<std::uint32_t>()(id.value); }
};

enum class SlabElementClass : std::uint8_t { Vertex, Index };

struct SlabElementLayout {
  SlabElementClass element_class = SlabElementClass::Vertex;
  std::uint64_t element_size = 0;
  std::uint32_t elements_per_slot = 1;

  // None for a stride of 0: no slot arithmetic is defined for it.
  static std::optional<SlabElementLayout> vertex(std::uint64_t stride);
  static SlabElementLayout index(gpu::IndexFormat format);
  std::uint64_t slot_size() const { return element_size * elements_per_slot; }
  bool operator==(const SlabElementLayout&) const = default;
};
struct SlabElementLayoutHash {
  std::size_t operator()(const SlabElementLayout& l) const {
    return std::hash<std::uint64_t>()(l.element_size * 8 + l.elements_per_slot * 2 + std::uint64_t(l.element_class));
  }
};

// Contiguous slot ranges out of a fixed capacity, first fit: an allocation takes the lowest free
// range that holds it; neighbouring free ranges merge. Everything from `tail` on is free, so the
// common case of placing into a fresh or compacted allocator is a bump of the tail; only holes
// below it are kept as ranges.
class SlotAllocator {
 public:
  static constexpr std::uint32_t kMaxAllocations = 128 * 1024;
  explicit SlotAllocator(std::uint32_t capacity = 0) : capacity_(capacity) {}
  std::optional<std::uint32_t> allocate(std::uint32_t slots);
  void free(std::uint32_t offset, std::uint32_t slots);
  // In a fresh allocator: the first `slots` slots are taken, by `allocations` allocations.
  void claim_prefix(std::uint32_t slots, std::uint32_t allocations);
  std::uint32_t capacity() const { return capacity_; }
  std::uint32_t live() const { return live_; }

 private:
  // The holes in a treap ordered by offset, in which each node knows the longest hole under it:
  // the lowest hole that fits is one descent away, however many smaller ones lie below it.
  // Nodes live in `nodes_` (0 is the empty tree) and are reused through `spare_`.
  struct Hole {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    std::uint32_t longest = 0;
    std::uint32_t priority = 0;
    std::uint32_t left = 0;
    std::uint32_t right = 0;
  };
  std::uint32_t make_hole(std::uint32_t offset, std::uint32_t length);
  void pull(std::uint32_t t);
  std::uint32_t merge(std::uint32_t a, std::uint32_t b);
  // Splits `t` into the holes below `offset` and the rest.
  std::pair<std::uint32_t, std::uint32_t> split(std::uint32_t t, std::uint32_t offset);
  void insert_hole(std::uint32_t offset, std::uint32_t length);
  void erase_hole(std::uint32_t offset);
  // Gives the hole at `offset`, under `t`, a new place and length between the same neighbours.
  void reshape_hole(std::uint32_t t, std::uint32_t offset, std::uint32_t new_offset, std::uint32_t new_length);
  // The hole at the greatest offset below `offset`, at `offset`, and at the least offset above
  // it (0 where there is none).
  std::uint32_t hole_below(std::uint32_t offset) const;
  std::uint32_t hole_at(std::uint32_t offset) const;
  std::uint32_t hole_above(std::uint32_t offset) const;

  std::vector<Hole> nodes_{Hole{}};
  std::vector<std::uint32_t> spare_;
  std::uint32_t root_ = 0;
  std::uint32_t seed_ = 0x9e3779b9u;
  std::uint32_t tail_ = 0;
  std::uint32_t capacity_ = 0;
  std::uint32_t live_ = 0;
};

// The size class of a first allocation of n slots: the capacity that surely holds it.
std::uint32_t size_class(std::uint32_t n);

struct SlabAllocation {
  std::uint32_t offset = 0;
  std::uint32_t slot_count = 0;
  bool operator==(const SlabAllocation&) const = default;
};

// One mesh's data in a general slab. `allocation` is its place in the slab's allocator; a
// resident entry's data sits at `data_offset` in the current buffer, which differs from the
// allocation's offset only between a growth and the grow step that copies it over.
struct SlabEntry {
  MeshId mesh;
  SlabAllocation allocation;
  std::uint32_t data_offset = 0;
  bool resident = false;
};

struct GeneralSlab {
  SlotAllocator allocator;
  SlabElementLayout layout;
  // Resident and pending places in one flat list; a mesh's record knows its position.
  std::vector<SlabEntry> entries;
  std::optional<Buffer> buffer;
  std::uint32_t slot_capacity = 0;
  // Running totals over `entries`, so a growth need not walk them to size itself.
  std::uint32_t placed_slots = 0;
  std::uint32_t resident_count = 0;
  bool is_empty() const { return entries.empty(); }
};

struct LargeSlab {
  std::optional<Buffer> buffer;
  SlabElementLayout layout;
  // The vertices or indices the buffer holds; its length is rounded up to whole copies.
  std::uint32_t elements = 0;
};

using Slab = std::variant<GeneralSlab, LargeSlab>;
// The general slabs that need a new buffer in this run: grown ones and ones created in it. A
// grown slab's moves are held by its entries (allocation against data offset).
using SlabsToGrow = std::set<SlabId>;

struct MeshSlice {
  Buffer buffer;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

// Where a mesh's data was placed, uploaded or not.
struct MeshPlacement {
  SlabId slab;
  bool large = false;
  SlabAllocation allocation;
};

// The slabs of one mesh's vertex and index data, with the mesh's position in each general
// slab's entries.
struct MeshSlabs {
  static constexpr std::uint32_t kNone = UINT32_MAX;
  SlabId vertex_slab;
  SlabId index_slab;
  std::uint32_t vertex_entry = kNone;
  std::uint32_t index_entry = kNone;
  bool has_vertex = false;
  bool has_index = false;
  bool empty() const { return !has_vertex && !has_index; }
};

// Mesh id -> MeshSlabs in one flat table (open addressing, linear probing): one probe per
// look-up, no node per mesh.
class MeshSlabTable {
 public:
  MeshSlabs* find(const MeshId& id);
  const MeshSlabs* find(const MeshId& id) const;
  MeshSlabs& get_or_insert(const MeshId& id);
  void erase(const MeshId& id);
  void reserve(std::size_t count);
  // Starts fetching the bucket of a mesh that is looked up soon.
  void prefetch(const MeshId& id) const;
  std::size_t size() const { return size_; }

 private:
  struct Bucket {
    MeshId id;
    MeshSlabs slabs;
    bool used = false;
  };
  std::size_t home(const MeshId& id) const;
  std::vector<Bucket> buckets_;
  std::size_t size_ = 0;
};

// The general slabs of one layout in candidate order, with their slabs at hand.
struct LayoutSlabs {
  SlabElementLayout layout;
  std::vector<SlabId> ids;
  std::vector<GeneralSlab*> slabs;
};

class MeshAllocator {
 public:
  explicit MeshAllocator(bool shared_vertex_slabs) : shared_vertex_slabs_(shared_vertex_slabs) {}

  using MeshList = std::span<const std::pair<MeshId, quorvel_mesh::mesh::Mesh>>;
  using RemovedIds = std::unordered_set<MeshId, MeshIdHash>;

  // One frame: free, place, grow, upload.
  void allocate_and_free(MeshList meshes, const RemovedIds& removed,
                         quorvel_mesh::mesh::MeshVertexBufferLayouts& layouts, const MeshAllocatorSettings& settings,
                         const renderer::RenderDevice& device, const renderer::RenderQueue& queue);

  // The four steps, apart for tests and benches.
  SlabsToGrow allocate_meshes(MeshList meshes, quorvel_mesh::mesh::MeshVertexBufferLayouts& layouts,
                              const MeshAllocatorSettings& settings);
  void grow_slabs(SlabsToGrow& slabs_to_grow, const renderer::RenderDevice& device, const renderer::RenderQueue& queue);
  void upload_meshes(MeshList meshes, const renderer::RenderDevice& device, const renderer::RenderQueue& queue);
  void free_meshes(const RemovedIds& removed);

  std::optional<MeshSlice> mesh_vertex_slice(MeshId id) const;
  std::optional<MeshSlice> mesh_index_slice(MeshId id) const;
  std::optional<MeshPlacement> vertex_placement(MeshId id) const;
  std::optional<MeshPlacement> index_placement(MeshId id) const;

  const std::unordered_map<SlabId, Slab, SlabIdHash>& slabs() const { return slabs_; }
  const std::vector<SlabId>* slab_ids_for(const SlabElementLayout& layout) const;
  std::uint32_t next_slab_id() const { return next_slab_id_; }
  bool shared_vertex_slabs() const { return shared_vertex_slabs_; }

 private:
  void allocate(MeshId id, MeshSlabs& record, std::uint64_t data_length, const SlabElementLayout& layout,
                SlabsToGrow& slabs_to_grow, const MeshAllocatorSettings& settings);
  void allocate_large(MeshSlabs& record, const SlabElementLayout& layout);
  // Grows until `slots` fit or the slab is at its largest; false leaves the slab as it was.
  bool grow_to_fit(SlabId id, GeneralSlab& slab, std::uint32_t slots, SlabsToGrow& slabs_to_grow,
                   const MeshAllocatorSettings& settings);
  LayoutSlabs& layout_slabs(const SlabElementLayout& layout);
  // Gives the mesh's place of one class back to its slab; the record keeps no slab of it.
  void release(MeshId id, MeshSlabs& record, SlabElementClass element_class,
               std::unordered_set<SlabId, SlabIdHash>& empty);
  void remove_entry(GeneralSlab& slab, std::uint32_t entry);
  void remove_empty_slabs(const std::unordered_set<SlabId, SlabIdHash>& empty);
  std::optional<MeshSlice> mesh_slice_in_slab(MeshId id, SlabElementClass element_class) const;
  std::optional<MeshPlacement> placement_in(MeshId id, SlabElementClass element_class) const;

  std::unordered_map<SlabId, Slab, SlabIdHash> slabs_;
  std::vector<LayoutSlabs> slab_ids_by_layout_;
  MeshSlabTable slabs_of_mesh_;
  std::uint32_t next_slab_id_ = 0;
  bool shared_vertex_slabs_ = true;
};

}  // namespace quorvel_render::mesh::allocator

QUORVEL_TYPE(quorvel_render::mesh::allocator::MeshAllocatorSettings);
QUORVEL_TYPE(quorvel_render::mesh::allocator::MeshAllocator);

namespace quorvel_render::mesh {
using allocator::MeshAllocator;
using allocator::MeshAllocatorSettings;
}  // namespace quorvel_render::mesh
