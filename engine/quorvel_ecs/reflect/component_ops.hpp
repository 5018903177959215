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
  if (const T* v = value.try_as_concrete<T>()) return *v;
  std::optional<T> built = quorvel_reflect::from_reflect<T>(value);
  if (!built) {
    quorvel_utils::panic(quorvel_utils::concat("FromReflect::from_reflect failed when called on type `",
                                               quorvel_utils::type_path<T>(),
                                               "` with this value: ", value.debug_format()));
  }
  return std::move(*built);
}
}  // namespace detail

template <class T>
ReflectedComponentOps component_ops() {
  ReflectedComponentOps ops;
  ops.reflect_from_entity = [](const world::World& world, Entity entity) -> quorvel_reflect::Box {
    const T* c = world.get<T>(entity);
    return c ? quorvel_reflect::reflect_view(const_cast<T*>(c)) : nullptr;
  };
  ops.write_reflected = [](world::EntityWorldMut& entity, const quorvel_reflect::ReflectedValue& value,
                           const quorvel_reflect::TypeRegistry&) {
    if (T* existing = entity.get_mut<T>()) {
      quorvel_reflect::reflect_view(existing)->apply(value);
    } else {
      entity.insert(detail::build_from<T>(value));
    }
  };
  ops.remove = [](world::EntityWorldMut& entity) { entity.template remove<T>(); };
  ops.contains = [](const world::World& world, Entity entity) { return world.get<T>(entity) != nullptr; };
  ops.copy_between_worlds = [](const world::World& source, Entity from, world::EntityWorldMut& target,
                               const quorvel_reflect::TypeRegistry&) {
    if (const T* c = source.get<T>(from)) target.insert(T(*c));
  };
  ops.register_component = [](world::World& world) { return world.register_component<T>(); };
  ops.build_into = [](void* out, const quorvel_reflect::ReflectedValue& value) {
    ::new (out) T(detail::build_from<T>(value));
  };
  return ops;
}

template <class T>
ReflectedResourceOps resource_ops() {
  ReflectedResourceOps ops;
  ops.copy_between_worlds = [](const world::World& source, world::World& target, const quorvel_reflect::TypeRegistry&) {
    if (const T* r = source.get_resource<T>()) target.insert_resource(T(*r));
  };
  ops.write_reflected = [](world::World& target, const quorvel_reflect::ReflectedValue& value,
                           const quorvel_reflect::TypeRegistry&) {
    if (T* existing = target.get_resource_mut<T>()) {
      quorvel_reflect::reflect_view(existing)->apply(value);
    } else {
      target.insert_resource(detail::build_from<T>(value));
    }
  };
  ops.reflect = [](const world::World& world) -> quorvel_reflect::Box {
    const T* r = world.get_resource<T>();
    return r ? quorvel_reflect::reflect_view(const_cast<T*>(r)) : nullptr;
  };
  ops.remove = [](world::World& world) { (void)world.remove_resource<T>(); };
  return ops;
}

// Remapping by walking the reflected value; types holding entities in opaque members supply their own.
inline EntityRefRemapOps entity_ref_remap_ops() { return EntityRefRemapOps{&entity_remap::remap_reflected_entities}; }

}  // namespace quorvel_ecs::reflect::component
