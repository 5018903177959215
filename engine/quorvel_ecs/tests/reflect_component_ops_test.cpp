// The reflected component operations and building a component from a reflected value.
#include <gtest/gtest.h>

#include <string>

#include "quorvel_ecs/reflect/component_ops.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_utils/testing.hpp"

namespace opstest {
// Converts only from a value naming every field.
struct Plain {
  int a = 0;
  std::string b;
};
// Converts strictly; the registry also has its default.
struct Defaulted {
  // Two different non-zero defaults let a test tell a field filled by the default from one copied
  // out of the input: `partial(1)` ends as a = 1, b = 7.
  int a = 5;
  int b = 7;
};
// Only a default in the registry, no FromReflect.
struct OnlyDefault {
  int a = 1;
  int b = 2;
};
// Only made from the world.
struct FromWorldOnly {
  // Stays 0 when the object is made and is set by the reflected value applied afterwards, while
  // `entities` keeps what the world supplied.
  int a = 0;
  int entities = 0;
};
// Constructors of the registry that give a value of another type.
struct Odd {
  // `make_registry` leaves this type out, so each test that uses it adds its own registration with
  // exactly the constructors it wants to try.
  int a = 0;
};
struct Scattered {
  // Puts the component in sparse set storage, so the view test can run the same checks against
  // both storage kinds.
  static constexpr quorvel_ecs::StorageKind STORAGE = quorvel_ecs::StorageKind::SparseSet;
  int a = 0;
};
}  // namespace opstest
QUORVEL_REFLECT(opstest::Plain, a, b);
QUORVEL_REFLECT(opstest::Defaulted, a, b);
QUORVEL_REFLECT(opstest::OnlyDefault, a, b);
QUORVEL_REFLECT(opstest::FromWorldOnly, a, entities);
QUORVEL_REFLECT(opstest::Odd, a);
QUORVEL_REFLECT(opstest::Scattered, a);

namespace reflect_component_ops_test_local {
namespace {

using namespace opstest;
namespace qr = quorvel_reflect;
using quorvel_ecs::Entity;
using quorvel_ecs::Tick;
using quorvel_ecs::World;
using quorvel_ecs::reflect::ReflectedComponentOps;
using quorvel_ecs::reflect::ReflectFromWorld;
using quorvel_ecs::reflect::component::component_ops;
using quorvel_ecs::reflect::component::construct_from_reflected;
using quorvel_ecs::world::FilteredEntityMut;
using quorvel_ecs::world::FilteredEntityRef;
using quorvel_ecs::world::UnsafeEntityCell;

// A registration holding only the type data given (no FromReflect unless given).
template <class T, class... D>
void add_bare(qr::TypeRegistry& registry, D... data) {
  // Built by hand from the type info instead of through `register_type`, which would bring
  // FromReflect along and hide the fallbacks under test.
  qr::TypeRegistration registration(qr::type_info_of<T>());
  registration.insert(qr::reflect::from_ptr_data<T>());
  (registration.insert(std::move(data)), ...);
  registry.add_registration(std::move(registration));
}

// The types differ in which constructor the registry holds for them. Plain has FromReflect,
// Defaulted has FromReflect and a default, OnlyDefault has just the default, and FromWorldOnly has
// just the world constructor. Changing one of these registrations changes which branch the
// construction tests reach.
qr::TypeRegistry make_registry() {
  qr::TypeRegistry r;
  qr::register_primitive_types(r);
  r.register_type<std::string>();
  r.register_type<Plain>();
  r.register_type<Defaulted>();
  // `register_type` does not bring the default by itself: Plain is registered without this step,
  // and building it from a partial value stops the program.
  r.register_type_data<Defaulted>(qr::reflect::default_data<Defaulted>());
  add_bare<OnlyDefault>(r, qr::reflect::default_data<OnlyDefault>());
  // Reads the entity count at the moment of the call, so the result shows which world was handed
  // to the constructor.
  add_bare<FromWorldOnly>(r, ReflectFromWorld{[](World& w) {
                            return qr::reflect_box(FromWorldOnly{0, int(w.entities().len())});
                          }});
  r.register_type<Scattered>();
  return r;
}

// Names just the field `a`. That is incomplete for the types that also have a second field, so
// strict conversion refuses it, but it can still be applied on top of an existing value.
qr::DynamicStruct partial(int a) {
  qr::DynamicStruct s;
  s.insert("a", a);
  return s;
}

// The view starts with empty access and callers add what they need to `access`. The location is
// dereferenced unchecked, so the entity must be alive in this world.
FilteredEntityRef view_of(const World& world, Entity e) {
  return FilteredEntityRef{&world, e, *world.get_location(e), {}};
}
// The same rules hold as for `view_of`, but the world must be mutable because the view can hand
// out a changeable value.
FilteredEntityMut mut_view_of(World& world, Entity e) {
  return FilteredEntityMut{&world, e, *world.get_location(e), {}};
}

TEST(ConstructFromReflected, TriesFromReflectThenDefaultThenFromWorld) {
  World world;
  // Two entities make the count 2, which differs from the initial 0 of `FromWorldOnly::entities`.
  world.spawn_empty();
  world.spawn_empty();
  qr::TypeRegistry registry = make_registry();
  // A value FromReflect converts.
  qr::DynamicStruct full;
  full.insert("a", 3);
  full.insert("b", std::string("x"));
  Plain plain = construct_from_reflected<Plain>(full, world, registry);
  EXPECT_EQ(plain.a, 3);
  EXPECT_EQ(plain.b, "x");
  // FromReflect refuses a partial value: the default takes it.
  Defaulted defaulted = construct_from_reflected<Defaulted>(partial(1), world, registry);
  // The default {5, 7} is made first and the partial value is then applied over it, so just `a`
  // changes.
  EXPECT_EQ(defaulted.a, 1);
  EXPECT_EQ(defaulted.b, 7);
  // There is no FromReflect entry here, so the default {1, 2} is the start and the value turns it
  // into {9, 2}.
  OnlyDefault only = construct_from_reflected<OnlyDefault>(partial(9), world, registry);
  EXPECT_EQ(only.a, 9);
  EXPECT_EQ(only.b, 2);
  // With neither FromReflect nor a default, the world constructor gives {0, 2} and the partial
  // value then sets `a` to 4.
  FromWorldOnly made = construct_from_reflected<FromWorldOnly>(partial(4), world, registry);
  EXPECT_EQ(made.a, 4);
  EXPECT_EQ(made.entities, 2);
}

TEST(ConstructFromReflected, AFromReflectResultIsNotAppliedAgain) {
  World world;
  qr::TypeRegistry registry = make_registry();
  // The converter ignores its input and gives 42. If the value were applied again afterwards, `a`
  // would become 1, and if the default were taken first, 42 would not appear at all.
  add_bare<Odd>(registry, qr::ReflectFromReflect{[](const qr::ReflectedValue&) { return qr::reflect_box(Odd{42}); }},
                qr::reflect::default_data<Odd>());
  EXPECT_EQ(construct_from_reflected<Odd>(partial(1), world, registry).a, 42);
}

TEST(ConstructFromReflected, StopsWithTheTextsOfTheOperation) {
  World world;
  qr::TypeRegistry registry = make_registry();
  // The value lacks `b`, so FromReflect refuses it, and Plain has no default and no world
  // constructor to fall back on.
  EXPECT_PANIC((void)construct_from_reflected<Plain>(partial(1), world, registry),
               "Couldn't create an instance of `opstest::Plain` using the reflected `FromReflect`, `Default` or "
               "`FromWorld` traits. Are you perhaps missing a `#[reflect(Default)]` or `#[reflect(FromWorld)]`?");
  struct Case {
    const char* kind;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*add)(qr::TypeRegistry&);
  };
  const Case cases[] = {
      {"FromReflect",
       [](qr::TypeRegistry& r) {
         // The box holds a Plain although the registration is for Odd. The type of the result has
         // to be checked before it is used as an Odd.
         add_bare<Odd>(r, qr::ReflectFromReflect{[](const qr::ReflectedValue&) { return qr::reflect_box(Plain{}); }});
       }},
      {"Default", [](qr::TypeRegistry& r) { add_bare<Odd>(r, qr::ReflectDefault{[] { return qr::reflect_box(1); }}); }},
      {"FromWorld",
       [](qr::TypeRegistry& r) {
         add_bare<Odd>(r, ReflectFromWorld{[](World&) { return qr::reflect_box(Plain{}); }});
       }},
  };
  for (const Case& c : cases) {
    // A fresh registry per case keeps one constructor for Odd at a time. A leftover FromReflect
    // entry would be tried first and the other kinds would not be reached.
    qr::TypeRegistry r = make_registry();
    c.add(r);
    EXPECT_PANIC((void)construct_from_reflected<Odd>(partial(1), world, r),
                 std::string("The registration for the reflected `") + c.kind +
                     "` trait for the type `opstest::Odd` produced a value of a different type")
        << c.kind;
  }
}

TEST(ReflectedComponentOps, InsertBuildsTheValueAndApplyOrInsertChangesInPlace) {
  World world;
  qr::TypeRegistry registry = make_registry();
  const ReflectedComponentOps ops = component_ops<Defaulted>();
  const Entity e = world.spawn_empty().id();
  auto entity = world.entity_mut(e);
  ops.insert(entity, partial(1), registry);
  // Inserting moves the entity to another archetype, so the handle must have refreshed its own
  // location to match the world's.
  EXPECT_EQ(entity.location(), *world.get_location(e));
  EXPECT_EQ(world.get<Defaulted>(e)->a, 1);
  EXPECT_EQ(world.get<Defaulted>(e)->b, 7);

  const Tick added = world.get_ticks_by_id(e, *world.component_id<Defaulted>())->added;
  const auto archetype = world.get_location(e)->archetype_id;
  // Moving the tick on separates the time of insertion from the time of the change. Without it
  // `added` and `changed` would be equal and the checks below would prove nothing.
  world.increment_change_tick();
  world.increment_change_tick();
  const Tick now = world.change_tick();
  ops.apply_or_insert(entity, partial(6), registry);
  EXPECT_EQ(world.get<Defaulted>(e)->a, 6);
  EXPECT_EQ(world.get<Defaulted>(e)->b, 7);
  const auto ticks = *world.get_ticks_by_id(e, *world.component_id<Defaulted>());
  // A rebuilt value would also have b = 7, so it is the unchanged `added` tick that shows the
  // component was edited in place and not inserted again.
  EXPECT_EQ(ticks.added, added);
  EXPECT_EQ(ticks.changed, now);
  EXPECT_EQ(world.get_location(e)->archetype_id, archetype);

  // Without the component the entity moves to the archetype with it.
  const Entity bare = world.spawn_empty().id();
  auto other = world.entity_mut(bare);
  ops.apply_or_insert(other, partial(2), registry);
  EXPECT_EQ(world.get<Defaulted>(bare)->a, 2);
  // Both entities hold nothing but Defaulted, so they end in the same archetype.
  EXPECT_EQ(other.location().archetype_id, archetype);
}

TEST(ReflectedComponentOps, ApplySetsTheChangedTickAndStopsWithoutTheComponent) {
  World world;
  qr::TypeRegistry registry = make_registry();
  const ReflectedComponentOps ops = component_ops<Defaulted>();
  const Entity e = world.spawn(Defaulted{}).id();
  world.increment_change_tick();
  auto entity = world.entity_mut(e);
  // Apply takes no registry because it builds nothing. It changes the component that is there, and
  // without one it stops, where `apply_or_insert` would add it.
  ops.apply(quorvel_ecs::world::EntityMut::of(entity), partial(3));
  EXPECT_EQ(world.get<Defaulted>(e)->a, 3);
  EXPECT_EQ(world.get_ticks_by_id(e, *world.component_id<Defaulted>())->changed, world.change_tick());
  const Entity bare = world.spawn_empty().id();
  auto without = world.entity_mut(bare);
  EXPECT_PANIC(ops.apply(quorvel_ecs::world::EntityMut::of(without), partial(3)),
               "Entity " + bare.debug_format() + " does not have the component `opstest::Defaulted`");
}

TEST(ReflectedComponentOps, RemoveAndRegister) {
  World world;
  const ReflectedComponentOps ops = component_ops<Plain>();
  const quorvel_ecs::ComponentId id = ops.register_component(world);
  EXPECT_EQ(world.component_id<Plain>(), id);
  const Entity e = world.spawn(Plain{1, "a"}).id();
  const Entity bare = world.spawn_empty().id();
  auto entity = world.entity_mut(e);
  ops.remove(entity);
  EXPECT_EQ(world.get<Plain>(e), nullptr);
  // Removal moves the entity as well, so the handle's location must again agree with the world.
  EXPECT_EQ(entity.location(), *world.get_location(e));
  // An absent component: the entity stays where it is.
  auto without = world.entity_mut(bare);
  const auto before = without.location();
  ops.remove(without);
  EXPECT_EQ(without.location(), before);
  EXPECT_EQ(*world.get_location(bare), before);
}

TEST(ReflectedComponentOps, ViewsAnswerByTheirAccess) {
  for (bool sparse : {false, true}) {
    SCOPED_TRACE(sparse ? "sparse set" : "table");
    World world;
    const ReflectedComponentOps ops = sparse ? component_ops<Scattered>() : component_ops<Plain>();
    const quorvel_ecs::ComponentId id = ops.register_component(world);
    const Entity e = sparse ? world.spawn(Scattered{4}).id() : world.spawn(Plain{4, "p"}).id();
    const Entity bare = world.spawn_empty().id();
    // The cast to Struct is unchecked and the field is dereferenced directly, which works because
    // both component types reflect as structs with an int `a`.
    auto a_of = [&](const qr::ReflectedValue& v) {
      return *static_cast<const qr::Struct&>(v).field("a")->try_as_concrete<int>();
    };

    // No access: contains still answers from the archetype, the rest refuse.
    EXPECT_TRUE(ops.contains(view_of(world, e)));
    EXPECT_FALSE(ops.contains(view_of(world, bare)));
    EXPECT_EQ(ops.get(view_of(world, e)), nullptr);
    EXPECT_FALSE(ops.get_mut(mut_view_of(world, e)).has_value());
    // The raw cell needs none.
    world.increment_change_tick();
    std::optional<quorvel_ecs::reflect::ReflectedMut> raw =
        ops.get_mut_raw(UnsafeEntityCell{&world, e, *world.get_location(e)});
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(a_of(raw->get()), 4);
    EXPECT_EQ(raw->this_run, world.change_tick());
    EXPECT_EQ(raw->last_run, world.last_change_tick());
    EXPECT_FALSE(ops.get_mut_raw(UnsafeEntityCell{&world, bare, *world.get_location(bare)}).has_value());

    // The views are moved into the calls, so each query builds a new one and grants access to it
    // first.
    FilteredEntityRef reader = view_of(world, e);
    reader.access.add_component_read(id);
    qr::Box read = ops.get(std::move(reader));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(a_of(*read), 4);
    FilteredEntityRef reader_bare = view_of(world, bare);
    reader_bare.access.add_component_read(id);
    // Null here comes from the missing component, not from refused access, since read access was
    // granted above.
    EXPECT_EQ(ops.get(std::move(reader_bare)), nullptr);

    // Read access alone does not grant write.
    FilteredEntityMut only_read = mut_view_of(world, e);
    only_read.access.add_component_read(id);
    EXPECT_FALSE(ops.get_mut(std::move(only_read)).has_value());
    FilteredEntityMut writer = mut_view_of(world, e);
    writer.access.add_component_write(id);
    std::optional<quorvel_ecs::reflect::ReflectedMut> mut = ops.get_mut(std::move(writer));
    ASSERT_TRUE(mut.has_value());
    mut->get_mut().apply(partial(8));
    // `changed` points at the tick to be written, and the next check finds the same value in the
    // world. The tick was moved on after the spawn, so the match cannot come from spawning.
    EXPECT_EQ(*mut->changed, mut->this_run);
    EXPECT_EQ(world.get_ticks_by_id(e, id)->changed, mut->this_run);
    EXPECT_EQ(a_of(*ops.get(FilteredEntityRef::read_all(world, e, *world.get_location(e)))), 8);
  }
}

TEST(ReflectedComponentOps, CopyLooksTheIdUpInEachWorld) {
  World source, destination;
  qr::TypeRegistry registry = make_registry();
  const ReflectedComponentOps ops = component_ops<Plain>();
  // Registering two other components first shifts the ids, so Plain has a different id in each
  // world. The ASSERT_NE below guards that, since with equal ids a copy that reused the source id
  // would pass unnoticed.
  destination.register_component<Defaulted>();
  destination.register_component<Scattered>();
  const Entity from = source.spawn(Plain{5, "five"}).id();
  const Entity to = destination.spawn_empty().id();
  ASSERT_NE(source.component_id<Plain>(), ops.register_component(destination));
  ops.copy(source, destination, from, to, registry);
  ASSERT_NE(destination.get<Plain>(to), nullptr);
  EXPECT_EQ(destination.get<Plain>(to)->a, 5);
  EXPECT_EQ(destination.get<Plain>(to)->b, "five");
  // The source keeps its value, so this is a copy and not a move.
  EXPECT_EQ(source.get<Plain>(from)->b, "five");

  // The source entity must have the component, the destination entity must be alive.
  const Entity bare = source.spawn_empty().id();
  EXPECT_PANIC(ops.copy(source, destination, bare, to, registry),
               "Entity " + bare.debug_format() + " does not have the component `opstest::Plain`");
  const Entity gone = destination.spawn_empty().id();
  destination.despawn(gone);
  EXPECT_PANIC(ops.copy(source, destination, from, gone, registry),
               "The entity with ID " + gone.debug_format() + " does not exist.");
}

TEST(ReflectedComponentOps, InsertStopsWhenTheEntityIsGone) {
  World world;
  qr::TypeRegistry registry = make_registry();
  const ReflectedComponentOps ops = component_ops<Defaulted>();
  const Entity e = world.spawn_empty().id();
  auto entity = world.entity_mut(e);
  // The handle was taken while the entity was alive and is now stale. The insert has to notice
  // this and stop.
  world.despawn(e);
  EXPECT_PANIC(ops.insert(entity, partial(1), registry), "Entity " + e.debug_format() + " does not exist");
}

}  // namespace
}  // namespace reflect_component_ops_test_local
