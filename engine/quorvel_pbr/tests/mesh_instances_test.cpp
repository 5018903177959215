// Previous-frame skin and morph flags on the render mesh instances, in both building modes.
#include <gtest/gtest.h>

#include <tuple>

#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_pbr/render/mesh_instances.hpp"
#include "quorvel_pbr/render/mesh_skin_morph.hpp"

namespace mesh_instances_test {
namespace {

namespace mi = quorvel_pbr::render::mesh_instances;
namespace sm = quorvel_pbr::render::mesh_skin_morph;
using Bits = mi::RenderMeshInstanceBits;
using quorvel_ecs::Entity;
using quorvel_ecs::World;

// The flag system is run over four entities in both building modes, and their instance bits are
// compared with the skin and morph offsets recorded for the previous frame. SetUp() must insert
// the instances resource first, since add_instance() looks at which form it holds, and the system
// is initialized last, once its resources are there. The parameter is true for GPU building and
// false for CPU building.
class MotionVectorFlags : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    world.insert_resource(GetParam() ? mi::RenderMeshInstances::gpu() : mi::RenderMeshInstances::cpu());
    world.insert_resource(sm::SkinIndices{});
    world.insert_resource(sm::MorphIndices{});
    for (Entity& e : entities) {
      e = world.spawn_empty().id();
      add_instance(e);
    }
    system.initialize(world);
  }
  // Starts each instance with one unrelated bit set, so the tests can see that the system adds its
  // flags without wiping others.
  void add_instance(Entity e) {
    auto& instances = world.get_resource_mut<mi::RenderMeshInstances>()->instances;
    if (auto* gpu = std::get_if<mi::RenderMeshInstancesGpu>(&instances)) {
      (*gpu)[e].common.bits = Bits::CASTS_SHADOWS;
    } else {
      std::get<mi::RenderMeshInstancesCpu>(instances)[e].common.bits = Bits::CASTS_SHADOWS;
    }
  }
  // Only for entities that have an instance: common() gives null for others, as the end of the
  // test checks.
  std::uint8_t bits(Entity e) { return world.resource<mi::RenderMeshInstances>().common(e)->bits; }
  World world;
  quorvel_ecs::system::FunctionSystem<&mi::set_mesh_motion_vector_flags> system;
  Entity entities[4];
};

TEST_P(MotionVectorFlags, FollowLastFramesSkinsAndMorphs) {
  const auto [skinned, morphed, both, plain] = std::tuple{entities[0], entities[1], entities[2], entities[3]};
  // First frame: nothing had offsets before.
  world.get_resource_mut<sm::SkinIndices>()->current = {{skinned, 0}, {both, 256}};
  // Only current offsets exist so far, and these must not set a flag.
  system.run(world);
  for (Entity e : entities) EXPECT_EQ(bits(e), Bits::CASTS_SHADOWS);

  auto skins = world.get_resource_mut<sm::SkinIndices>();
  // An offset of 0 is a real one: the flag follows whether the entity is in the map, not the value
  // stored.
  skins->previous = {{skinned, 0}, {both, 256}};
  world.get_resource_mut<sm::MorphIndices>()->previous = {{morphed, 0}, {both, 64}};
  // An entity with offsets last frame but no instance now (despawned or hidden) is passed over.
  const Entity gone = world.spawn_empty().id();
  world.get_resource_mut<sm::SkinIndices>()->previous[gone] = 512;
  system.run(world);
  EXPECT_EQ(bits(skinned), Bits::CASTS_SHADOWS | Bits::HAS_PREVIOUS_SKIN);
  EXPECT_EQ(bits(morphed), Bits::CASTS_SHADOWS | Bits::HAS_PREVIOUS_MORPH);
  // The mask drops the shadow bit, and the literal 24 also pins the numeric value of the two flags
  // together.
  EXPECT_EQ(bits(both) & (Bits::HAS_PREVIOUS_SKIN | Bits::HAS_PREVIOUS_MORPH), 24);
  EXPECT_EQ(bits(plain), Bits::CASTS_SHADOWS);
  // The system must not create an instance while looking up the entity.
  EXPECT_EQ(world.resource<mi::RenderMeshInstances>().common(gone), nullptr);
}

INSTANTIATE_TEST_SUITE_P(BothModes, MotionVectorFlags, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Gpu" : "Cpu"; });

}  // namespace
}  // namespace mesh_instances_test
