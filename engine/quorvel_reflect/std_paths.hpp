/*
 * Gives standard maps, sets, filesystem paths and the borrowed-or-owned text variant a printed
 * type path by specialising TypePathOf. The container versions join a fixed generic name with the
 * paths of their element types, which are themselves looked up through type_path, so nested types
 * spell out in full: a map from std::string to int prints
 * `alloc::collections::btree::map::BTreeMap<alloc::string::String, i32>`.
 */
#pragma once
// Printed paths of the standard containers reflection knows beyond quorvel_utils' own.
#include <filesystem>
#include <map>
#include <set>
#include <unordered_map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>

#include "quorvel_utils/type_path.hpp"

namespace quorvel_utils {
// The comparator and allocator are matched but left out of the path, so maps that differ only in
// those print alike.
template <class K, class V, class C, class A>
struct TypePathOf<std::map<K, V, C, A>> {
  static std::string make() {
    return generic_type_path("alloc::collections::btree::map::BTreeMap", {type_path<K>(), type_path<V>()});
  }
};
template <class K, class V, class H, class E, class A>
struct TypePathOf<std::unordered_map<K, V, H, E, A>> {
  static std::string make() {
    return generic_type_path("std::collections::hash::map::HashMap", {type_path<K>(), type_path<V>()});
  }
};
template <class K, class C, class A>
struct TypePathOf<std::set<K, C, A>> {
  static std::string make() { return generic_type_path("alloc::collections::btree::set::BTreeSet", {type_path<K>()}); }
};
template <class K, class H, class E, class A>
struct TypePathOf<std::unordered_set<K, H, E, A>> {
  static std::string make() { return generic_type_path("std::collections::hash::set::HashSet", {type_path<K>()}); }
};
template <>
struct TypePathOf<std::filesystem::path> {
  static std::string make() { return "std::path::PathBuf"; }
};
// A borrowed static text or an owned one.
template <>
struct TypePathOf<std::variant<std::string_view, std::string>> {
  // Matches only this pair of alternatives in this order; the same two types swapped would be a
  // different variant.
  static std::string make() { return "alloc::borrow::Cow<str>"; }
};
}  // namespace quorvel_utils

namespace quorvel_reflect {
using CowStr = std::variant<std::string_view, std::string>;
}
