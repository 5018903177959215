/*
 * Declares a struct value whose fields are added by name at run time and read back by name or
 * position through the Struct interface. It may carry the type it stands for, which is used in
 * checks and printing but does not restrict which fields are inserted.
 */
#pragma once
// A struct as named fields in position order.
#include "quorvel_reflect/detail/dynamic_base.hpp"
#include "quorvel_reflect/detail/name_index.hpp"

namespace quorvel_reflect::struct_trait {

class DynamicStruct final : public detail::DynamicBase<Struct> {
 public:
  DynamicStruct() = default;
  // Declaring the moves removes the implicit copies, so a duplicate has to be asked for through
  // clone_value or clone_dynamic.
  DynamicStruct(DynamicStruct&&) = default;
  DynamicStruct& operator=(DynamicStruct&&) = default;

  // Stops the program unless `info` (when given) is a struct.
  void set_represented_type(const TypeInfo* info);
  // A present name keeps its position and takes the new value.
  void insert(std::string_view name, Box value);
  // The constraint leaves arguments that convert to Box to the overload above, so an already boxed
  // value is not taken for a plain one.
  template <class V>
  requires(!std::is_convertible_v<V, Box>) void insert(std::string_view name,
                                                       V&& value);  // defined in quorvel_reflect/reflect.hpp

  const ReflectedValue* field(std::string_view name) const override;
  ReflectedValue* field_mut(std::string_view name) override;
  const ReflectedValue* field_at(std::size_t index) const override;
  ReflectedValue* field_at_mut(std::size_t index) override;
  std::optional<std::string_view> name_at(std::size_t index) const override;
  std::size_t field_len() const override { return fields_.size(); }
  std::optional<std::size_t> index_of(std::string_view name) const;
  void reserve(std::size_t fields) {
    fields_.reserve(fields);
    names_.reserve(fields);
  }

  const TypePaths& reflect_type_paths() const override;
  ApplyResult try_apply(const ReflectedValue& other) override;
  ValueKind kind() const override { return ValueKind::Struct; }
  Box clone_value() const override;
  std::optional<std::uint64_t> hash_value() const override { return std::nullopt; }
  Equality equals_value(const ReflectedValue& other) const override;
  void write_debug(std::string& out) const override;

 private:
  // fields_[i] belongs to names_[i]; insert grows both together and index_ holds those same
  // positions.
  std::vector<Box> fields_;
  std::vector<std::string> names_;
  detail::NameIndex index_;
};

}  // namespace quorvel_reflect::struct_trait

namespace quorvel_reflect {
using struct_trait::DynamicStruct;
}
