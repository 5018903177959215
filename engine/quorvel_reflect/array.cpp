/*
 * Implements the bounds-checked access, draining and debug output of a fixed-length dynamic array;
 * applying, comparing and cloning are handed to shared helpers.
 */
#include "quorvel_reflect/array.hpp"

namespace quorvel_reflect::array {

// The kind check runs before the store. Null skips it and clears the represented type.
void DynamicArray::set_represented_type(const TypeInfo* info) {
  if (info) type_info::check_kind(*info, ValueKind::Array);
  represented_ = info;
}

// With three items, `get(2)` gives the last one and `get(3)` gives null. The array keeps ownership
// of what is returned.
const ReflectedValue* DynamicArray::get(std::size_t index) const {
  return index < items_.size() ? items_[index].get() : nullptr;
}
ReflectedValue* DynamicArray::get_mut(std::size_t index) {
  return index < items_.size() ? items_[index].get() : nullptr;
}

// Moving the vector out leaves the array empty and makes the caller the owner of the values.
std::vector<Box> DynamicArray::drain() { return std::move(items_); }

const TypePaths& DynamicArray::reflect_type_paths() const {
  static const TypePaths& paths = detail::dynamic_paths("DynamicArray");
  return paths;
}

ApplyResult DynamicArray::try_apply(const ReflectedValue& other) { return array_try_apply(*this, other); }
Box DynamicArray::clone_value() const { return std::make_unique<DynamicArray>(clone_dynamic()); }
Equality DynamicArray::equals_value(const ReflectedValue& other) const { return array_equals(*this, other); }

void DynamicArray::write_debug(std::string& out) const {
  out += "DynamicArray(";
  write_list_debug(out, iter());
  out += ')';
}

}  // namespace quorvel_reflect::array
