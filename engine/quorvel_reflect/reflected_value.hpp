#pragma once
// The general value interface every reflected value (concrete or dynamic) is reached through,
// and one kind interface per kind. Values are held as `Box` (owned) or by reference.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quorvel_reflect/type_info.hpp"
#include "quorvel_utils/result.hpp"

namespace quorvel_reflect::struct_trait {
class DynamicStruct;
}
namespace quorvel_reflect::tuple_struct {
class DynamicTupleStruct;
}
namespace quorvel_reflect::tuple {
class DynamicTuple;
}
namespace quorvel_reflect::list {
class DynamicList;
}
namespace quorvel_reflect::array {
class DynamicArray;
}
namespace quorvel_reflect::map {
class DynamicMap;
}
namespace quorvel_reflect::set {
class DynamicSet;
}
namespace quorvel_reflect::enums {
class DynamicEnum;
}

namespace quorvel_reflect::reflected_value {

class ReflectedValue;
using Box = std::unique_ptr<ReflectedValue>;

enum class Equality { Equal, NotEqual, NotComparable };

struct KindMismatch {
  ValueKind from_kind;
  ValueKind to_kind;
};
struct MissingVariantField {
  std::string variant_name;
  std::string field_name;
};
struct TypeMismatch {
  std::string from_type;
  std::string to_type;
};
struct SizeMismatch {
  std::size_t from_size;
  std::size_t to_size;
};
struct NoSuchVariant {
  std::string enum_name;
  std::string variant_name;
};

// Why `try_apply` refused; `display_format` is the system's text.
class ApplyFailure {
 public:
  using Variant = std::variant<KindMismatch, MissingVariantField, TypeMismatch, SizeMismatch, NoSuchVariant>;
  template <class V>
  ApplyFailure(V v) : v_(std::move(v)) {}
  const Variant& variant() const { return v_; }
  std::string display_format() const;
  std::string debug_format() const;

 private:
  Variant v_;
};
using ApplyResult = quorvel_utils::Result<void, ApplyFailure>;

// A serialisable form: the value itself (borrowed) or a converted copy (owned).
struct Serializable {
  const ReflectedValue* borrowed = nullptr;
  Box owned;
  const ReflectedValue& get() const;
};

class Struct;
class TupleStruct;
class Tuple;
class List;
class Array;
class Map;
class Set;
class Enum;

// Views of a value as its kind interface, in `ValueKind` order; opaque values as themselves.
using KindRef = std::variant<const Struct*, const TupleStruct*, const Tuple*, const List*, const Array*, const Map*,
                             const Set*, const Enum*, const ReflectedValue*>;
using KindMut = std::variant<Struct*, TupleStruct*, Tuple*, List*, Array*, Map*, Set*, Enum*, ReflectedValue*>;
using KindOwned =
    std::variant<std::unique_ptr<Struct>, std::unique_ptr<TupleStruct>, std::unique_ptr<Tuple>, std::unique_ptr<List>,
                 std::unique_ptr<Array>, std::unique_ptr<Map>, std::unique_ptr<Set>, std::unique_ptr<Enum>, Box>;

class ReflectedValue {
 public:
  ReflectedValue() = default;
  ReflectedValue(const ReflectedValue&) = delete;
  ReflectedValue& operator=(const ReflectedValue&) = delete;
  ReflectedValue(ReflectedValue&&) = default;
  ReflectedValue& operator=(ReflectedValue&&) = default;
  virtual ~ReflectedValue();

  // The paths of the value's own type ("quorvel_reflect::DynamicMap" for a dynamic map).
  virtual const TypePaths& reflect_type_paths() const = 0;
  const std::string& type_path() const { return reflect_type_paths().path(); }
  const std::string& short_type_path() const { return reflect_type_paths().short_path(); }
  std::optional<std::string_view> type_ident() const { return reflect_type_paths().ident(); }
  std::optional<std::string_view> package_name() const { return reflect_type_paths().package_name(); }
  std::optional<std::string_view> module_path() const { return reflect_type_paths().module_path(); }

  virtual const TypeInfo* represented_type_info() const = 0;

  const ReflectedValue& as_reflected() const { return *this; }
  ReflectedValue& as_reflected_mut() { return *this; }
  // The identity of the concrete type the value is an instance of; nothing for dynamic values.
  virtual std::optional<TypeId> concrete_type_id() const = 0;
  // The address of the instance when the value is a concrete `id`, else null.
  virtual const void* concrete_address(TypeId id) const = 0;
  template <class T>
  const T* try_as_concrete() const {
    return static_cast<const T*>(concrete_address(type_info::type_id<T>()));
  }
  template <class T>
  T* try_as_concrete_mut() {
    return const_cast<T*>(try_as_concrete<T>());
  }

  // Copies the contents of `other` into this value; `apply` stops the program on failure.
  virtual void apply(const ReflectedValue& other);
  virtual ApplyResult try_apply(const ReflectedValue& other) = 0;

  virtual ValueKind kind() const = 0;
  KindRef kind_ref() const;
  KindMut kind_mut();
  static KindOwned kind_owned(Box value);

  virtual Box clone_value() const = 0;
  virtual std::optional<std::uint64_t> hash_value() const = 0;
  virtual Equality equals_value(const ReflectedValue& other) const = 0;
  virtual void write_debug(std::string& out) const = 0;
  std::string debug_format() const;
  virtual std::optional<Serializable> serializable() const { return std::nullopt; }
  virtual bool is_dynamic() const = 0;
};

// A dynamic copy of a composite value (its kind's `clone_dynamic`); opaque values are cloned.
Box to_dynamic(const ReflectedValue& value);

// The owned value back when it is concrete, else the value unchanged as the error.
quorvel_utils::Result<Box, Box> try_into_concrete(Box value);

class Struct : public ReflectedValue {
 public:
  virtual const ReflectedValue* field(std::string_view name) const = 0;
  virtual ReflectedValue* field_mut(std::string_view name) = 0;
  virtual const ReflectedValue* field_at(std::size_t index) const = 0;
  virtual ReflectedValue* field_at_mut(std::size_t index) = 0;
  virtual std::optional<std::string_view> name_at(std::size_t index) const = 0;
  virtual std::size_t field_len() const = 0;
  std::vector<const ReflectedValue*> iter_fields() const;
  struct_trait::DynamicStruct clone_dynamic() const;
  const StructInfo* represented_struct_info() const;
};

class TupleStruct : public ReflectedValue {
 public:
  virtual const ReflectedValue* field(std::size_t index) const = 0;
  virtual ReflectedValue* field_mut(std::size_t index) = 0;
  virtual std::size_t field_len() const = 0;
  std::vector<const ReflectedValue*> iter_fields() const;
  tuple_struct::DynamicTupleStruct clone_dynamic() const;
  const TupleStructInfo* represented_tuple_struct_info() const;
};

class Tuple : public ReflectedValue {
 public:
  virtual const ReflectedValue* field(std::size_t index) const = 0;
  virtual ReflectedValue* field_mut(std::size_t index) = 0;
  virtual std::size_t field_len() const = 0;
  std::vector<const ReflectedValue*> iter_fields() const;
  // All fields moved out, in order; the value is left without fields.
  virtual std::vector<Box> drain() = 0;
  tuple::DynamicTuple clone_dynamic() const;
  const TupleInfo* represented_tuple_info() const;
};

class List : public ReflectedValue {
 public:
  virtual const ReflectedValue* get(std::size_t index) const = 0;
  virtual ReflectedValue* get_mut(std::size_t index) = 0;
  virtual void insert(std::size_t index, Box value) = 0;
  virtual Box remove(std::size_t index) = 0;
  virtual void push(Box value) = 0;
  virtual Box pop() = 0;
  virtual std::size_t len() const = 0;
  bool is_empty() const { return len() == 0; }
  std::vector<const ReflectedValue*> iter() const;
  virtual std::vector<Box> drain() = 0;
  list::DynamicList clone_dynamic() const;
  const ListInfo* represented_list_info() const;
};

class Array : public ReflectedValue {
 public:
  virtual const ReflectedValue* get(std::size_t index) const = 0;
  virtual ReflectedValue* get_mut(std::size_t index) = 0;
  virtual std::size_t len() const = 0;
  bool is_empty() const { return len() == 0; }
  std::vector<const ReflectedValue*> iter() const;
  virtual std::vector<Box> drain() = 0;
  array::DynamicArray clone_dynamic() const;
  const ArrayInfo* represented_array_info() const;
};

class Map : public ReflectedValue {
 public:
  using Entry = std::pair<const ReflectedValue*, const ReflectedValue*>;
  virtual const ReflectedValue* get(const ReflectedValue& key) const = 0;
  virtual ReflectedValue* get_mut(const ReflectedValue& key) = 0;
  virtual std::optional<Entry> get_at(std::size_t index) const = 0;
  virtual std::optional<std::pair<const ReflectedValue*, ReflectedValue*>> get_at_mut(std::size_t index) = 0;
  virtual std::size_t len() const = 0;
  bool is_empty() const { return len() == 0; }
  // Every entry in order, in one pass: walk a map through these, since `get_at` may step from
  // the first entry on every call (a tree or hash container). By `get_at` unless overridden.
  virtual std::vector<Entry> iter() const;
  virtual std::vector<std::pair<const ReflectedValue*, ReflectedValue*>> iter_mut();
  virtual std::vector<std::pair<Box, Box>> drain() = 0;
  map::DynamicMap clone_dynamic() const;
  // The previous value under an equal key, or null.
  virtual Box insert(Box key, Box value) = 0;
  virtual Box remove(const ReflectedValue& key) = 0;
  const MapInfo* represented_map_info() const;
};

class Set : public ReflectedValue {
 public:
  virtual const ReflectedValue* get(const ReflectedValue& value) const = 0;
  virtual std::size_t len() const = 0;
  bool is_empty() const { return len() == 0; }
  virtual std::vector<const ReflectedValue*> iter() const = 0;
  virtual std::vector<Box> drain() = 0;
  set::DynamicSet clone_dynamic() const;
  // True when the value was new.
  virtual bool insert(Box value) = 0;
  virtual bool remove(const ReflectedValue& value) = 0;
  bool contains(const ReflectedValue& value) const { return get(value) != nullptr; }
  const SetInfo* represented_set_info() const;
};

class Enum : public ReflectedValue {
 public:
  virtual const ReflectedValue* field(std::string_view name) const = 0;
  virtual const ReflectedValue* field_at(std::size_t index) const = 0;
  virtual ReflectedValue* field_mut(std::string_view name) = 0;
  virtual ReflectedValue* field_at_mut(std::size_t index) = 0;
  virtual std::optional<std::size_t> index_of(std::string_view name) const = 0;
  virtual std::optional<std::string_view> name_at(std::size_t index) const = 0;
  std::vector<const ReflectedValue*> iter_fields() const;
  virtual std::size_t field_len() const = 0;
  virtual std::string_view variant_name() const = 0;
  virtual std::size_t variant_index() const = 0;
  virtual VariantType variant_type() const = 0;
  enums::DynamicEnum clone_dynamic() const;
  bool is_variant(VariantType type) const { return variant_type() == type; }
  // "<type path>::<variant name>"
  std::string variant_path() const;
  const EnumInfo* represented_enum_info() const;
};

// The rules every value of a kind follows, shared by the dynamic and the concrete values.
ApplyResult struct_try_apply(Struct& self, const ReflectedValue& other);
ApplyResult tuple_struct_try_apply(TupleStruct& self, const ReflectedValue& other);
ApplyResult tuple_try_apply(Tuple& self, const ReflectedValue& other);
ApplyResult list_try_apply(List& self, const ReflectedValue& other);
ApplyResult array_try_apply(Array& self, const ReflectedValue& other);
void array_apply(Array& self, const ReflectedValue& other);
ApplyResult map_try_apply(Map& self, const ReflectedValue& other);
ApplyResult set_try_apply(Set& self, const ReflectedValue& other);
void set_apply(Set& self, const ReflectedValue& other);

Equality struct_equals(const Struct& self, const ReflectedValue& other);
Equality tuple_struct_equals(const TupleStruct& self, const ReflectedValue& other);
Equality tuple_equals(const Tuple& self, const ReflectedValue& other);
Equality list_equals(const List& self, const ReflectedValue& other);
Equality array_equals(const Array& self, const ReflectedValue& other);
Equality map_equals(const Map& self, const ReflectedValue& other);
Equality set_equals(const Set& self, const ReflectedValue& other);
Equality enum_equals(const Enum& self, const ReflectedValue& other);

std::optional<std::uint64_t> list_hash(const List& list);
std::optional<std::uint64_t> array_hash(const Array& array);
std::optional<std::uint64_t> enum_hash(const Enum& value);

// Text forms: "Name { a: 1 }", "Name(1, 2)", "[1, 2]", "{k: v}", "{v}", and enums as their
// variant ("Some(1)", "Point { x: 1 }", "Unit").
void write_struct_debug(std::string& out, std::string_view name, const Struct& value);
void write_tuple_struct_debug(std::string& out, std::string_view name, const TupleStruct& value);
void write_tuple_debug(std::string& out, const Tuple& value);
void write_list_debug(std::string& out, const std::vector<const ReflectedValue*>& items);
void write_map_debug(std::string& out, const Map& value);
void write_set_debug(std::string& out, const Set& value);
void write_enum_debug(std::string& out, const Enum& value);

namespace detail {
// The 64-bit folded multiply: the halves of the 128-bit product combined by exclusive or.
inline std::uint64_t folded_multiply(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(p) ^ static_cast<std::uint64_t>(p >> 64);
}
std::uint64_t finish_hash(std::uint64_t state);
std::uint64_t hash_text(std::string_view text);
}  // namespace detail

}  // namespace quorvel_reflect::reflected_value

namespace quorvel_reflect {
using reflected_value::ApplyFailure;
using reflected_value::ApplyResult;
using reflected_value::Array;
using reflected_value::Box;
using reflected_value::Enum;
using reflected_value::Equality;
using reflected_value::KindMut;
using reflected_value::KindOwned;
using reflected_value::KindRef;
using reflected_value::List;
using reflected_value::Map;
using reflected_value::ReflectedValue;
using reflected_value::Serializable;
using reflected_value::Set;
using reflected_value::Struct;
using reflected_value::to_dynamic;
using reflected_value::Tuple;
using reflected_value::TupleStruct;
}  // namespace quorvel_reflect
