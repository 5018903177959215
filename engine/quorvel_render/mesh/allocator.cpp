/*
 * Packs the vertex and index data of many meshes into a few shared GPU buffers, called slabs, and
 * tells callers which slice belongs to a mesh. A frame runs in a fixed order: free removed meshes,
 * choose places on the CPU, create or enlarge buffers, then upload. An entry's `allocation` says
 * where its data shall sit, `data_offset` where it sits now, and `resident` whether it has been
 * written; the two offsets differ between a growth and its copy. Hash table records point into the
 * slabs' entry lists by index, so moving an entry must update its record. Large data gets a slab
 * of its own.
 */
#include "quorvel_render/mesh/allocator.hpp"

#include <algorithm>
#include <array>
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

// A slot is the smallest run of whole vertices whose size is a multiple of 4 bytes, as buffer
// copies need. Stride 12 gives 1 vertex per slot, stride 6 gives 4 / gcd(6, 4) = 2 (12 bytes),
// stride 5 gives 4 (20 bytes). A zero stride has no slot size to divide by, so it yields nothing.
std::optional<SlabElementLayout> SlabElementLayout::vertex(std::uint64_t stride) {
  if (stride == 0) return std::nullopt;
  return SlabElementLayout{SlabElementClass::Vertex, stride, std::uint32_t(4 / std::gcd(stride, std::uint64_t(4)))};
}

// Both formats end up with 4-byte slots: 37 two-byte indices take 19 slots, 37 four-byte ones take
// 37.
SlabElementLayout SlabElementLayout::index(gpu::IndexFormat format) {
  return format == gpu::IndexFormat::Uint16 ? SlabElementLayout{SlabElementClass::Index, 2, 2}
                                            : SlabElementLayout{SlabElementClass::Index, 4, 1};
}

// Reuses a node given up by erase_hole before growing the array. Holes are linked by array index,
// so they survive a reallocation of `nodes_`, but a Hole reference held across this call may not.
std::uint32_t SlotAllocator::make_hole(std::uint32_t offset, std::uint32_t length) {
  // Xorshift: the tree's shape only sets its depth, never which hole is found.
  seed_ ^= seed_ << 13;
  seed_ ^= seed_ >> 17;
  seed_ ^= seed_ << 5;
  const Hole hole{offset, length, length, seed_, 0, 0};
  if (!spare_.empty()) {
    const std::uint32_t t = spare_.back();
    spare_.pop_back();
    nodes_[t] = hole;
    return t;
  }
  nodes_.push_back(hole);
  return std::uint32_t(nodes_.size() - 1);
}

// `longest` is the greatest hole length in the subtree, which lets allocate skip whole branches.
// Call this after a change to a node's length or children, lowest node first. Index 0 means no
// hole, and node 0 must keep a `longest` of 0, or an empty tree would seem to have room.
void SlotAllocator::pull(std::uint32_t t) {
  Hole& h = nodes_[t];
  h.longest = std::max({h.length, nodes_[h.left].longest, nodes_[h.right].longest});
}

// Every hole in `a` must start below every hole in `b`. The node with the higher random priority
// becomes the root, which keeps the tree shallow whatever the order of frees.
std::uint32_t SlotAllocator::merge(std::uint32_t a, std::uint32_t b) {
  if (a == 0) return b;
  if (b == 0) return a;
  if (nodes_[a].priority > nodes_[b].priority) {
    nodes_[a].right = merge(nodes_[a].right, b);
    pull(a);
    return a;
  }
  nodes_[b].left = merge(a, nodes_[b].left);
  pull(b);
  return b;
}

// Returns the holes starting before `offset` and those starting at or after it. Holes at 0, 12, 20
// and 40 split at 20 into {0, 12} and {20, 40}. The tree under `t` is taken apart, so the caller
// has to merge the parts again.
std::pair<std::uint32_t, std::uint32_t> SlotAllocator::split(std::uint32_t t, std::uint32_t offset) {
  if (t == 0) return {0, 0};
  if (nodes_[t].offset < offset) {
    const auto [below, rest] = split(nodes_[t].right, offset);
    nodes_[t].right = below;
    pull(t);
    return {t, rest};
  }
  const auto [below, rest] = split(nodes_[t].left, offset);
  nodes_[t].left = rest;
  pull(t);
  return {below, t};
}

// The range must neither overlap nor touch an existing hole; free joins touching ranges instead of
// coming here.
void SlotAllocator::insert_hole(std::uint32_t offset, std::uint32_t length) {
  const std::uint32_t hole = make_hole(offset, length);
  const auto [below, rest] = split(root_, offset);
  root_ = merge(merge(below, hole), rest);
}

// Two splits isolate the one hole that starts exactly at `offset`. If there is none, the merge
// restores the same set of holes.
void SlotAllocator::erase_hole(std::uint32_t offset) {
  const auto [below, rest] = split(root_, offset);
  const auto [hole, above] = split(rest, offset + 1);
  if (hole != 0) spare_.push_back(hole);
  root_ = merge(below, above);
}

// Finds the hole by its old offset and changes it in place without restructuring the tree. That
// holds only while the new offset keeps the hole between the same neighbours, as trimming its
// front or absorbing an adjacent range does.
void SlotAllocator::reshape_hole(std::uint32_t t, std::uint32_t offset, std::uint32_t new_offset,
                                 std::uint32_t new_length) {
  if (t == 0) return;
  Hole& h = nodes_[t];
  if (offset < h.offset) {
    reshape_hole(h.left, offset, new_offset, new_length);
  } else if (offset > h.offset) {
    reshape_hole(h.right, offset, new_offset, new_length);
  } else {
    h.offset = new_offset;
    h.length = new_length;
  }
  // The longest lengths on the way down are brought up to date on the way back.
  pull(t);
}

// The last hole that starts before `offset`, or 0: each match is remembered and the search goes
// right for a later one.
std::uint32_t SlotAllocator::hole_below(std::uint32_t offset) const {
  std::uint32_t found = 0;
  for (std::uint32_t t = root_; t != 0;) {
    if (nodes_[t].offset < offset) {
      found = t;
      t = nodes_[t].right;
    } else {
      t = nodes_[t].left;
    }
  }
  return found;
}

std::uint32_t SlotAllocator::hole_at(std::uint32_t offset) const {
  std::uint32_t t = root_;
  while (t != 0 && nodes_[t].offset != offset) t = offset < nodes_[t].offset ? nodes_[t].left : nodes_[t].right;
  return t;
}

// The mirror of hole_below: the first hole that starts after `offset`, or 0.
std::uint32_t SlotAllocator::hole_above(std::uint32_t offset) const {
  std::uint32_t found = 0;
  for (std::uint32_t t = root_; t != 0;) {
    if (nodes_[t].offset > offset) {
      found = t;
      t = nodes_[t].left;
    } else {
      t = nodes_[t].right;
    }
  }
  return found;
}

// First fit: the lowest hole that is long enough, otherwise the untouched space from `tail_` on.
// Returns nothing for zero slots, at the allocation limit, or when neither has room, and then
// changes nothing.
std::optional<std::uint32_t> SlotAllocator::allocate(std::uint32_t slots) {
  if (slots == 0 || live_ >= kMaxAllocations) return std::nullopt;
  if (nodes_[root_].longest >= slots) {
    // Left while the lower holes hold one long enough, so the first that fits is reached.
    std::uint32_t t = root_;
    // A node entered here has a subtree with a fitting hole, so when neither its left side nor the
    // node itself fits, the right side must. The loop thus cannot run into node 0.
    for (;;) {
      const Hole& h = nodes_[t];
      if (nodes_[h.left].longest >= slots) {
        t = h.left;
      } else if (h.length >= slots) {
        break;
      } else {
        t = h.right;
      }
    }
    const std::uint32_t offset = nodes_[t].offset;
    // The allocation takes the front of the hole and the remainder stays a hole: 3 slots from a
    // hole at 10 of length 8 return 10 and leave a hole at 13 of length 5.
    const std::uint32_t rest = nodes_[t].length - slots;
    if (rest == 0)
      erase_hole(offset);
    else
      reshape_hole(root_, offset, offset + slots, rest);
    ++live_;
    return offset;
  }
  // Written as a subtraction because `tail_ + slots` could wrap around in 32 bits; `tail_` does
  // not pass `capacity_`.
  if (capacity_ - tail_ < slots) return std::nullopt;
  std::uint32_t offset = tail_;
  tail_ += slots;
  ++live_;
  return offset;
}

// Puts the allocator in the state it would have after handing out `allocations` places back to
// back, `slots` in total: no holes, and the tail right behind them. Only node 0 is kept.
void SlotAllocator::claim_prefix(std::uint32_t slots, std::uint32_t allocations) {
  nodes_.resize(1);
  spare_.clear();
  root_ = 0;
  tail_ = std::min(slots, capacity_);
  live_ = allocations;
}

// Pass exactly the offset and length that were allocated. Zero slots, a start at or past the tail
// and a start where a hole begins are ignored, so freeing the same place twice in a row counts
// once. Holes never touch one another or the tail, which is why joining with the direct neighbours
// is enough.
void SlotAllocator::free(std::uint32_t offset, std::uint32_t slots) {
  if (slots == 0 || offset >= tail_ || hole_at(offset) != 0) return;
  --live_;
  if (offset + slots >= tail_) {
    // The tail takes the range back, and with it a hole that now touches the tail.
    tail_ = offset;
    // The rightmost node is the hole with the highest offset. With the tail at 30 and a hole over
    // 10 to 20, freeing 20 to 30 moves the tail to 20 and then, through the hole, to 10.
    std::uint32_t last = root_;
    while (last != 0 && nodes_[last].right != 0) last = nodes_[last].right;
    if (last != 0 && nodes_[last].offset + nodes_[last].length == tail_) {
      tail_ = nodes_[last].offset;
      erase_hole(tail_);
    }
    return;
  }
  const std::uint32_t below = hole_below(offset);
  const std::uint32_t above = hole_above(offset);
  const bool joins_below = below != 0 && nodes_[below].offset + nodes_[below].length == offset;
  const bool joins_above = above != 0 && offset + slots == nodes_[above].offset;
  // Freeing 12 to 16 between holes over 8 to 12 and 16 to 24 leaves one hole at 8 of length 4 + 4
  // + 8 = 16. The upper hole is erased before the lower one grows over it.
  if (joins_below && joins_above) {
    const std::uint32_t start = nodes_[below].offset;
    const std::uint32_t length = nodes_[below].length + slots + nodes_[above].length;
    erase_hole(nodes_[above].offset);
    reshape_hole(root_, start, start, length);
  } else if (joins_below) {
    reshape_hole(root_, nodes_[below].offset, nodes_[below].offset, nodes_[below].length + slots);
  } else if (joins_above) {
    reshape_hole(root_, nodes_[above].offset, offset, slots + nodes_[above].length);
  } else {
    insert_hole(offset, slots);
  }
}

// Rounds up to a multiple of an eighth of the largest power of two not above `n`, so less than an
// eighth is wasted. For 100 that power is 64 and the step 8, which gives 104; values below 8 stay
// as they are.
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

// The next capacity in slots, capped by max_slab_size and the 32-bit range. With a factor of 1.5,
// 1000 slots become 1500, or 1200 if no more fit the largest slab. Rounding up lets even a
// capacity of 1 grow. The result can be no larger than the input, which grow_to_fit takes as the
// end of growth.
std::uint32_t grown_capacity(std::uint32_t capacity, const SlabElementLayout& layout,
                             const MeshAllocatorSettings& settings) {
  std::uint64_t largest = settings.max_slab_size / layout.slot_size();
  double grown = std::ceil(double(capacity) * settings.growth_factor);
  // Compared as doubles first, because converting a double too large for the integer type is
  // undefined.
  std::uint64_t want = grown >= double(UINT32_MAX) ? UINT32_MAX : std::uint64_t(grown);
  return std::uint32_t(std::min<std::uint64_t>(std::min<std::uint64_t>(largest, UINT32_MAX), want));
}

// A mesh's vertex stride and count.
struct VertexShape {
  std::uint64_t stride = 0;
  std::uint64_t vertices = 0;
};

// The strides and counts of a list of meshes. The attribute maps' nodes lie far apart in
// memory, so the maps of a group of meshes are walked side by side: their reads do not wait on
// one another. A layout depends only on the attributes' ids and formats, so one already seen in
// this run is taken again without building and hashing a new one.
void vertex_shapes(MeshAllocator::MeshList meshes, MeshVertexBufferLayouts& layouts, std::vector<VertexShape>& out) {
  constexpr std::size_t kGroup = 16;
  // Attributes compared without building a layout. A mesh with more than this gets its layout from
  // the mesh itself.
  constexpr std::size_t kKept = 16;
  using Attributes = std::map<quorvel_mesh::mesh::MeshVertexAttributeId, quorvel_mesh::mesh::MeshAttributeData>;
  // The progress through one mesh's attribute map: the ids and formats met, how many there were,
  // and the smallest value count, with `uneven` set once two counts differ.
  struct Walk {
    Attributes::const_iterator at, end;
    std::array<std::pair<quorvel_mesh::mesh::MeshVertexAttributeId, gpu::VertexFormat>, kKept> keys;
    std::size_t n = 0;
    std::size_t count = 0;
    bool uneven = false;
  };
  std::vector<MeshVertexBufferLayoutRef> seen;
  std::array<Walk, kGroup> walks;
  out.resize(meshes.size());
  for (std::size_t first = 0; first < meshes.size(); first += kGroup) {
    const std::size_t group = std::min(kGroup, meshes.size() - first);
    for (std::size_t j = 0; j < group; ++j) {
      const Attributes& attributes = meshes[first + j].second.attributes();
      walks[j].at = attributes.begin();
      walks[j].end = attributes.end();
      walks[j].n = 0;
      walks[j].count = 0;
      walks[j].uneven = false;
    }
    // The next group's first and last nodes start coming in while this group is walked.
    for (std::size_t j = first + kGroup; j < std::min(first + 2 * kGroup, meshes.size()); ++j) {
      const Attributes& attributes = meshes[j].second.attributes();
      if (attributes.empty()) continue;
      // Prefetches are hints and do not affect the result. The second one, 64 bytes on, aims at
      // the part of the node on the next cache line.
      for (const auto* node : {&*attributes.begin(), &*attributes.rbegin()}) {
        __builtin_prefetch(node);
        __builtin_prefetch(reinterpret_cast<const char*>(node) + 64);
      }
    }
    // Each round takes one step in every unfinished map of the group, until a round finds them all
    // at their end.
    for (bool busy = true; busy;) {
      busy = false;
      for (std::size_t j = 0; j < group; ++j) {
        Walk& w = walks[j];
        if (w.at == w.end) continue;
        busy = true;
        const std::size_t len = w.at->second.values.len();
        if (w.n == 0) {
          w.count = len;
        } else if (len != w.count) {
          w.uneven = true;
          w.count = std::min(w.count, len);
        }
        // `n` goes on counting past the kept keys, so the check against kKept below sees that the
        // list is incomplete.
        if (w.n < kKept) w.keys[w.n] = {w.at->first, w.at->second.attribute.format};
        ++w.n;
        ++w.at;
      }
    }
    for (std::size_t j = 0; j < group; ++j) {
      const Walk& w = walks[j];
      const Mesh& mesh = meshes[first + j].second;
      // Uneven counts take the mesh's own count, which also warns about them.
      VertexShape& shape = out[first + j];
      shape.vertices = w.uneven ? mesh.count_vertices() : w.count;
      const MeshVertexBufferLayoutRef* found = nullptr;
      if (w.n <= kKept) {
        for (const MeshVertexBufferLayoutRef& layout : seen) {
          if (layout->attribute_ids.size() != w.n) continue;
          bool same = true;
          for (std::size_t i = 0; i < w.n && same; ++i)
            same =
                layout->attribute_ids[i] == w.keys[i].first && layout->layout.attributes[i].format == w.keys[i].second;
          if (same) {
            found = &layout;
            break;
          }
        }
      }
      // The pointer is used at once: the next emplace_back into `seen` may move the elements.
      if (!found) found = &seen.emplace_back(mesh.get_mesh_vertex_buffer_layout(layouts));
      shape.stride = (*found)->layout.array_stride;
    }
  }
}

// Spreads all input bits into the low ones, which are the ones home keeps. Every step can be
// undone, so two different inputs never give the same 64-bit value.
std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  return h ^ (h >> 33);
}

// An index id packs its generation above its index, so a reused index with a new generation hashes
// differently. For a UUID the low half is mixed before the high half joins, so swapping the halves
// changes the hash.
std::uint64_t hash_mesh_id(const MeshId& id) {
  if (id.key.is_index()) return mix((std::uint64_t(id.key.index.generation) << 32) | id.key.index.index);
  std::uint64_t hi = 0, lo = 0;
  std::memcpy(&hi, id.key.uuid.bytes.data(), 8);
  std::memcpy(&lo, id.key.uuid.bytes.data() + 8, 8);
  return mix(hi ^ mix(lo ^ 0x9e3779b97f4a7c15ull));
}

}  // namespace

// ---------------------------------------------------------------- MeshSlabTable

std::size_t MeshSlabTable::home(const MeshId& id) const { return hash_mesh_id(id) & (buckets_.size() - 1); }

// The check matters: with no buckets, the mask in home would be 0 - 1 and the address out of
// range.
void MeshSlabTable::prefetch(const MeshId& id) const {
  if (!buckets_.empty()) __builtin_prefetch(&buckets_[home(id)]);
}

MeshSlabs* MeshSlabTable::find(const MeshId& id) {
  return const_cast<MeshSlabs*>(static_cast<const MeshSlabTable*>(this)->find(id));
}

// Probes from the home bucket to the first unused one. The loop ends because the table is kept at
// most three quarters full. The pointer holds only until the table is rehashed or an id is erased,
// since both move buckets.
const MeshSlabs* MeshSlabTable::find(const MeshId& id) const {
  if (size_ == 0) return nullptr;
  const std::size_t mask = buckets_.size() - 1;
  for (std::size_t i = home(id);; i = (i + 1) & mask) {
    const Bucket& b = buckets_[i];
    if (!b.used) return nullptr;
    if (b.id == id) return &b.slabs;
  }
}

void MeshSlabTable::reserve(std::size_t count) {
  // At most three quarters full: probe runs stay short, and the table small enough to stay in
  // cache while a frame's meshes go in.
  std::size_t want = std::bit_ceil(std::max<std::size_t>(16, count + count / 3 + 1));
  // The table never shrinks, and its size is a power of two so that a mask can stand in for a
  // remainder. A count of 100 asks for 100 + 33 + 1 = 134, which becomes 256 buckets.
  if (want <= buckets_.size()) return;
  std::vector<Bucket> old = std::exchange(buckets_, std::vector<Bucket>(want));
  const std::size_t mask = want - 1;
  for (Bucket& b : old) {
    if (!b.used) continue;
    // Ids in the old table are unique, so the first unused bucket will do without comparing ids.
    std::size_t i = home(b.id);
    while (buckets_[i].used) i = (i + 1) & mask;
    buckets_[i] = std::move(b);
  }
}

MeshSlabs& MeshSlabTable::get_or_insert(const MeshId& id) {
  // Checked before the search, so a reference returned below is not invalidated by this call. With
  // 16 buckets the 13th id triggers it, as 13 × 4 = 52 exceeds 16 × 3 = 48; an empty table gets
  // its first buckets here too.
  if ((size_ + 1) * 4 > buckets_.size() * 3) reserve(size_ + 1);
  const std::size_t mask = buckets_.size() - 1;
  std::size_t i = home(id);
  for (; buckets_[i].used; i = (i + 1) & mask)
    if (buckets_[i].id == id) return buckets_[i].slabs;
  buckets_[i].used = true;
  buckets_[i].id = id;
  buckets_[i].slabs = MeshSlabs{};
  ++size_;
  return buckets_[i].slabs;
}

// May move other meshes' records, so drop any pointer or reference into the table before calling
// this. An unknown id changes nothing.
void MeshSlabTable::erase(const MeshId& id) {
  if (size_ == 0) return;
  const std::size_t mask = buckets_.size() - 1;
  std::size_t i = home(id);
  for (;; i = (i + 1) & mask) {
    if (!buckets_[i].used) return;
    if (buckets_[i].id == id) break;
  }
  // Later members of the probe run move back into the gap, so no tombstones are left.
  for (std::size_t j = (i + 1) & mask; buckets_[j].used; j = (j + 1) & mask) {
    const std::size_t h = home(buckets_[j].id);
    // An entry stays if its home lies after the gap and no later than its own bucket, counted
    // around the end of the table. With a gap at 3, an entry in bucket 5 with home 4 stays, while
    // one with home 3 moves, because its search would stop at the gap. With 16 buckets, a gap at
    // 14 and an entry in bucket 1, home 15 stays and home 14 moves.
    const bool stays = i <= j ? (i < h && h <= j) : (i < h || h <= j);
    if (stays) continue;
    buckets_[i] = std::move(buckets_[j]);
    i = j;
  }
  buckets_[i].used = false;
  --size_;
}

// ---------------------------------------------------------------- MeshAllocator

void MeshAllocator::allocate_and_free(MeshList meshes, const RemovedIds& removed, MeshVertexBufferLayouts& layouts,
                                      const MeshAllocatorSettings& settings, const renderer::RenderDevice& device,
                                      const renderer::RenderQueue& queue) {
  // Removals go first: an id in both lists was dropped and then added again this frame, so its
  // new placement must survive.
  free_meshes(removed);
  // Places for all meshes are chosen before a buffer is made, so a slab that grows several times
  // in a frame is copied once. Uploading comes last because it needs the buffers at their final
  // size and offsets.
  SlabsToGrow grow = allocate_meshes(meshes, layouts, settings);
  grow_slabs(grow, device, queue);
  upload_meshes(meshes, device, queue);
}

SlabsToGrow MeshAllocator::allocate_meshes(MeshList meshes, MeshVertexBufferLayouts& layouts,
                                           const MeshAllocatorSettings& settings) {
  SlabsToGrow slabs_to_grow;
  slabs_of_mesh_.reserve(slabs_of_mesh_.size() + meshes.size());
  std::vector<VertexShape> shapes;
  vertex_shapes(meshes, layouts, shapes);
  constexpr std::size_t kAhead = 8;
  for (std::size_t k = 0; k < meshes.size(); ++k) {
    if (k + kAhead < meshes.size()) slabs_of_mesh_.prefetch(meshes[k + kAhead].first);
    const auto& [id, mesh] = meshes[k];
    // The table was reserved for every mesh of the list, so this reference outlives the
    // placements below.
    MeshSlabs& record = slabs_of_mesh_.get_or_insert(id);
    if (!record.empty()) {
      // A mesh extracted again gives its earlier places back before taking new ones.
      std::unordered_set<SlabId, SlabIdHash> empty;
      release(id, record, SlabElementClass::Vertex, empty);
      release(id, record, SlabElementClass::Index, empty);
      // A slab about to be removed must leave the grow list as well, or grow_slabs would look for
      // it and log an error.
      for (SlabId s : empty) slabs_to_grow.erase(s);
      remove_empty_slabs(empty);
    }

    const VertexShape& shape = shapes[k];
    if (std::optional<SlabElementLayout> vertex = SlabElementLayout::vertex(shape.stride)) {
      const std::uint64_t length = shape.vertices * shape.stride;
      // A mesh without vertices takes no place, since the slot allocator hands out nothing for
      // zero slots.
      if (length > 0) {
        // Without shared vertex slabs a mesh's vertices get a buffer of their own and start at
        // vertex 0. Indices still share slabs.
        if (shared_vertex_slabs_)
          allocate(id, record, length, *vertex, slabs_to_grow, settings);
        else
          allocate_large(record, *vertex);
      }
    }
    if (const auto& indices = mesh.indices(); indices && !indices->is_empty()) {
      SlabElementLayout layout = SlabElementLayout::index(indices->index_format());
      allocate(id, record, std::uint64_t(indices->len()) * indices->element_size(), layout, slabs_to_grow, settings);
    }
    // A mesh that got neither vertices nor indices leaves no record. `record` must not be used
    // after this.
    if (record.empty()) slabs_of_mesh_.erase(id);
  }
  return slabs_to_grow;
}

// Raises the slab's capacity until its present places and `slots` more fit, and packs the places
// without holes. A slab of 100 slots with 90 placed and 20 wanted goes to 150 at a factor of 1.5,
// as 110 fit. Only numbers change here; grow_slabs makes the buffer and moves the data. On false
// the slab is as it was.
bool MeshAllocator::grow_to_fit(SlabId id, GeneralSlab& slab, std::uint32_t slots, SlabsToGrow& slabs_to_grow,
                                const MeshAllocatorSettings& settings) {
  // A fresh allocator takes its allocations one after another from the start, so every place
  // fits again exactly when their slots add up to no more than the capacity.
  const std::uint64_t allocations = slab.entries.size();
  // The limit on allocations does not depend on capacity, so growing could not help.
  if (allocations + 1 > SlotAllocator::kMaxAllocations) return false;
  std::uint32_t capacity = slab.slot_capacity;
  do {
    std::uint32_t next = grown_capacity(capacity, slab.layout, settings);
    // Only a capacity that fits everything gives up the old allocator, so a failed growth
    // leaves every place intact.
    if (next <= capacity) return false;
    capacity = next;
  } while (std::uint64_t(slab.placed_slots) + slots > capacity);

  // Resident places first, then pending ones; resident data stays where it is in the old
  // buffer until the grow step copies it.
  std::uint32_t cursor = 0;
  for (bool resident : {true, false})
    for (SlabEntry& e : slab.entries) {
      if (e.resident != resident) continue;
      // `data_offset` is left alone: it still names the place in the old buffer, which the copy
      // needs as its source.
      e.allocation.offset = cursor;
      cursor += e.allocation.slot_count;
    }
  // The packed places are claimed in one step, so the next allocate starts right behind them.
  slab.allocator = SlotAllocator(capacity);
  slab.allocator.claim_prefix(cursor, std::uint32_t(allocations));
  slab.slot_capacity = capacity;
  slabs_to_grow.insert(id);
  return true;
}

// The reference points into a vector, so a later call with a new layout may invalidate it.
LayoutSlabs& MeshAllocator::layout_slabs(const SlabElementLayout& layout) {
  // Few layouts exist at once, so a scan beats hashing the key.
  for (LayoutSlabs& l : slab_ids_by_layout_)
    if (l.layout == layout) return l;
  return slab_ids_by_layout_.emplace_back(LayoutSlabs{layout, {}, {}});
}

// Turns bytes into slots and finds a slab for them. 6000 bytes at stride 6 are 1000 vertices, at 2
// per slot 500 slots of 12 bytes. Data that reaches the large threshold or the maximum slab size,
// or whose slot count does not fit 32 bits, goes to a slab of its own.
void MeshAllocator::allocate(MeshId id, MeshSlabs& record, std::uint64_t data_length, const SlabElementLayout& layout,
                             SlabsToGrow& slabs_to_grow, const MeshAllocatorSettings& settings) {
  std::uint64_t elements = ceil_div(data_length, layout.element_size);
  std::uint64_t slots64 = ceil_div(elements, layout.elements_per_slot);
  if (slots64 * layout.slot_size() >= std::min(settings.max_slab_size, settings.large_threshold) ||
      slots64 > UINT32_MAX) {
    allocate_large(record, layout);
    return;
  }
  auto slots = std::uint32_t(slots64);
  LayoutSlabs& candidates = layout_slabs(layout);
  std::optional<std::uint32_t> at;
  SlabId slab_id;
  GeneralSlab* slab = nullptr;
  // Slabs are tried oldest first, and each is grown if need be before the next is tried, which
  // keeps the number of buffers low.
  for (std::size_t k = 0; k < candidates.ids.size(); ++k) {
    slab = candidates.slabs[k];
    if (!slab) quorvel_utils::panic("internal error: entered unreachable code: Slab not found");
    at = slab->allocator.allocate(slots);
    if (!at && grow_to_fit(candidates.ids[k], *slab, slots, slabs_to_grow, settings))
      at = slab->allocator.allocate(slots);
    if (at) {
      slab_id = candidates.ids[k];
      break;
    }
  }
  // No slab had room. The new one gets the minimum slab size, or the size class of this request if
  // that is larger, so the first allocation has to succeed.
  if (!at) {
    slab_id = SlabId{next_slab_id_++};
    auto capacity =
        std::uint32_t(std::max<std::uint64_t>(ceil_div(settings.min_slab_size, layout.slot_size()), size_class(slots)));
    GeneralSlab fresh;
    fresh.allocator = SlotAllocator(capacity);
    fresh.layout = layout;
    fresh.slot_capacity = capacity;
    at = fresh.allocator.allocate(slots);
    slab = &std::get<GeneralSlab>(slabs_.emplace(slab_id, std::move(fresh)).first->second);
    candidates.ids.push_back(slab_id);
    // This cached pointer spares a map lookup per candidate; remove_empty_slabs has to drop it
    // together with the slab.
    candidates.slabs.push_back(slab);
    // A new slab counts as one to grow because grow_slabs is where general slabs get their buffer.
    slabs_to_grow.insert(slab_id);
    if (!at) quorvel_utils::panic("Should have been able to allocate");
  }
  // Not resident until upload_meshes has written the data, so no slice is given out for it before
  // then.
  slab->entries.push_back(SlabEntry{id, SlabAllocation{*at, slots}, *at, false});
  slab->placed_slots += slots;
  const auto entry = std::uint32_t(slab->entries.size() - 1);
  if (layout.element_class == SlabElementClass::Index) {
    record.index_slab = slab_id;
    record.index_entry = entry;
    record.has_index = true;
  } else {
    record.vertex_slab = slab_id;
    record.vertex_entry = entry;
    record.has_vertex = true;
  }
}

// Only notes the slab; upload_meshes creates the buffer at the data's size. It is not entered in
// the layout lists, so no other mesh is placed in it, and kNone marks that there is no entry
// index.
void MeshAllocator::allocate_large(MeshSlabs& record, const SlabElementLayout& layout) {
  SlabId slab_id{next_slab_id_++};
  if (layout.element_class == SlabElementClass::Index) {
    record.index_slab = slab_id;
    record.index_entry = MeshSlabs::kNone;
    record.has_index = true;
  } else {
    record.vertex_slab = slab_id;
    record.vertex_entry = MeshSlabs::kNone;
    record.has_vertex = true;
  }
  slabs_.emplace(slab_id, LargeSlab{std::nullopt, layout, 0});
}

// Gives each listed slab a buffer of its current capacity and copies the resident data from the
// old one. Pending entries are skipped, as they have no bytes yet.
void MeshAllocator::grow_slabs(SlabsToGrow& slabs_to_grow, const renderer::RenderDevice& device,
                               const renderer::RenderQueue& queue) {
  for (SlabId id : slabs_to_grow) {
    auto it = slabs_.find(id);
    GeneralSlab* slab = it == slabs_.end() ? nullptr : std::get_if<GeneralSlab>(&it->second);
    if (!slab) {
      QUORVEL_ERROR("quorvel_render::mesh::allocator", "Couldn't find slab ", id.debug_format(), " to grow");
      continue;
    }
    // Held here until the copy has been submitted.
    std::optional<Buffer> old = std::move(slab->buffer);
    std::uint64_t slot_size = slab->layout.slot_size();
    gpu::BufferDescriptor desc;
    desc.label = buffer_label(false, id, slab->layout.element_class);
    desc.size = std::uint64_t(slab->slot_capacity) * slot_size;
    // COPY_DST serves both the uploads and the copy from an old buffer; COPY_SRC lets the next
    // growth read this one.
    desc.usage = gpu::BufferUsages::COPY_SRC | gpu::BufferUsages::COPY_DST | class_usage(slab->layout.element_class);
    slab->buffer = device.create_buffer(desc);
    if (!old) continue;
    gpu::CommandEncoder encoder = device.create_command_encoder("slab resize encoder");
    // Places that follow each other in both buffers move in one copy.
    std::uint64_t from = 0, to = 0, size = 0;
    auto flush = [&] {
      if (size > 0) encoder.copy_buffer_to_buffer(old->gpu(), from, slab->buffer->gpu(), to, size);
      size = 0;
    };
    for (SlabEntry& e : slab->entries) {
      if (!e.resident) continue;
      const std::uint64_t src = std::uint64_t(e.data_offset) * slot_size;
      const std::uint64_t dst = std::uint64_t(e.allocation.offset) * slot_size;
      const std::uint64_t bytes = std::uint64_t(e.allocation.slot_count) * slot_size;
      // A new run starts as soon as source or destination leaves a gap. Places at slots 0 to 10
      // and 10 to 15 that keep their offsets go as one copy of 15 slots; if a hole lay between
      // them in the old buffer, they go as two.
      if (size == 0 || src != from + size || dst != to + size) {
        flush();
        from = src;
        to = dst;
      }
      size += bytes;
      // From here on the data counts as being in the new buffer, which mesh_slice_in_slab already
      // hands out.
      e.data_offset = e.allocation.offset;
    }
    flush();
    gpu::CommandBuffer commands = encoder.finish();
    queue.submit(std::span(&commands, 1));
  }
}

namespace {
// One staged write of a general slab's upload: a mesh's data at its place.
struct StagedPiece {
  // Stays valid during an upload because emptied slabs are only collected and are removed at its
  // very end.
  GeneralSlab* slab;
  SlabId slab_id;
  MeshId mesh;
  SlabElementClass element_class;
  const Mesh* vertices;  // vertex data is interleaved from the mesh; index data is copied
  std::span<const std::byte> indices;
  std::uint64_t offset;  // bytes into the slab's buffer
  std::uint64_t length;  // data bytes
  std::uint64_t size;    // whole slots
};

// Neighbouring pieces of one slab go to the queue as one write of at most this many bytes,
// the queue's usual staging chunk, so few large copies replace one per mesh.
constexpr std::uint64_t kStagedRunBytes = 4u << 20;

}  // namespace

// Large slabs are created and filled on the spot. For general slabs the writes are first gathered,
// then sorted and joined into runs, and an entry becomes resident only once its run has been
// accepted.
void MeshAllocator::upload_meshes(MeshList meshes, const renderer::RenderDevice& device,
                                  const renderer::RenderQueue& queue) {
  std::vector<StagedPiece> pieces;
  std::unordered_set<SlabId, SlabIdHash> empty;
  auto refuse = [&](const StagedPiece& p) {
    // A write not made leaves no data behind: the place is given back rather than shown as
    // resident.
    if (MeshSlabs* record = slabs_of_mesh_.find(p.mesh)) {
      release(p.mesh, *record, p.element_class, empty);
      if (record->empty()) slabs_of_mesh_.erase(p.mesh);
    }
  };
  for (const auto& [id, mesh] : meshes) {
    const MeshSlabs* record = slabs_of_mesh_.find(id);
    if (!record) continue;
    for (SlabElementClass element_class : {SlabElementClass::Vertex, SlabElementClass::Index}) {
      const bool is_index = element_class == SlabElementClass::Index;
      if (!(is_index ? record->has_index : record->has_vertex)) continue;
      const SlabId slab_id = is_index ? record->index_slab : record->vertex_slab;
      auto it = slabs_.find(slab_id);
      if (it == slabs_.end()) continue;
      std::span<const std::byte> index_bytes;
      if (is_index) {
        std::optional<std::span<const std::byte>> bytes = mesh.get_index_buffer_bytes();
        if (!bytes) continue;
        index_bytes = *bytes;
      }
      const std::uint64_t length =
          is_index ? index_bytes.size() : std::uint64_t(mesh.count_vertices()) * mesh.get_vertex_size();
      if (auto* large = std::get_if<LargeSlab>(&it->second)) {
        gpu::BufferDescriptor desc;
        desc.label = buffer_label(true, slab_id, element_class);
        // Whole copies, as every general slab is: a mapped buffer of any other length is refused.
        desc.size = ceil_div(length, gpu::COPY_BUFFER_ALIGNMENT) * gpu::COPY_BUFFER_ALIGNMENT;
        desc.usage = class_usage(element_class) | gpu::BufferUsages::COPY_DST;
        // Mapped at creation, the buffer can be filled directly, without a staging write. It has
        // to be unmapped before the GPU may use it.
        desc.mapped_at_creation = true;
        Buffer buffer = device.create_buffer(desc);
        std::span<std::byte> mapped = buffer.gpu().get_mapped_range();
        if (mapped.size() >= length) {
          if (is_index)
            std::memcpy(mapped.data(), index_bytes.data(), length);
          else
            mesh.write_packed_vertex_buffer_data(mapped.first(length));
        }
        buffer.gpu().unmap();
        large->buffer = std::move(buffer);
        large->elements = std::uint32_t(length / large->layout.element_size);
        continue;
      }
      auto& slab = std::get<GeneralSlab>(it->second);
      SlabEntry& entry = slab.entries[is_index ? record->index_entry : record->vertex_entry];
      if (entry.resident) continue;
      const std::uint64_t slot_size = slab.layout.slot_size();
      // The size is rounded up to whole slots so that neighbouring pieces meet without a gap: 30
      // bytes in 12-byte slots count as 36.
      pieces.push_back(StagedPiece{&slab, slab_id, id, element_class, is_index ? nullptr : &mesh, index_bytes,
                                   std::uint64_t(entry.allocation.offset) * slot_size, length,
                                   ceil_div(length, slot_size) * slot_size});
    }
  }

  // Places never overlap, so the writes may go in slab and offset order.
  std::stable_sort(pieces.begin(), pieces.end(), [](const StagedPiece& a, const StagedPiece& b) {
    // The sort must be stable: two pieces for the same place keep their listing order, and the
    // step below keeps the later one.
    return a.slab_id != b.slab_id ? a.slab_id < b.slab_id : a.offset < b.offset;
  });
  // A mesh listed twice was placed for its last listing, so only that one is written.
  std::size_t kept = 0;
  for (std::size_t k = 0; k < pieces.size(); ++k)
    if (k + 1 == pieces.size() || pieces[k + 1].slab != pieces[k].slab || pieces[k + 1].offset != pieces[k].offset)
      pieces[kept++] = pieces[k];
  pieces.resize(kept);
  for (std::size_t first = 0; first < pieces.size();) {
    const StagedPiece& head = pieces[first];
    std::size_t last = first + 1;
    // The run starts with the first piece whatever its size, so a piece above kStagedRunBytes
    // still goes out, alone.
    std::uint64_t run = head.size;
    while (last < pieces.size() && pieces[last].slab == head.slab && pieces[last].offset == head.offset + run &&
           run + pieces[last].size <= kStagedRunBytes) {
      run += pieces[last].size;
      ++last;
    }
    bool staged = false;
    // Without a buffer nothing is staged, and the pieces of the run are refused below.
    if (head.slab->buffer && run > 0) {
      auto written = queue.gpu().write_buffer_with(head.slab->buffer->gpu(), head.offset, run, [&](std::span<std::byte> span) {
        for (std::size_t k = first; k < last; ++k) {
          const StagedPiece& p = pieces[k];
          // The bytes between a piece's data and its slot end are not written.
          std::span<std::byte> out = span.subspan(p.offset - head.offset, p.length);
          if (p.vertices)
            p.vertices->write_packed_vertex_buffer_data(out);
          else
            std::memcpy(out.data(), p.indices.data(), p.length);
        }
      });
      staged = written.is_ok();
    }
    // A run succeeds or fails as a whole, since it was a single write.
    for (std::size_t k = first; k < last; ++k) {
      const StagedPiece& p = pieces[k];
      if (!staged) {
        refuse(p);
        continue;
      }
      // Looked up again rather than remembered, because a refusal moves entries within a slab and
      // records within the table.
      const MeshSlabs* record = slabs_of_mesh_.find(p.mesh);
      SlabEntry& entry =
          p.slab->entries[p.element_class == SlabElementClass::Index ? record->index_entry : record->vertex_entry];
      entry.resident = true;
      entry.data_offset = entry.allocation.offset;
      ++p.slab->resident_count;
    }
    first = last;
  }
  remove_empty_slabs(empty);
}

// Ids without a record are skipped. Emptied slabs are collected first and removed once, after the
// last mesh.
void MeshAllocator::free_meshes(const RemovedIds& removed) {
  std::unordered_set<SlabId, SlabIdHash> empty;
  for (const MeshId& id : removed) {
    MeshSlabs* record = slabs_of_mesh_.find(id);
    if (!record) continue;
    release(id, *record, SlabElementClass::Vertex, empty);
    release(id, *record, SlabElementClass::Index, empty);
    slabs_of_mesh_.erase(id);
  }
  remove_empty_slabs(empty);
}

// Gives back one mesh's vertex or index place. The flag is cleared first, so a second call does
// nothing. The slab is only noted in `empty` and the record stays in the table; the caller removes
// both.
void MeshAllocator::release(MeshId id, MeshSlabs& record, SlabElementClass element_class,
                            std::unordered_set<SlabId, SlabIdHash>& empty) {
  const bool is_index = element_class == SlabElementClass::Index;
  bool& has = is_index ? record.has_index : record.has_vertex;
  if (!has) return;
  has = false;
  const SlabId slab_id = is_index ? record.index_slab : record.vertex_slab;
  const std::uint32_t entry = is_index ? record.index_entry : record.vertex_entry;
  auto it = slabs_.find(slab_id);
  if (it == slabs_.end()) return;
  // A large slab belongs to one mesh, so it is empty as soon as that mesh lets go.
  if (std::holds_alternative<LargeSlab>(it->second)) {
    empty.insert(slab_id);
    return;
  }
  auto& slab = std::get<GeneralSlab>(it->second);
  // Guards against a stale index: an entry that belongs to another mesh is left alone.
  if (entry >= slab.entries.size() || !(slab.entries[entry].mesh == id)) return;
  // The allocation is freed where the current allocator holds it, which after a growth in this
  // run is no longer where its data sits in the old buffer.
  const SlabAllocation allocation = slab.entries[entry].allocation;
  slab.allocator.free(allocation.offset, allocation.slot_count);
  remove_entry(slab, entry);
  if (slab.is_empty()) empty.insert(slab_id);
}

// Fills the gap with the last entry to avoid shifting the rest, then points that mesh's record at
// its new index. Removing A from A, B, C puts C at index 0. The slots must be freed beforehand, as
// the entry holds their offset.
void MeshAllocator::remove_entry(GeneralSlab& slab, std::uint32_t entry) {
  SlabEntry& e = slab.entries[entry];
  slab.placed_slots -= e.allocation.slot_count;
  if (e.resident) --slab.resident_count;
  if (entry + 1 != slab.entries.size()) {
    e = slab.entries.back();
    if (MeshSlabs* moved = slabs_of_mesh_.find(e.mesh))
      (slab.layout.element_class == SlabElementClass::Index ? moved->index_entry : moved->vertex_entry) = entry;
  }
  slab.entries.pop_back();
}

void MeshAllocator::remove_empty_slabs(const std::unordered_set<SlabId, SlabIdHash>& empty) {
  for (SlabId id : empty) {
    auto it = slabs_.find(id);
    if (it == slabs_.end()) continue;
    if (const auto* general = std::get_if<GeneralSlab>(&it->second)) {
      // Checked again, since only a slab without entries may go.
      if (!general->is_empty()) continue;
      for (LayoutSlabs& list : slab_ids_by_layout_) {
        if (!(list.layout == general->layout)) continue;
        auto pos = std::find(list.ids.begin(), list.ids.end(), id);
        if (pos == list.ids.end()) continue;
        // `ids` and `slabs` run in parallel, so both lose the same position. `ids` comes second
        // because erasing from it invalidates `pos`.
        list.slabs.erase(list.slabs.begin() + (pos - list.ids.begin()));
        list.ids.erase(pos);
      }
    }
    slabs_.erase(it);
  }
}

std::optional<MeshSlice> MeshAllocator::mesh_vertex_slice(MeshId id) const {
  return mesh_slice_in_slab(id, SlabElementClass::Vertex);
}

std::optional<MeshSlice> MeshAllocator::mesh_index_slice(MeshId id) const {
  return mesh_slice_in_slab(id, SlabElementClass::Index);
}

// Nothing is returned until the data has been written, so a caller cannot draw from a place that
// is only reserved.
std::optional<MeshSlice> MeshAllocator::mesh_slice_in_slab(MeshId id, SlabElementClass element_class) const {
  const MeshSlabs* record = slabs_of_mesh_.find(id);
  if (!record) return std::nullopt;
  const bool is_index = element_class == SlabElementClass::Index;
  if (!(is_index ? record->has_index : record->has_vertex)) return std::nullopt;
  auto it = slabs_.find(is_index ? record->index_slab : record->vertex_slab);
  if (it == slabs_.end()) return std::nullopt;
  if (const auto* large = std::get_if<LargeSlab>(&it->second)) {
    if (!large->buffer) return std::nullopt;
    return MeshSlice{*large->buffer, 0, large->elements};
  }
  const auto& slab = std::get<GeneralSlab>(it->second);
  const SlabEntry& e = slab.entries[is_index ? record->index_entry : record->vertex_entry];
  if (!e.resident || !slab.buffer) return std::nullopt;
  std::uint32_t per = slab.layout.elements_per_slot;
  // The range is in elements, not bytes, and covers whole slots, so it can end past the mesh's
  // last element. 37 two-byte indices in 19 slots from slot 5 give 10 to 48, one more than the
  // mesh has.
  return MeshSlice{*slab.buffer, per * e.data_offset, per * (e.data_offset + e.allocation.slot_count)};
}

// Unlike mesh_slice_in_slab, this also reports places still waiting for their data. A large slab
// has no offset within it, so its allocation stays at the default.
std::optional<MeshPlacement> MeshAllocator::placement_in(MeshId id, SlabElementClass element_class) const {
  const MeshSlabs* record = slabs_of_mesh_.find(id);
  if (!record) return std::nullopt;
  const bool is_index = element_class == SlabElementClass::Index;
  if (!(is_index ? record->has_index : record->has_vertex)) return std::nullopt;
  const SlabId slab_id = is_index ? record->index_slab : record->vertex_slab;
  auto it = slabs_.find(slab_id);
  if (it == slabs_.end()) return std::nullopt;
  if (std::holds_alternative<LargeSlab>(it->second)) return MeshPlacement{slab_id, true, {}};
  const auto& slab = std::get<GeneralSlab>(it->second);
  const SlabEntry& e = slab.entries[is_index ? record->index_entry : record->vertex_entry];
  // A resident place is where its data is until the grow step moves it.
  if (e.resident) return MeshPlacement{slab_id, false, SlabAllocation{e.data_offset, e.allocation.slot_count}};
  return MeshPlacement{slab_id, false, e.allocation};
}

std::optional<MeshPlacement> MeshAllocator::vertex_placement(MeshId id) const {
  return placement_in(id, SlabElementClass::Vertex);
}
std::optional<MeshPlacement> MeshAllocator::index_placement(MeshId id) const {
  return placement_in(id, SlabElementClass::Index);
}

// Null if the layout was never used; the list may be empty once its slabs are gone. The pointer
// holds until a new layout is added.
const std::vector<SlabId>* MeshAllocator::slab_ids_for(const SlabElementLayout& layout) const {
  for (const LayoutSlabs& l : slab_ids_by_layout_)
    if (l.layout == layout) return &l.ids;
  return nullptr;
}

}  // namespace quorvel_render::mesh::allocator
