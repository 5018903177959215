// The mesh pipeline's batching hooks over the instance map: input indices in GPU mode, full
// records in CPU mode, nothing from the other mode's hooks, and the indirect record a culled
// draw opens for an indexed and a non-indexed mesh; which transparent items the hooks let
// merge into one draw.
#include <gtest/gtest.h>

#include <functional>

#include "quorvel_core_pipeline/core_3d.hpp"
#include "quorvel_pbr/lightmap/lightmap.hpp"
#include "quorvel_render/batching/no_gpu_preprocessing.hpp"
#include "quorvel_pbr/render/mesh_pipeline.hpp"
#include "quorvel_utils/testing.hpp"

namespace mesh_batching_hooks_test {
namespace {

namespace mp = quorvel_pbr::render::mesh_pipeline;
namespace mi = quorvel_pbr::render::mesh_instances;
using quorvel_ecs::Entity;
using quorvel_render::batching::gpu_preprocessing::IndirectParameters;
using quorvel_render::batching::gpu_preprocessing::IndirectParametersBuffer;
using quorvel_render::sync_world::MainEntity;
using MeshId = quorvel_asset::id::AssetId<quorvel_mesh::mesh::Mesh>;

// Equal numbers give equal ids, which is how the tests state that two entities share a mesh. The
// ids name no loaded asset, since the hooks only compare them or use them as keys.
MeshId mesh(std::uint64_t n) { return MeshId(quorvel_asset::id::Uuid::from_u128(3, n)); }
quorvel_pbr::lightmap::ImageId hooks_test_image(std::uint64_t n) {
  return quorvel_pbr::lightmap::ImageId(quorvel_asset::id::Uuid::from_u128(4, n));
}

// Asks each hook in the mode it serves and in the other one, and separates two kinds of empty
// answer: no index at all, and an index without compare data.
TEST(MeshBatchingHooks, EachModeAnswersOnlyItsOwnHooks) {
  const Entity a = Entity::from_raw_parts(1, 1), b = Entity::from_raw_parts(2, 1), absent = Entity::from_raw_parts(3, 1);
  auto gpu = mi::RenderMeshInstances::gpu();
  // std::get throws if the instances were built for the other mode, so the fixture cannot silently
  // fill the wrong map. Indexing the map then creates a default entry for each new entity.
  auto& gmap = std::get<mi::RenderMeshInstancesGpu>(gpu.instances);
  gmap[a].current_input_index = 7;
  gmap[a].common.mesh_id = mesh(1);
  gmap[a].common.bits = mi::RenderMeshInstanceBits::AUTO_BATCHABLE;
  gmap[a].common.material_bind_group = 9;
  // Only the index is set. The AUTO_BATCHABLE bit stays off, which is what keeps this entity from
  // merging below.
  gmap[b].current_input_index = 8;
  auto cpu = mi::RenderMeshInstances::cpu();
  auto& cmap = std::get<mi::RenderMeshInstancesCpu>(cpu.instances);
  cmap[a].transforms.world_from_local = quorvel_math::Affine3A::from_translation({1, 2, 3});
  cmap[a].transforms.previous_world_from_local = cmap[a].transforms.world_from_local;
  cmap[a].first_vertex_index = 40;

  EXPECT_EQ(mp::MeshPipeline::get_binned_index(gpu, MainEntity{a}), 7u);
  EXPECT_EQ(mp::MeshPipeline::get_binned_index(gpu, MainEntity{absent}), std::nullopt);
  EXPECT_EQ(mp::MeshPipeline::get_binned_index(cpu, MainEntity{a}), std::nullopt) << "CPU mode has no input index";
  const auto with_compare = mp::MeshPipeline::get_index_and_compare_data(gpu, MainEntity{a});
  ASSERT_TRUE(with_compare);
  // The compare data holds what two draws must share: bind group 9, mesh 1 and the lightmap, which
  // is empty because no lightmap table was passed.
  EXPECT_EQ(with_compare->second, (mp::MeshBatchCompare{9, mesh(1), std::nullopt}));
  const auto unbatchable = mp::MeshPipeline::get_index_and_compare_data(gpu, MainEntity{b});
  // The outer optional is filled because the entity still has an input index and must be drawn;
  // only the inner one, the compare data, is empty.
  ASSERT_TRUE(unbatchable);
  EXPECT_FALSE(unbatchable->second) << "an entity out of automatic batching never merges";

  EXPECT_FALSE(mp::MeshPipeline::get_binned_batch_data(gpu, MainEntity{a}));
  const auto record = mp::MeshPipeline::get_binned_batch_data(cpu, MainEntity{a});
  ASSERT_TRUE(record);
  EXPECT_EQ(record->first_vertex_index, 40u);
  // The matrix is stored as three rows of four with the translation at the end of each row, so (1,
  // 2, 3) lands at 3, 7 and 11. Stored by columns it would sit elsewhere.
  EXPECT_EQ(record->world_from_local[3], 1.0f);
  EXPECT_EQ(record->world_from_local[7], 2.0f);
  EXPECT_EQ(record->world_from_local[11], 3.0f);
  EXPECT_EQ(record->lightmap_uv_rect, (std::array<std::uint32_t, 2>{0, 0})) << "no lightmap table, no rectangle";
}

// Each call returns true when the hook answered nothing, so one table can cover hooks with
// different result types.
TEST(MeshBatchingHooks, AHookOfTheOtherModeLogsAndAnswersNothing) {
  const Entity a = Entity::from_raw_parts(1, 1);
  auto gpu = mi::RenderMeshInstances::gpu();
  // The entity exists in both maps. An empty answer therefore comes from the mode and not from a
  // failed lookup.
  std::get<mi::RenderMeshInstancesGpu>(gpu.instances)[a].current_input_index = 1;
  auto cpu = mi::RenderMeshInstances::cpu();
  std::get<mi::RenderMeshInstancesCpu>(cpu.instances)[a];
  IndirectParametersBuffer indirect;
  using Level = quorvel_utils::log::Level;
  struct Case {
    std::function<bool()> call;
    Level level;
    const char* text;
  };
  const MainEntity m{a};
  // The indirect parameters hook only warns, while the other four log an error.
  const Case cases[] = {
      {[&] { return !mp::MeshPipeline::get_binned_index(cpu, m); }, Level::Error,
       "`get_binned_index` should never be called in CPU mesh uniform building mode"},
      {[&] { return !mp::MeshPipeline::get_index_and_compare_data(cpu, m); }, Level::Error,
       "`get_index_and_compare_data` should never be called in CPU mesh uniform building mode"},
      {[&] { return !mp::MeshPipeline::get_batch_indirect_parameters_index(cpu, indirect, m, 0); }, Level::Warn,
       "`get_batch_indirect_parameters_index` should never be called in CPU mesh uniform building mode"},
      {[&] { return !mp::MeshPipeline::get_binned_batch_data(gpu, m); }, Level::Error,
       "`get_binned_batch_data` should never be called in GPU mesh uniform building mode"},
      {[&] { return !mp::MeshPipeline::get_batch_data(gpu, m); }, Level::Error,
       "`get_batch_data` should never be called in GPU mesh uniform building mode"},
  };
  for (const Case& c : cases) {
    // A new capture for each case keeps earlier messages out, so the first record belongs to this
    // call.
    quorvel_utils::testing::ScopedLogCapture capture;
    EXPECT_TRUE(c.call()) << c.text;
    const auto records = capture->records();
    // Exactly one message is expected, and the indexing below relies on it.
    ASSERT_EQ(records.size(), 1u) << c.text;
    EXPECT_EQ(records[0].message, c.text);
    EXPECT_EQ(records[0].level, c.level) << c.text;
    EXPECT_EQ(records[0].target, "quorvel_pbr::render::mesh") << c.text;
  }
  // The refused call in CPU mode must not have opened a record either.
  EXPECT_EQ(indirect.len(), 0u);
}

// The binned and the sorted path build their records through different hooks, so both are asked
// for the lit entity. The unlit one shows that a table being present does not give every mesh a
// rectangle.
TEST(MeshBatchingHooks, CpuRecordsCarryTheDrawableLightmapsRectangle) {
  const Entity lit = Entity::from_raw_parts(1, 1), unlit = Entity::from_raw_parts(2, 1);
  auto cpu = mi::RenderMeshInstances::cpu();
  auto& cmap = std::get<mi::RenderMeshInstancesCpu>(cpu.instances);
  cmap[lit];
  cmap[unlit];
  quorvel_pbr::lightmap::RenderLightmaps lightmaps;
  const quorvel_render::camera::projection::Rect rect{{0.25f, 0.0f}, {1.0f, 0.25f}};
  lightmaps.lightmaps_by_entity[lit] = {{}, rect};
  const mp::MeshBatchParam param(cpu, &lightmaps);
  const std::array<std::uint32_t, 2> packed = quorvel_pbr::lightmap::pack_uv_rect(rect);
  // Guards the test itself: if this rectangle packed to zeros, a hook that ignored the lightmap
  // would still pass.
  ASSERT_NE(packed, (std::array<std::uint32_t, 2>{0, 0}));
  const auto binned = mp::MeshPipeline::get_binned_batch_data(param, MainEntity{lit});
  ASSERT_TRUE(binned);
  EXPECT_EQ(binned->lightmap_uv_rect, packed);
  const auto sorted = mp::MeshPipeline::get_batch_data(param, MainEntity{lit});
  ASSERT_TRUE(sorted);
  // The sorted hook returns a pair, with the record first and the compare data second.
  EXPECT_EQ(sorted->first.lightmap_uv_rect, packed);
  const auto plain = mp::MeshPipeline::get_binned_batch_data(param, MainEntity{unlit});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->lightmap_uv_rect, (std::array<std::uint32_t, 2>{0, 0}));
}

TEST(MeshBatchingHooks, CulledDrawsOpenOneIndirectRecordFromTheMeshsRange) {
  struct Case {
    const char* what;
    mi::MeshIndirectRange range;
    IndirectParameters expected;
  };
  // Both records start with an instance count of 0 and carry the first instance, 5, in the last
  // word. An indexed draw reads base vertex 64 from the fourth word. A non-indexed draw has only
  // four words and reads its first instance from the fourth, so 5 is written there as well: {6, 0,
  // 300, 5, 5}.
  const Case cases[] = {
      {"indexed", {true, 36, 120, 64}, {36, 0, 120, 64, 5}},
      {"not indexed", {false, 6, 300, 0}, {6, 0, 300, 5, 5}},
  };
  for (const Case& c : cases) {
    const Entity e = Entity::from_raw_parts(1, 1);
    auto gpu = mi::RenderMeshInstances::gpu();
    std::get<mi::RenderMeshInstancesGpu>(gpu.instances)[e].common.mesh_id = mesh(1);
    IndirectParametersBuffer indirect;
    // Asked before the range is known, the hook must also leave the buffer untouched; a stray
    // record would make the index below 2 instead of 1.
    EXPECT_EQ(mp::MeshPipeline::get_batch_indirect_parameters_index(gpu, indirect, MainEntity{e}, 5), std::nullopt)
        << c.what << ": a mesh without a range opens no record";
    gpu.indirect_ranges[mesh(1)] = c.range;
    // Fills slot 0 first, so the expected index 1 shows that the hook returns the position of the
    // record it added and not a fixed zero.
    indirect.push({});
    EXPECT_EQ(mp::MeshPipeline::get_batch_indirect_parameters_index(gpu, indirect, MainEntity{e}, 5), 1u) << c.what;
    EXPECT_EQ(indirect.get(1), c.expected) << c.what;
  }
}

// The draw of a run binds its first item's lightmap and material, so items with another
// lightmap, or with no material bind group yet, must not join it.
TEST(MeshBatchingHooks, TransparentItemsMergeOnlyWithTheSameLightmapAndABindGroup) {
  using quorvel_core_pipeline::core_3d::Transparent3d;
  using quorvel_render::render_phase::InstanceRange;
  namespace gp = quorvel_render::batching::gpu_preprocessing;
  namespace cp = quorvel_render::batching::no_gpu_preprocessing;
  struct Case {
    const char* what;
    std::optional<std::uint64_t> first_lightmap, second_lightmap;
    std::uint32_t bind_group;
    bool merges;
  };
  // The first two rows merge; each later row changes one condition. A bind group of 0 stands for
  // none yet, and it blocks merging even though both items have the same value.
  const Case cases[] = {
      {"no lightmaps", std::nullopt, std::nullopt, 9, true},
      {"same lightmap", 1, 1, 9, true},
      {"different lightmaps", 1, 2, 9, false},
      {"only the second lit", std::nullopt, 2, 9, false},
      {"no bind group yet", std::nullopt, std::nullopt, 0, false},
  };
  const Entity view = Entity::from_raw_parts(50, 1);
  const Entity items[] = {Entity::from_raw_parts(1, 1), Entity::from_raw_parts(2, 1)};
  for (const Case& c : cases) {
    quorvel_pbr::lightmap::RenderLightmaps lightmaps;
    const std::optional<std::uint64_t> lit[] = {c.first_lightmap, c.second_lightmap};
    // An item without a lightmap gets no entry in the table. Lit items share one rectangle, so
    // only the image differs between them.
    for (int i = 0; i < 2; ++i)
      if (lit[i]) lightmaps.lightmaps_by_entity[items[i]] = {hooks_test_image(*lit[i]), {{0, 0}, {1, 1}}};
    auto gpu = mi::RenderMeshInstances::gpu();
    auto cpu = mi::RenderMeshInstances::cpu();
    quorvel_render::render_phase::ViewSortedRenderPhases<Transparent3d> gpu_phases, cpu_phases;
    for (int i = 0; i < 2; ++i) {
      auto& g = std::get<mi::RenderMeshInstancesGpu>(gpu.instances)[items[i]];
      auto& k = std::get<mi::RenderMeshInstancesCpu>(cpu.instances)[items[i]];
      g.current_input_index = std::uint32_t(i);
      // Both modes receive the same mesh, bits and bind group, so a different result between them
      // can come only from the batching path.
      for (mi::RenderMeshInstanceCommon* common : {&g.common, &k.common}) {
        common->mesh_id = mesh(1);
        common->bits = mi::RenderMeshInstanceBits::AUTO_BATCHABLE;
        common->material_bind_group = c.bind_group;
      }
      Transparent3d item;
      item.entity = {items[i], MainEntity{items[i]}};
      gpu_phases.phases[view].add(item);
      cpu_phases.phases[view].add(item);
    }
    // Ranges are half open. A merged run gives the first item {0, 2}, covering both instances;
    // otherwise the items keep {0, 1} and {1, 2}.
    const InstanceRange first_range = c.merges ? InstanceRange{0, 2} : InstanceRange{0, 1};

    gp::BatchedInstanceBuffers<mp::MeshPipeline::BatchData, mp::MeshPipeline::BatchInput> buffers;
    IndirectParametersBuffer indirect;
    const gp::BatchView views[] = {{view, false}};
    gp::batch_sorted_phases<Transparent3d, mp::MeshPipeline>(buffers, indirect, gpu_phases, views,
                                                             mp::MeshBatchParam(gpu, &lightmaps));
    EXPECT_EQ(gpu_phases.phases[view].items[0].instance_range, first_range) << c.what << " (GPU mode)";
    // The second item's range is checked only when it is drawn on its own. In a merged run the
    // first item's range already covers its instance.
    if (!c.merges) {
      EXPECT_EQ(gpu_phases.phases[view].items[1].instance_range, (InstanceRange{1, 2})) << c.what;
    }

    auto buffer = cp::BatchedInstanceBuffer<mp::MeshPipeline::BatchData>::storage();
    // The CPU path decides merging in its own function, so it gets the same check against the same
    // expected range.
    cp::batch_sorted_phases<Transparent3d, mp::MeshPipeline>(buffer, cpu_phases, mp::MeshBatchParam(cpu, &lightmaps));
    EXPECT_EQ(cpu_phases.phases[view].items[0].instance_range, first_range) << c.what << " (CPU mode)";
  }
}

}  // namespace
}  // namespace mesh_batching_hooks_test
