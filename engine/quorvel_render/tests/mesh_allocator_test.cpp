/*
 * Checks how mesh vertex and index data is placed in shared GPU slabs, from the slot allocator up
 * to the bytes in the buffers. The first tests need no device: they run the slot allocator against
 * step tables and a plain model, then the slab table, the slot layout and the size classes. The
 * mesh allocator tests build meshes with known content, hand them over in frames of additions and
 * removals, and look at the placements and slices that come out. Where a device takes part, slab
 * buffers are copied back and compared with bytes rebuilt from the same numbers. Placements count
 * in slots, slices in vertices or indices, so byte comparisons multiply a slice's start by the
 * element size.
 */
#include "quorvel_render/mesh/allocator.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <future>
#include <random>

#include "quorvel_utils/test_conditions.hpp"
#include "render_app_util.hpp"

namespace mesh_allocator_test_local {
namespace {

using quorvel_asset::render_asset::RenderAssetUsages;
using quorvel_mesh::mesh::Indices;
using quorvel_mesh::mesh::Mesh;
using quorvel_mesh::mesh::MeshVertexBufferLayouts;
using quorvel_mesh::mesh::VertexAttributeValues;
using namespace quorvel_render::mesh::allocator;

// The first index field is fixed at 0, so ids differ by `i` alone, and a test can get `i` back
// through `key.index.index`.
MeshId mesh_id(std::uint32_t i) { return MeshId(quorvel_asset::id::AssetIndex{0, i}); }

// Every vertex is the same, so this serves tests that look at sizes and places, not content. The
// stride is 12 bytes, or 24 with normals, and the two strides cannot share a slab. Zero vertices
// still leaves a position attribute, with no data in it.
Mesh positions(std::size_t vertices, bool with_normals = false) {
  Mesh m(gpu::PrimitiveTopology::TriangleList, RenderAssetUsages::all());
  m.insert_attribute(Mesh::ATTRIBUTE_POSITION, VertexAttributeValues::Float32x3(std::vector<std::array<float, 3>>(
                                                   vertices, std::array<float, 3>{1, 2, 3})));
  if (with_normals)
    m.insert_attribute(Mesh::ATTRIBUTE_NORMAL, VertexAttributeValues::Float32x3(std::vector<std::array<float, 3>>(
                                                   vertices, std::array<float, 3>{0, 0, 1})));
  return m;
}

// Positions that name their mesh and vertex, so a misplaced byte shows.
Mesh numbered(std::uint32_t mesh, std::size_t vertices) {
  std::vector<std::array<float, 3>> p(vertices);
  // Mesh 3, vertex 14 gives {3, 14, 22}, since 3 * 7 + 14 % 13 = 22. The content depends on the
  // two arguments alone, so a test can call this again later to get the expected bytes, wherever
  // the mesh has been moved.
  for (std::size_t v = 0; v < vertices; ++v) p[v] = {float(mesh), float(v), float(mesh * 7 + v % 13)};
  Mesh m(gpu::PrimitiveTopology::TriangleList, RenderAssetUsages::all());
  m.insert_attribute(Mesh::ATTRIBUTE_POSITION, VertexAttributeValues::Float32x3(std::move(p)));
  return m;
}

// Returns the whole buffer as bytes and blocks until the device is done. The copy goes through a
// second buffer because one that can be mapped for reading may otherwise only be a copy
// destination, which a slab buffer is not limited to.
std::vector<std::byte> read_back(const gpu::Buffer& buffer) {
  auto& gpu = render_test::gpu_context();
  const auto& device = gpu.resources.device.gpu();
  gpu::Buffer out =
      device.create_buffer({"slab readback", buffer.size(), gpu::BufferUsages::MAP_READ | gpu::BufferUsages::COPY_DST});
  gpu::CommandEncoder enc = device.create_command_encoder("slab readback");
  enc.copy_buffer_to_buffer(buffer, 0, out, 0, buffer.size());
  gpu.resources.queue.gpu().submit(enc.finish());
  std::promise<std::optional<std::string>> done;
  auto mapped = done.get_future();
  // The callback holds `done` by reference, so it has to run before this function returns. The
  // wait on the next line drives the device until the mapping is finished, and `mapped.get()` then
  // hands over the error, if there was one.
  out.map_async(gpu::MapModes::READ, 0, std::nullopt, [&](std::optional<std::string> err) { done.set_value(err); });
  device.poll_wait();
  EXPECT_EQ(mapped.get(), std::nullopt);
  auto range = out.get_mapped_range();
  // Copied out before `unmap`, which ends the life of the mapped range.
  std::vector<std::byte> bytes(range.begin(), range.end());
  out.unmap();
  return bytes;
}

// Every placement of the listed meshes, per slab, must be disjoint from the others.
void expect_disjoint(const MeshAllocator& allocator, std::initializer_list<std::uint32_t> meshes) {
  // Half-open slot ranges by slab, vertex and index placements together. Large placements are left
  // out because they do not share their slab through the slot allocator.
  std::map<SlabId, std::vector<std::pair<std::uint32_t, std::uint32_t>>> ranges;
  for (std::uint32_t i : meshes)
    for (auto p : {allocator.vertex_placement(mesh_id(i)), allocator.index_placement(mesh_id(i))})
      if (p && !p->large)
        ranges[p->slab].emplace_back(p->allocation.offset, p->allocation.offset + p->allocation.slot_count);
  for (auto& [slab, list] : ranges) {
    // Once sorted by start, comparing neighbours is enough: if each range ends at or before the
    // start of the next, no two overlap. Touching ranges such as 0..4 and 4..8 pass.
    std::sort(list.begin(), list.end());
    for (std::size_t k = 1; k < list.size(); ++k) EXPECT_LE(list[k - 1].second, list[k].first) << "overlap";
  }
}

TEST(SlotAllocator, FirstFitOverHolesAndTheTail) {
  // Each step allocates (slots > 0, expecting `at`, or a refusal when at < 0) or frees.
  struct Step {
    bool free;
    // The number of slots to ask for in an allocation, or the offset to give back in a free.
    // `slots` is read for frees only, and `at` for allocations only.
    std::uint32_t offset_or_slots;
    std::uint32_t slots;
    // Signed and wider than an offset, so -1 can mean a refusal without taking away a valid
    // offset.
    std::int64_t at;
  };
  SlotAllocator a(16);
  const std::vector<Step> steps{
      {false, 4, 0, 0},  {false, 4, 0, 4},  {false, 4, 0, 8}, {false, 8, 0, -1},  // 12 taken; 8 more do not fit
      {true, 4, 4, 0},   {false, 2, 0, 4},                                        // the hole is taken first
      {true, 8, 4, 0},   {false, 6, 0, 6},                     // the tail takes 8..12 back, and the hole 6..8 with it
      {true, 0, 4, 0},   {true, 4, 2, 0},   {false, 6, 0, 0},  // neighbouring holes merge
      {false, 2, 0, 12}, {false, 4, 0, -1},
  };
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const Step& s = steps[k];
    if (s.free) {
      a.free(s.offset_or_slots, s.slots);
      continue;
    }
    std::optional<std::uint32_t> got = a.allocate(s.offset_or_slots);
    if (s.at < 0)
      EXPECT_FALSE(got) << "step " << k;
    else
      EXPECT_EQ(got, std::optional<std::uint32_t>(std::uint32_t(s.at))) << "step " << k;
  }
  // Left are 0..6, 6..12 and 12..14. The two refused requests are not counted, and the last was
  // refused because only 14..16 was free.
  EXPECT_EQ(a.live(), 3u);
}

// Runs of allocations and frees on one allocator: each allocation is the lowest free place that
// holds it, whatever the holes around it.
TEST(SlotAllocator, TakesTheLowestHoleThatFitsOnATableOfCases) {
  struct Op {
    bool free;
    std::uint32_t a;  // slots to allocate, or the offset to free
    std::uint32_t b;  // slots to free
    std::int64_t at;  // expected offset of an allocation; -1 a refusal
  };
  auto take = [](std::uint32_t slots, std::int64_t at) { return Op{false, slots, 0, at}; };
  auto give = [](std::uint32_t offset, std::uint32_t slots) { return Op{true, offset, slots, 0}; };
  struct Case {
    const char* name;
    std::uint32_t capacity;
    std::vector<Op> ops;
  };
  // Ten places of 2 slots at 0, 2, ..., 18, then every other one freed: holes of 2 at 0, 4, ..., 16.
  std::vector<Op> comb;
  // The ten places fill 0..20, so the tail starts at 20 in each case built on the comb.
  for (std::uint32_t k = 0; k < 10; ++k) comb.push_back(take(2, 2 * k));
  // The place at 18..20 stays taken. It keeps the hole at 16 apart from the tail, which would
  // otherwise take the holes back.
  for (std::uint32_t k = 0; k < 10; k += 2) comb.push_back(give(2 * k, 2));
  // Works on a copy of the comb, so one case's steps do not leak into the next.
  auto with = [&](std::vector<Op> more) {
    std::vector<Op> ops = comb;
    ops.insert(ops.end(), more.begin(), more.end());
    return ops;
  };
  // Two traces. In the case with a hole above smaller ones, freeing 10..12 joins 8..10 and 12..14
  // into 8..14, which takes 3 slots at 8 and 3 at 11; a request for 4 then has to go to the tail
  // at 20. In the case that frees next to the tail, giving back 18 pulls the tail down to 16
  // through the hole there, and each later free pulls it down by 4 more until all 24 slots are one
  // run.
  const std::vector<Case> cases = {
      {"equal holes go lowest first", 32, with({take(2, 0), take(2, 4), take(1, 8), take(1, 9), take(2, 12)})},
      {"too large for every hole: the tail", 32, with({take(3, 20), take(2, 0)})},
      {"a hole that fits lies above smaller ones", 32,
       with({give(10, 2), take(3, 8), take(3, 11), take(4, 20), take(1, 0), take(1, 1), take(1, 4)})},
      {"a split hole's rest stays first", 32, with({give(2, 2), take(1, 0), take(1, 1), take(1, 2), take(3, 3)})},
      {"a hole merges with both neighbours", 32, with({give(2, 2), give(6, 2), take(8, 0), take(6, 20)})},
      {"freeing next to the tail takes the holes below back", 24,
       with({give(18, 2), give(14, 2), give(10, 2), give(6, 2), give(2, 2), take(24, 0), take(1, -1)})},
      {"nothing fits: a refusal that changes nothing", 20, with({take(3, -1), take(2, 0), take(2, 4)})},
      {"zero slots are refused", 8, {take(0, -1), take(8, 0)}},
      {"a hole past a refused request is still found", 12,
       {take(4, 0), take(4, 4), take(4, 8), give(4, 4), take(5, -1), take(4, 4)}},
  };
  for (const Case& c : cases) {
    // A new allocator for each case, since the expected offsets count from an empty one.
    SlotAllocator a(c.capacity);
    for (std::size_t k = 0; k < c.ops.size(); ++k) {
      const Op& op = c.ops[k];
      if (op.free) {
        a.free(op.a, op.b);
        continue;
      }
      std::optional<std::uint32_t> got = a.allocate(op.a);
      const std::optional<std::uint32_t> want =
          op.at < 0 ? std::nullopt : std::optional<std::uint32_t>(std::uint32_t(op.at));
      EXPECT_EQ(got, want) << c.name << ", step " << k;
    }
  }
}

// The same places as a plain model: every slot marked, each allocation at the lowest run of free
// slots long enough, over long random runs of allocations and frees of mixed sizes.
TEST(SlotAllocator, PlacesAsTheLowestFreeRunOverRandomRuns) {
  for (std::uint32_t seed : {1u, 2u, 3u, 4u}) {
    const std::uint32_t capacity = 600;
    SlotAllocator a(capacity);
    std::vector<bool> used(capacity, false);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> live;
    // The standard fixes the output of this generator, so a failing seed and step can be replayed.
    std::mt19937 rng(seed);
    // Small requests fill holes; large ones pass over them.
    const std::uint32_t largest = seed % 2 ? 6 : 40;
    for (int step = 0; step < 6000; ++step) {
      // Slightly more allocations than frees, so the allocator tends to fill up and refusals get
      // tested too. The check for an empty list comes first because the other branch takes a
      // remainder by `live.size()`.
      if (live.empty() || rng() % 100 < 55) {
        const std::uint32_t n = 1 + rng() % largest;
        std::optional<std::uint32_t> want;
        // `run` counts the free slots that end at `at`, and the first run to reach `n` is the
        // lowest. With n = 3 and 5..8 as the lowest free run, `run` reaches 3 at slot 7 and the
        // answer is 7 + 1 - 3 = 5.
        for (std::uint32_t at = 0, run = 0; at < capacity && !want; ++at) {
          run = used[at] ? 0 : run + 1;
          if (run == n) want = at + 1 - n;
        }
        const std::optional<std::uint32_t> got = a.allocate(n);
        ASSERT_EQ(got, want) << "seed " << seed << ", step " << step << ", " << n << " slots";
        // A refusal must leave the allocator as it was, so the model does not change either, and
        // the later steps would show a difference.
        if (!got) continue;
        for (std::uint32_t s = *got; s < *got + n; ++s) used[s] = true;
        live.emplace_back(*got, n);
      } else {
        const std::size_t k = rng() % live.size();
        // This is a copy, not a reference: the next line overwrites the entry, and the offset and
        // length are still needed for the free.
        const auto [offset, n] = live[k];
        // Filling the gap with the last entry avoids shifting the list. Its order does not matter,
        // as entries are picked at random.
        live[k] = live.back();
        live.pop_back();
        a.free(offset, n);
        for (std::uint32_t s = offset; s < offset + n; ++s) used[s] = false;
      }
      ASSERT_EQ(a.live(), live.size()) << "seed " << seed << ", step " << step;
    }
  }
}

TEST(MeshSlabTable, FindsWhatStaysAfterErasingAnyPattern) {
  // Mixes both kinds of id in one table: odd numbers become index ids, with a first field that
  // cycles through 0 to 4, and even numbers become UUID ids.
  auto id_of = [](std::uint32_t i) {
    return i % 2 ? MeshId(quorvel_asset::id::AssetIndex{i % 5, i})
                 : MeshId(quorvel_asset::id::Uuid::from_u128(0x1234u + i, std::uint64_t(i) * 977));
  };
  // Step 1 empties the table, step 2 removes exactly the UUID ids, and steps 3 and 7 remove some
  // of both kinds.
  for (std::uint32_t every : {1u, 2u, 3u, 7u}) {
    MeshSlabTable table;
    // The number is stored as a tag, so a lookup that lands on another id's record fails the
    // comparison further down instead of passing as found.
    for (std::uint32_t i = 0; i < 2000; ++i) table.get_or_insert(id_of(i)).vertex_entry = i;
    for (std::uint32_t i = 0; i < 2000; i += every) table.erase(id_of(i));
    for (std::uint32_t i = 0; i < 2000; ++i) {
      const MeshSlabs* found = table.find(id_of(i));
      if (i % every == 0) {
        EXPECT_EQ(found, nullptr) << every << " " << i;
      } else {
        ASSERT_NE(found, nullptr) << every << " " << i;
        EXPECT_EQ(found->vertex_entry, i);
      }
    }
    // The multiples of `every` from 0 to 1999 number 1999 / every + 1. For 3 that is 667 erased
    // and 1333 left.
    EXPECT_EQ(table.size(), 2000 - (1999 / every + 1));
  }
}

TEST(SlabElementLayout, SlotsFallOnFourBytes) {
  struct Case {
    std::uint64_t stride;
    std::uint32_t per_slot;
  };
  // The count per slot is the smallest that makes the slot a multiple of 4 bytes: stride 6 needs 2
  // elements for 12 bytes, stride 7 needs 4 for 28, and strides 12 and 48 already fit with 1.
  for (Case c : {Case{48, 1}, Case{12, 1}, Case{6, 2}, Case{7, 4}, Case{2, 2}}) {
    auto l = SlabElementLayout::vertex(c.stride);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->elements_per_slot, c.per_slot) << c.stride;
    EXPECT_EQ(l->slot_size() % 4, 0u);
  }
  // A stride of zero has no slot size, so no layout comes back.
  EXPECT_FALSE(SlabElementLayout::vertex(0));
}

// The expected classes are spaced an eighth of the power of two below them. From 16 the step is 2,
// so 17 becomes 18; from 512 it is 64, so 1000 becomes 1024; from 1024 it is 128, so 1025 becomes
// 1152. Small counts stay exact.
TEST(SizeClass, RoundsToTheAllocatorClasses) {
  for (auto [n, want] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
           {0, 0}, {7, 7}, {9, 9}, {17, 18}, {1000, 1024}, {1025, 1152}})
    EXPECT_EQ(size_class(n), want) << n;
}

TEST(MeshAllocator, PacksMixedLayoutsSharesSlabsAndReusesFreedSpace) {
  MeshAllocator allocator(true);
  MeshVertexBufferLayouts layouts;
  MeshAllocatorSettings settings;
  std::vector<std::pair<MeshId, Mesh>> meshes;
  for (std::uint32_t i = 0; i < 300; ++i) {
    // Every third mesh has normals and so the 24-byte stride; the others have 12. Both kinds have
    // 10 to 59 vertices.
    Mesh m = positions(10 + i % 50, i % 3 == 0);
    if (i % 2 == 0) m.insert_indices(Indices::U16(std::vector<std::uint16_t>(3 + i % 4, 0)));
    if (i % 5 == 0) m.insert_indices(Indices::U32(std::vector<std::uint32_t>(6, 0)));
    meshes.emplace_back(mesh_id(i), std::move(m));
  }
  SlabsToGrow grow = allocator.allocate_meshes(meshes, layouts, settings);
  // Two strides, two index widths: one general slab each.
  EXPECT_EQ(allocator.slabs().size(), 4u);
  // A slab is reported once, however many meshes were put into it in the call.
  EXPECT_EQ(grow.size(), 4u);
  std::map<SlabId, std::vector<std::pair<std::uint32_t, std::uint32_t>>> ranges;
  for (std::uint32_t i = 0; i < 300; ++i) {
    for (auto p : {allocator.vertex_placement(mesh_id(i)), allocator.index_placement(mesh_id(i))}) {
      // Some meshes have no index data, such as mesh 1, which is neither even nor a multiple of 5.
      if (!p) continue;
      ASSERT_FALSE(p->large);
      ranges[p->slab].emplace_back(p->allocation.offset, p->allocation.offset + p->allocation.slot_count);
    }
  }
  for (auto& [slab, list] : ranges) {
    std::sort(list.begin(), list.end());
    for (std::size_t k = 1; k < list.size(); ++k) EXPECT_LE(list[k - 1].second, list[k].first) << "overlap";
  }
  // Freed space goes to the next mesh of the same layout.
  auto first = *allocator.vertex_placement(mesh_id(1));
  allocator.free_meshes({mesh_id(1)});
  EXPECT_FALSE(allocator.vertex_placement(mesh_id(1)));
  std::vector<std::pair<MeshId, Mesh>> again;
  // 10 + 1 % 50 is 11 vertices without normals, the size and layout of mesh 1, so the new mesh
  // fits the freed place exactly.
  again.emplace_back(mesh_id(1000), positions(10 + 1 % 50));
  allocator.allocate_meshes(again, layouts, settings);
  auto reused = *allocator.vertex_placement(mesh_id(1000));
  EXPECT_EQ(reused.slab, first.slab);
  EXPECT_EQ(reused.allocation, first.allocation);
}

// Vertex and index data are placed separately, so a mesh lacking one kind still gets a place for
// the other.
TEST(MeshAllocator, AMeshWithoutAttributesGetsNoVertexPlacement) {
  MeshAllocator allocator(true);
  MeshVertexBufferLayouts layouts;
  std::vector<std::pair<MeshId, Mesh>> meshes;
  Mesh m(gpu::PrimitiveTopology::TriangleList, RenderAssetUsages::all());
  m.insert_indices(Indices::U16({0, 1, 2}));
  meshes.emplace_back(mesh_id(0), std::move(m));
  allocator.allocate_meshes(meshes, layouts, MeshAllocatorSettings{});
  EXPECT_FALSE(allocator.vertex_placement(mesh_id(0)));
  ASSERT_TRUE(allocator.index_placement(mesh_id(0)));
  EXPECT_EQ(allocator.index_placement(mesh_id(0))->allocation.slot_count, 2u) << "3 u16 indices are 2 slots";
}

TEST(MeshAllocator, AGrowthThatCannotFitKeepsTheSlabAsItWas) {
  MeshAllocator allocator(true);
  MeshVertexBufferLayouts layouts;
  MeshAllocatorSettings settings{16, 20, 1 << 20, 1.5};  // 4 slots of 4 bytes at first, 5 at most
  std::vector<std::pair<MeshId, Mesh>> meshes;
  Mesh a = positions(0);
  a.insert_indices(Indices::U32({0, 1, 2}));
  Mesh b = positions(0);
  b.insert_indices(Indices::U32({0, 1, 2}));
  meshes.emplace_back(mesh_id(0), std::move(a));
  meshes.emplace_back(mesh_id(1), std::move(b));
  allocator.allocate_meshes(meshes, layouts, settings);
  auto pa = *allocator.index_placement(mesh_id(0));
  auto pb = *allocator.index_placement(mesh_id(1));
  // Each mesh needs 3 slots. Together they need 6, above the limit of 5, so the second mesh has to
  // open a slab of its own.
  EXPECT_NE(pa.slab, pb.slab);
  const auto& slab = std::get<GeneralSlab>(allocator.slabs().at(pa.slab));
  EXPECT_EQ(slab.slot_capacity, 4u);
  // The slab and its allocator each hold a capacity. Both must still say 4 after the growth that
  // was turned down, or later placements could go past the end of the buffer.
  EXPECT_EQ(slab.allocator.capacity(), 4u);
  EXPECT_EQ(pa.allocation, (SlabAllocation{0, 3}));
}

TEST(MeshAllocator, LargeDataAndUnsharedVertexSlabs) {
  MeshVertexBufferLayouts layouts;
  MeshAllocatorSettings settings{1024, 4096, 4096, 1.5};
  MeshAllocator shared(true);
  std::vector<std::pair<MeshId, Mesh>> meshes;
  meshes.emplace_back(mesh_id(0), positions(4096 / 12 + 1));  // exactly 4104 bytes, at least the threshold
  meshes.emplace_back(mesh_id(1), positions(4092 / 12));      // 4092 bytes, general
  shared.allocate_meshes(meshes, layouts, settings);
  EXPECT_TRUE(shared.vertex_placement(mesh_id(0))->large);
  EXPECT_FALSE(shared.vertex_placement(mesh_id(1))->large);

  // With vertex sharing off, even 36 bytes of vertex data get a slab of their own, far below the
  // threshold of 4096. Index data is not affected and still shares one.
  MeshAllocator unshared(false);
  std::vector<std::pair<MeshId, Mesh>> two;
  for (std::uint32_t i = 0; i < 2; ++i) {
    Mesh m = positions(3);
    m.insert_indices(Indices::U32({0, 1, 2}));
    two.emplace_back(mesh_id(i), std::move(m));
  }
  unshared.allocate_meshes(two, layouts, settings);
  EXPECT_TRUE(unshared.vertex_placement(mesh_id(0))->large);
  EXPECT_NE(unshared.vertex_placement(mesh_id(0))->slab, unshared.vertex_placement(mesh_id(1))->slab);
  EXPECT_EQ(unshared.index_placement(mesh_id(0))->slab, unshared.index_placement(mesh_id(1))->slab);
}

// Data of any length, in large slabs: each buffer is a whole number of copies long (the device
// refuses any other mapped buffer) and its slice ends at the data's last vertex or index.
TEST(MeshAllocator, ALargeSlabOfAnyLengthIsMadeWholeAndSlicedToItsData) {
  auto& gpu = render_test::gpu_context();
  // A vertex of 2 bytes, so that an odd number of vertices ends off a 4-byte boundary.
  static constexpr quorvel_mesh::mesh::MeshVertexAttribute kPair{"Vertex_Pair", {900}, gpu::VertexFormat::Unorm8x2};
  struct Case {
    const char* name;
    std::function<Mesh()> mesh;
    SlabElementClass element_class;
    // The buffer length expected after rounding up to 4 bytes: 3 16-bit indices are 6 bytes and
    // need 8, and 5 are 10 bytes and need 12. `elements` is the count without that padding.
    std::uint64_t bytes;
    std::uint32_t elements;
  };
  auto indexed = [](Indices indices) {
    Mesh m = positions(3);
    m.insert_indices(std::move(indices));
    return m;
  };
  const std::vector<Case> cases = {
      {"3 16-bit indices", [&] { return indexed(Indices::U16({0, 1, 2})); }, SlabElementClass::Index, 8, 3},
      {"4 16-bit indices", [&] { return indexed(Indices::U16({1, 2, 0, 1})); }, SlabElementClass::Index, 8, 4},
      {"5 16-bit indices", [&] { return indexed(Indices::U16({1, 2, 0, 1, 2})); }, SlabElementClass::Index, 12, 5},
      {"3 32-bit indices", [&] { return indexed(Indices::U32({2, 1, 0})); }, SlabElementClass::Index, 12, 3},
      {"3 vertices of 2 bytes",
       [] {
         Mesh m(gpu::PrimitiveTopology::PointList, RenderAssetUsages::all());
         m.insert_attribute(kPair, VertexAttributeValues::Unorm8x2({{9, 8}, {7, 6}, {5, 4}}));
         return m;
       },
       SlabElementClass::Vertex, 8, 3},
      {"3 vertices of 12 bytes", [] { return positions(3); }, SlabElementClass::Vertex, 36, 3},
  };
  // Every piece of data goes to a large slab.
  const MeshAllocatorSettings settings{1024, 4096, 4, 1.5};
  for (const Case& c : cases) {
    MeshAllocator allocator(true);
    MeshVertexBufferLayouts layouts;
    std::vector<std::pair<MeshId, Mesh>> meshes;
    meshes.emplace_back(mesh_id(0), c.mesh());
    allocator.allocate_and_free(meshes, {}, layouts, settings, gpu.resources.device, gpu.resources.queue);
    const bool index = c.element_class == SlabElementClass::Index;
    const auto placement = index ? allocator.index_placement(mesh_id(0)) : allocator.vertex_placement(mesh_id(0));
    ASSERT_TRUE(placement && placement->large) << c.name;
    const auto slice = index ? allocator.mesh_index_slice(mesh_id(0)) : allocator.mesh_vertex_slice(mesh_id(0));
    ASSERT_TRUE(slice) << c.name;
    EXPECT_EQ(slice->start, 0u) << c.name;
    // The padding must not show up as an element: 5 16-bit indices sit in a buffer with room for
    // 6, and the slice still ends at 5.
    EXPECT_EQ(slice->end, c.elements) << c.name;
    EXPECT_EQ(slice->buffer.size(), c.bytes) << c.name;
  }
}

TEST(MeshAllocator, UploadMakesMeshesResidentAndSlabIdsCountUp) {
  auto& gpu = render_test::gpu_context();
  MeshAllocator allocator(true);
  MeshVertexBufferLayouts layouts;
  std::vector<std::pair<MeshId, Mesh>> meshes;
  Mesh a = positions(3);
  a.insert_indices(Indices::U16({0, 1, 2}));
  meshes.emplace_back(mesh_id(0), std::move(a));
  allocator.allocate_and_free(meshes, {}, layouts, MeshAllocatorSettings{}, gpu.resources.device, gpu.resources.queue);
  auto v = allocator.mesh_vertex_slice(mesh_id(0));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->end - v->start, 3u);
  auto i = allocator.mesh_index_slice(mesh_id(0));
  ASSERT_TRUE(i);
  // In a shared slab the slice is counted in whole slots: 3 16-bit indices take 2 slots, which
  // hold 4. A large slab's slice ends at the data itself.
  EXPECT_EQ(i->end - i->start, 4u) << "whole slots";
  // A frame that only removes. The mesh was the last one in both slabs, so the slabs go as well.
  allocator.allocate_and_free({}, {mesh_id(0)}, layouts, MeshAllocatorSettings{}, gpu.resources.device,
                              gpu.resources.queue);
  EXPECT_TRUE(allocator.slabs().empty());
  std::vector<std::pair<MeshId, Mesh>> next;
  next.emplace_back(mesh_id(1), positions(3));
  allocator.allocate_meshes(next, layouts, MeshAllocatorSettings{});
  // The first frame used two slab ids, one for vertices and one for indices. The next slab gets 2
  // although both are gone, so an old id cannot come to mean a new slab.
  EXPECT_EQ(allocator.vertex_placement(mesh_id(1))->slab.value, 2u);
}

TEST(MeshAllocator, AMeshWhoseWriteWasNotMadeIsNotResident) {
  auto& gpu = render_test::gpu_context();
  MeshAllocator allocator(true);
  MeshVertexBufferLayouts layouts;
  std::vector<std::pair<MeshId, Mesh>> meshes;
  // Neighbours in one slab, written together, with index data in a second slab.
  for (std::uint32_t i = 0; i < 3; ++i) {
    Mesh m = positions(3);
    if (i == 1) m.insert_indices(Indices::U16({0, 1, 2}));
    meshes.emplace_back(mesh_id(i), std::move(m));
  }
  allocator.allocate_meshes(meshes, layouts, MeshAllocatorSettings{});
  // No slab buffer was made, so nothing can be written.
  allocator.upload_meshes(meshes, gpu.resources.device, gpu.resources.queue);
  // Losing the write takes the placements away too, not just the slices. Mesh 1 has to lose its
  // place in both slabs.
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_FALSE(allocator.mesh_vertex_slice(mesh_id(i))) << i;
    EXPECT_FALSE(allocator.vertex_placement(mesh_id(i))) << i;
    EXPECT_FALSE(allocator.index_placement(mesh_id(i))) << i;
  }
  EXPECT_TRUE(allocator.slabs().empty()) << "the places were given back";
}

TEST(MeshAllocator, ReleasingAPlaceAfterAGrowthInTheSameRunFreesItsNewPlace) {
  auto& gpu = render_test::gpu_context();
  MeshAllocator allocator(true);
  MeshVertexBufferLayouts layouts;
  const MeshAllocatorSettings settings{16 * 12, 1 << 20, 1 << 20, 1.5};  // 16 slots of 12-byte vertices at first
  auto run = [&](std::vector<std::pair<MeshId, Mesh>> meshes, MeshAllocator::RemovedIds removed) {
    allocator.allocate_and_free(meshes, removed, layouts, settings, gpu.resources.device, gpu.resources.queue);
  };
  std::vector<std::pair<MeshId, Mesh>> first;
  // Four vertices each, one per slot, so the meshes lie at 0..4, 4..8 and 8..12 of the 16 slots.
  for (std::uint32_t i : {0u, 1u, 2u}) first.emplace_back(mesh_id(i), numbered(i, 4));
  run(std::move(first), {});
  run({}, {mesh_id(1)});  // a hole at 4..8; mesh 2 stays at 8..12
  // Mesh 3 makes the slab grow, which packs mesh 2 to 4..8; mesh 2 is then extracted again.
  std::vector<std::pair<MeshId, Mesh>> second;
  // 12 slots fit neither the hole at 4..8 nor the tail at 12..16, and 8 live slots plus 12 is more
  // than 16, so the slab has to grow. Listing mesh 3 ahead of mesh 2 puts the growth before the
  // release.
  second.emplace_back(mesh_id(3), numbered(3, 12));
  second.emplace_back(mesh_id(2), numbered(2, 4));
  // After packing, the old place of mesh 2 at 8..12 can belong to mesh 3. Releasing by the old
  // offset would free slots that mesh 3 now holds, and mesh 2 could then be written over its data.
  run(std::move(second), {});
  expect_disjoint(allocator, {0, 2, 3});
  // One growth step of 1.5 takes 16 slots to 24, enough for the 20 that are needed.
  EXPECT_EQ(std::get<GeneralSlab>(allocator.slabs().at(allocator.vertex_placement(mesh_id(0))->slab)).slot_capacity,
            24u);
  const auto slice = allocator.mesh_vertex_slice(mesh_id(2));
  ASSERT_TRUE(slice);
  // One copy serves all three meshes, as they share the slab. It is taken after both frames, so it
  // shows the buffer made by the growth.
  std::vector<std::byte> bytes = read_back(slice->buffer.gpu());
  for (std::uint32_t i : {0u, 2u, 3u}) {
    const auto s = *allocator.mesh_vertex_slice(mesh_id(i));
    // With one vertex per slot the slice length is the exact vertex count, so it can be used to
    // rebuild the mesh.
    const std::vector<std::byte> want = numbered(i, s.end - s.start).create_packed_vertex_buffer_data();
    EXPECT_EQ(std::memcmp(bytes.data() + s.start * 12, want.data(), want.size()), 0) << "mesh " << i;
  }
}

TEST(MeshAllocator, EveryMeshOfAFrameAndEveryMovedMeshHoldsItsOwnData) {
  auto& gpu = render_test::gpu_context();
  MeshAllocator allocator(true);
  MeshVertexBufferLayouts layouts;
  const MeshAllocatorSettings settings;
  // More than one staging run of data in one slab, with index data of odd 16-bit counts in
  // between, over two frames: the second grows the slab and moves the first frame's meshes.
  auto frame = [&](std::uint32_t from, std::uint32_t to) {
    std::vector<std::pair<MeshId, Mesh>> meshes;
    for (std::uint32_t i = from; i < to; ++i) {
      Mesh m = numbered(i, 20000 + i * 997);
      // 3, 5 or 7 indices: an odd count of 16-bit values ends in the middle of a 4-byte slot, so
      // each upload has to deal with 2 bytes of padding.
      std::vector<std::uint16_t> indices(3 + 2 * (i % 3));
      // Mesh 12 holds 1200, 1201 and so on. No two meshes share a value, and the largest, 3906,
      // fits 16 bits.
      for (std::size_t k = 0; k < indices.size(); ++k) indices[k] = std::uint16_t(i * 100 + k);
      m.insert_indices(Indices::U16(std::move(indices)));
      meshes.emplace_back(mesh_id(i), std::move(m));
    }
    allocator.allocate_and_free(meshes, {}, layouts, settings, gpu.resources.device, gpu.resources.queue);
  };
  frame(0, 3);
  frame(3, 40);
  // Fetched after the second frame, because growth replaces the buffer a slice points to.
  const auto first = *allocator.mesh_vertex_slice(mesh_id(0));
  const auto first_index = *allocator.mesh_index_slice(mesh_id(0));
  std::vector<std::byte> vertices = read_back(first.buffer.gpu());
  std::vector<std::byte> indices = read_back(first_index.buffer.gpu());
  for (std::uint32_t i = 0; i < 40; ++i) {
    const auto v = *allocator.mesh_vertex_slice(mesh_id(i));
    const auto x = *allocator.mesh_index_slice(mesh_id(i));
    // Every comparison below reads from the one copy made of mesh 0's buffer, so the other meshes
    // have to live in that same slab.
    ASSERT_EQ(v.buffer.gpu().size(), first.buffer.gpu().size()) << "one vertex slab";
    const std::vector<std::byte> want = numbered(i, 20000 + i * 997).create_packed_vertex_buffer_data();
    ASSERT_LE(v.start * 12 + want.size(), vertices.size());
    EXPECT_EQ(std::memcmp(vertices.data() + v.start * 12, want.data(), want.size()), 0) << "mesh " << i;
    for (std::uint32_t k = 0; k < 3 + 2 * (i % 3); ++k) {
      std::uint16_t got;
      // Index slices count indices, hence 2 bytes each. The copy avoids reading a 16-bit value
      // through a pointer to bytes.
      std::memcpy(&got, indices.data() + (x.start + k) * 2, 2);
      EXPECT_EQ(got, i * 100 + k) << "mesh " << i << " index " << k;
    }
  }
  expect_disjoint(allocator, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20, 30, 39});
}

TEST(MeshAllocator, AMeshListedTwiceInAFrameHoldsItsLastData) {
  auto& gpu = render_test::gpu_context();
  MeshAllocator allocator(true);
  MeshVertexBufferLayouts layouts;
  std::vector<std::pair<MeshId, Mesh>> meshes;
  meshes.emplace_back(mesh_id(0), numbered(0, 40));
  meshes.emplace_back(mesh_id(1), numbered(1, 10));
  // The content tag is 5 while the id is 0, so data left from the first listing cannot pass for
  // the new data.
  meshes.emplace_back(mesh_id(0), numbered(5, 8));  // smaller than the first listing
  meshes.emplace_back(mesh_id(2), numbered(2, 10));
  allocator.allocate_and_free(meshes, {}, layouts, MeshAllocatorSettings{}, gpu.resources.device, gpu.resources.queue);
  expect_disjoint(allocator, {0, 1, 2});
  const auto first = *allocator.mesh_vertex_slice(mesh_id(0));
  EXPECT_EQ(first.end - first.start, 8u);
  std::vector<std::byte> bytes = read_back(first.buffer.gpu());
  for (auto [id, tag, count] : {std::tuple{0u, 5u, 8u}, std::tuple{1u, 1u, 10u}, std::tuple{2u, 2u, 10u}}) {
    const auto s = *allocator.mesh_vertex_slice(mesh_id(id));
    const std::vector<std::byte> want = numbered(tag, count).create_packed_vertex_buffer_data();
    EXPECT_EQ(std::memcmp(bytes.data() + s.start * 12, want.data(), want.size()), 0) << "mesh " << id;
  }
  const auto& slab = std::get<GeneralSlab>(allocator.slabs().at(allocator.vertex_placement(mesh_id(0))->slab));
  // Mesh 0 was listed twice but is counted once, so the place from its first listing was released.
  EXPECT_EQ(slab.resident_count, 3u);
}

// An id in both lists of a frame was dropped and then added again, so it ends up placed with
// its new data, whether or not it was placed before.
TEST(MeshAllocator, AMeshRemovedAndAddedAgainInOneFrameKeepsItsNewPlaceAndData) {
  auto& gpu = render_test::gpu_context();
  const MeshId again(quorvel_asset::id::Uuid::from_u128(0x5eed, 42));
  // Three 32-bit indices fill three slots exactly, so the index slice has length 3 with no
  // padding.
  auto with_indices = [](std::uint32_t tag, std::size_t vertices) {
    Mesh m = numbered(tag, vertices);
    m.insert_indices(Indices::U32({tag, tag + 1, tag + 2}));
    return m;
  };
  for (bool placed_before : {false, true}) {
    SCOPED_TRACE(placed_before);
    MeshAllocator allocator(true);
    MeshVertexBufferLayouts layouts;
    auto run = [&](std::vector<std::pair<MeshId, Mesh>> meshes, MeshAllocator::RemovedIds removed) {
      allocator.allocate_and_free(meshes, removed, layouts, MeshAllocatorSettings{}, gpu.resources.device,
                                  gpu.resources.queue);
    };
    std::vector<std::pair<MeshId, Mesh>> first;
    first.emplace_back(mesh_id(0), with_indices(0, 6));
    if (placed_before) first.emplace_back(again, with_indices(9, 5));
    run(std::move(first), {});
    std::vector<std::pair<MeshId, Mesh>> second;
    second.emplace_back(again, with_indices(7, 4));
    // The same id is in both lists. If the removal were applied after the addition, the new mesh
    // would be lost.
    run(std::move(second), {again});

    const auto v = allocator.mesh_vertex_slice(again);
    const auto x = allocator.mesh_index_slice(again);
    ASSERT_TRUE(v);
    ASSERT_TRUE(x);
    EXPECT_EQ(v->end - v->start, 4u);
    EXPECT_EQ(x->end - x->start, 3u);
    const std::vector<std::byte> vertices = read_back(v->buffer.gpu());
    const std::vector<std::byte> want = numbered(7, 4).create_packed_vertex_buffer_data();
    EXPECT_EQ(std::memcmp(vertices.data() + v->start * 12, want.data(), want.size()), 0);
    const std::vector<std::byte> indices = read_back(x->buffer.gpu());
    for (std::uint32_t k = 0; k < 3; ++k) {
      std::uint32_t got;
      std::memcpy(&got, indices.data() + (x->start + k) * 4, 4);
      EXPECT_EQ(got, 7 + k) << "index " << k;
    }
    // Read from the buffer of the other mesh, which works because both share a slab. Mesh 0 was
    // not listed in the second frame, so its data must still be whole.
    const auto neighbour = allocator.mesh_vertex_slice(mesh_id(0));
    ASSERT_TRUE(neighbour);
    const std::vector<std::byte> kept = numbered(0, 6).create_packed_vertex_buffer_data();
    EXPECT_EQ(std::memcmp(vertices.data() + neighbour->start * 12, kept.data(), kept.size()), 0);
    const auto& slab = std::get<GeneralSlab>(allocator.slabs().at(allocator.vertex_placement(again)->slab));
    EXPECT_EQ(slab.resident_count, 2u) << "the earlier place was given back";
  }
}

TEST(MeshAllocator, FramesOfAddsChangesAndRemovalsKeepEveryPlaceAndItsData) {
  auto& gpu = render_test::gpu_context();
  MeshAllocator allocator(true);
  MeshVertexBufferLayouts layouts;
  // 256 bytes hold 21 vertices of 12 bytes, while a single mesh can have up to 60.
  const MeshAllocatorSettings settings{256, 1 << 20, 1 << 20, 1.5};  // small slabs that grow often
  const quorvel_utils::testing::ChangingSeed seed;
  std::mt19937 rng(seed);
  // The live meshes: id -> (tag of its content, vertex count, index count or 0).
  std::map<std::uint32_t, std::array<std::uint32_t, 3>> live;
  auto make = [](const std::array<std::uint32_t, 3>& m) {
    Mesh mesh = numbered(m[0], m[1]);
    if (m[2] > 0) {
      std::vector<std::uint16_t> indices(m[2]);
      for (std::size_t k = 0; k < indices.size(); ++k) indices[k] = std::uint16_t(m[0] + k);
      mesh.insert_indices(Indices::U16(std::move(indices)));
    }
    return mesh;
  };
  std::uint32_t next_id = 0;
  for (std::uint32_t frame = 0; frame < 25; ++frame) {
    std::vector<std::pair<MeshId, Mesh>> meshes;
    MeshAllocator::RemovedIds removed;
    auto take = [&](std::uint32_t id) {
      // The tag is different for each id and frame, since there are fewer than 100 frames, so
      // content left from an earlier frame is noticed. Vertex counts run from 1 to 60 and index
      // counts from 0 to 7.
      const std::array<std::uint32_t, 3> m{id * 100 + frame, 1 + std::uint32_t(rng() % 60), std::uint32_t(rng() % 8)};
      live[id] = m;
      meshes.emplace_back(mesh_id(id), make(m));
    };
    for (std::uint32_t k = 0, n = 3 + rng() % 10; k < n; ++k) take(next_id++);
    // Some live meshes change, some go.
    for (auto it = live.begin(); it != live.end();) {
      const std::uint32_t roll = rng() % 10, id = it->first;
      // Advanced before the entry is touched, because the erase below would invalidate an iterator
      // still on it. `take` only overwrites an id that is already in the map, so the walk meets no
      // new entries.
      ++it;
      // An id already listed this frame is not listed again here; that case has its own test.
      if (roll == 0 &&
          !std::any_of(meshes.begin(), meshes.end(), [&](const auto& p) { return p.first == mesh_id(id); }))
        take(id);
      else if (roll == 1) {
        removed.insert(mesh_id(id));
        // One listed this frame as well was dropped and then added again: it stays.
        if (!std::any_of(meshes.begin(), meshes.end(), [&](const auto& p) { return p.first == mesh_id(id); }))
          live.erase(id);
      }
    }
    allocator.allocate_and_free(meshes, removed, layouts, settings, gpu.resources.device, gpu.resources.queue);

    for (const MeshId& id : removed) {
      // An id that was removed and also listed is still live, so its placements are expected to
      // remain.
      if (live.contains(id.key.index.index)) continue;
      EXPECT_FALSE(allocator.vertex_placement(id));
      EXPECT_FALSE(allocator.index_placement(id));
    }
    std::map<SlabId, std::vector<std::pair<std::uint32_t, std::uint32_t>>> ranges;
    for (const auto& [id, m] : live) {
      // No filter for large placements is needed: the biggest vertex data is 60 * 12 = 720 bytes,
      // far below the threshold of 1 << 20.
      for (auto p : {allocator.vertex_placement(mesh_id(id)), allocator.index_placement(mesh_id(id))})
        if (p) ranges[p->slab].emplace_back(p->allocation.offset, p->allocation.offset + p->allocation.slot_count);
      ASSERT_TRUE(allocator.mesh_vertex_slice(mesh_id(id))) << "frame " << frame << " mesh " << id;
      // Works in both directions: a mesh that changed from having indices to having none must also
      // lose its old index slice.
      EXPECT_EQ(bool(allocator.mesh_index_slice(mesh_id(id))), m[2] > 0) << "frame " << frame << " mesh " << id;
    }
    for (auto& [slab, list] : ranges) {
      std::sort(list.begin(), list.end());
      for (std::size_t k = 1; k < list.size(); ++k) EXPECT_LE(list[k - 1].second, list[k].first) << "frame " << frame;
    }
    // Every slab's running totals match its entries, and every entry is a live mesh's.
    for (const auto& [id, slab] : allocator.slabs()) {
      const auto* general = std::get_if<GeneralSlab>(&slab);
      if (!general) continue;
      // The totals are added up again from the entries, since the slab keeps its own as meshes
      // come and go and a missed update would remain from frame to frame.
      std::uint32_t slots = 0, resident = 0;
      for (const SlabEntry& e : general->entries) {
        slots += e.allocation.slot_count;
        resident += e.resident;
        ASSERT_TRUE(live.contains(e.mesh.key.index.index)) << "frame " << frame;
      }
      EXPECT_EQ(general->placed_slots, slots);
      EXPECT_EQ(general->resident_count, resident);
      // Entries must match the placements found through the live meshes one for one. A slab with
      // no live placement gets an empty list here, so an entry left behind in it fails.
      EXPECT_EQ(ranges[id].size(), general->entries.size()) << "frame " << frame;
    }
  }
  std::map<std::uint32_t, std::vector<std::byte>> buffers;
  for (const auto& [id, m] : live) {
    const auto v = *allocator.mesh_vertex_slice(mesh_id(id));
    // Many meshes share a buffer, so each buffer is copied back once and kept under its id.
    auto [at, fresh] = buffers.try_emplace(v.buffer.id().value, std::vector<std::byte>{});
    if (fresh) at->second = read_back(v.buffer.gpu());
    const std::vector<std::byte> want = make(m).create_packed_vertex_buffer_data();
    // Stops the test before `memcmp` could read past the end of the copied bytes.
    ASSERT_LE(v.start * 12 + want.size(), at->second.size());
    EXPECT_EQ(std::memcmp(at->second.data() + v.start * 12, want.data(), want.size()), 0) << "mesh " << id;
  }
}

}  // namespace
}  // namespace mesh_allocator_test_local
