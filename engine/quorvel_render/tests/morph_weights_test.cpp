// A node's morph weights reach the primitive weights of its direct Mesh3d children, on the
// runs after they changed.
#include <gtest/gtest.h>

#include <vector>

#include "quorvel_ecs/world.hpp"
#include "quorvel_hierarchy/quorvel_hierarchy.hpp"
#include "quorvel_ecs/reflect/app_type_registry.hpp"
#include "quorvel_ecs/reflect/component.hpp"
#include "quorvel_reflect/type_info.hpp"
#include "quorvel_render/mesh.hpp"

namespace {

using quorvel_ecs::Entity;
using quorvel_ecs::World;
using quorvel_hierarchy::Children;
using quorvel_mesh::morph::MeshMorphWeights;
using quorvel_mesh::morph::MorphWeights;
using quorvel_render::mesh::Mesh3d;

// Returns -1 as the only weight when the component is absent, which keeps that case apart from a
// component with an empty list.
std::vector<float> weights_of(const World& world, Entity e) {
  const MeshMorphWeights* w = world.get<MeshMorphWeights>(e);
  return w ? std::vector<float>(w->weights().begin(), w->weights().end()) : std::vector<float>{-1};
}
MeshMorphWeights primitive(std::vector<float> w) { return MeshMorphWeights::create(std::move(w)).unwrap(); }
MorphWeights node(std::vector<float> w) { return MorphWeights::create(std::move(w)).unwrap(); }

// One system instance is initialized once and kept for the whole test. Change detection compares
// against the system's own last run, so a new instance for each run would see every weight as
// changed.
struct InheritWeights : ::testing::Test {
  World world;
  quorvel_ecs::system::FunctionSystem<&quorvel_render::mesh::inherit_weights> system;
  void SetUp() override { system.initialize(world); }
  void run() { system.run(world); }
  // Writing through get_mut marks the component as changed, which is what makes the next run copy
  // it.
  void set_node(Entity e, std::vector<float> w) { *world.get_mut<MorphWeights>(e) = node(std::move(w)); }
};

TEST_F(InheritWeights, OnlyDirectMesh3dChildrenWithPrimitiveWeightsReceiveThem) {
  Entity grandchild = world.spawn(std::tuple{Mesh3d{}, primitive({9})}).id();
  // Four weights against the node's two: the copy must replace the list and its length, not just
  // overwrite the first two values.
  Entity longer = world.spawn(std::tuple{Mesh3d{}, primitive({7, 7, 7, 7})}).id();
  Entity no_mesh = world.spawn(std::tuple{primitive({8})}).id();
  Entity no_weights = world.spawn(std::tuple{Mesh3d{}}).id();
  // Starts empty, so the copy has to grow the list as well. Its own child is one level too deep to
  // receive anything and keeps its 9.
  Entity with_grandchild = world.spawn(std::tuple{Mesh3d{}, primitive({}), Children{{grandchild}}}).id();
  Entity gone = world.spawn(std::tuple{Mesh3d{}, primitive({6})}).id();
  // The id stays in the Children list below after its entity is gone; the system must pass over it
  // and still serve the child listed after it.
  world.despawn(gone);
  Entity n =
      world.spawn(std::tuple{node({0.25f, 0.5f}), Children{{longer, no_mesh, no_weights, gone, with_grandchild}}}).id();
  // A node that is itself a primitive is no source.
  Entity mesh_node = world.spawn(std::tuple{node({3}), Mesh3d{}, primitive({}), Children{{no_mesh}}}).id();
  run();
  EXPECT_EQ(weights_of(world, longer), (std::vector<float>{0.25f, 0.5f}));
  EXPECT_EQ(weights_of(world, with_grandchild), (std::vector<float>{0.25f, 0.5f}));
  EXPECT_EQ(weights_of(world, grandchild), (std::vector<float>{9}));
  EXPECT_EQ(weights_of(world, no_mesh), (std::vector<float>{8}));
  // A mesh child without primitive weights is skipped; the system does not add the component.
  EXPECT_EQ(world.get<MeshMorphWeights>(no_weights), nullptr);
  // The node's weight of 3 does not go into its own primitive weights either, although both are on
  // one entity.
  EXPECT_EQ(weights_of(world, mesh_node), (std::vector<float>{}));
  (void)n;
}

TEST_F(InheritWeights, CopiesFollowChangesOnly) {
  Entity child = world.spawn(std::tuple{Mesh3d{}, primitive({1, 1})}).id();
  Entity n = world.spawn(std::tuple{Children{{child}}}).id();
  run();
  EXPECT_EQ(weights_of(world, child), (std::vector<float>{1, 1}));  // no weights on the node yet

  // Inserting the component counts as a change, so the next run copies it, and the child's list
  // shrinks from two weights to one.
  world.entity_mut(n).insert(node({0.5f}));
  run();
  EXPECT_EQ(weights_of(world, child), (std::vector<float>{0.5f}));

  // An edited child keeps its edit while the node's weights stay as they are.
  world.get_mut<MeshMorphWeights>(child)->weights_mut()[0] = 0.75f;
  run();
  EXPECT_EQ(weights_of(world, child), (std::vector<float>{0.75f}));

  // An empty list is copied like the others: the child ends with no weights and does not keep its
  // last ones. The step after this grows it again from nothing.
  set_node(n, {});
  run();
  EXPECT_EQ(weights_of(world, child), (std::vector<float>{}));
  set_node(n, {0.1f, 0.2f, 0.3f});
  run();
  EXPECT_EQ(weights_of(world, child), (std::vector<float>{0.1f, 0.2f, 0.3f}));
}

// Only the morph plugin is added, so the registrations found here do not depend on the render
// plugin.
TEST(MorphPlugin, RegistersBothWeightComponentsForReflection) {
  quorvel_app::App app;
  app.add_plugins(quorvel_render::mesh::MorphPlugin{});
  auto registry = app.world().resource<quorvel_ecs::reflect::AppTypeRegistry>().read();
  struct Case {
    quorvel_reflect::type_info::TypeId id;
    std::vector<std::string> fields;
  };
  for (const Case& c : {Case{quorvel_reflect::type_info::type_id<MorphWeights>(), {"weights", "first_mesh"}},
                        Case{quorvel_reflect::type_info::type_id<MeshMorphWeights>(), {"weights"}}}) {
    const quorvel_reflect::TypeRegistration* r = registry->get(c.id);
    ASSERT_NE(r, nullptr);
    const auto* info = r->type_info().as_struct();
    ASSERT_NE(info, nullptr);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < info->field_len(); ++i) names.emplace_back(info->field_at(i)->name);
    // Names are gathered by index, so both the set of fields and their order are checked.
    EXPECT_EQ(names, c.fields);
    EXPECT_NE(r->data<quorvel_reflect::ReflectFromPtr>(), nullptr);
    EXPECT_NE(r->data<quorvel_reflect::ReflectFromReflect>(), nullptr);
    EXPECT_NE(r->data<quorvel_reflect::ReflectDefault>(), nullptr);
    // Together the four kinds of type data allow a value to be reached through a pointer, built
    // from a reflected one, made by default, and put on an entity.
    EXPECT_NE(r->data<quorvel_ecs::reflect::component::ReflectedComponentOps>(), nullptr);
  }
}

}  // namespace
