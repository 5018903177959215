#pragma once
// A tuple struct as positional fields.
#include "quorvel_reflect/detail/dynamic_base.hpp"

namespace quorvel_reflect::tuple_struct {

class DynamicTupleStruct final : public detail::DynamicBase<TupleStruct> {
 public:
  DynamicTupleStruct() = default;
  DynamicTupleStruct(DynamicTupleStruct&&) = default;
  DynamicTupleStruct& operator=(DynamicTupleStruct&&) = default;

  void set_represented_type(const TypeInfo* info);
  void insert(Box value);

  const ReflectedValue* field(std::size_t index) const override;
  ReflectedValue* field_mut(std::size_t index) override;
  std::size_t field_len() const override { return fields_.size(); }

  const TypePaths& reflect_type_paths() const override;
  ApplyResult try_apply(const ReflectedValue& other) override;
  ValueKind kind() const override { return ValueKind::TupleStruct; }
  Box clone_value() const override;
  std::optional<std::uint64_t> hash_value() const override { return std::nullopt; }
  Equality equals_value(const ReflectedValue& other) const override;
  void write_debug(std::string& out) const override;

 private:
  std::vector<Box> fields_;
};

}  // namespace quorvel_reflect::tuple_struct

namespace quorvel_reflect {
using tuple_struct::DynamicTupleStruct;
}
