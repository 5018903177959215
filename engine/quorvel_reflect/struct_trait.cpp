/*
 * Implements a struct value assembled at run time, with names and boxed values in two parallel
 * vectors and an index that turns a name into a position. Access by name asks the index first,
 * access by position checks the range, and a miss gives null or nullopt instead of stopping.
 * Applying and comparing are handed to the shared struct helpers.
 */
#include "quorvel_reflect/struct_trait.hpp"

#include "quorvel_utils/format.hpp"

namespace quorvel_reflect::struct_trait {

// Null skips the check and clears the represented type, after which debug text shows `_` for the
// name.
void DynamicStruct::set_represented_type(const TypeInfo* info) {
  if (info) type_info::check_kind(*info, ValueKind::Struct);
  represented_ = info;
}

void DynamicStruct::insert(std::string_view name, Box value) {
  const std::size_t at = index_.find(name, names_);
  if (at != detail::NameIndex::npos) {
    // Only the box is swapped: the name and its index entry stay valid because the position does
    // not move.
    fields_[at] = std::move(value);
    return;
  }
  names_.emplace_back(name);
  fields_.push_back(std::move(value));
  // The name must already be in names_ here, since the index is given that vector and the position
  // of its last entry.
  index_.add(names_, names_.size() - 1);
}

std::optional<std::size_t> DynamicStruct::index_of(std::string_view name) const {
  const std::size_t at = index_.find(name, names_);
  if (at == detail::NameIndex::npos) return std::nullopt;
  return at;
}

const ReflectedValue* DynamicStruct::field(std::string_view name) const {
  const std::size_t at = index_.find(name, names_);
  return at == detail::NameIndex::npos ? nullptr : fields_[at].get();
}
ReflectedValue* DynamicStruct::field_mut(std::string_view name) {
  const std::size_t at = index_.find(name, names_);
  return at == detail::NameIndex::npos ? nullptr : fields_[at].get();
}
const ReflectedValue* DynamicStruct::field_at(std::size_t index) const {
  return index < fields_.size() ? fields_[index].get() : nullptr;
}
ReflectedValue* DynamicStruct::field_at_mut(std::size_t index) {
  return index < fields_.size() ? fields_[index].get() : nullptr;
}
std::optional<std::string_view> DynamicStruct::name_at(std::size_t index) const {
  if (index >= names_.size()) return std::nullopt;
  return names_[index];
}

const TypePaths& DynamicStruct::reflect_type_paths() const {
  static const TypePaths& paths = detail::dynamic_paths("DynamicStruct");
  return paths;
}

ApplyResult DynamicStruct::try_apply(const ReflectedValue& other) { return struct_try_apply(*this, other); }

Box DynamicStruct::clone_value() const { return std::make_unique<DynamicStruct>(clone_dynamic()); }

Equality DynamicStruct::equals_value(const ReflectedValue& other) const { return struct_equals(*this, other); }

void DynamicStruct::write_debug(std::string& out) const {
  out += "DynamicStruct(";
  write_struct_debug(out, represented_ ? std::string_view(represented_->type_path()) : "_", *this);
  out += ')';
}

}  // namespace quorvel_reflect::struct_trait
