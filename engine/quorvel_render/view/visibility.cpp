/*
 * Gives the visibility types their debug text and looks up entity lists by kind. A kind without a
 * list yields a shared empty vector, so reading does not add entries to the map and callers can
 * iterate over the result directly.
 */
#include "quorvel_render/view/visibility.hpp"

#include "quorvel_utils/format.hpp"

namespace quorvel_render::view::visibility {

std::string Visibility::debug_format() const {
  switch (kind) {
    case Kind::Inherited: return "Inherited";
    case Kind::Hidden: return "Hidden";
    case Kind::Visible: return "Visible";
  }
  return "Inherited";
}

std::string VisibilitySet::debug_text(bool) const {
  switch (value_) {
    case Value::CalculateBounds: return "CalculateBounds";
    case Value::UpdateFrusta: return "UpdateFrusta";
    case Value::VisibilityPropagate: return "VisibilityPropagate";
    case Value::CheckVisibility: return "CheckVisibility";
  }
  return "CheckVisibility";
}

namespace {
// These live at namespace scope because get returns a reference, which must outlast the call.
const std::vector<Entity> kNoEntities;
const std::vector<RenderVisibleEntities::Pair> kNoPairs;
}  // namespace

const std::vector<Entity>& VisibleEntities::get(Kind kind) const {
  auto it = entities.find(kind);
  return it == entities.end() ? kNoEntities : it->second;
}

std::string VisibleEntities::debug_format() const {
  std::string map = "{";
  for (const auto& [kind, list] : entities) {
    // The opening brace makes the size 1, so the separator starts with the second entry. Entries
    // follow the hash map's unspecified order.
    if (map.size() > 1) map += ", ";
    map += quorvel_utils::concat("TypeId(", kind.word1, "): ", quorvel_utils::debug_text(list));
  }
  map += "}";
  return quorvel_utils::DebugStruct("VisibleEntities").field("entities", map).finish();
}

const std::vector<RenderVisibleEntities::Pair>& RenderVisibleEntities::get(Kind kind) const {
  auto it = entities.find(kind);
  return it == entities.end() ? kNoPairs : it->second;
}

}  // namespace quorvel_render::view::visibility
