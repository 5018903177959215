/*
 * Implements a growable list of owned values. Reads past the end give null, while inserting or
 * removing at a bad position stops the program with the index and length in the message. Applying,
 * comparing and cloning are handed to shared helpers.
 */
#include "quorvel_reflect/list.hpp"

#include "quorvel_utils/format.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_reflect::list {

// Null clears the represented type; other type info must describe a list.
void DynamicList::set_represented_type(const TypeInfo* info) {
  if (info) type_info::check_kind(*info, ValueKind::List);
  represented_ = info;
}

const ReflectedValue* DynamicList::get(std::size_t index) const {
  return index < items_.size() ? items_[index].get() : nullptr;
}
ReflectedValue* DynamicList::get_mut(std::size_t index) {
  return index < items_.size() ? items_[index].get() : nullptr;
}

void DynamicList::insert(std::size_t index, Box value) {
  // An index equal to the length is allowed and appends: with three items, 3 is accepted and 4
  // panics.
  if (index > items_.size()) {
    quorvel_utils::panic(
        quorvel_utils::concat("insertion index (is ", index, ") should be <= len (is ", items_.size(), ")"));
  }
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), std::move(value));
}

Box DynamicList::remove(std::size_t index) {
  // Here the index must name an existing item, so the length itself is refused and an empty list
  // refuses everything.
  if (index >= items_.size()) {
    quorvel_utils::panic(
        quorvel_utils::concat("removal index (is ", index, ") should be < len (is ", items_.size(), ")"));
  }
  // The box is moved out first, because erasing would otherwise destroy the value. Later items
  // shift down by one.
  Box out = std::move(items_[index]);
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
  return out;
}

Box DynamicList::pop() {
  // An empty list is an ordinary case here and gives null, unlike `remove`.
  if (items_.empty()) return nullptr;
  Box out = std::move(items_.back());
  items_.pop_back();
  return out;
}

// Passes all values to the caller and leaves an empty list that can be filled again; the
// represented type is kept.
std::vector<Box> DynamicList::drain() {
  std::vector<Box> out = std::move(items_);
  items_.clear();
  return out;
}

const TypePaths& DynamicList::reflect_type_paths() const {
  static const TypePaths& paths = detail::dynamic_paths("DynamicList");
  return paths;
}

ApplyResult DynamicList::try_apply(const ReflectedValue& other) { return list_try_apply(*this, other); }
Box DynamicList::clone_value() const { return std::make_unique<DynamicList>(clone_dynamic()); }
Equality DynamicList::equals_value(const ReflectedValue& other) const { return list_equals(*this, other); }

void DynamicList::write_debug(std::string& out) const {
  out += "DynamicList(";
  write_list_debug(out, iter());
  out += ')';
}

}  // namespace quorvel_reflect::list
