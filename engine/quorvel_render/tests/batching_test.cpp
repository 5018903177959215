// Binned and sorted batching in both modes, driven by a small test provider: which slots,
// work items, indirect records and batches come out of which bins and item runs.
#include <gtest/gtest.h>

#include <vector>

#include "phase_test_items.hpp"
#include "quorvel_render/batching/gpu_preprocessing.hpp"
#include "quorvel_render/batching/no_gpu_preprocessing.hpp"
#include "quorvel_utils/testing.hpp"

namespace batching_test_local {
namespace {

using namespace phase_test;
using namespace quorvel_render::render_phase;
namespace gp = quorvel_render::batching::gpu_preprocessing;
namespace cp = quorvel_render::batching::no_gpu_preprocessing;
using Buffers = gp::BatchedInstanceBuffers<TestInstance, TestInstance>;
using Extra = DrawExtraIndex;

// The view that owns the phases in these tests. Entity 78 serves as a second view that has no
// phase.
const Entity kView = entity(77);

// Copies the whole work list of a view, which must already have one. Positions between the spans
// of two windows are copied too, so tests with several windows read the list by index instead.
std::vector<gp::PreprocessWorkItem> work_items(const Buffers& b, Entity view = kView) {
  std::vector<gp::PreprocessWorkItem> out;
  const auto& w = b.work_item_buffers.at(view);
  for (std::size_t i = 0; i < w.len(); ++i) out.push_back(w.get(i));
  return out;
}

TEST(BinnedRenderPhase, BinsEntitiesByKeyInInsertionOrderAndSortsOnlyKeys) {
  BinnedRenderPhase<TestBinKey> phase;
  const TestBinKey a{2, 0, 1}, b{1, 0, 9}, c{1, 0, 3};
  // Key a is used for both kinds of entity. The two kinds live in separate stores, so entity 5
  // must not show up in the batchable bin of a.
  phase.add(a, pair(1), BinnedEntityKind::Batchable);
  phase.add(b, pair(2), BinnedEntityKind::Batchable);
  phase.add(a, pair(3), BinnedEntityKind::Batchable);
  phase.add(c, pair(4), BinnedEntityKind::Unbatchable);
  phase.add(a, pair(5), BinnedEntityKind::Unbatchable);
  // Key a was added twice but is listed once, at the place of its first use.
  EXPECT_EQ(phase.batchable_keys, (std::vector<TestBinKey>{a, b}));
  EXPECT_EQ(phase.batchable_bins.at(a), (std::vector<EntityPair>{pair(1), pair(3)}));
  EXPECT_EQ(phase.unbatchable_keys, (std::vector<TestBinKey>{c, a}));
  // No batching has run yet, so the bin has entities but no instance indices.
  EXPECT_EQ(phase.unbatchable_bins.at(c).indices.value(),
            UnbatchableIndexSet::Value(UnbatchableIndexSet::NoEntities{}));
  // Bins are found by key, so putting the key lists in order is enough: b {1, 0, 9} moves ahead of
  // a {2, 0, 1}, while c and a already stand in order. The entities inside a bin stay as they were
  // added.
  phase.sort();
  EXPECT_EQ(phase.batchable_keys, (std::vector<TestBinKey>{b, a}));
  EXPECT_EQ(phase.unbatchable_keys, (std::vector<TestBinKey>{c, a}));
  EXPECT_TRUE(phase.bin_batches.empty());
  EXPECT_EQ(phase.batchable_bins.at(a), (std::vector<EntityPair>{pair(1), pair(3)}));
}

struct BinnedGpuCase {
  const char* name;
  bool culling;
  // Entities missing here stay in the bin, but the provider finds no data for them.
  std::vector<std::uint32_t> present;  // entities with data, of 1..3 in one bin
  std::uint32_t first_slot;            // data_buffer count before batching
  std::vector<gp::PreprocessWorkItem> expected_items;
  // The batches of the first bin; the second bin is expected to be empty in all cases.
  std::vector<BinnedBatch> expected_batches;
  std::size_t expected_records;
};

// Without culling a work item is (input, slot): with 5 slots taken, inputs 11 to 13 go to slots 5
// to 7 and the batch covers 5 to 8, end excluded. With culling the second number is the indirect
// record instead, so all three items name record 0, while the batch still reserves slots 5 to 8.
// When no entity has data, neither a batch nor a record is made.
TEST(GpuBinnedBatching, OneDrawPerBinWithSlotsOrOneIndirectRecord) {
  const std::vector<BinnedGpuCase> cases = {
      {"no culling", false, {1, 2, 3}, 5, {{11, 5}, {12, 6}, {13, 7}}, {{pair(1), {5, 8}, Extra::none()}}, 0},
      {"culling",
       true,
       {1, 2, 3},
       5,
       {{11, 0}, {12, 0}, {13, 0}},
       {{pair(1), {5, 8}, Extra::indirect_parameters_index(0)}},
       1},
      {"skipped entity takes no slot", false, {1, 3}, 0, {{11, 0}, {13, 1}}, {{pair(1), {0, 2}, Extra::none()}}, 0},
      {"all skipped", true, {}, 0, {}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestParam param;
    // Input indices are offset by 10 so that they can't be mistaken for entities or slots. There
    // is no compare data: sharing a bin is enough for entities to be drawn together.
    for (std::uint32_t e : c.present) param.entries[entity(e).to_bits()] = {10 + e, std::nullopt};
    ViewBinnedRenderPhases<TestItem> phases;
    auto& phase = phases.phases[kView];
    const TestBinKey key{1, 0, 1}, later{2, 0, 1};
    for (std::uint32_t e = 1; e <= 3; ++e) phase.add(key, pair(e), BinnedEntityKind::Batchable);
    // Entity 9 has no data in any case, so this later bin yields an empty batch list.
    phase.add(later, pair(9), BinnedEntityKind::Batchable);
    Buffers buffers;
    // Stands for slots handed out earlier in the frame; new slots must follow them.
    buffers.data_buffer_len = c.first_slot;
    gp::IndirectParametersBuffer indirect;
    // The second view has no phase, and batching must not create a work list for it.
    const gp::BatchView views[] = {{kView, c.culling}, {entity(78), false}};
    gp::batch_binned_phases<TestItem, TestProvider>(buffers, indirect, phases, views, param);
    // The lookup also works when all entities were skipped: the view gets its list before any item
    // is known to go into it.
    EXPECT_EQ(work_items(buffers), c.expected_items);
    ASSERT_EQ(phase.bin_batches.size(), 2u);
    EXPECT_EQ(phase.bin_batches[0], c.expected_batches);
    // The empty entry is kept so that the batch lists stay in step with the sorted bin keys.
    // Dropping it would shift the batches of later bins onto the wrong key.
    EXPECT_TRUE(phase.bin_batches[1].empty());
    ASSERT_EQ(indirect.len(), c.expected_records);
    if (c.expected_records) {
      // The last two values of the record carry the first slot of the batch, 5 in the culling
      // case.
      EXPECT_EQ(indirect.get(0), (gp::IndirectParameters{3, 0, 0, c.first_slot, c.first_slot}));
    }
    EXPECT_FALSE(buffers.work_item_buffers.contains(entity(78)));
  }
}

// Unbatchable entities can't share a draw, so under culling two entities need two records. Record
// 0 is taken beforehand, which makes them records 1 and 2; the work items name these numbers as
// outputs, not slots 0 and 1.
TEST(GpuBinnedBatching, UnbatchableEntitiesWithCullingGetRecordsOfTheirOwn) {
  TestParam param;
  for (std::uint32_t e = 1; e <= 2; ++e) param.entries[entity(e).to_bits()] = {e, std::nullopt};
  ViewBinnedRenderPhases<TestItem> phases;
  auto& phase = phases.phases[kView];
  for (std::uint32_t e = 1; e <= 2; ++e) phase.add({1, 0, 1}, pair(e), BinnedEntityKind::Unbatchable);
  Buffers buffers;
  gp::IndirectParametersBuffer indirect;
  indirect.push({});  // an earlier phase's record
  const gp::BatchView views[] = {{kView, true}};
  gp::batch_binned_phases<TestItem, TestProvider>(buffers, indirect, phases, views, param);
  EXPECT_EQ(work_items(buffers), (std::vector<gp::PreprocessWorkItem>{{1, 1}, {2, 2}}));
  EXPECT_EQ(phase.unbatchable_bins.at({1, 0, 1}).indices.value(),
            UnbatchableIndexSet::Value(UnbatchableIndexSet::Sparse{1, 3, 1}));
  // The earlier record is still there, followed by one for each of the two entities.
  EXPECT_EQ(indirect.len(), 3u);
  EXPECT_TRUE(buffers.work_item_buffers.at(kView).gpu_culling);
}

TEST(GpuBinnedBatching, WorkItemBufferKeepsTheCullingFlagItWasCreatedWith) {
  TestParam param;
  param.entries[entity(1).to_bits()] = {4, std::nullopt};
  ViewBinnedRenderPhases<TestItem> phases;
  phases.phases[kView].add({1, 0, 1}, pair(1), BinnedEntityKind::Batchable);
  Buffers buffers;
  // Creates the list ahead of batching with culling off, although the view is then batched with
  // culling on.
  buffers.work_items_for(kView, false);
  gp::IndirectParametersBuffer indirect;
  const gp::BatchView views[] = {{kView, true}};
  gp::batch_binned_phases<TestItem, TestProvider>(buffers, indirect, phases, views, param);
  EXPECT_FALSE(buffers.work_item_buffers.at(kView).gpu_culling);
  // This frame's flag decides: the draw is indirect.
  EXPECT_EQ(phases.phases[kView].bin_batches[0][0].extra_index, Extra::indirect_parameters_index(0));
}

struct CpuBinnedCase {
  const char* name;
  // Held in the case itself, as the kind of buffer and its capacity are what the cases vary.
  cp::BatchedInstanceBuffer<TestInstance> buffer;
  std::vector<BinnedBatch> expected;
};

// With a capacity of 2, entities 1 and 2 take indices 0 and 1 at offset 0. Entity 3 no longer fits
// and takes index 0 at offset 256, and one draw can't span two dynamic offsets, so the bin splits
// and entity 3 leads the second batch. A capacity of 8 holds all three, and storage has no such
// boundary.
TEST(CpuBinnedBatching, BinsBreakOnlyAtUniformBatchBoundaries) {
  const std::vector<CpuBinnedCase> cases = {
      {"storage", cp::BatchedInstanceBuffer<TestInstance>::storage(), {{pair(1), {0, 3}, Extra::none()}}},
      {"uniform, capacity 2",
       cp::BatchedInstanceBuffer<TestInstance>::uniform(2, 256),
       {{pair(1), {0, 2}, Extra::dynamic_offset(0)}, {pair(3), {0, 1}, Extra::dynamic_offset(256)}}},
      {"uniform, capacity 8",
       cp::BatchedInstanceBuffer<TestInstance>::uniform(8, 64),
       {{pair(1), {0, 3}, Extra::dynamic_offset(0)}}},
  };
  // Taken by value, since batching writes into the buffer of the case and the list is const.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    TestParam param;
    for (std::uint32_t e = 1; e <= 3; ++e) param.entries[entity(e).to_bits()] = {e, std::nullopt};
    ViewBinnedRenderPhases<TestItem> phases;
    auto& phase = phases.phases[kView];
    for (std::uint32_t e = 1; e <= 3; ++e) phase.add({1, 0, 1}, pair(e), BinnedEntityKind::Batchable);
    phase.add({1, 0, 2}, pair(4), BinnedEntityKind::Batchable);  // no data: an empty entry
    // Entity 1 is queued a second time, as unbatchable under the same key. It gets one index of
    // its own and must not add to the batches of the batchable bin.
    phase.add({1, 0, 1}, pair(1), BinnedEntityKind::Unbatchable);
    cp::batch_binned_phases<TestItem, TestProvider>(c.buffer, phases, param);
    ASSERT_EQ(phase.bin_batches.size(), 2u);
    EXPECT_EQ(phase.bin_batches[0], c.expected);
    EXPECT_TRUE(phase.bin_batches[1].empty());
    EXPECT_EQ(phase.unbatchable_bins.at({1, 0, 1}).indices.len(), 1u);
  }
}

// An instance takes 8 bytes, so a full batch of three is 24 bytes. The fourth push starts over at
// index 0, with the offset rounded up from 24 to 256.
TEST(CpuInstanceBuffer, UniformBatchIsWrittenWhenFullAndTheNextStartsAtAnAlignedOffset) {
  auto buffer = cp::BatchedInstanceBuffer<TestInstance>::uniform(3, 256);
  std::vector<cp::PushedIndex> pushed;
  for (std::uint32_t i = 0; i < 2; ++i) pushed.push_back(buffer.push({i + 1, 0}));
  // Two of three places are filled: the batch is still held back and no byte has been written.
  EXPECT_TRUE(buffer.bytes().empty());
  pushed.push_back(buffer.push({3, 0}));
  EXPECT_EQ(buffer.bytes().size(), 24u);
  pushed.push_back(buffer.push({4, 0}));
  EXPECT_EQ(pushed, (std::vector<cp::PushedIndex>{{0, 0}, {1, 0}, {2, 0}, {0, 256}}));
  // Needed for the last batch, which holds one instance and would otherwise stay unwritten. It is
  // written at its full size, hence 256 + 24 bytes.
  buffer.flush();
  EXPECT_EQ(buffer.bytes().size(), 256u + 24u);
  // The fourth instance starts exactly at its dynamic offset; byte 264 is where a second instance
  // of that batch would begin.
  EXPECT_EQ(std::to_integer<int>(buffer.bytes()[256]), 4);
  EXPECT_EQ(std::to_integer<int>(buffer.bytes()[264]), 0);  // the rest of the batch stays zero
  auto storage = cp::BatchedInstanceBuffer<TestInstance>::storage();
  // Storage buffers have no dynamic offset, and their indices run on without starting over.
  EXPECT_EQ(storage.push({1, 0}), (cp::PushedIndex{0, std::nullopt}));
  EXPECT_EQ(storage.push({2, 0}), (cp::PushedIndex{1, std::nullopt}));
}

// Both go through the panic hook, so an installed hook sees them instead of a bare abort.
TEST(BatchingPanics, MissingBinAndOverflowingUniformBatchPanic) {
  BinnedRenderPhase<TestBinKey> phase;
  // The const reference selects the const overload of the lookup, which has to panic as well.
  const BinnedRenderPhase<TestBinKey>& shared = phase;
  EXPECT_PANIC(phase.batchable_bin({1, 0, 1}), "no entry found for key");
  EXPECT_PANIC(phase.unbatchable_bin({1, 0, 1}), "no entry found for key");
  EXPECT_PANIC(shared.unbatchable_bin({1, 0, 1}), "no entry found for key");
  // SIZE_MAX elements of 8 bytes don't fit in a size_t. Making the buffer is fine; the size is
  // checked at the flush, even with nothing pushed.
  auto buffer = cp::BatchedInstanceBuffer<TestInstance>::uniform(SIZE_MAX, 256);
  EXPECT_PANIC(buffer.flush(), "uniform batch size overflows");
}

// Items given as (entity, compare data or none, present).
struct SortedInput {
  std::uint32_t entity;
  std::optional<std::uint32_t> compare;
  // Not the same as having no compare data: an absent item takes no slot at all, while one without
  // compare data gets a slot but never joins a run.
  bool present = true;
};

// Queues the items in the order given, without sorting, and records their data in param. Calling
// it again with the same items and param just writes the same entries again.
template <typename P>
ViewSortedRenderPhases<P> sorted_phases(const std::vector<SortedInput>& in, TestParam& param) {
  ViewSortedRenderPhases<P> phases;
  auto& phase = phases.phases[kView];
  for (const auto& i : in) {
    P item;
    item.entity = pair(i.entity);
    // The same for all items, so that the compare data alone decides what merges.
    item.pipeline = 1;
    // A range no batch in these tests reaches. An item that still has it afterwards was not
    // written by batching.
    item.instance_range = {100, 101};  // as queued
    phase.add(item);
    if (i.present) param.entries[entity(i.entity).to_bits()] = {i.entity, i.compare};
  }
  return phases;
}

// Takes a phase of any item type, as the tests use two.
std::vector<InstanceRange> ranges_of(const auto& phase) {
  std::vector<InstanceRange> out;
  for (const auto& item : phase.items) out.push_back(item.instance_range);
  return out;
}

struct SortedCase {
  const char* name;
  std::vector<SortedInput> items;
  // Both lists have one range per item, in item order, including items merged into an earlier one.
  std::vector<InstanceRange> gpu;
  std::vector<InstanceRange> cpu;
};

// A run's first item carries the range of the whole run. In GPU mode the items merged into it keep
// their queued 100 to 101, while CPU mode leaves each its own single slot. An absent item ends the
// run without using a slot: entity 3 then gets slot 1. An item without compare data ends it too
// but takes slot 1, so entity 3 gets slot 2.
TEST(SortedBatching, MergesRunsOfEqualKeysInBothModes) {
  const std::vector<SortedCase> cases = {
      {"single", {{1, 7}}, {{0, 1}}, {{0, 1}}},
      {"three equal", {{1, 7}, {2, 7}, {3, 7}}, {{0, 3}, {100, 101}, {100, 101}}, {{0, 3}, {1, 2}, {2, 3}}},
      {"absent between equal",
       {{1, 7}, {2, 7, false}, {3, 7}},
       {{0, 1}, {100, 101}, {1, 2}},
       {{0, 1}, {100, 101}, {1, 2}}},
      {"no compare data between equal",
       {{1, 7}, {2, std::nullopt}, {3, 7}},
       {{0, 1}, {1, 2}, {2, 3}},
       {{0, 1}, {1, 2}, {2, 3}}},
      {"different keys", {{1, 7}, {2, 8}, {3, 8}}, {{0, 1}, {1, 3}, {100, 101}}, {{0, 1}, {1, 3}, {2, 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestParam param;
    auto gpu_phases = sorted_phases<TestItem>(c.items, param);
    Buffers buffers;
    gp::IndirectParametersBuffer indirect;
    const gp::BatchView views[] = {{kView, false}};
    gp::batch_sorted_phases<TestItem, TestProvider>(buffers, indirect, gpu_phases, views, param);
    EXPECT_EQ(ranges_of(gpu_phases.phases[kView]), c.gpu);
    // Built afresh, because the GPU pass has already rewritten the ranges of its own items.
    auto cpu_phases = sorted_phases<TestItem>(c.items, param);
    auto buffer = cp::BatchedInstanceBuffer<TestInstance>::storage();
    cp::batch_sorted_phases<TestItem, TestProvider>(buffer, cpu_phases, param);
    EXPECT_EQ(ranges_of(cpu_phases.phases[kView]), c.cpu);
  }
}

// A culled draw reads its parameters from an indirect record. If the provider can't give one, the
// batch has to be dropped whole: no work items, no slots used, and nothing for its items to draw.
TEST(SortedBatching, CulledViewNamesOneRecordPerBatchAndSkipsABatchWithoutOne) {
  for (bool has_mesh : {true, false}) {
    SCOPED_TRACE(has_mesh);
    TestParam param;
    auto phases = sorted_phases<TestItem>({{1, 7}, {2, 7}}, param);
    // Set here because building the phases is what fills the entries.
    for (auto& [k, e] : param.entries) e.has_mesh = has_mesh;
    Buffers buffers;
    buffers.data_buffer_len = 4;
    gp::IndirectParametersBuffer indirect;
    const gp::BatchView views[] = {{kView, true}};
    gp::batch_sorted_phases<TestItem, TestProvider>(buffers, indirect, phases, views, param);
    const auto& items = phases.phases[kView].items;
    if (has_mesh) {
      EXPECT_EQ(items[0].instance_range, (InstanceRange{4, 6}));
      // Both items name record 0 as their output, while their batch holds slots 4 and 5.
      EXPECT_EQ(work_items(buffers), (std::vector<gp::PreprocessWorkItem>{{1, 0}, {2, 0}}));
      EXPECT_EQ(items[0].extra_index, Extra::indirect_parameters_index(0));
    } else {
      // Never record 0: that is another draw's.
      EXPECT_TRUE(work_items(buffers).empty());
      // The slots of the dropped batch are not used up, so the next batch would still start at 4.
      EXPECT_EQ(buffers.data_buffer_len, 4u);
      // Both items need an empty range, not just the first. The second would otherwise keep its
      // queued 100 to 101, as a merged item does.
      for (const auto& item : items) {
        EXPECT_EQ(item.instance_range.start, item.instance_range.end);
        EXPECT_EQ(item.extra_index, Extra::none());
      }
    }
  }
}

TEST(GpuBinnedBatching, CulledBinWithoutIndirectRecordIsSkipped) {
  TestParam param;
  // The last value turns off the mesh, without which no indirect record can be made.
  param.entries[entity(1).to_bits()] = {1, std::nullopt, false};
  param.entries[entity(2).to_bits()] = {2, std::nullopt, false};
  ViewBinnedRenderPhases<TestItem> phases;
  auto& phase = phases.phases[kView];
  phase.add({1, 0, 1}, pair(1), BinnedEntityKind::Batchable);
  phase.add({1, 0, 1}, pair(2), BinnedEntityKind::Unbatchable);
  Buffers buffers;
  gp::IndirectParametersBuffer indirect;
  const gp::BatchView views[] = {{kView, true}};
  gp::batch_binned_phases<TestItem, TestProvider>(buffers, indirect, phases, views, param);
  EXPECT_TRUE(work_items(buffers).empty());
  EXPECT_EQ(buffers.data_buffer_len, 0u);
  // The bin keeps its entry, though without batches, and the unbatchable entity gets no index.
  ASSERT_EQ(phase.bin_batches.size(), 1u);
  EXPECT_TRUE(phase.bin_batches[0].empty());
  EXPECT_EQ(phase.unbatchable_bins.at({1, 0, 1}).indices.len(), 0u);
}

// With two instances to a uniform batch, entities 1 and 2 merge into 0 to 2. Entity 3 has the same
// compare data but lands in the next batch, so its range starts again at 0 and its offset, 256,
// tells the two apart.
TEST(SortedBatching, CpuModeKeepsRunsInsideOneUniformBatchAndNeverMergesWithoutAutoBatching) {
  TestParam param;
  auto phases = sorted_phases<TestItem>({{1, 7}, {2, 7}, {3, 7}}, param);
  auto uniform = cp::BatchedInstanceBuffer<TestInstance>::uniform(2, 256);
  cp::batch_sorted_phases<TestItem, TestProvider>(uniform, phases, param);
  EXPECT_EQ(ranges_of(phases.phases[kView]), (std::vector<InstanceRange>{{0, 2}, {1, 2}, {0, 1}}));
  EXPECT_EQ(phases.phases[kView].items[2].extra_index, Extra::dynamic_offset(256));

  TestParam param2;
  // The same data as a run that would merge, but the item type opts out of automatic batching, so
  // both items stay separate draws.
  auto no_auto = sorted_phases<TestNoAutoItem>({{1, 7}, {2, 7}}, param2);
  auto storage = cp::BatchedInstanceBuffer<TestInstance>::storage();
  cp::batch_sorted_phases<TestNoAutoItem, TestProvider>(storage, no_auto, param2);
  EXPECT_EQ(ranges_of(no_auto.phases[kView]), (std::vector<InstanceRange>{{0, 1}, {1, 2}}));
}

TEST(SortedBatching, GpuModeGivesAnEmptyPhaseAWorkListAndAViewWithoutPhaseNone) {
  TestParam param;
  ViewSortedRenderPhases<TestItem> phases;
  // The lookup alone creates an empty phase for the view, which is the difference between it and
  // view 78.
  phases.phases[kView];
  Buffers buffers;
  gp::IndirectParametersBuffer indirect;
  const gp::BatchView views[] = {{kView, false}, {entity(78), false}};
  gp::batch_sorted_phases<TestItem, TestProvider>(buffers, indirect, phases, views, param);
  EXPECT_TRUE(buffers.work_item_buffers.contains(kView));
  EXPECT_FALSE(buffers.work_item_buffers.contains(entity(78)));
}

// A window has to begin at a multiple of 256 bytes. Elements of 160 bytes meet that after 8 of
// them, 1280 bytes, so lengths are cut to a multiple of 8: 4096 / 160 gives 25, cut to 24. For 128
// MiB it is 838860, cut to 838856.
TEST(InstanceWindows, WholeAlignedElementsWithinTheBindingLimit) {
  struct Case {
    const char* name;
    std::size_t element;
    std::uint32_t binding_limit, max_len, expected;
  };
  const Case cases[] = {
      {"a few KiB: 25 records, cut to a multiple of 8 (1280 bytes)", 160, 4096, UINT32_MAX, 24},
      {"the default 128 MiB", 160, 128u << 20, UINT32_MAX, 838856},
      {"capped by a dispatch", 160, 128u << 20, 1000, 1000 - 1000 % 8},
      {"an element that is a multiple of the alignment", 256, 1000, UINT32_MAX, 3},
      {"below one aligned step a window is still one element", 160, 100, UINT32_MAX, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gpu::Limits limits;
    limits.max_storage_buffer_binding_size = c.binding_limit;
    const auto w = quorvel_render::batching::InstanceWindows::for_binding(c.element, limits, c.max_len);
    EXPECT_EQ(w.len, c.expected);
    // A length of one is exempt: it is the fallback when not even one aligned step fits, and 160
    // bytes are not aligned.
    EXPECT_TRUE(std::uint64_t(w.len) * c.element % 256 == 0 || w.len == 1);
  }
  // The default window is as long as a 32-bit count can go, so it adds no edges in ordinary use;
  // five billion elements need a second one.
  const quorvel_render::batching::InstanceWindows one;
  EXPECT_EQ(one.count(5'000'000'000ull), 2u) << "one window of any 32-bit count";
  EXPECT_FALSE(one.starts_window(4'000'000'000u));
  const quorvel_render::batching::InstanceWindows four{4, 256};
  // Even with no elements there is one window. Nine elements in windows of four need three.
  EXPECT_EQ(four.count(0), 1u);
  EXPECT_EQ(four.count(9), 3u);
  EXPECT_TRUE(four.starts_window(8));
  // Slot 0 opens the first window, but there is no batch before it to break, so it doesn't count
  // as an edge.
  EXPECT_FALSE(four.starts_window(0));
  EXPECT_EQ(four.relative(9), 1u);
}

// Windows of four slots, so a bin of five from slot 2 crosses one edge; an unbatchable entity
// after it lands in the second window.
TEST(GpuBinnedBatching, ABatchNeverCrossesAWindowAndNamesItsSlotsRelativeToIt) {
  for (bool culling : {false, true}) {
    SCOPED_TRACE(culling);
    TestParam param;
    ViewBinnedRenderPhases<TestItem> phases;
    auto& phase = phases.phases[kView];
    for (std::uint32_t e = 1; e <= 5; ++e) {
      param.entries[entity(e).to_bits()] = {10 + e, std::nullopt};
      phase.add({1, 0, 1}, pair(e), BinnedEntityKind::Batchable);
    }
    param.entries[entity(7).to_bits()] = {17, std::nullopt};
    phase.add({1, 0, 1}, pair(7), BinnedEntityKind::Unbatchable);
    Buffers buffers;
    buffers.windows = {4, 256};
    // Entities 1 and 2 take slots 2 and 3 and fill the first window. Entities 3 to 5 take 4 to 6
    // in the second, and entity 7 takes slot 7, its last.
    buffers.data_buffer_len = 2;
    gp::IndirectParametersBuffer indirect;
    const gp::BatchView views[] = {{kView, culling}};
    gp::batch_binned_phases<TestItem, TestProvider>(buffers, indirect, phases, views, param);
    ASSERT_EQ(phase.bin_batches.size(), 1u);
    const auto& batches = phase.bin_batches[0];
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0].instance_range, (InstanceRange{2, 4}));
    // Batch ranges stay absolute; only the numbers meant for the GPU are relative to the window.
    EXPECT_EQ(batches[1].instance_range, (InstanceRange{4, 7}));
    EXPECT_EQ(batches[1].lead_entity, pair(3));
    const auto& items = buffers.work_item_buffers.at(kView);
    // The second window's items start at the binding alignment, 32 items in.
    EXPECT_EQ(items.spans, (std::vector<gp::WorkItemSpan>{{0, 0, 2}, {1, 32, 4}}));
    std::vector<gp::PreprocessWorkItem> second;
    for (std::size_t i = 32; i < items.len(); ++i) second.push_back(items.get(i));
    if (!culling) {
      EXPECT_EQ(items.get(0), (gp::PreprocessWorkItem{11, 2}));
      // Outputs are slots less the window's start, 4: entity 7 has slot 7 and writes to 3.
      EXPECT_EQ(second, (std::vector<gp::PreprocessWorkItem>{{13, 0}, {14, 1}, {15, 2}, {17, 3}}));
      EXPECT_EQ(phase.unbatchable_bins.at({1, 0, 1}).indices.get(0)->instance_index, 7u) << "absolute";
      EXPECT_EQ(indirect.len(), 0u);
    } else {
      EXPECT_EQ(batches[1].extra_index, Extra::indirect_parameters_index(1));
      // Under culling the outputs are record numbers, and these are not relative to the slot
      // window: record 1 for the split batch, record 2 for entity 7.
      EXPECT_EQ(second, (std::vector<gp::PreprocessWorkItem>{{13, 1}, {14, 1}, {15, 1}, {17, 2}}));
      ASSERT_EQ(indirect.len(), 3u);
      EXPECT_EQ(indirect.get(0), (gp::IndirectParameters{3, 0, 0, 2, 2}));
      EXPECT_EQ(indirect.get(1), (gp::IndirectParameters{3, 0, 0, 0, 0})) << "the window's first slot";
      // Entity 7 has slot 7, which is 3 within the second window.
      EXPECT_EQ(indirect.get(2), (gp::IndirectParameters{3, 0, 0, 3, 3}));
      // A single entry marks record 1 as the place where the records move on to window 1. Record 2
      // stays in that window and adds none.
      EXPECT_EQ(buffers.indirect_windows, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 1}}));
    }
  }
}

// Inputs and records in windows of four: each pushed span is regrouped by the windows of its
// items' inputs, previous inputs and records, every index relative to its window.
TEST(GpuWorkItemLayout, SpansReadOneWindowOfInputsPreviousInputsAndRecordsEach) {
  const quorvel_render::batching::InstanceWindows four{4, 256};
  for (bool culling : {false, true}) {
    SCOPED_TRACE(culling);
    gp::ViewWorkItemBuffer items;
    items.gpu_culling = culling;
    // Spans must start at an even item here. Each of the spans below has one item, so a blank item
    // follows all but the last.
    items.align_items = 2;
    // (input, output) in output window 0, then one item in output window 1.
    items.push({1, 0}, 0);
    items.push({5, 1}, 0);
    // Output 5 is past a window of four. Without culling it is passed on as it is; with culling it
    // is a record and becomes record 1 of window 1.
    items.push({2, 5}, 0);
    items.push({6, 2}, 1);
    // Input 2 was input 9 last frame; the others are new or kept their window.
    auto previous = [](std::uint32_t input) -> std::optional<std::uint32_t> {
      if (input == 2) return 9;
      if (input == 5) return 4;
      return std::nullopt;
    };
    const auto layout = gp::lay_out_work_items(items, four, four, previous);
    std::vector<gp::PreprocessWorkItem> got;
    // An item is two 32-bit values, 8 bytes. Reading all of them back also checks that the gaps
    // are blank.
    for (std::size_t i = 0; i < layout.bytes.size() / 8; ++i) {
      got.push_back({gp::get_u32(&layout.bytes[i * 8]), gp::get_u32(&layout.bytes[i * 8 + 4])});
    }
    if (!culling) {
      // Keys (records, input, previous): item 1 (0, 0, 0), item 3 (0, 0, 2), item 2 (0, 1, 1).
      EXPECT_EQ(layout.spans, (std::vector<gp::WorkItemSpan>{
                                  {0, 0, 1, 0, 0, 0}, {0, 2, 1, 0, 2, 0}, {0, 4, 1, 1, 1, 0}, {1, 6, 1, 1, 1, 0}}));
      EXPECT_EQ(got, (std::vector<gp::PreprocessWorkItem>{{1, 0}, {}, {2, 5}, {}, {1, 1}, {}, {2, 2}}));
    } else {
      // The output indices are records: item 3's, record 5, lies in the second window.
      EXPECT_EQ(layout.spans, (std::vector<gp::WorkItemSpan>{
                                  {0, 0, 1, 0, 0, 0}, {0, 2, 1, 1, 1, 0}, {0, 4, 1, 0, 2, 1}, {1, 6, 1, 1, 1, 0}}));
      EXPECT_EQ(got, (std::vector<gp::PreprocessWorkItem>{{1, 0}, {}, {1, 1}, {}, {2, 1}, {}, {2, 2}}));
    }
  }
}

// With windows of two slots, three equal items split after the second in each mode. The ranges
// stay absolute, so the third is 2 to 3, unlike in a uniform buffer, where it would start again at
// 0.
TEST(SortedBatching, RunsBreakAtWindowEdgesInBothModes) {
  TestParam param;
  auto gpu_phases = sorted_phases<TestItem>({{1, 7}, {2, 7}, {3, 7}}, param);
  Buffers buffers;
  buffers.windows = {2, 256};
  gp::IndirectParametersBuffer indirect;
  const gp::BatchView views[] = {{kView, false}};
  gp::batch_sorted_phases<TestItem, TestProvider>(buffers, indirect, gpu_phases, views, param);
  EXPECT_EQ(ranges_of(gpu_phases.phases[kView]), (std::vector<InstanceRange>{{0, 2}, {100, 101}, {2, 3}}));
  // The second window's work items begin at item 32, and slot 2 is the first of its window, hence
  // output 0.
  EXPECT_EQ(buffers.work_item_buffers.at(kView).get(32), (gp::PreprocessWorkItem{3, 0}));

  auto cpu_phases = sorted_phases<TestItem>({{1, 7}, {2, 7}, {3, 7}}, param);
  auto storage = cp::BatchedInstanceBuffer<TestInstance>::storage({2, 256});
  cp::batch_sorted_phases<TestItem, TestProvider>(storage, cpu_phases, param);
  EXPECT_EQ(ranges_of(cpu_phases.phases[kView]), (std::vector<InstanceRange>{{0, 2}, {1, 2}, {2, 3}}));

  ViewBinnedRenderPhases<TestItem> binned;
  // Uses the entries left in param by the sorted phases; the bins pay no heed to their compare
  // data.
  for (std::uint32_t e = 1; e <= 3; ++e) binned.phases[kView].add({1, 0, 1}, pair(e), BinnedEntityKind::Batchable);
  auto binned_storage = cp::BatchedInstanceBuffer<TestInstance>::storage({2, 256});
  cp::batch_binned_phases<TestItem, TestProvider>(binned_storage, binned, param);
  EXPECT_EQ(binned.phases[kView].bin_batches[0],
            (std::vector<BinnedBatch>{{pair(1), {0, 2}, Extra::none()}, {pair(3), {2, 3}, Extra::none()}}));
}

// Buffers that hold three records: of five instances in one bin the last two get no slot, in
// either mode, with or without culling, and are counted left out; an input past what its buffer
// holds leaves its instance out too.
TEST(Batching, InstancesPastWhatABufferHoldsAreLeftOutAndCounted) {
  TestParam param;
  // Copied for each pass, because batching writes its results into the phases.
  ViewBinnedRenderPhases<TestItem> prototype;
  for (std::uint32_t e = 1; e <= 5; ++e) {
    param.entries[entity(e).to_bits()] = {10 + e, std::nullopt};
    prototype.phases[kView].add({1, 0, 1}, pair(e), BinnedEntityKind::Batchable);
  }
  // The window of 8 is longer than the limit of 3, so what is left out is due to the limit and not
  // to a window edge.
  const quorvel_render::batching::InstanceWindows three{8, 256, 3};
  for (bool culling : {false, true}) {
    SCOPED_TRACE(culling);
    auto phases = prototype;
    Buffers buffers;
    buffers.windows = three;
    gp::IndirectParametersBuffer indirect;
    const gp::BatchView views[] = {{kView, culling}};
    gp::batch_binned_phases<TestItem, TestProvider>(buffers, indirect, phases, views, param);
    EXPECT_EQ(buffers.data_buffer_len, 3u);
    EXPECT_EQ(buffers.left_out, 2u);
    // The batch is cut short, not dropped: the three instances that fit are still drawn.
    EXPECT_EQ(phases.phases[kView].bin_batches[0][0].instance_range, (InstanceRange{0, 3}));
    EXPECT_EQ(work_items(buffers).size(), 3u);
    buffers.clear();
    EXPECT_EQ(buffers.left_out, 0u) << "counted again each frame";
  }
  {
    auto phases = prototype;
    Buffers buffers;
    // Inputs run from 11 to 15, so 11, 12 and 13 fit. The slots have no limit here, and an
    // instance without a usable input must not take one.
    buffers.input_windows.limit = 14;  // inputs 14 and 15 lie past it
    gp::IndirectParametersBuffer indirect;
    const gp::BatchView views[] = {{kView, false}};
    gp::batch_binned_phases<TestItem, TestProvider>(buffers, indirect, phases, views, param);
    EXPECT_EQ(buffers.data_buffer_len, 3u);
    EXPECT_EQ(buffers.left_out, 2u);
  }
  // Replaces the entries for entities 1 to 5: inputs are now 1 to 5, and the compare data lets
  // them form one run.
  auto sorted = sorted_phases<TestItem>({{1, 7}, {2, 7}, {3, 7}, {4, 7}, {5, 7}}, param);
  Buffers buffers;
  buffers.windows = three;
  gp::IndirectParametersBuffer indirect;
  const gp::BatchView views[] = {{kView, false}};
  gp::batch_sorted_phases<TestItem, TestProvider>(buffers, indirect, sorted, views, param);
  // Entities 2 and 3 merged into the first item and keep their queued range. Entities 4 and 5 got
  // no slot and need an empty range, 3 to 3, so that they draw nothing.
  EXPECT_EQ(ranges_of(sorted.phases[kView]),
            (std::vector<InstanceRange>{{0, 3}, {100, 101}, {100, 101}, {3, 3}, {3, 3}}));
  EXPECT_EQ(buffers.left_out, 2u);

  auto cpu = prototype;
  auto storage = cp::BatchedInstanceBuffer<TestInstance>::storage(three);
  cp::batch_binned_phases<TestItem, TestProvider>(storage, cpu, param);
  EXPECT_EQ(cpu.phases[kView].bin_batches[0], (std::vector<BinnedBatch>{{pair(1), {0, 3}, Extra::none()}}));
  // The buffer itself stops at three instances, so the range and the stored data agree.
  EXPECT_EQ(storage.bytes().size(), 3 * TestInstance::SIZE);
}

// A record is five 32-bit values, 20 bytes, so the second starts at byte 20. Byte 16 is the low
// byte of the first record's fifth value; bytes 20 and 23 are the lowest and highest of
// 0x01020304, which shows the byte order.
TEST(GpuRecords, IndirectParametersArePackedLittleEndianAndIndexedByRecord) {
  gp::IndirectParametersBuffer buffer;
  EXPECT_EQ(buffer.push({1, 2, 3, 4, 5}), 0u);
  EXPECT_EQ(buffer.push({0x01020304, 0, 0, 0, 0}), 1u);
  ASSERT_EQ(buffer.bytes.size(), 40u);
  EXPECT_EQ(std::to_integer<int>(buffer.bytes[16]), 5);
  EXPECT_EQ(std::to_integer<int>(buffer.bytes[20]), 4);
  EXPECT_EQ(std::to_integer<int>(buffer.bytes[23]), 1);
  EXPECT_EQ(buffer.get(0), (gp::IndirectParameters{1, 2, 3, 4, 5}));
}

}  // namespace
}  // namespace batching_test_local
