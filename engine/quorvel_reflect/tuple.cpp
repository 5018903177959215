#include "quorvel_reflect/tuple.hpp"

namespace quorvel_reflect::tuple {

void DynamicTuple::set_represented_type(const TypeInfo* info) {
  if (info) type_info::check_kind(*info, ValueKind::Tuple);
  represented_ = info;
}

void DynamicTuple::insert(Box value) {
  represented_ = nullptr;
  fields_.push_back(std::move(value));
}

const ReflectedValue* DynamicTuple::field(std::size_t index) const {
  return index < fields_.size() ? fields_[index].get() : nullptr;
}
ReflectedValue* DynamicTuple::field_mut(std::size_t index) {
  return index < fields_.size() ? fields_[index].get() : nullptr;
}

std::vector<Box> DynamicTuple::drain() { return std::move(fields_); }

const TypePaths& DynamicTuple::reflect_type_paths() const {
  static const TypePaths& paths = detail::dynamic_paths("DynamicTuple");
  return paths;
}

ApplyResult DynamicTuple::try_apply(const ReflectedValue& other) { return tuple_try_apply(*this, other); }
Box DynamicTuple::clone_value() const { return std::make_unique<DynamicTuple>(clone_dynamic()); }
Equality DynamicTuple::equals_value(const ReflectedValue& other) const { return tuple_equals(*this, other); }

void DynamicTuple::write_debug(std::string& out) const {
  out += "DynamicTuple(";
  if (!fields_.empty()) write_tuple_debug(out, *this);
  out += ')';
}

}  // namespace quorvel_reflect::tuple
