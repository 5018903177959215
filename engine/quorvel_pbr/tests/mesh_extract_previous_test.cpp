// Last frame's transform as mesh extraction records it: the CPU road's previous matrix and the
// GPU road's previous input index, each with the instance bit that says it is known.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <tuple>

#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_pbr/prepass/previous.hpp"
#include "quorvel_pbr/render/mesh_extract.hpp"
#include "quorvel_render/render_app.hpp"

namespace mesh_extract_previous_test {
namespace {

namespace mi = quorvel_pbr::render::mesh_instances;
namespace pm = quorvel_pbr::render::mesh;
using Bits = mi::RenderMeshInstanceBits;
using quorvel_ecs::Entity;
using quorvel_math::Affine3A;
using quorvel_pbr::prepass::PreviousGlobalTransform;
using quorvel_transform::components::global_transform::GlobalTransform;

// Mesh extraction is run from a main world into a render world, and what it records about last
// frame's transform is checked. The fixture links the two worlds; spawn() puts entities in the
// main one, and each test picks CPU or GPU building by the instances resource it inserts before
// running the matching system. The CPU test reads the result from the instance map, the GPU test
// from the queues.
class ExtractPrevious : public ::testing::Test {
 protected:
  void SetUp() override {
    render.insert_resource(quorvel_render::MainWorld{&main});
    render.insert_resource(quorvel_render::view::visibility::range::RenderVisibilityRanges{});
  }
  // A visible mesh at x, with last frame's transform at `previous_x` when given.
  Entity spawn(float x, std::optional<float> previous_x) {
    quorvel_render::view::visibility::ViewVisibility visible;
    visible.set();
    // All entities share one mesh id through a weak handle, and no mesh asset is stored behind it.
    const auto mesh = quorvel_asset::Handle<quorvel_mesh::mesh::Mesh>::weak(
        quorvel_asset::id::AssetId<quorvel_mesh::mesh::Mesh>(quorvel_asset::id::Uuid::from_u128(7, 1)));
    auto e = main.spawn(std::tuple{visible, GlobalTransform::from_translation({x, 0, 0}), quorvel_render::mesh::Mesh3d{mesh}});
    // Tests presence, not value: a previous x of 0 still inserts the component, and without one
    // the entity has no component at all.
    if (previous_x) e.insert(PreviousGlobalTransform{Affine3A::from_translation({*previous_x, 0, 0})});
    return e.id();
  }
  // The render world holds a pointer to main. Members are destroyed in reverse order, so render
  // goes first and main outlives the pointer.
  quorvel_ecs::World main, render;
};

TEST_F(ExtractPrevious, CpuRecordsLastFramesTransformOrRepeatsTheCurrentOne) {
  render.insert_resource(mi::RenderMeshInstances::cpu());
  const Entity moved = spawn(2, 1), fresh = spawn(3, std::nullopt);
  quorvel_ecs::system::FunctionSystem<&pm::extract_meshes_for_cpu_building> extract;
  extract.initialize(render);
  extract.run(render);
  // std::get throws if the resource holds the GPU form, so the mode inserted above and the system
  // run must belong together.
  const auto& map = std::get<mi::RenderMeshInstancesCpu>(render.resource<mi::RenderMeshInstances>().instances);
  struct Case {
    Entity entity;
    float now, before;
    bool known;
  };
  // With no previous transform the current one is repeated (3 and 3), so it reads as no movement,
  // and the cleared bit tells that apart from a mesh that truly stood still.
  for (const Case& c : {Case{moved, 2, 1, true}, Case{fresh, 3, 3, false}}) {
    const auto& record = map.at(c.entity);
    EXPECT_EQ(record.transforms.world_from_local.translation.x, c.now);
    EXPECT_EQ(record.transforms.previous_world_from_local.translation.x, c.before);
    EXPECT_EQ(record.common.has(Bits::PREVIOUS_TRANSFORM_KNOWN), c.known);
  }
}

TEST_F(ExtractPrevious, GpuPointsAtLastFramesInputOnlyWhenBothAreThere) {
  render.insert_resource(mi::RenderMeshInstances::gpu());
  render.insert_resource(pm::RenderMeshInstanceGpuQueues{});
  const Entity known = spawn(1, 0), unknown = spawn(2, std::nullopt), newcomer = spawn(3, 3);
  // Last frame's collection: the first two had inputs 5 and 6, the newcomer none.
  auto& previous = std::get<mi::RenderMeshInstancesGpu>(render.get_resource_mut<mi::RenderMeshInstances>()->instances);
  // Indexing creates the entry, so these two lines alone make up last frame's collection; the
  // newcomer is left out of it.
  previous[known].current_input_index = 5;
  previous[unknown].current_input_index = 6;
  quorvel_ecs::system::FunctionSystem<&pm::extract_meshes_for_gpu_building> extract;
  extract.initialize(render);
  extract.run(render);
  const auto& queues = render.resource<pm::RenderMeshInstanceGpuQueues>().queues;
  ASSERT_EQ(queues.size(), 1u);
  struct Case {
    Entity entity;
    std::optional<std::uint32_t> index;
    bool known;
  };
  // An index needs both a previous transform and a previous input. The second entity loses its
  // input 6 for want of a transform; the newcomer has a transform but no input, so its bit is set
  // while its index stays empty.
  const Case cases[] = {{known, 5u, true}, {unknown, std::nullopt, false}, {newcomer, std::nullopt, true}};
  // The exact count, with each of the three distinct entities found below, rules out extra
  // entries.
  ASSERT_EQ(queues[0].without_culling.size(), std::size(cases));
  for (const Case& c : cases) {
    // Looked up by entity, so the test does not depend on queue order.
    const auto it = std::find_if(queues[0].without_culling.begin(), queues[0].without_culling.end(),
                                 [&](const auto& pair) { return pair.first == c.entity; });
    ASSERT_NE(it, queues[0].without_culling.end());
    EXPECT_EQ(it->second.previous_input_index, c.index);
    EXPECT_EQ(it->second.common.has(Bits::PREVIOUS_TRANSFORM_KNOWN), c.known);
  }
}

}  // namespace
}  // namespace mesh_extract_previous_test
