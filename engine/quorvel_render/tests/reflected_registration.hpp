#pragma once
// What a test reads of a type's registration, to hold it to a table of expected shapes: the
// kind, its members by name (field names, a tuple struct's field types, variant names) and
// which type data it carries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvel_ecs/reflect/component.hpp"
#include "quorvel_ecs/reflect/entity_remap.hpp"
#include "quorvel_reflect/type_registry.hpp"

namespace reflected_registration {

struct Shape {
  quorvel_reflect::type_info::ValueKind kind = quorvel_reflect::type_info::ValueKind::Opaque;
  std::vector<std::string> members;
  bool component = false;
  bool resource = false;
  bool default_value = false;
  bool entity_remap = false;
  bool operator==(const Shape&) const = default;
};

inline void PrintTo(const Shape& s, std::ostream* os) {
  *os << quorvel_reflect::type_info::kind_name(s.kind) << " [";
  for (const std::string& m : s.members) *os << m << " ";
  *os << "] component " << s.component << " resource " << s.resource << " default " << s.default_value
      << " remap " << s.entity_remap;
}

inline Shape shape_of(const quorvel_reflect::TypeRegistration& r) {
  namespace qr = quorvel_reflect;
  Shape s;
  const qr::TypeInfo& info = r.type_info();
  s.kind = info.kind();
  if (const auto* st = info.as_struct()) {
    for (std::string_view n : st->field_names()) s.members.emplace_back(n);
  } else if (const auto* ts = info.as_tuple_struct()) {
    for (const auto& f : ts->fields) s.members.push_back(f.ty.path());
  } else if (const auto* en = info.as_enum()) {
    for (std::string_view n : en->variant_names) s.members.emplace_back(n);
  }
  s.component = r.data<quorvel_ecs::reflect::ReflectedComponentOps>() != nullptr;
  s.resource = r.data<quorvel_ecs::reflect::ReflectedResourceOps>() != nullptr;
  s.default_value = r.data<qr::ReflectDefault>() != nullptr;
  s.entity_remap = r.data<quorvel_ecs::reflect::EntityRefRemapOps>() != nullptr;
  // Every registration converts raw pointers and reflected values.
  EXPECT_NE(r.data<qr::ReflectFromPtr>(), nullptr) << info.type_path();
  EXPECT_NE(r.data<qr::ReflectFromReflect>(), nullptr) << info.type_path();
  return s;
}

}  // namespace reflected_registration
