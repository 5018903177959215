/*
 * Sets up the registry behind the resource: the default constructor fills one with the primitive
 * types, then delegates to the constructor that moves it into shared state.
 */
#include "quorvel_ecs/reflect/app_type_registry.hpp"

namespace quorvel_ecs::reflect {

namespace {
quorvel_reflect::TypeRegistry with_primitives() {
  quorvel_reflect::TypeRegistry registry;
  quorvel_reflect::register_primitive_types(registry);
  return registry;
}
}  // namespace

AppTypeRegistry::AppTypeRegistry() : AppTypeRegistry(with_primitives()) {}

AppTypeRegistry::AppTypeRegistry(quorvel_reflect::TypeRegistry registry)
    : shared_(std::make_shared<Shared>(std::move(registry))) {}

}  // namespace quorvel_ecs::reflect
