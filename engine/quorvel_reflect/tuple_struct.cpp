#include "quorvel_reflect/tuple_struct.hpp"

namespace quorvel_reflect::tuple_struct {

void DynamicTupleStruct::set_represented_type(const TypeInfo* info) {
  if (info) type_info::check_kind(*info, ValueKind::TupleStruct);
  represented_ = info;
}

void DynamicTupleStruct::insert(Box value) { fields_.push_back(std::move(value)); }

const ReflectedValue* DynamicTupleStruct::field(std::size_t index) const {
  return index < fields_.size() ? fields_[index].get() : nullptr;
}
ReflectedValue* DynamicTupleStruct::field_mut(std::size_t index) {
  return index < fields_.size() ? fields_[index].get() : nullptr;
}

const TypePaths& DynamicTupleStruct::reflect_type_paths() const {
  static const TypePaths& paths = detail::dynamic_paths("DynamicTupleStruct");
  return paths;
}

ApplyResult DynamicTupleStruct::try_apply(const ReflectedValue& other) { return tuple_struct_try_apply(*this, other); }
Box DynamicTupleStruct::clone_value() const { return std::make_unique<DynamicTupleStruct>(clone_dynamic()); }
Equality DynamicTupleStruct::equals_value(const ReflectedValue& other) const {
  return tuple_struct_equals(*this, other);
}

void DynamicTupleStruct::write_debug(std::string& out) const {
  out += "DynamicTupleStruct(";
  write_tuple_struct_debug(out, represented_ ? std::string_view(represented_->type_path()) : "_", *this);
  out += ')';
}

}  // namespace quorvel_reflect::tuple_struct
