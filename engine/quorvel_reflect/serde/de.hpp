#pragma once
// Reads one value of a type known only at run time, through its registration, from the scene
// files' textual object notation. Types with their own read function (`ReflectDeserialize`)
// give concrete values; every other type gives a dynamic value representing it. Every message
// made here ends with the calling thread's type stack.
//
//   notation::Reader reader = notation::Reader::open(text).unwrap();
//   TypedValueDeserializer de{*registry.get(type_id<Transform>()), registry};
//   notation::Result<Box> value = de.deserialize(reader);
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "notation/reader.hpp"
#include "quorvel_reflect/reflected_value.hpp"
#include "quorvel_reflect/type_registry.hpp"

namespace quorvel_reflect::serde::de {

// The type's own read function; its value is concrete, its failure passed on unchanged.
struct ReflectDeserialize {
  notation::Result<Box> (*deserialize)(notation::Reader& reader) = nullptr;
};
// A read function that needs the registry; its failure gets the stack suffix.
struct ReflectDeserializeUsingRegistry {
  notation::Result<Box> (*deserialize)(notation::Reader& reader, const TypeRegistry& registry) = nullptr;
};
// Fields absent from the serialized form, by field index, with the generator of their value.
struct SkippedFieldDefaults {
  std::map<std::size_t, Box (*)()> defaults;
};

class TypedValueDeserializer {
 public:
  TypedValueDeserializer(const TypeRegistration& registration, const TypeRegistry& registry)
      : registration_(registration), registry_(registry) {}
  notation::Result<Box> deserialize(notation::Reader& reader) const;

 private:
  const TypeRegistration& registration_;
  const TypeRegistry& registry_;
};

// The registration of a declared type, or "no registration found for type `{}`" with the stack.
notation::Result<const TypeRegistration*> registration_for_type(const notation::Reader& reader,
                                                                const TypeDescriptor& ty, const TypeRegistry& registry);
// A reader error: `message` followed by the stack suffix.
notation::Error error_with_stack(const notation::Reader& reader, std::string_view message);
// "`a`, `b`"; nothing for an empty list.
std::string expected_names_list(const std::vector<std::string_view>& names);

// The read function of a built-in opaque type (primitives, texts, durations, math vectors),
// or null.
const ReflectDeserialize* builtin_deserialize(TypeId id);

}  // namespace quorvel_reflect::serde::de

namespace quorvel_reflect {
using serde::de::ReflectDeserialize;
using serde::de::ReflectDeserializeUsingRegistry;
using serde::de::SkippedFieldDefaults;
using serde::de::TypedValueDeserializer;
}  // namespace quorvel_reflect
