/*
 * Implements an enum value whose variant is known only at run time. The payload variant decides
 * everything: field access asks which alternative it holds and forwards to that struct or tuple,
 * and a unit variant answers with null, nothing or zero. Applying another enum either updates the
 * current payload field by field or, when the variant names differ, replaces it with deep clones
 * made by `clone_fields`.
 */
#include "quorvel_reflect/enums.hpp"

namespace quorvel_reflect::enums {
namespace {

// Rebuilds the payload of any enum, concrete or dynamic, as a dynamic one by cloning each field,
// so the result shares nothing with the source. Struct variants must have a name for every index
// below `field_len`, because the name is dereferenced unchecked.
DynamicVariant clone_fields(const Enum& other) {
  switch (other.variant_type()) {
    case VariantType::Struct: {
      DynamicStruct s;
      for (std::size_t i = 0; i < other.field_len(); ++i) s.insert(*other.name_at(i), other.field_at(i)->clone_value());
      return s;
    }
    case VariantType::Tuple: {
      DynamicTuple t;
      for (std::size_t i = 0; i < other.field_len(); ++i) t.insert(other.field_at(i)->clone_value());
      return t;
    }
    case VariantType::Unit: break;
  }
  return std::monostate{};
}

}  // namespace

DynamicEnum::DynamicEnum(std::string variant_name, std::size_t variant_index, DynamicVariant payload)
    : name_(std::move(variant_name)), index_(variant_index), payload_(std::move(payload)) {}

// Null clears the represented type; any other type info is checked to describe an enum before it
// is stored.
void DynamicEnum::set_represented_type(const TypeInfo* info) {
  if (info) type_info::check_kind(*info, ValueKind::Enum);
  represented_ = info;
}

// The three parts are taken as given, with no check that they match each other or the represented
// type.
void DynamicEnum::set_variant(std::string name, std::size_t index, DynamicVariant payload) {
  name_ = std::move(name);
  index_ = index;
  payload_ = std::move(payload);
}

// Lookup by name works for struct payloads only; a tuple or unit payload gives null.
const ReflectedValue* DynamicEnum::field(std::string_view name) const {
  auto* s = std::get_if<DynamicStruct>(&payload_);
  return s ? s->field(name) : nullptr;
}
// Lookup by position works for both struct and tuple payloads.
const ReflectedValue* DynamicEnum::field_at(std::size_t index) const {
  if (auto* s = std::get_if<DynamicStruct>(&payload_)) return s->field_at(index);
  if (auto* t = std::get_if<DynamicTuple>(&payload_)) return t->field(index);
  return nullptr;
}
ReflectedValue* DynamicEnum::field_mut(std::string_view name) {
  auto* s = std::get_if<DynamicStruct>(&payload_);
  return s ? s->field_mut(name) : nullptr;
}
ReflectedValue* DynamicEnum::field_at_mut(std::size_t index) {
  if (auto* s = std::get_if<DynamicStruct>(&payload_)) return s->field_at_mut(index);
  if (auto* t = std::get_if<DynamicTuple>(&payload_)) return t->field_mut(index);
  return nullptr;
}
std::optional<std::size_t> DynamicEnum::index_of(std::string_view name) const {
  auto* s = std::get_if<DynamicStruct>(&payload_);
  return s ? s->index_of(name) : std::nullopt;
}
std::optional<std::string_view> DynamicEnum::name_at(std::size_t index) const {
  auto* s = std::get_if<DynamicStruct>(&payload_);
  return s ? s->name_at(index) : std::nullopt;
}
std::size_t DynamicEnum::field_len() const {
  if (auto* s = std::get_if<DynamicStruct>(&payload_)) return s->field_len();
  if (auto* t = std::get_if<DynamicTuple>(&payload_)) return t->field_len();
  return 0;
}
// The variant type is derived from the payload, so the two cannot disagree.
VariantType DynamicEnum::variant_type() const {
  if (std::holds_alternative<DynamicStruct>(payload_)) return VariantType::Struct;
  if (std::holds_alternative<DynamicTuple>(payload_)) return VariantType::Tuple;
  return VariantType::Unit;
}

const TypePaths& DynamicEnum::reflect_type_paths() const {
  static const TypePaths& paths = detail::dynamic_paths("DynamicEnum");
  return paths;
}

ApplyResult DynamicEnum::try_apply(const ReflectedValue& other) {
  if (other.kind() != ValueKind::Enum) {
    return quorvel_utils::Err(ApplyFailure(reflected_value::KindMismatch{other.kind(), ValueKind::Enum}));
  }
  // The cast relies on the kind check above.
  const auto& o = static_cast<const Enum&>(other);
  // Variants are matched by name, not by position. On a difference the old payload is dropped,
  // since its fields need not correspond to the new ones.
  if (o.variant_name() != name_) {
    name_ = std::string(o.variant_name());
    payload_ = clone_fields(o);
    return {};
  }
  if (auto* s = std::get_if<DynamicStruct>(&payload_)) {
    for (std::size_t i = 0; i < o.field_len(); ++i) {
      std::optional<std::string_view> name = o.name_at(i);
      ReflectedValue* mine = name ? s->field_mut(*name) : nullptr;
      // Fields this payload lacks are skipped, not added: applying {x, z} to {x, y} changes x and
      // leaves y alone.
      if (!mine) continue;
      ApplyResult r = mine->try_apply(*o.field_at(i));
      // Fields applied before a failure keep their new values; nothing is rolled back.
      if (r.is_err()) return r;
    }
  } else if (auto* t = std::get_if<DynamicTuple>(&payload_)) {
    // Stops at the shorter side: with three fields here and two in the other, the third keeps its
    // value.
    for (std::size_t i = 0; i < t->field_len() && i < o.field_len(); ++i) {
      ApplyResult r = t->field_mut(i)->try_apply(*o.field_at(i));
      if (r.is_err()) return r;
    }
  }
  return {};
}

Box DynamicEnum::clone_value() const { return std::make_unique<DynamicEnum>(clone_dynamic()); }
Equality DynamicEnum::equals_value(const ReflectedValue& other) const { return enum_equals(*this, other); }

void DynamicEnum::write_debug(std::string& out) const {
  out += "DynamicEnum(";
  write_enum_debug(out, *this);
  out += ')';
}

}  // namespace quorvel_reflect::enums
