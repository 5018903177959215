// Drawing into a recorder instead of a device: a phase's commands as the tracked pass sends
// them on, with binds that repeat the one in effect dropped.
#include "quorvel_render/render_phase/pass_recorder.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "phase_test_items.hpp"
#include "quorvel_render/render_phase/draw.hpp"

namespace {

using namespace phase_test;
using namespace quorvel_render::render_phase;
namespace rr = quorvel_render::render_resource;

std::string id(std::uint32_t value) { return std::to_string(value); }

// A pipeline per item pipeline value, one view group with a dynamic offset, a group and a
// vertex buffer per mesh.
class RecordedDraw final : public Draw<TestItem> {
 public:
  // These wrap empty gpu objects, as the recorder needs no device. The wrappers still have ids of
  // their own, and the expected commands are built from those.
  std::array<rr::RenderPipeline, 2> pipelines{rr::RenderPipeline(gpu::RenderPipeline{}),
                                              rr::RenderPipeline(gpu::RenderPipeline{})};
  rr::BindGroup view{gpu::BindGroup{}};
  std::array<rr::BindGroup, 2> mesh_groups{rr::BindGroup(gpu::BindGroup{}), rr::BindGroup(gpu::BindGroup{})};
  std::array<rr::Buffer, 2> vertices{rr::Buffer(gpu::Buffer{}, 64), rr::Buffer(gpu::Buffer{}, 64)};

  // Sets the complete state for every item and leaves it to the tracked pass to drop what is
  // already in effect. Pipeline and mesh are used as indices into two-element arrays, so they must
  // be 0 or 1; at() throws on anything else.
  DrawResult draw(const quorvel_ecs::World&, TrackedRenderPass& pass, Entity, const TestItem& item) const override {
    const std::uint32_t offsets[] = {256};
    pass.set_render_pipeline(pipelines.at(item.pipeline));
    pass.set_bind_group(0, view, offsets);
    pass.set_bind_group(1, mesh_groups.at(item.mesh));
    pass.set_vertex_buffer(0, {&vertices.at(item.mesh)});
    // The instance range becomes a first instance and a count: the range 2 to 3 gives one instance
    // starting at 2.
    pass.draw(3, item.instance_range.end - item.instance_range.start, 0, item.instance_range.start);
    return {};
  }
};

TEST(PassRecorder, APhaseDrawsWithRedundantStateChangesDropped) {
  DrawFunctions<TestItem> functions;
  // The function table takes ownership below; the raw pointer stays for reading the ids, and is
  // valid as long as `functions` lives.
  auto* f = new RecordedDraw;
  const DrawFunctionId fn = functions.internal().add(std::unique_ptr<Draw<TestItem>>(f));
  auto item = [&](std::uint64_t pipeline, std::uint32_t mesh, InstanceRange range) {
    TestItem i;
    i.pipeline = pipeline;
    // The phase finds its draw function by this index, so the function has to be added before
    // items are made.
    i.draw_function = fn.index;
    i.mesh = mesh;
    i.instance_range = range;
    return i;
  };
  SortedRenderPhase<TestItem> phase;
  phase.add(item(0, 0, {0, 2}));  // a batch of two: the next item is drawn with it
  phase.add(item(0, 0, {0, 2}));
  phase.add(item(0, 1, {2, 3}));
  // The pipeline changes while the mesh stays the same, so only a set_pipeline should come through
  // before this draw.
  phase.add(item(1, 1, {3, 4}));
  phase.add(item(1, 1, {4, 4}));  // batching gave it no draw
  RenderPassRecorder recorder;
  TrackedRenderPass pass(gpu::Limits{}, recorder);
  quorvel_ecs::World world;
  ASSERT_TRUE(render_sorted_phase(phase, functions, pass, world, entity(1)).is_ok());
  // Ended before the comparison, because end() is itself one of the expected commands.
  pass.end();
  const std::string view = id(f->view.id().value);
  // The view group appears once for the whole phase, even across the pipeline change, and a mesh's
  // group and vertex buffer appear only where the mesh differs from the one before.
  const std::vector<std::string> want = {
      "set_pipeline(" + id(f->pipelines[0].id().value) + ")",
      "set_bind_group(0, " + view + ", [256])",
      "set_bind_group(1, " + id(f->mesh_groups[0].id().value) + ", [])",
      "set_vertex_buffer(0, " + id(f->vertices[0].id().value) + ", 0, all)",
      "draw(3, 2, 0, 0)",
      "set_bind_group(1, " + id(f->mesh_groups[1].id().value) + ", [])",
      "set_vertex_buffer(0, " + id(f->vertices[1].id().value) + ", 0, all)",
      "draw(3, 1, 0, 2)",
      "set_pipeline(" + id(f->pipelines[1].id().value) + ")",
      "draw(3, 1, 0, 3)",
      "end()",
  };
  EXPECT_EQ(recorder.commands, want);
  // Four changes for the first draw, two for the second mesh and one for the second pipeline.
  EXPECT_EQ(pass.forwarded_state_changes(), 7u);
  // Five items give three draws: the second was covered by the first one's batch, and the last has
  // an empty range.
  EXPECT_EQ(pass.draw_calls(), 3u);
}

// Untracked commands reach the recorder every time; a changed dynamic offset is a new bind.
TEST(PassRecorder, UntrackedCommandsAndChangedOffsetsAlwaysPassThrough) {
  RenderPassRecorder recorder;
  TrackedRenderPass pass(gpu::Limits{}, recorder);
  rr::BindGroup group{gpu::BindGroup{}};
  rr::Buffer indices{gpu::Buffer{}, 64};
  const std::uint32_t first[] = {0}, second[] = {256};
  const std::byte constants[8] = {};
  pass.set_bind_group(0, group, first);
  // The same group with the same offset is dropped; the next call has the same group but offset
  // 256, so it must go through.
  pass.set_bind_group(0, group, first);
  pass.set_bind_group(0, group, second);
  pass.set_index_buffer({&indices, 16}, 16, gpu::IndexFormat::Uint32);
  // The buffer, the offset and the format all repeat, so only the first call is expected in the
  // list.
  pass.set_index_buffer({&indices, 16}, 16, gpu::IndexFormat::Uint32);
  // Two identical rounds: viewport, scissor and push constants are expected twice, since the pass
  // does not compare them with earlier values.
  for (int i = 0; i < 2; ++i) {
    pass.set_viewport(0, 0, 8, 4, 0, 1);
    pass.set_scissor_rect(1, 2, 3, 4);
    // The recorder notes the stage, the offset and the size of 8 bytes, not the contents.
    pass.set_push_constants(gpu::ShaderStages::VERTEX, 0, constants);
  }
  // The base vertex is signed, and the -2 has to arrive unchanged.
  pass.draw_indexed(6, 1, 0, -2, 0);
  pass.draw_indexed_indirect(indices, 32);
  const std::string g = id(group.id().value), b = id(indices.id().value);
  const std::string vertex = std::to_string(std::uint32_t(gpu::ShaderStages::VERTEX));
  const std::vector<std::string> want = {
      "set_bind_group(0, " + g + ", [0])",
      "set_bind_group(0, " + g + ", [256])",
      "set_index_buffer(" + b + ", 16, u32)",
      "set_viewport(0, 0, 8, 4, 0, 1)",
      "set_scissor_rect(1, 2, 3, 4)",
      "set_push_constants(" + vertex + ", 0, 8)",
      "set_viewport(0, 0, 8, 4, 0, 1)",
      "set_scissor_rect(1, 2, 3, 4)",
      "set_push_constants(" + vertex + ", 0, 8)",
      "draw_indexed(6, 1, 0, -2, 0)",
      "draw_indexed_indirect(" + b + ", 32)",
  };
  EXPECT_EQ(recorder.commands, want);
}

// Records the main entity of each item drawn and the size of each run; fails at one entity.
class RunRecordingDraw final : public Draw<TestItem> {
 public:
  // The largest value stands for no failure, as no test entity has that index.
  std::uint32_t fail_at = UINT32_MAX;
  mutable std::vector<std::uint32_t> drawn;
  mutable std::vector<std::size_t> runs;
  mutable bool keys_mixed = false;

  DrawResult draw(const quorvel_ecs::World&, TrackedRenderPass&, Entity, const TestItem& item) const override {
    const std::uint32_t e = item.entity.main_entity.entity.index();
    // Returns before the entity is recorded, so `drawn` holds only the items that succeeded.
    if (e == fail_at) {
      using quorvel_render::render_graph::error::DrawError;
      return quorvel_utils::Err(DrawError{DrawError::RenderCommandFailure{"failed"}});
    }
    drawn.push_back(e);
    return {};
  }
  DrawResult draw_run(const quorvel_ecs::World& world, TrackedRenderPass& pass, Entity view,
                      std::span<const TestItem> items) const override {
    runs.push_back(items.size());
    // Stays true once a run has held two different pipelines or meshes, so one check at the end
    // covers every run.
    for (const TestItem& i : items) keys_mixed |= i.pipeline != items[0].pipeline || i.mesh != items[0].mesh;
    // The base version is called by its qualified name, which avoids calling this override again;
    // through it each item still reaches draw() above.
    return Draw::draw_run(world, pass, view, items);
  }
};

TEST(PassRecorder, BinnedPhasesDrawInRunsOfOneKeyInItemOrderAndStopAtAnError) {
  // The same phase is built twice, once to run through and once to stop at entity 170.
  for (const std::uint32_t fail_at : {UINT32_MAX, 170u}) {
    DrawFunctions<TestItem> functions;
    auto* f = new RunRecordingDraw;
    f->fail_at = fail_at;
    const DrawFunctionId fn = functions.internal().add(std::unique_ptr<Draw<TestItem>>(f));
    BinnedRenderPhase<TestBinKey> phase;
    // `many` and `few` differ only in their last value, which must be enough to separate their
    // runs.
    const TestBinKey batched{0, fn.index, 0}, many{1, fn.index, 1}, few{1, fn.index, 2};
    phase.add(batched, pair(1), BinnedEntityKind::Batchable);
    // A batchable bin is drawn by its batches: two batches with instances 0 to 3 and 3 to 5 give
    // two items, for entities 1 and 2, and both fall in one run.
    phase.bin_batches.push_back({{pair(1), {0, 3}, DrawExtraIndex::none()}, {pair(2), {3, 5}, DrawExtraIndex::none()}});
    std::vector<std::uint32_t> want = {1, 2};
    // 150 items cross the run length; the second bin's two follow in their own run.
    for (std::uint32_t k = 0; k < 150; ++k) {
      phase.add(many, pair(100 + k), BinnedEntityKind::Unbatchable);
      // The entity and its instance index go into separate lists of the bin, so they are added
      // together to keep both in the same order.
      phase.unbatchable_bin(many).indices.add({k, DrawExtraIndex::none()});
      want.push_back(100 + k);
    }
    for (std::uint32_t k = 0; k < 2; ++k) {
      phase.add(few, pair(300 + k), BinnedEntityKind::Unbatchable);
      // The instance indices go on from the 150 of the bin before.
      phase.unbatchable_bin(few).indices.add({150 + k, DrawExtraIndex::none()});
      want.push_back(300 + k);
    }
    RenderPassRecorder recorder;
    TrackedRenderPass pass(gpu::Limits{}, recorder);
    quorvel_ecs::World world;
    const bool ok = render_binned_phase<TestItem>(phase, functions, pass, world, entity(1)).is_ok();
    EXPECT_FALSE(f->keys_mixed);
    if (fail_at == UINT32_MAX) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(f->drawn, want);
      // The batches form a run of 2; the 150 items split into 64, 64 and 22, and the last bin
      // starts a new run of 2 instead of filling up the 22.
      EXPECT_EQ(f->runs, (std::vector<std::size_t>{2, 64, 64, 22, 2}));
    } else {
      EXPECT_FALSE(ok);
      // Entity 170 is item 70 of the big bin, counted from 0, so 2 + 70 = 72 entities remain and
      // the last is 169. The stop falls inside the second run of 64, so a run can end partly
      // drawn.
      want.resize(2 + (fail_at - 100));  // nothing after the failing item
      EXPECT_EQ(f->drawn, want);
    }
  }
}

}  // namespace
