/*
 * Fills the tables of function pointers through which code holding only a registration can work on
 * a component or resource type T. Lookups pass erased<T>() to the non-template functions in
 * detail, while construction, insertion and removal stay typed. Component values are built by
 * construct_from_reflected, which consults the registry; resources use build_from, which does not.
 * Building can run code against the world, so component operations obtain or refresh the entity's
 * location after building and before inserting.
 */
#pragma once
// Builders of the component and resource type data for a concrete type. Template-heavy.
#include "quorvel_ecs/reflect/component.hpp"
#include "quorvel_ecs/reflect/entity_remap.hpp"
#include "quorvel_ecs/world/entity_ref.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_ecs::reflect::component {

namespace detail {
template <class T>
T build_from(const quorvel_reflect::ReflectedValue& value) {
  // A value that already is a T is copied directly; other values go through the reflected
  // conversion, which may fail.
  if (const T* v = value.try_as_concrete<T>()) return *v;
  std::optional<T> built = quorvel_reflect::from_reflect<T>(value);
  if (!built) {
    quorvel_utils::panic(quorvel_utils::concat("FromReflect::from_reflect failed when called on type `",
                                               quorvel_utils::type_path<T>(),
                                               "` with this value: ", value.debug_format()));
  }
  return std::move(*built);
}

// Moves the value out of a box made by a registered constructor. The box must not be null, as it
// is dereferenced before the type test; a box holding some other type stops the program.
template <class T>
T take_built(quorvel_reflect::Box built, std::string_view kind) {
  T* value = built->try_as_concrete_mut<T>();
  if (!value) panic_different_type(kind, quorvel_utils::type_path<T>());
  return std::move(*value);
}

template <class T>
const ErasedComponent& erased() {
  // Built once per T on first use and kept for the life of the program, so the reference can be
  // passed around freely. The path is held as a function and is called only when a message needs
  // it.
  static const ErasedComponent c{quorvel_ecs::component::type_id_of<T>(), &quorvel_utils::type_path<T>,
                                 [](void* address) { return quorvel_reflect::reflect_view(static_cast<T*>(address)); }};
  return c;
}
}  // namespace detail

// A component value from a reflected one: the registry's FromReflect constructor when it gives
// a value, else its Default and then its FromWorld constructor, each with the value applied.
template <class T>
T construct_from_reflected(const quorvel_reflect::ReflectedValue& value, world::World& world,
                           const quorvel_reflect::TypeRegistry& registry) {
  const quorvel_reflect::TypeId id = quorvel_reflect::type_id<T>();
  if (const auto* convert = registry.get_type_data<quorvel_reflect::ReflectFromReflect>(id)) {
    // The registration's own constructor converts straight into T, with no boxed copy.
    if (convert->from_reflect == quorvel_reflect::reflect::from_reflect_data<T>().from_reflect) {
      // A failed conversion is not final: control falls through to the Default and FromWorld
      // constructors below.
      if (std::optional<T> v = quorvel_reflect::from_reflect<T>(value)) return std::move(*v);
    } else if (quorvel_reflect::Box built = convert->from_reflect(value)) {
      // A null box falls through in the same way, but a box holding another type stops the program
      // here.
      return detail::take_built<T>(std::move(built), "FromReflect");
    }
  }
  quorvel_reflect::Box built =
      detail::construct_without_from_reflect(value, world, registry, id, quorvel_utils::type_path<T>());
  // The pointer is not tested because construct_without_from_reflect returns only a box that holds
  // this type.
  return std::move(*built->try_as_concrete_mut<T>());
}

// The lambdas capture nothing, so each converts to the plain function pointer its field expects
// and the result can be copied without owning anything.
template <class T>
ReflectedComponentOps component_ops() {
  ReflectedComponentOps ops;
  ops.insert = [](world::EntityWorldMut& entity, const quorvel_reflect::ReflectedValue& value,
                  const quorvel_reflect::TypeRegistry& registry) {
    // The value is built first because its constructor may change the world; the handle is then
    // refreshed so that the insertion starts from the entity's present location.
    T built = construct_from_reflected<T>(value, entity.world(), registry);
    detail::refresh_location(entity);
    entity.insert(std::move(built));
  };
  ops.apply = [](world::EntityMut entity, const quorvel_reflect::ReflectedValue& value) {
    detail::apply(entity, value, detail::erased<T>());
  };
  ops.apply_or_insert = [](world::EntityWorldMut& entity, const quorvel_reflect::ReflectedValue& value,
                           const quorvel_reflect::TypeRegistry& registry) {
    // Looks the id up without registering it. A type new to this world cannot be on the entity, so
    // it goes straight to the insertion branch.
    std::optional<ComponentId> id = detail::id_in(entity.world(), detail::erased<T>());
    if (id && entity.contains_id(*id)) {
      detail::apply(world::EntityMut::of(entity), value, detail::erased<T>());
    } else {
      T built = construct_from_reflected<T>(value, entity.world(), registry);
      detail::refresh_location(entity);
      entity.insert(std::move(built));
    }
  };
  ops.remove = [](world::EntityWorldMut& entity) { entity.template remove<T>(); };
  ops.contains = [](world::FilteredEntityRef entity) { return detail::contains(entity, detail::erased<T>()); };
  ops.get = [](world::FilteredEntityRef entity) { return detail::get(entity, detail::erased<T>()); };
  ops.get_mut = [](world::FilteredEntityMut entity) { return detail::get_mut(entity, detail::erased<T>()); };
  ops.get_mut_raw = [](world::UnsafeEntityCell entity) { return detail::get_mut_raw(entity, detail::erased<T>()); };
  ops.copy = [](const world::World& source_world, world::World& destination_world, Entity source, Entity destination,
                const quorvel_reflect::TypeRegistry& registry) {
    quorvel_reflect::Box value = detail::copy_source(source_world, source, detail::erased<T>());
    // Built before the destination handle is fetched, so the handle already reflects anything the
    // constructor did to the destination world and needs no refresh.
    T built = construct_from_reflected<T>(*value, destination_world, registry);
    world::EntityWorldMut target = detail::copy_destination(destination_world, destination);
    target.insert(std::move(built));
  };
  ops.register_component = [](world::World& world) { return world.register_component<T>(); };
  // The target is raw storage, so the value is created there with placement new. From then on the
  // caller owns it and must drop it, relocate it or insert it, as ReflectedComponentBatch does.
  ops.construct_into = [](void* out, const quorvel_reflect::ReflectedValue& value, world::World& world,
                          const quorvel_reflect::TypeRegistry& registry) {
    ::new (out) T(construct_from_reflected<T>(value, world, registry));
  };
  return ops;
}

template <class T>
ReflectedResourceOps resource_ops() {
  ReflectedResourceOps ops;
  ops.copy_between_worlds = [](const world::World& source, world::World& target, const quorvel_reflect::TypeRegistry&) {
    // A source without the resource leaves the target as it was, including any value it already
    // holds. The copy is made with T's copy constructor, so the registry is not needed.
    if (const T* r = source.get_resource<T>()) target.insert_resource(T(*r));
  };
  ops.write_reflected = [](world::World& target, const quorvel_reflect::ReflectedValue& value,
                           const quorvel_reflect::TypeRegistry&) {
    // An existing resource is updated in place through a view, so T is converted from the
    // reflected value only when the target has none.
    if (T* existing = target.get_resource_mut<T>()) {
      quorvel_reflect::reflect_view(existing)->apply(value);
    } else {
      // No Default or FromWorld fallback applies here: a value that cannot be converted to T stops
      // the program.
      target.insert_resource(detail::build_from<T>(value));
    }
  };
  ops.reflect = [](const world::World& world) -> quorvel_reflect::Box {
    const T* r = world.get_resource<T>();
    // The box views the resource where it is stored, so it must not outlive the resource's stay in
    // the world.
    return r ? quorvel_reflect::reflect_view(const_cast<T*>(r)) : nullptr;
  };
  ops.remove = [](world::World& world) { (void)world.remove_resource<T>(); };
  return ops;
}

// Remapping by walking the reflected value; types holding entities in opaque members supply their own.
inline EntityRefRemapOps entity_ref_remap_ops() { return EntityRefRemapOps{&entity_remap::remap_reflected_entities}; }

}  // namespace quorvel_ecs::reflect::component
