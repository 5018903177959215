/*
 * Keeps the values in a multimap keyed by their hash, so different values with the same hash sit
 * side by side and equality tells them apart. Lookup, insertion and removal all compute the hash
 * and then let find() search that hash's range. Equal values must therefore have equal hashes, or
 * find() misses them.
 */
#include "quorvel_reflect/set.hpp"

#include "quorvel_reflect/map.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_reflect::set {

// Null clears the represented type and skips the kind check.
void DynamicSet::set_represented_type(const TypeInfo* info) {
  if (info) type_info::check_kind(*info, ValueKind::Set);
  represented_ = info;
}

DynamicSet::Table::const_iterator DynamicSet::find(const ReflectedValue& value, std::uint64_t hash) const {
  auto [begin, end] = values_.equal_range(hash);
  for (auto it = begin; it != end; ++it) {
    const Equality e = value.equals_value(*it->second);
    // Values that cannot be compared cause a panic, since treating them as different would let
    // duplicates in.
    if (e == Equality::NotComparable) {
      quorvel_utils::panic("Underlying type does not reflect `PartialEq` and hence doesn't support equality checks");
    }
    if (e == Equality::Equal) return it;
  }
  return values_.end();
}

const ReflectedValue* DynamicSet::get(const ReflectedValue& value) const {
  auto it = find(value, map::required_hash(value));
  return it == values_.end() ? nullptr : it->second.get();
}

std::vector<const ReflectedValue*> DynamicSet::iter() const {
  std::vector<const ReflectedValue*> out;
  out.reserve(values_.size());
  for (const auto& [h, v] : values_) out.push_back(v.get());
  return out;
}

std::vector<Box> DynamicSet::drain() {
  std::vector<Box> out;
  out.reserve(values_.size());
  for (auto& [h, v] : values_) out.push_back(std::move(v));
  // The moved-from boxes are null by now and must go, because find() dereferences each box it
  // meets.
  values_.clear();
  return out;
}

bool DynamicSet::insert(Box value) {
  // A value unequal to itself, such as NaN, could be stored but never found again.
  if (value->equals_value(*value) != Equality::Equal) {
    quorvel_utils::panic("Values inserted in `Set` like types are expected to reflect `PartialEq`");
  }
  const std::uint64_t hash = map::required_hash(*value);
  auto it = find(*value, hash);
  if (it != values_.end()) {
    // The hash is the same, so the new value can take the old one's place; false means replaced,
    // not refused.
    const_cast<Box&>(it->second) = std::move(value);
    return false;
  }
  values_.emplace(hash, std::move(value));
  return true;
}

bool DynamicSet::remove(const ReflectedValue& value) {
  auto it = find(value, map::required_hash(value));
  if (it == values_.end()) return false;
  values_.erase(it);
  return true;
}

const TypePaths& DynamicSet::reflect_type_paths() const {
  static const TypePaths& paths = detail::dynamic_paths("DynamicSet");
  return paths;
}

ApplyResult DynamicSet::try_apply(const ReflectedValue& other) { return set_try_apply(*this, other); }
Box DynamicSet::clone_value() const { return std::make_unique<DynamicSet>(clone_dynamic()); }
Equality DynamicSet::equals_value(const ReflectedValue& other) const { return set_equals(*this, other); }

void DynamicSet::write_debug(std::string& out) const {
  out += "DynamicSet(";
  write_set_debug(out, *this);
  out += ')';
}

}  // namespace quorvel_reflect::set
