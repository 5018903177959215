/*
 * Checks `copy_into_world` for `Scene` and `DynamicScene`. A test builds a scene, copies it into
 * the world of a `Fixture` with that fixture's type registry, and then finds the copies through
 * the `EntityMapping`, which leads from scene entities to world entities. The cases cover remapped
 * references, ownership of copied values, repeated copies through one mapping, strict alignment
 * and the errors for types that cannot be written.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_ecs/reflect/component_ops.hpp"
#include "quorvel_ecs/world/entity_ref.hpp"
#include "quorvel_hierarchy/child_builder.hpp"
#include "quorvel_hierarchy/components/children.hpp"
#include "quorvel_hierarchy/components/parent.hpp"
#include "quorvel_hierarchy/hierarchy.hpp"
#include "quorvel_hierarchy/plugins.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_scene/dynamic_scene.hpp"
#include "quorvel_scene/scene.hpp"

namespace scene_test {
using quorvel_ecs::Entity;
// Holds entity ids in three shapes, plain, in a vector and in an optional, so that remapping has
// to reach into containers as well.
struct Link {
  Entity target = quorvel_ecs::PLACEHOLDER;
  std::vector<Entity> list;
  std::optional<Entity> maybe;
};
struct Plain {
  int value = 0;
};
// Owns heap memory, so a shallow copy would show.
struct Named {
  std::string label;
  std::vector<int> values;
};
struct Count {
  int value = 0;
};
// Aligned past a cache line, with heap memory of its own.
struct alignas(128) Wide {
  int value = 0;
  std::string label;
};
}  // namespace scene_test

QUORVEL_REFLECT(scene_test::Link, target, list, maybe);
QUORVEL_REFLECT(scene_test::Plain, value);
QUORVEL_REFLECT(scene_test::Named, label, values);
QUORVEL_REFLECT(scene_test::Count, value);
QUORVEL_REFLECT(scene_test::Wide, value, label);

namespace {
using quorvel_ecs::Entity;
using quorvel_ecs::World;
using quorvel_ecs::reflect::AppTypeRegistry;
using quorvel_ecs::reflect::EntityMapping;
using quorvel_hierarchy::components::children::Children;
using quorvel_hierarchy::components::parent::Parent;
using quorvel_scene::DynamicScene;
using quorvel_scene::Scene;
using scene_test::Count;
using scene_test::Link;
using scene_test::Named;
using scene_test::Plain;
using scene_test::Wide;

struct Fixture {
  // The samples also carry `Parent` and `Children`, which the registrations below leave out, so
  // the hierarchy plugin is added first.
  Fixture() {
    app.add_plugins(quorvel_hierarchy::HierarchyPlugin{});
    // The write access ends with this constructor, before a test hands the registry to a copy.
    auto r = registry().write();
    r->register_type_data<Link>(quorvel_ecs::reflect::component::component_ops<Link>());
    // `Link` is the one type registered here that contains entity ids, so it alone gets remapping
    // data beside its component data.
    r->register_type_data<Link>(quorvel_ecs::reflect::component::entity_ref_remap_ops());
    r->register_type_data<Named>(quorvel_ecs::reflect::component::component_ops<Named>());
    r->register_type_data<Count>(quorvel_ecs::reflect::component::component_ops<Count>());
    r->register_type_data<Wide>(quorvel_ecs::reflect::component::component_ops<Wide>());
    // Reflected but without component type data.
    r->register_type<Plain>();
  }
  AppTypeRegistry& registry() { return app.world().resource<AppTypeRegistry>(); }
  World& world() { return app.world(); }
  quorvel_app::App app;
};

// A root with one child; the child links to the root, to itself and to an entity outside the scene.
struct Sample {
  Scene scene;
  Entity root, child, outside;
  // `outside` has to be alive to yield an id and is despawned last, after `Link` has stored that
  // id. The scene then holds a reference to an entity it does not contain.
  Sample() {
    World& w = *scene.world;
    outside = w.spawn_empty().id();
    root = w.spawn_empty().id();
    // `target` and `list[0]` name the root; `list[1]` and `maybe` both name `outside`, which lets
    // the test compare what two references to one missing entity turn into.
    child = w.spawn(Link{root, {root, outside}, outside}).id();
    quorvel_hierarchy::child_builder::attach_child(w, root, child);
    w.despawn(outside);
  }
};

TEST(SceneCopy, EntityReferencesAndHierarchyLandOnTheCopysOwnEntities) {
  Fixture f;
  Sample s;
  // Two empty mappings make two independent instances. Sharing one would send the second copy onto
  // the entities of the first.
  EntityMapping first, second;
  ASSERT_TRUE(s.scene.copy_into_world(f.world(), first, f.registry()).is_ok());
  ASSERT_TRUE(s.scene.copy_into_world(f.world(), second, f.registry()).is_ok());
  for (EntityMapping* m : {&first, &second}) {
    const Entity root = m->at(s.root), child = m->at(s.child);
    ASSERT_EQ(f.world().get<Parent>(child)->get(), root);
    // Asserted rather than expected, because the next line indexes the first child.
    ASSERT_EQ(f.world().get<Children>(root)->size(), 1u);
    EXPECT_EQ((*f.world().get<Children>(root))[0], child);
    const Link& link = *f.world().get<Link>(child);
    EXPECT_EQ(link.target, root);
    ASSERT_EQ(link.list.size(), 2u);
    EXPECT_EQ(link.list[0], root);
    // The outside entity gets one never-live id, the same from every reference.
    EXPECT_FALSE(f.world().contains_entity(link.list[1]));
    EXPECT_EQ(link.maybe, std::optional<Entity>(link.list[1]));
  }
  // The same scene entity leads to a different world entity in each mapping.
  EXPECT_NE(first.at(s.root), second.at(s.root));
  EXPECT_NE(first.at(s.child), second.at(s.child));

  // Despawning one instance leaves the other whole.
  quorvel_hierarchy::hierarchy::despawn_tree(f.world(), first.at(s.root), true);
  // Only the root was passed to `despawn_tree`, so the child's absence shows that the copied
  // `Children` list is a working hierarchy.
  EXPECT_FALSE(f.world().contains_entity(first.at(s.child)));
  EXPECT_EQ(f.world().get<Parent>(second.at(s.child))->get(), second.at(s.root));
  EXPECT_EQ(f.world().get<Link>(second.at(s.child))->target, second.at(s.root));
}

TEST(SceneCopy, ValuesLandOnNewAndAlreadyMappedEntitiesAndStayTheirOwn) {
  // The three scene entities have different component sets: `Named` alone, both, and `Count`
  // alone. That way a value written to the wrong entity shows up as a missing or extra component.
  Fixture f;
  Scene scene;
  const Entity a = scene.world->spawn(Named{"alpha", {1, 2, 3}}).id();
  const Entity b = scene.world->spawn(std::tuple{Named{"beta", {4}}, Count{5}}).id();
  const Entity c = scene.world->spawn(Count{6}).id();
  // b is mapped beforehand to an entity that already has one of its components.
  const Entity existing = f.world().spawn(Named{"old", {9}}).id();
  // An entity that is already in the mapping is written to instead of being spawned, so `existing`
  // should lose "old" and gain a `Count`.
  EntityMapping m{{b, existing}};
  ASSERT_TRUE(scene.copy_into_world(f.world(), m, f.registry()).is_ok());
  // One entry was there before; the copy adds those for `a` and `c`.
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m.at(b), existing);
  // An empty optional means that the component must be absent, not that it goes unchecked.
  struct Expect {
    Entity scene_entity;
    std::optional<std::string> label;
    std::vector<int> values;
    std::optional<int> count;
  };
  const Expect expected[] = {{a, "alpha", {1, 2, 3}, std::nullopt}, {b, "beta", {4}, 5}, {c, std::nullopt, {}, 6}};
  // Run after both copies. It looks everything up again through `m`, since pointers from before a
  // copy may no longer be valid. A failed `ASSERT` in here leaves only the lambda, not the test.
  auto check = [&](const char* when) {
    for (const Expect& e : expected) {
      const Entity w = m.at(e.scene_entity);
      const Named* named = f.world().get<Named>(w);
      // Presence has to match first; after this, a non-null `named` guarantees that `e.label`
      // holds a value.
      ASSERT_EQ(named != nullptr, e.label.has_value()) << when;
      if (named) {
        EXPECT_EQ(named->label, *e.label) << when;
        EXPECT_EQ(named->values, e.values) << when;
      }
      const Count* count = f.world().get<Count>(w);
      ASSERT_EQ(count != nullptr, e.count.has_value()) << when;
      if (count) {
        EXPECT_EQ(count->value, *e.count) << when;
      }
    }
  };
  check("first copy");
  // The copies own their values: changing them leaves the scene alone.
  f.world().get_mut<Named>(m.at(a))->values[0] = 7;
  f.world().get_mut<Named>(m.at(a))->label = "changed";
  f.world().get_mut<Count>(m.at(c))->value = 0;
  EXPECT_EQ(scene.world->get<Named>(a)->values, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(scene.world->get<Named>(a)->label, "alpha");
  // A second copy through the same mapping writes the scene's values over them.
  ASSERT_TRUE(scene.copy_into_world(f.world(), m, f.registry()).is_ok());
  // An unchanged size means that the second copy spawned nothing new.
  EXPECT_EQ(m.size(), 3u);
  check("second copy");
}

TEST(SceneCopy, EmptySceneCopiesNothing) {
  Fixture f;
  Scene scene;
  EntityMapping m;
  ASSERT_TRUE(scene.copy_into_world(f.world(), m, f.registry()).is_ok());
  EXPECT_TRUE(m.empty());
}

TEST(SceneCopy, AComponentWithoutComponentTypeDataFails) {
  Fixture f;
  Scene scene;
  // `Plain` is known to the registry, so what fails here is the missing component data and not an
  // unknown type.
  scene.world->spawn(Plain{3});
  EntityMapping m;
  auto r = scene.copy_into_world(f.world(), m, f.registry());
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.error().debug_format(), "UnregisteredComponent { type_path: \"scene_test::Plain\" }");
}

// Builds a scene without any world: `a` is an entity with no components, `b` holds a `Link` and a
// `Parent`. The ids serve purely as keys for the mapping.
DynamicScene sample_dynamic(Entity a, Entity b) {
  DynamicScene scene;
  scene.entities.push_back({a, {}});
  std::vector<quorvel_reflect::Box> components;
  // A dynamic copy, as the scene file reader makes.
  components.push_back(quorvel_reflect::to_dynamic(*quorvel_reflect::reflect_box(Link{a, {a, b}, b})));
  // A concrete value next to the dynamic one, so a single copy handles both forms, and the
  // reference to `a` must be remapped in each.
  components.push_back(quorvel_reflect::reflect_box(Parent{a}));
  scene.entities.push_back({b, std::move(components)});
  return scene;
}

TEST(DynamicSceneCopy, ASecondCopyThroughTheSameMappingRewritesTheSameEntities) {
  Fixture f;
  // These ids are made by hand and need not exist in the target world; the copy gives each a real
  // entity.
  const Entity a = Entity::from_raw_parts(100, 1), b = Entity::from_raw_parts(101, 1);
  DynamicScene scene = sample_dynamic(a, b);
  EntityMapping m;
  ASSERT_TRUE(scene.copy_into_world(f.world(), m, f.registry()).is_ok());
  const Entity wa = m.at(a), wb = m.at(b);
  const Link& link = *f.world().get<Link>(wb);
  EXPECT_EQ(link.target, wa);
  EXPECT_EQ(link.list, (std::vector<Entity>{wa, wb}));
  EXPECT_EQ(link.maybe, std::optional<Entity>(wb));
  EXPECT_EQ(f.world().get<Parent>(wb)->get(), wa);

  // Spoils the value first: without this, a second copy that wrote nothing would pass too.
  f.world().get_mut<Link>(wb)->target = wb;
  ASSERT_TRUE(scene.copy_into_world(f.world(), m, f.registry()).is_ok());
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(m.at(a), wa);
  // Fetches the component again instead of using `link`, which was taken before the second copy.
  EXPECT_EQ(f.world().get<Link>(wb)->target, wa);
}

// Placed after smaller components, so its place in a row or batch needs its own alignment.
TEST(SceneCopy, AComponentAlignedPastACacheLineCopiesThroughBothSceneKinds) {
  // Checks the address against the 128-byte alignment, then the contents. The `Count` beside it is
  // always one higher than the `Wide` value, so a neighbour overwritten through a wrong offset
  // would be noticed.
  auto expect_wide = [](World& w, Entity e, int value, const char* label) {
    const Wide* wide = w.get<Wide>(e);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wide) % alignof(Wide), 0u);
    EXPECT_EQ(wide->value, value);
    EXPECT_EQ(wide->label, label);
    EXPECT_EQ(w.get<Count>(e)->value, value + 1);
  };
  const std::string long_label(40, 'w');  // on the heap
  {
    Fixture f;
    Scene scene;
    const Entity a = scene.world->spawn(std::tuple{Count{2}, Named{"n", {1}}, Wide{1, long_label}}).id();
    // Without `Named`, so `Wide` follows different components here than on `a`.
    const Entity b = scene.world->spawn(std::tuple{Count{4}, Wide{3, "b"}}).id();
    EntityMapping m;
    ASSERT_TRUE(scene.copy_into_world(f.world(), m, f.registry()).is_ok());
    expect_wide(f.world(), m.at(a), 1, long_label.c_str());
    expect_wide(f.world(), m.at(b), 3, "b");
  }
  {
    Fixture f;
    DynamicScene scene;
    const Entity a = Entity::from_raw_parts(100, 1), b = Entity::from_raw_parts(101, 1);
    // Gives `a` the values `Wide` 1 and `Count` 2, and `b` the values 3 and 4, matching
    // `expect_wide`. `Wide` goes in as a dynamic value and `Count` as a concrete one.
    for (auto [e, value] : {std::pair{a, 1}, std::pair{b, 3}}) {
      std::vector<quorvel_reflect::Box> components;
      components.push_back(quorvel_reflect::reflect_box(Count{value + 1}));
      components.push_back(quorvel_reflect::to_dynamic(*quorvel_reflect::reflect_box(Wide{value, long_label})));
      scene.entities.push_back({e, std::move(components)});
    }
    EntityMapping m;
    ASSERT_TRUE(scene.copy_into_world(f.world(), m, f.registry()).is_ok());
    expect_wide(f.world(), m.at(a), 1, long_label.c_str());
    expect_wide(f.world(), m.at(b), 3, long_label.c_str());
  }
}

TEST(DynamicSceneCopy, FailuresNameTheType) {
  struct Case {
    const char* name;
    quorvel_reflect::Box value;
    const char* debug;
  };
  // Filled by `push_back`, which moves each boxed value in; the elements of a braced list could
  // only be copied out.
  std::vector<Case> cases;
  cases.push_back({"no component data", quorvel_reflect::reflect_box(Plain{1}),
                   "UnregisteredComponent { type_path: \"scene_test::Plain\" }"});
  // A fresh `DynamicStruct` has not been told which type it stands for, so the copy cannot look up
  // how to write it.
  cases.push_back({"no represented type", std::make_unique<quorvel_reflect::struct_trait::DynamicStruct>(),
                   "NoRepresentedType { type_path: \"quorvel_reflect::DynamicStruct\" }"});
  // Not `const`, because the loop moves the value out of the case; a case can be run once.
  for (Case& c : cases) {
    Fixture f;
    const Entity a = Entity::from_raw_parts(7, 1), b = Entity::from_raw_parts(8, 1);
    DynamicScene scene = sample_dynamic(a, b);
    // The failing entity comes third, behind `a` and `b`, so that there is earlier work to look at
    // after the error.
    scene.entities.push_back({Entity::from_raw_parts(9, 1), {}});
    scene.entities.back().components.push_back(std::move(c.value));
    EntityMapping m;
    auto r = scene.copy_into_world(f.world(), m, f.registry());
    ASSERT_TRUE(r.is_err()) << c.name;
    EXPECT_EQ(r.error().debug_format(), c.debug) << c.name;
    // Nothing is undone: all entities exist and the earlier ones are written.
    EXPECT_EQ(m.size(), 3u) << c.name;
    // `b` precedes the failing entity, so its `Link` was already written when the copy stopped.
    EXPECT_NE(f.world().get<Link>(m.at(b)), nullptr) << c.name;
  }
}

}  // namespace
