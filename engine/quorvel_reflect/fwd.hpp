#pragma once
// Names of the registry for headers that hand types to it without registering them
// themselves: the registration is instantiated where quorvel_reflect/reflect.hpp is included.
namespace quorvel_reflect::type_registry {
class TypeRegistry;
}  // namespace quorvel_reflect::type_registry

namespace quorvel_reflect {
using type_registry::TypeRegistry;
// Registers T (and its field types) unless present; defined in quorvel_reflect/reflect.hpp.
template <class T>
void register_type_into(TypeRegistry& registry);
}  // namespace quorvel_reflect
