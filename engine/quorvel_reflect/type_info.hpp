#pragma once
// Run-time descriptions of reflected types: one immutable `TypeInfo` per type, built on first
// request and kept for the whole run. Light on purpose: the templates that build the records
// for a C++ type live in quorvel_reflect/reflect.hpp.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace quorvel_reflect::reflected_value {
class ReflectedValue;
}

namespace quorvel_reflect::type_info {

// Unique per type within the process; the second word doubles as the hash.
struct TypeId {
  std::uint64_t words[2] = {0, 0};
  friend bool operator==(const TypeId&, const TypeId&) = default;
};
struct TypeIdHash {
  std::size_t operator()(const TypeId& id) const noexcept { return static_cast<std::size_t>(id.words[1]); }
};

namespace detail {
template <class T>
struct TypeTag {
  static constexpr char tag = 0;
};
constexpr std::uint64_t mix_address(std::uint64_t a) {
  a ^= a >> 33;
  a *= 0xff51afd7ed558ccdULL;
  a ^= a >> 33;
  a *= 0xc4ceb9fe1a85ec53ULL;
  a ^= a >> 33;
  return a;
}
}  // namespace detail

template <class T>
TypeId type_id() {
  const auto address = reinterpret_cast<std::uintptr_t>(&detail::TypeTag<std::remove_cv_t<T>>::tag);
  return TypeId{{address, detail::mix_address(address)}};
}

// The full path and the texts derived from it ("alloc::vec::Vec<u32>": short "Vec<u32>",
// identifier "Vec", package "alloc", module "alloc::vec").
class TypePaths {
 public:
  explicit TypePaths(std::string full);
  const std::string& path() const { return full_; }
  const std::string& short_path() const { return short_; }
  std::optional<std::string_view> ident() const;
  std::optional<std::string_view> package_name() const;
  std::optional<std::string_view> module_path() const;

 private:
  std::string full_;
  std::string short_;
};

// The paths of one type, composed on first request and cached by type identity behind a
// read-write lock; the reference stays valid for the whole run.
const TypePaths& intern_type_paths(TypeId id, std::string (*make)());

struct TypeDescriptor {
  TypeId id;
  const TypePaths* paths = nullptr;
  const std::string& path() const { return paths->path(); }
  const std::string& short_path() const { return paths->short_path(); }
  std::string debug_format() const { return paths->path(); }
};

class TypeInfo;
using TypeInfoFn = const TypeInfo& (*)();

// Attribute values by their type's identity; shared between the records that carry them.
class AttributeSet {
 public:
  AttributeSet();
  ~AttributeSet();
  AttributeSet(AttributeSet&&) noexcept;
  AttributeSet& operator=(AttributeSet&&) noexcept;
  const reflected_value::ReflectedValue* get(TypeId id) const;
  void insert(TypeId id, std::unique_ptr<reflected_value::ReflectedValue> value);
  std::size_t len() const { return values_.size(); }
  std::string debug_format(bool pretty = false) const;
  static std::shared_ptr<const AttributeSet> empty();

 private:
  std::unordered_map<TypeId, std::unique_ptr<reflected_value::ReflectedValue>, TypeIdHash> values_;
};
using Attributes = std::shared_ptr<const AttributeSet>;

struct TypeParamInfo {
  std::string_view name;
  TypeDescriptor ty;
  std::optional<TypeDescriptor> default_ty;
};
struct ConstParamInfo {
  std::string_view name;
  TypeDescriptor ty;
  std::shared_ptr<const reflected_value::ReflectedValue> default_value;
};
using GenericParam = std::variant<TypeParamInfo, ConstParamInfo>;
struct Generics {
  std::vector<GenericParam> params;
};

struct NamedField {
  std::string_view name;
  TypeInfoFn type_info = nullptr;
  TypeDescriptor ty;
  Attributes custom_attributes = AttributeSet::empty();
};
struct UnnamedField {
  std::size_t index = 0;
  TypeInfoFn type_info = nullptr;
  TypeDescriptor ty;
  Attributes custom_attributes = AttributeSet::empty();
};

// Names to positions; names are static texts.
using NameIndex = std::unordered_map<std::string_view, std::size_t>;

// Fields by name shared by structs and struct variants.
struct NamedFields {
  std::vector<NamedField> fields;
  std::vector<std::string_view> field_names;
  NameIndex field_indices;

  explicit NamedFields(std::vector<NamedField> list = {});
  const NamedField* field(std::string_view name) const;
  const NamedField* field_at(std::size_t index) const;
  std::optional<std::size_t> index_of(std::string_view name) const;
  std::size_t field_len() const { return fields.size(); }
};

struct StructInfo {
  TypeDescriptor ty;
  Generics generics;
  NamedFields named;
  Attributes custom_attributes = AttributeSet::empty();

  const NamedField* field(std::string_view name) const { return named.field(name); }
  const NamedField* field_at(std::size_t i) const { return named.field_at(i); }
  std::optional<std::size_t> index_of(std::string_view name) const { return named.index_of(name); }
  std::size_t field_len() const { return named.field_len(); }
  const std::vector<std::string_view>& field_names() const { return named.field_names; }
};
struct TupleStructInfo {
  TypeDescriptor ty;
  Generics generics;
  std::vector<UnnamedField> fields;
  Attributes custom_attributes = AttributeSet::empty();
  const UnnamedField* field_at(std::size_t i) const { return i < fields.size() ? &fields[i] : nullptr; }
  std::size_t field_len() const { return fields.size(); }
};
struct TupleInfo {
  TypeDescriptor ty;
  Generics generics;
  std::vector<UnnamedField> fields;
  const UnnamedField* field_at(std::size_t i) const { return i < fields.size() ? &fields[i] : nullptr; }
  std::size_t field_len() const { return fields.size(); }
};
struct ListInfo {
  TypeDescriptor ty;
  Generics generics;
  TypeInfoFn item_info = nullptr;
  TypeDescriptor item_ty;
};
struct ArrayInfo {
  TypeDescriptor ty;
  Generics generics;
  TypeInfoFn item_info = nullptr;
  TypeDescriptor item_ty;
  std::size_t capacity = 0;
};
struct MapInfo {
  TypeDescriptor ty;
  Generics generics;
  TypeInfoFn key_info = nullptr;
  TypeDescriptor key_ty;
  TypeInfoFn value_info = nullptr;
  TypeDescriptor value_ty;
};
struct SetInfo {
  TypeDescriptor ty;
  Generics generics;
  TypeDescriptor value_ty;
};

struct StructVariantInfo {
  std::string_view name;
  NamedFields named;
  Attributes custom_attributes = AttributeSet::empty();
};
struct TupleVariantInfo {
  std::string_view name;
  std::vector<UnnamedField> fields;
  Attributes custom_attributes = AttributeSet::empty();
};
struct UnitVariantInfo {
  std::string_view name;
  Attributes custom_attributes = AttributeSet::empty();
};

enum class VariantType { Struct, Tuple, Unit };

class EnumVariant {
 public:
  EnumVariant(StructVariantInfo v) : v_(std::move(v)) {}
  EnumVariant(TupleVariantInfo v) : v_(std::move(v)) {}
  EnumVariant(UnitVariantInfo v) : v_(std::move(v)) {}
  std::string_view name() const;
  VariantType variant_type() const { return static_cast<VariantType>(v_.index()); }
  const StructVariantInfo* as_struct() const { return std::get_if<StructVariantInfo>(&v_); }
  const TupleVariantInfo* as_tuple() const { return std::get_if<TupleVariantInfo>(&v_); }
  const UnitVariantInfo* as_unit() const { return std::get_if<UnitVariantInfo>(&v_); }
  // Fields of a struct or tuple variant; 0 for a unit variant.
  std::size_t field_len() const;
  std::string debug_format(bool pretty = false) const;

 private:
  std::variant<StructVariantInfo, TupleVariantInfo, UnitVariantInfo> v_;
};

struct EnumInfo {
  TypeDescriptor ty;
  Generics generics;
  std::vector<EnumVariant> variants;
  std::vector<std::string_view> variant_names;
  NameIndex variant_indices;
  Attributes custom_attributes = AttributeSet::empty();

  EnumInfo(TypeDescriptor ty, Generics generics, std::vector<EnumVariant> variants);
  const EnumVariant* variant(std::string_view name) const;
  const EnumVariant* variant_at(std::size_t i) const { return i < variants.size() ? &variants[i] : nullptr; }
  std::optional<std::size_t> index_of(std::string_view name) const;
  std::size_t variant_len() const { return variants.size(); }
};
struct OpaqueInfo {
  TypeDescriptor ty;
  Generics generics;
};

// The kind of a type or value, in the order of `TypeInfo`'s tags.
enum class ValueKind { Struct, TupleStruct, Tuple, List, Array, Map, Set, Enum, Opaque };
// "struct", "tuple struct", ..., "opaque".
std::string_view kind_name(ValueKind kind);

class TypeInfo {
 public:
  using Payload =
      std::variant<StructInfo, TupleStructInfo, TupleInfo, ListInfo, ArrayInfo, MapInfo, SetInfo, EnumInfo, OpaqueInfo>;
  template <class P>
  explicit TypeInfo(P payload) : payload_(std::move(payload)) {}
  TypeInfo(const TypeInfo&) = delete;
  TypeInfo& operator=(const TypeInfo&) = delete;

  ValueKind kind() const { return static_cast<ValueKind>(payload_.index()); }
  const TypeDescriptor& ty() const;
  TypeId type_id() const { return ty().id; }
  const std::string& type_path() const { return ty().path(); }
  const TypePaths& type_paths() const { return *ty().paths; }
  const Generics& generics() const;

  const StructInfo* as_struct() const { return std::get_if<StructInfo>(&payload_); }
  const TupleStructInfo* as_tuple_struct() const { return std::get_if<TupleStructInfo>(&payload_); }
  const TupleInfo* as_tuple() const { return std::get_if<TupleInfo>(&payload_); }
  const ListInfo* as_list() const { return std::get_if<ListInfo>(&payload_); }
  const ArrayInfo* as_array() const { return std::get_if<ArrayInfo>(&payload_); }
  const MapInfo* as_map() const { return std::get_if<MapInfo>(&payload_); }
  const SetInfo* as_set() const { return std::get_if<SetInfo>(&payload_); }
  const EnumInfo* as_enum() const { return std::get_if<EnumInfo>(&payload_); }
  const OpaqueInfo* as_opaque() const { return std::get_if<OpaqueInfo>(&payload_); }

  // Short form on one line; the pretty form puts every member on its own line.
  std::string debug_format(bool pretty = false) const;

 private:
  Payload payload_;
};

// Text forms of the records (the same notation as TypeInfo::debug_format).
std::string debug_form(const Generics& g, bool pretty = false);
std::string debug_form(const NamedField& f, bool pretty = false);
std::string debug_form(const UnnamedField& f, bool pretty = false);
std::string debug_form(const StructInfo& i, bool pretty = false);
std::string debug_form(const EnumInfo& i, bool pretty = false);

// Stops the program with "expected TypeInfo::<Kind> but received: <info>" unless `info` is
// of `expected` kind (dynamic values told to stand for a type of another kind).
void check_kind(const TypeInfo& info, ValueKind expected);

}  // namespace quorvel_reflect::type_info

namespace quorvel_reflect {
using type_info::ArrayInfo;
using type_info::AttributeSet;
using type_info::ConstParamInfo;
using type_info::debug_form;
using type_info::EnumInfo;
using type_info::EnumVariant;
using type_info::GenericParam;
using type_info::Generics;
using type_info::kind_name;
using type_info::ListInfo;
using type_info::MapInfo;
using type_info::NamedField;
using type_info::OpaqueInfo;
using type_info::SetInfo;
using type_info::StructInfo;
using type_info::StructVariantInfo;
using type_info::TupleInfo;
using type_info::TupleStructInfo;
using type_info::TupleVariantInfo;
using type_info::type_id;
using type_info::TypeDescriptor;
using type_info::TypeId;
using type_info::TypeIdHash;
using type_info::TypeInfo;
using type_info::TypeInfoFn;
using type_info::TypeParamInfo;
using type_info::TypePaths;
using type_info::UnitVariantInfo;
using type_info::UnnamedField;
using type_info::ValueKind;
using type_info::VariantType;
}  // namespace quorvel_reflect
