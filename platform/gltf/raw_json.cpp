/*
 * Looks up one member in a piece of raw JSON text and converts it to a typed value. Each call
 * parses the whole text into a tree of its own, so nothing is shared between calls and repeated
 * lookups repeat the parse. Malformed text, a missing member and a wrong shape all come back as an
 * empty optional, with the parse error dropped.
 */
#include "gltf/raw_json.hpp"

#include <cmath>

#include "gltf/detail/json.hpp"

namespace gltf {

namespace {
// Text such as "[1]" parses well but has no members, so the root's kind is tested before the
// lookup.
std::uint32_t raw_member_of(const detail::JsonTree& tree, std::string_view key) {
  if (tree.node(tree.root()).kind != detail::JsonKind::Object) return detail::kNoNode;
  return tree.member(tree.root(), key);
}
}  // namespace

std::optional<double> raw_number_member(std::string_view object_json, std::string_view key) {
  detail::JsonTree tree;
  detail::JsonError error;
  if (!tree.parse(object_json, error)) return std::nullopt;
  const std::uint32_t m = raw_member_of(tree, key);
  if (m == detail::kNoNode || tree.node(m).kind != detail::JsonKind::Number) return std::nullopt;
  return tree.node(m).number;
}

std::optional<TextureInfo> raw_texture_member(std::string_view object_json, std::string_view key) {
  detail::JsonTree tree;
  detail::JsonError error;
  if (!tree.parse(object_json, error)) return std::nullopt;
  const std::uint32_t m = raw_member_of(tree, key);
  if (m == detail::kNoNode || tree.node(m).kind != detail::JsonKind::Object) return std::nullopt;
  const auto unsigned_member = [&](std::string_view name) -> std::optional<std::int64_t> {
    const std::uint32_t v = tree.member(m, name);
    if (v == detail::kNoNode) return std::nullopt;
    const detail::JsonNode& n = tree.node(v);
    // The result has three states: nullopt for absent, -1 for present but unusable, otherwise the
    // value. That lets a bad texCoord such as 1.5 reject the whole reference while an absent one
    // keeps the default.
    if (n.kind != detail::JsonKind::Number || !(n.number >= 0.0 && n.number <= 4294967295.0) ||
        std::floor(n.number) != n.number)
      return -1;
    return static_cast<std::int64_t>(n.number);
  };
  const auto index = unsigned_member("index");
  if (!index || *index < 0) return std::nullopt;
  TextureInfo info;
  info.index = static_cast<Index>(*index);
  if (const auto tc = unsigned_member("texCoord")) {
    if (*tc < 0) return std::nullopt;
    info.tex_coord = static_cast<std::uint32_t>(*tc);
  }
  return info;
}

}  // namespace gltf
