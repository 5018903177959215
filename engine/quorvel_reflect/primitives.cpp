/*
 * Registers the built-in scalar types listed here, along with `std::string`, in the registry it is
 * given.
 */
#include "quorvel_reflect/reflect.hpp"

namespace quorvel_reflect::type_registry {

void register_primitive_types(TypeRegistry& registry) {
  registry.register_type<bool>();
  registry.register_type<char32_t>();
  registry.register_type<signed char>();
  registry.register_type<short>();
  registry.register_type<int>();
  // `long long` and `long` are distinct types in C++ even where they have the same width, so each
  // needs its own registration.
  registry.register_type<long long>();
  registry.register_type<long>();
  registry.register_type<unsigned char>();
  registry.register_type<unsigned short>();
  registry.register_type<unsigned int>();
  registry.register_type<unsigned long long>();
  registry.register_type<unsigned long>();
  registry.register_type<float>();
  registry.register_type<double>();
  registry.register_type<std::string>();
}

}  // namespace quorvel_reflect::type_registry
