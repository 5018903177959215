#pragma once
// Registrars for `App::register_type_with` and the registration functions plugins write: a
// type's component or resource operations, so that scenes and inspectors can insert and read it.
#include "quorvel_ecs/reflect/component_ops.hpp"
#include "quorvel_reflect/reflect.hpp"

namespace quorvel_ecs::reflect::component {

template <class T>
void register_component_ops(quorvel_reflect::TypeRegistry& registry) {
  registry.register_type_data<T>(component_ops<T>());
}

template <class T>
void register_resource_ops(quorvel_reflect::TypeRegistry& registry) {
  registry.register_type_data<T>(resource_ops<T>());
}

// The type itself and its component operations.
template <class T>
void register_reflected_component(quorvel_reflect::TypeRegistry& registry) {
  registry.register_type<T>();
  register_component_ops<T>(registry);
}

}  // namespace quorvel_ecs::reflect::component
