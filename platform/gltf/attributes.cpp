/*
 * Puts a primitive's attributes into a fixed order that depends on their names and not on their
 * order in the file. Each name is mapped to a sort key, and a stable sort compares the keys.
 */
#include <algorithm>
#include <charconv>
#include <tuple>

#include "gltf/document.hpp"

namespace gltf {

namespace {

// (family rank, set index, name): the sort key of one attribute name.
std::tuple<int, std::uint64_t, std::string_view> key_of(std::string_view name) {
  // Names with a leading underscore come first, ordered by name.
  if (!name.empty() && name[0] == '_') return {0, 0, name};
  if (name == "POSITION") return {1, 0, {}};
  if (name == "NORMAL") return {2, 0, {}};
  if (name == "TANGENT") return {3, 0, {}};
  static constexpr std::pair<std::string_view, int> kSets[] = {
      {"COLOR_", 4}, {"TEXCOORD_", 5}, {"JOINTS_", 6}, {"WEIGHTS_", 7}};
  for (auto [prefix, rank] : kSets) {
    if (name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix) {
      std::uint64_t set = 0;
      const char* b = name.data() + prefix.size();
      const char* e = name.data() + name.size();
      auto r = std::from_chars(b, e, set);
      // The whole rest must be a number, so "COLOR_x" falls through to the last group. Comparing
      // numbers puts TEXCOORD_2 before TEXCOORD_10.
      if (r.ec == std::errc{} && r.ptr == e) return {rank, set, {}};
    }
  }
  return {8, 0, name};
}

}  // namespace

Attributes semantic_order(Attributes attributes) {
  std::stable_sort(attributes.begin(), attributes.end(),
                   [](const auto& a, const auto& b) { return key_of(a.first) < key_of(b.first); });
  return attributes;
}

}  // namespace gltf
