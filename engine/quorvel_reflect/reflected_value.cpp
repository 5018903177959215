#include "quorvel_reflect/reflected_value.hpp"

#include <bit>

#include "quorvel_reflect/array.hpp"
#include "quorvel_reflect/detail/debug_forms.hpp"
#include "quorvel_reflect/enums.hpp"
#include "quorvel_reflect/list.hpp"
#include "quorvel_reflect/map.hpp"
#include "quorvel_reflect/set.hpp"
#include "quorvel_reflect/struct_trait.hpp"
#include "quorvel_reflect/tuple.hpp"
#include "quorvel_reflect/tuple_struct.hpp"
#include "quorvel_utils/format.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_reflect::reflected_value {
namespace {

using quorvel_utils::Err;

constexpr std::uint64_t kMultiplier = 0x5851f42d4c957f2dULL;
constexpr std::uint64_t kFinish = 0x452821e6ad3e17b3ULL;
constexpr std::uint64_t kListSeed = 0x243f6a8885a308d3ULL;
constexpr std::uint64_t kArraySeed = 0x13198a2e03707344ULL;
constexpr std::uint64_t kEnumSeed = 0xa4093822299f31d0ULL;

ApplyFailure kind_mismatch(const ReflectedValue& other, ValueKind to) { return KindMismatch{other.kind(), to}; }

// Walks two sequences of equal length position by position.
template <class Get>
Equality pairwise(std::size_t len, Get get) {
  for (std::size_t i = 0; i < len; ++i) {
    auto [a, b] = get(i);
    const Equality e = a->equals_value(*b);
    if (e != Equality::Equal) return e;
  }
  return Equality::Equal;
}

template <class Get>
std::optional<std::uint64_t> sequence_hash(std::uint64_t seed, std::size_t len, Get get) {
  std::uint64_t state = detail::folded_multiply(seed ^ static_cast<std::uint64_t>(len), kMultiplier);
  for (std::size_t i = 0; i < len; ++i) {
    const std::optional<std::uint64_t> h = get(i)->hash_value();
    if (!h) return std::nullopt;
    state = detail::folded_multiply(state ^ *h, kMultiplier);
  }
  return detail::finish_hash(state);
}

}  // namespace

std::string ApplyFailure::display_format() const {
  return std::visit(
      [](const auto& f) -> std::string {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, KindMismatch>) {
          return quorvel_utils::concat("attempted to apply `", kind_name(f.from_kind), "` to `", kind_name(f.to_kind),
                                       "`");
        } else if constexpr (std::is_same_v<F, MissingVariantField>) {
          return quorvel_utils::concat("enum variant `", f.variant_name, "` doesn't have a field named `", f.field_name,
                                       "`");
        } else if constexpr (std::is_same_v<F, TypeMismatch>) {
          return quorvel_utils::concat("`", f.from_type, "` is not `", f.to_type, "`");
        } else if constexpr (std::is_same_v<F, SizeMismatch>) {
          return quorvel_utils::concat("attempted to apply type with ", f.from_size, " size to a type with ", f.to_size,
                                       " size");
        } else {
          return quorvel_utils::concat("variant with name `", f.variant_name, "` does not exist on enum `", f.enum_name,
                                       "`");
        }
      },
      v_);
}

std::string ApplyFailure::debug_format() const {
  using quorvel_utils::debug_str;
  using quorvel_utils::DebugStruct;
  return std::visit(
      [](const auto& f) -> std::string {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, KindMismatch>) {
          return DebugStruct("KindMismatch")
              .field("from_kind", debug_str(kind_name(f.from_kind)))
              .field("to_kind", debug_str(kind_name(f.to_kind)))
              .finish();
        } else if constexpr (std::is_same_v<F, MissingVariantField>) {
          return DebugStruct("MissingVariantField")
              .field("variant_name", debug_str(f.variant_name))
              .field("field_name", debug_str(f.field_name))
              .finish();
        } else if constexpr (std::is_same_v<F, TypeMismatch>) {
          return DebugStruct("TypeMismatch")
              .field("from_type", debug_str(f.from_type))
              .field("to_type", debug_str(f.to_type))
              .finish();
        } else if constexpr (std::is_same_v<F, SizeMismatch>) {
          return DebugStruct("SizeMismatch")
              .field("from_size", std::to_string(f.from_size))
              .field("to_size", std::to_string(f.to_size))
              .finish();
        } else {
          return DebugStruct("NoSuchVariant")
              .field("enum_name", debug_str(f.enum_name))
              .field("variant_name", debug_str(f.variant_name))
              .finish();
        }
      },
      v_);
}

const ReflectedValue& Serializable::get() const { return borrowed ? *borrowed : *owned; }

ReflectedValue::~ReflectedValue() = default;

void ReflectedValue::apply(const ReflectedValue& other) {
  ApplyResult r = try_apply(other);
  if (r.is_err()) quorvel_utils::panic(r.error().display_format());
}

KindRef ReflectedValue::kind_ref() const {
  switch (kind()) {
    case ValueKind::Struct: return static_cast<const Struct*>(this);
    case ValueKind::TupleStruct: return static_cast<const TupleStruct*>(this);
    case ValueKind::Tuple: return static_cast<const Tuple*>(this);
    case ValueKind::List: return static_cast<const List*>(this);
    case ValueKind::Array: return static_cast<const Array*>(this);
    case ValueKind::Map: return static_cast<const Map*>(this);
    case ValueKind::Set: return static_cast<const Set*>(this);
    case ValueKind::Enum: return static_cast<const Enum*>(this);
    case ValueKind::Opaque: break;
  }
  return this;
}

KindMut ReflectedValue::kind_mut() {
  KindRef r = kind_ref();
  return std::visit(
      [](auto* p) -> KindMut { return const_cast<std::remove_const_t<std::remove_pointer_t<decltype(p)>>*>(p); }, r);
}

namespace {
template <class K>
std::unique_ptr<K> downcast_box(Box value) {
  return std::unique_ptr<K>(static_cast<K*>(value.release()));
}
}  // namespace

KindOwned ReflectedValue::kind_owned(Box value) {
  switch (value->kind()) {
    case ValueKind::Struct: return downcast_box<Struct>(std::move(value));
    case ValueKind::TupleStruct: return downcast_box<TupleStruct>(std::move(value));
    case ValueKind::Tuple: return downcast_box<Tuple>(std::move(value));
    case ValueKind::List: return downcast_box<List>(std::move(value));
    case ValueKind::Array: return downcast_box<Array>(std::move(value));
    case ValueKind::Map: return downcast_box<Map>(std::move(value));
    case ValueKind::Set: return downcast_box<Set>(std::move(value));
    case ValueKind::Enum: return downcast_box<Enum>(std::move(value));
    case ValueKind::Opaque: break;
  }
  return value;
}

std::string ReflectedValue::debug_format() const {
  std::string out;
  write_debug(out);
  return out;
}

Box to_dynamic(const ReflectedValue& value) {
  return std::visit(
      [](const auto* v) -> Box {
        using V = std::remove_cvref_t<decltype(*v)>;
        if constexpr (std::is_same_v<V, ReflectedValue>) {
          return v->clone_value();
        } else {
          return std::make_unique<decltype(v->clone_dynamic())>(v->clone_dynamic());
        }
      },
      value.kind_ref());
}

quorvel_utils::Result<Box, Box> try_into_concrete(Box value) {
  if (value->concrete_type_id()) return value;
  return Err(std::move(value));
}

// ---- kind interface helpers ----

std::vector<const ReflectedValue*> Struct::iter_fields() const {
  std::vector<const ReflectedValue*> out;
  for (std::size_t i = 0; i < field_len(); ++i) out.push_back(field_at(i));
  return out;
}
DynamicStruct Struct::clone_dynamic() const {
  DynamicStruct d;
  for (std::size_t i = 0; i < field_len(); ++i) d.insert(*name_at(i), field_at(i)->clone_value());
  d.set_represented_type(represented_type_info());
  return d;
}
const StructInfo* Struct::represented_struct_info() const {
  const TypeInfo* i = represented_type_info();
  return i ? i->as_struct() : nullptr;
}

std::vector<const ReflectedValue*> TupleStruct::iter_fields() const {
  std::vector<const ReflectedValue*> out;
  for (std::size_t i = 0; i < field_len(); ++i) out.push_back(field(i));
  return out;
}
DynamicTupleStruct TupleStruct::clone_dynamic() const {
  DynamicTupleStruct d;
  for (std::size_t i = 0; i < field_len(); ++i) d.insert(field(i)->clone_value());
  d.set_represented_type(represented_type_info());
  return d;
}
const TupleStructInfo* TupleStruct::represented_tuple_struct_info() const {
  const TypeInfo* i = represented_type_info();
  return i ? i->as_tuple_struct() : nullptr;
}

std::vector<const ReflectedValue*> Tuple::iter_fields() const {
  std::vector<const ReflectedValue*> out;
  for (std::size_t i = 0; i < field_len(); ++i) out.push_back(field(i));
  return out;
}
DynamicTuple Tuple::clone_dynamic() const {
  DynamicTuple d;
  for (std::size_t i = 0; i < field_len(); ++i) d.insert(field(i)->clone_value());
  d.set_represented_type(represented_type_info());
  return d;
}
const TupleInfo* Tuple::represented_tuple_info() const {
  const TypeInfo* i = represented_type_info();
  return i ? i->as_tuple() : nullptr;
}

std::vector<const ReflectedValue*> List::iter() const {
  std::vector<const ReflectedValue*> out;
  for (std::size_t i = 0; i < len(); ++i) out.push_back(get(i));
  return out;
}
DynamicList List::clone_dynamic() const {
  DynamicList d;
  for (std::size_t i = 0; i < len(); ++i) d.push(get(i)->clone_value());
  d.set_represented_type(represented_type_info());
  return d;
}
const ListInfo* List::represented_list_info() const {
  const TypeInfo* i = represented_type_info();
  return i ? i->as_list() : nullptr;
}

std::vector<const ReflectedValue*> Array::iter() const {
  std::vector<const ReflectedValue*> out;
  for (std::size_t i = 0; i < len(); ++i) out.push_back(get(i));
  return out;
}
DynamicArray Array::clone_dynamic() const {
  std::vector<Box> items;
  for (std::size_t i = 0; i < len(); ++i) items.push_back(get(i)->clone_value());
  DynamicArray d(std::move(items));
  d.set_represented_type(represented_type_info());
  return d;
}
const ArrayInfo* Array::represented_array_info() const {
  const TypeInfo* i = represented_type_info();
  return i ? i->as_array() : nullptr;
}

std::vector<Map::Entry> Map::iter() const {
  std::vector<Entry> out;
  for (std::size_t i = 0; i < len(); ++i) out.push_back(*get_at(i));
  return out;
}
std::vector<std::pair<const ReflectedValue*, ReflectedValue*>> Map::iter_mut() {
  std::vector<std::pair<const ReflectedValue*, ReflectedValue*>> out;
  for (std::size_t i = 0; i < len(); ++i) out.push_back(*get_at_mut(i));
  return out;
}
DynamicMap Map::clone_dynamic() const {
  DynamicMap d;
  for (auto [k, v] : iter()) d.insert(k->clone_value(), v->clone_value());
  d.set_represented_type(represented_type_info());
  return d;
}
const MapInfo* Map::represented_map_info() const {
  const TypeInfo* i = represented_type_info();
  return i ? i->as_map() : nullptr;
}

DynamicSet Set::clone_dynamic() const {
  DynamicSet d;
  for (const ReflectedValue* v : iter()) d.insert(v->clone_value());
  d.set_represented_type(represented_type_info());
  return d;
}
const SetInfo* Set::represented_set_info() const {
  const TypeInfo* i = represented_type_info();
  return i ? i->as_set() : nullptr;
}

std::vector<const ReflectedValue*> Enum::iter_fields() const {
  std::vector<const ReflectedValue*> out;
  for (std::size_t i = 0; i < field_len(); ++i) out.push_back(field_at(i));
  return out;
}
DynamicEnum Enum::clone_dynamic() const {
  DynamicVariant payload;
  if (variant_type() == VariantType::Struct) {
    DynamicStruct s;
    for (std::size_t i = 0; i < field_len(); ++i) s.insert(*name_at(i), field_at(i)->clone_value());
    payload = std::move(s);
  } else if (variant_type() == VariantType::Tuple) {
    DynamicTuple t;
    for (std::size_t i = 0; i < field_len(); ++i) t.insert(field_at(i)->clone_value());
    payload = std::move(t);
  }
  DynamicEnum d(std::string(variant_name()), variant_index(), std::move(payload));
  d.set_represented_type(represented_type_info());
  return d;
}
std::string Enum::variant_path() const { return quorvel_utils::concat(type_path(), "::", variant_name()); }
const EnumInfo* Enum::represented_enum_info() const {
  const TypeInfo* i = represented_type_info();
  return i ? i->as_enum() : nullptr;
}

// ---- apply ----

ApplyResult struct_try_apply(Struct& self, const ReflectedValue& other) {
  if (other.kind() != ValueKind::Struct) return Err(kind_mismatch(other, ValueKind::Struct));
  const auto& o = static_cast<const Struct&>(other);
  for (std::size_t i = 0; i < o.field_len(); ++i) {
    ReflectedValue* mine = self.field_mut(*o.name_at(i));
    if (!mine) continue;
    ApplyResult r = mine->try_apply(*o.field_at(i));
    if (r.is_err()) return r;
  }
  return {};
}

ApplyResult tuple_struct_try_apply(TupleStruct& self, const ReflectedValue& other) {
  if (other.kind() != ValueKind::TupleStruct) return Err(kind_mismatch(other, ValueKind::TupleStruct));
  const auto& o = static_cast<const TupleStruct&>(other);
  for (std::size_t i = 0; i < self.field_len() && i < o.field_len(); ++i) {
    ApplyResult r = self.field_mut(i)->try_apply(*o.field(i));
    if (r.is_err()) return r;
  }
  return {};
}

ApplyResult tuple_try_apply(Tuple& self, const ReflectedValue& other) {
  if (other.kind() != ValueKind::Tuple) return Err(kind_mismatch(other, ValueKind::Tuple));
  const auto& o = static_cast<const Tuple&>(other);
  for (std::size_t i = 0; i < self.field_len() && i < o.field_len(); ++i) {
    ApplyResult r = self.field_mut(i)->try_apply(*o.field(i));
    if (r.is_err()) return r;
  }
  return {};
}

ApplyResult list_try_apply(List& self, const ReflectedValue& other) {
  if (other.kind() != ValueKind::List) return Err(kind_mismatch(other, ValueKind::List));
  const auto& o = static_cast<const List&>(other);
  for (std::size_t i = 0; i < o.len(); ++i) {
    if (i < self.len()) {
      ApplyResult r = self.get_mut(i)->try_apply(*o.get(i));
      if (r.is_err()) return r;
    } else {
      self.push(o.get(i)->clone_value());
    }
  }
  return {};
}

ApplyResult array_try_apply(Array& self, const ReflectedValue& other) {
  if (other.kind() != ValueKind::Array) return Err(kind_mismatch(other, ValueKind::Array));
  const auto& o = static_cast<const Array&>(other);
  if (o.len() != self.len()) return Err(ApplyFailure(SizeMismatch{o.len(), self.len()}));
  for (std::size_t i = 0; i < o.len(); ++i) {
    ApplyResult r = self.get_mut(i)->try_apply(*o.get(i));
    if (r.is_err()) return r;
  }
  return {};
}

void array_apply(Array& self, const ReflectedValue& other) {
  if (other.kind() != ValueKind::Array)
    quorvel_utils::panic("Attempted to apply a non-`Array` type to an `Array` type.");
  const auto& o = static_cast<const Array&>(other);
  if (o.len() != self.len()) quorvel_utils::panic("Attempted to apply different sized `Array` types.");
  for (std::size_t i = 0; i < o.len(); ++i) self.get_mut(i)->apply(*o.get(i));
}

ApplyResult map_try_apply(Map& self, const ReflectedValue& other) {
  if (other.kind() != ValueKind::Map) return Err(kind_mismatch(other, ValueKind::Map));
  const auto& o = static_cast<const Map&>(other);
  for (auto [k, v] : o.iter()) {
    if (ReflectedValue* mine = self.get_mut(*k)) {
      ApplyResult r = mine->try_apply(*v);
      if (r.is_err()) return r;
    } else {
      self.insert(k->clone_value(), v->clone_value());
    }
  }
  return {};
}

ApplyResult set_try_apply(Set& self, const ReflectedValue& other) {
  if (other.kind() != ValueKind::Set) return Err(kind_mismatch(other, ValueKind::Set));
  for (const ReflectedValue* v : static_cast<const Set&>(other).iter()) {
    if (!self.contains(*v)) self.insert(v->clone_value());
  }
  return {};
}

void set_apply(Set& self, const ReflectedValue& other) {
  if (other.kind() != ValueKind::Set) quorvel_utils::panic("Attempted to apply a non-set type to a set type.");
  (void)set_try_apply(self, other);
}

// ---- equality ----

Equality struct_equals(const Struct& self, const ReflectedValue& other) {
  if (other.kind() != ValueKind::Struct) return Equality::NotEqual;
  const auto& o = static_cast<const Struct&>(other);
  if (o.field_len() != self.field_len()) return Equality::NotEqual;
  for (std::size_t i = 0; i < o.field_len(); ++i) {
    const ReflectedValue* mine = self.field(*o.name_at(i));
    if (!mine) return Equality::NotEqual;
    const Equality e = mine->equals_value(*o.field_at(i));
    if (e != Equality::Equal) return e;
  }
  return Equality::Equal;
}

Equality tuple_struct_equals(const TupleStruct& self, const ReflectedValue& other) {
  if (other.kind() != ValueKind::TupleStruct) return Equality::NotEqual;
  const auto& o = static_cast<const TupleStruct&>(other);
  if (o.field_len() != self.field_len()) return Equality::NotEqual;
  return pairwise(o.field_len(), [&](std::size_t i) { return std::pair(self.field(i), o.field(i)); });
}

Equality tuple_equals(const Tuple& self, const ReflectedValue& other) {
  if (other.kind() != ValueKind::Tuple) return Equality::NotEqual;
  const auto& o = static_cast<const Tuple&>(other);
  if (o.field_len() != self.field_len()) return Equality::NotEqual;
  return pairwise(o.field_len(), [&](std::size_t i) { return std::pair(self.field(i), o.field(i)); });
}

Equality list_equals(const List& self, const ReflectedValue& other) {
  if (other.kind() != ValueKind::List) return Equality::NotEqual;
  const auto& o = static_cast<const List&>(other);
  if (o.len() != self.len()) return Equality::NotEqual;
  return pairwise(o.len(), [&](std::size_t i) { return std::pair(self.get(i), o.get(i)); });
}

Equality array_equals(const Array& self, const ReflectedValue& other) {
  if (other.kind() != ValueKind::Array) return Equality::NotEqual;
  const auto& o = static_cast<const Array&>(other);
  if (o.len() != self.len()) return Equality::NotEqual;
  return pairwise(o.len(), [&](std::size_t i) { return std::pair(self.get(i), o.get(i)); });
}

Equality map_equals(const Map& self, const ReflectedValue& other) {
  if (other.kind() != ValueKind::Map) return Equality::NotEqual;
  const auto& o = static_cast<const Map&>(other);
  if (o.len() != self.len()) return Equality::NotEqual;
  for (auto [k, v] : self.iter()) {
    const ReflectedValue* theirs = o.get(*k);
    if (!theirs) return Equality::NotEqual;
    const Equality e = v->equals_value(*theirs);
    if (e != Equality::Equal) return e;
  }
  return Equality::Equal;
}

Equality set_equals(const Set& self, const ReflectedValue& other) {
  if (other.kind() != ValueKind::Set) return Equality::NotEqual;
  const auto& o = static_cast<const Set&>(other);
  if (o.len() != self.len()) return Equality::NotEqual;
  for (const ReflectedValue* v : self.iter()) {
    const ReflectedValue* theirs = o.get(*v);
    if (!theirs) return Equality::NotEqual;
    const Equality e = v->equals_value(*theirs);
    if (e != Equality::Equal) return e;
  }
  return Equality::Equal;
}

Equality enum_equals(const Enum& self, const ReflectedValue& other) {
  if (other.kind() != ValueKind::Enum) return Equality::NotEqual;
  const auto& o = static_cast<const Enum&>(other);
  if (self.variant_name() != o.variant_name() || self.variant_type() != o.variant_type()) return Equality::NotEqual;
  if (self.field_len() != o.field_len()) return Equality::NotEqual;
  if (self.variant_type() == VariantType::Struct) {
    for (std::size_t i = 0; i < self.field_len(); ++i) {
      const ReflectedValue* theirs = o.field(*self.name_at(i));
      if (!theirs) return Equality::NotEqual;
      const Equality e = self.field_at(i)->equals_value(*theirs);
      if (e != Equality::Equal) return e;
    }
    return Equality::Equal;
  }
  return pairwise(self.field_len(), [&](std::size_t i) { return std::pair(self.field_at(i), o.field_at(i)); });
}

// ---- hashing ----

namespace detail {
std::uint64_t finish_hash(std::uint64_t state) {
  return std::rotl(folded_multiply(state, kFinish), static_cast<int>(state & 63));
}
std::uint64_t hash_text(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ULL;
  return folded_multiply(h, kMultiplier);
}
}  // namespace detail

std::optional<std::uint64_t> list_hash(const List& list) {
  return sequence_hash(kListSeed, list.len(), [&](std::size_t i) { return list.get(i); });
}

std::optional<std::uint64_t> array_hash(const Array& array) {
  return sequence_hash(kArraySeed, array.len(), [&](std::size_t i) { return array.get(i); });
}

std::optional<std::uint64_t> enum_hash(const Enum& value) {
  std::uint64_t state = detail::folded_multiply(kEnumSeed ^ detail::hash_text(value.variant_name()), kMultiplier);
  state = detail::folded_multiply(state ^ static_cast<std::uint64_t>(value.variant_type()), kMultiplier);
  for (std::size_t i = 0; i < value.field_len(); ++i) {
    const std::optional<std::uint64_t> h = value.field_at(i)->hash_value();
    if (!h) return std::nullopt;
    state = detail::folded_multiply(state ^ *h, kMultiplier);
  }
  return detail::finish_hash(state);
}

// ---- text forms ----

void write_struct_debug(std::string& out, std::string_view name, const Struct& value) {
  quorvel_utils::DebugStruct s(name);
  for (std::size_t i = 0; i < value.field_len(); ++i) s.field(*value.name_at(i), value.field_at(i)->debug_format());
  out += s.finish();
}

void write_tuple_struct_debug(std::string& out, std::string_view name, const TupleStruct& value) {
  quorvel_utils::DebugTuple t(name);
  for (std::size_t i = 0; i < value.field_len(); ++i) t.field(value.field(i)->debug_format());
  out += t.finish();
}

void write_tuple_debug(std::string& out, const Tuple& value) {
  quorvel_utils::DebugTuple t("");
  for (std::size_t i = 0; i < value.field_len(); ++i) t.field(value.field(i)->debug_format());
  out += t.finish();
}

void write_list_debug(std::string& out, const std::vector<const ReflectedValue*>& items) {
  quorvel_utils::DebugList l;
  for (const ReflectedValue* v : items) l.entry(v->debug_format());
  out += l.finish();
}

void write_map_debug(std::string& out, const Map& value) {
  quorvel_reflect::detail::DebugBraces table;
  for (auto [k, v] : value.iter()) table.entry(k->debug_format(), v->debug_format());
  out += table.finish();
}

void write_set_debug(std::string& out, const Set& value) {
  quorvel_reflect::detail::DebugBraces set;
  for (const ReflectedValue* v : value.iter()) set.entry(v->debug_format());
  out += set.finish();
}

void write_enum_debug(std::string& out, const Enum& value) {
  switch (value.variant_type()) {
    case VariantType::Struct: {
      quorvel_utils::DebugStruct s(value.variant_name());
      for (std::size_t i = 0; i < value.field_len(); ++i) s.field(*value.name_at(i), value.field_at(i)->debug_format());
      out += s.finish();
      return;
    }
    case VariantType::Tuple: {
      quorvel_utils::DebugTuple t(value.variant_name());
      for (std::size_t i = 0; i < value.field_len(); ++i) t.field(value.field_at(i)->debug_format());
      out += t.finish();
      return;
    }
    case VariantType::Unit: out += value.variant_name(); return;
  }
}

}  // namespace quorvel_reflect::reflected_value
