// The per-phase plugins: which mode's systems run is decided by which instance buffer exists,
// and a phase store already present is kept.
#include <gtest/gtest.h>

#include "phase_test_items.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_core/quorvel_core.hpp"
#include "quorvel_render/batching/systems.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_time/time.hpp"
#include "render_app_util.hpp"

namespace batching_plugin_test_local {
namespace {

using namespace phase_test;
using namespace quorvel_render::render_phase;
using quorvel_render::batching::BinnedRenderPhasePlugin;
using quorvel_render::batching::SortedRenderPhasePlugin;
namespace gp = quorvel_render::batching::gpu_preprocessing;
namespace cp = quorvel_render::batching::no_gpu_preprocessing;

class BatchingPluginTest : public render_test::RenderAppTest {};

// Three applications are built alike and differ only in the instance buffer resource added before
// start. The loop keeps nothing between passes, since each pass has its own app, view and phases.
TEST_F(BatchingPluginTest, OnlyTheModeWhoseInstanceBufferExistsBatches) {
  enum class Mode { Gpu, Cpu, Neither };
  for (Mode mode : {Mode::Gpu, Mode::Cpu, Mode::Neither}) {
    SCOPED_TRACE(static_cast<int>(mode));
    quorvel_app::App app;
    app.add_plugins(quorvel_asset::AssetPlugin{});
    app.add_plugins(render_test::provided_render_plugin());
    app.add_plugins(quorvel_core::FrameCountPlugin{});
    app.init_resource<quorvel_time::Time<>>();
    app.add_systems(quorvel_app::main_schedule::First{},
                    quorvel_ecs::system::make_system<&render_test::drain_render_instants>());
    auto& rw = app.require_sub_app(quorvel_render::RenderApp{}).world();
    // Kept by the plugin rather than replaced.
    ViewBinnedRenderPhases<TestItem> preset;
    const Entity view = rw.spawn(quorvel_render::view::extracted_view::ExtractedView{}).id();
    // Entities 1 and 2 share one bin, so a running mode makes a single batch two instances wide
    // out of them. The bin is filled before the plugin is added; the lookups after the update
    // would find neither the view nor its batch if the plugin put an empty store in its place.
    preset.phases[view].add({1, 0, 0}, pair(1), BinnedEntityKind::Batchable);
    preset.phases[view].add({1, 0, 0}, pair(2), BinnedEntityKind::Batchable);
    rw.insert_resource(std::move(preset));
    app.add_plugins(BinnedRenderPhasePlugin<TestItem, TestProvider>{});
    app.add_plugins(SortedRenderPhasePlugin<TestNoAutoItem, TestProvider>{});
    TestParam param;
    // The three entities carry the same compare data, 7, so sorted items may merge whichever order
    // they end up in. Entity 1 is used by both the bin and the sorted phase and is counted once in
    // each.
    for (std::uint32_t e = 1; e <= 3; ++e) param.entries[entity(e).to_bits()] = {e, 7};
    rw.insert_resource(std::move(param));
    TestNoAutoItem a, b;
    a.entity = pair(3);
    b.entity = pair(1);
    // This resource exists because the sorted plugin was added above, so the line has to follow
    // it. The items are assigned in place, one run of two entities with equal compare data.
    rw.resource<ViewSortedRenderPhases<TestNoAutoItem>>().phases[view].items = {a, b};
    // Inserted after both plugins were built, so the choice of mode has to be made when the
    // systems run. With neither buffer present, no batching system may touch the phases.
    if (mode == Mode::Gpu) rw.insert_resource(gp::BatchedInstanceBuffers<TestInstance, TestInstance>{});
    if (mode == Mode::Cpu) rw.insert_resource(cp::BatchedInstanceBuffer<TestInstance>::storage());
    render_test::start(app);
    app.update();
    const auto& binned = rw.resource<ViewBinnedRenderPhases<TestItem>>().phases.at(view);
    const auto& sorted = rw.resource<ViewSortedRenderPhases<TestNoAutoItem>>().phases.at(view).items;
    // The lookup of the view above still succeeds here, which shows the preset store survived. Its
    // bin has no batches, as sorting alone makes none.
    if (mode == Mode::Neither) {
      EXPECT_TRUE(binned.bin_batches.empty());
      continue;
    }
    ASSERT_EQ(binned.bin_batches.size(), 1u);
    ASSERT_EQ(binned.bin_batches[0].size(), 1u);
    // The width is compared and not the position: the binned and the sorted phase share one
    // instance buffer, so the batch may start at slot 0 or at slot 2.
    EXPECT_EQ(binned.bin_batches[0][0].instance_range.end - binned.bin_batches[0][0].instance_range.start, 2u);
    if (mode == Mode::Gpu) {
      const auto& buffers = rw.resource<gp::BatchedInstanceBuffers<TestInstance, TestInstance>>();
      // Two work items come from the bin and two from the sorted items, all in the one list of
      // this view.
      EXPECT_EQ(buffers.work_item_buffers.at(view).len(), 4u);
      // GPU mode merges equal items whatever their kind.
      EXPECT_EQ(sorted[0].instance_range.end - sorted[0].instance_range.start, 2u);
    } else {
      // Both phases write four instances in total into the one buffer. The sorted item type opts
      // out of automatic batching, so its first item keeps a range of one although the compare
      // data match.
      EXPECT_EQ(rw.resource<cp::BatchedInstanceBuffer<TestInstance>>().bytes().size(), 4u * TestInstance::SIZE);
      EXPECT_EQ(sorted[0].instance_range.end - sorted[0].instance_range.start, 1u);
    }
  }
}

}  // namespace

namespace {

// Sorting and either mode's run condition are named from their type arguments, with no declaration
// per instance.
TEST(BatchingSystemName, ComposedFromTheArgumentPaths) {
  namespace b = quorvel_render::batching;
  using quorvel_ecs::system::make_system;
  // The expected names are put together from the type paths of the test types, so a renamed test
  // type changes both sides alike. Just the system and condition names are spelled out here.
  const std::string prefix = "quorvel_ecs::schedule::condition::common_conditions::resource_exists<";
  const std::string instance = quorvel_utils::type_path<phase_test::TestInstance>();
  struct Case {
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {make_system<&b::sort_binned_render_phase<phase_test::TestItem>>()->name(),
       "quorvel_render::batching::sort_binned_render_phase<" + quorvel_utils::type_path<phase_test::TestItem>() + ">"},
      {make_system<&b::resource_exists<b::no_gpu_preprocessing::BatchedInstanceBuffer<phase_test::TestInstance>>>()
           ->name(),
       prefix + "quorvel_render::batching::no_gpu_preprocessing::BatchedInstanceBuffer<" + instance + ">>"},
      {make_system<&b::resource_exists<
           b::gpu_preprocessing::BatchedInstanceBuffers<phase_test::TestInstance, phase_test::TestInstance>>>()
           ->name(),
       prefix + "quorvel_render::batching::gpu_preprocessing::BatchedInstanceBuffers<" + instance + ", " + instance +
           ">>"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.name, c.expected);
}

}  // namespace
}  // namespace batching_plugin_test_local
