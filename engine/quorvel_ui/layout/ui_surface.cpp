/*
 * Keeps the layout library's tree in step with the interface entities and computes the layout
 * camera by camera. Nodes come first: insert_or_update_node records an entity's layout node in
 * entity_to_node, and sync_node_children and set_camera_roots panic for a parent or root that has
 * none there. set_camera_roots hangs a camera's roots below viewport nodes and stores the pairs
 * that layout_camera computes from, after which node_layout reads the results. children_scratch
 * carries a resolved child list from set_node_children to apply_children_scratch.
 */
#include "quorvel_ui/layout/ui_surface.hpp"

#include <algorithm>
#include <string>

#include "quorvel_utils/log.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_ui::layout::ui_surface {

namespace lt = ::layout;

namespace ui_surface_detail {
// The surface only calls the library on nodes it recorded itself: a failure is a broken
// invariant.
template <class T>
T expect(quorvel_utils::Result<T, lt::TreeError> r) {
  if constexpr (std::is_void_v<T>) {
    std::move(r).unwrap();
  } else {
    return std::move(r).unwrap();
  }
}
}  // namespace ui_surface_detail
using ui_surface_detail::expect;

// The percentages resolve against the space layout_camera passes in, so for a 1920 by 1080 camera
// the node is 1920 by 1080 pixels. Start alignment on both axes lets a root keep its own size
// instead of being stretched over the grid cell.
lt::Style UiSurface::viewport_node_style() {
  lt::Style s;
  s.display = lt::Display::Grid;
  s.size = {lt::Dimension::percent(1.0f), lt::Dimension::percent(1.0f)};
  s.align_items = lt::AlignItems::Start;
  s.justify_items = lt::AlignItems::Start;
  return s;
}

void UiSurface::insert_or_update_node(const convert::ViewportMetrics& metrics, Entity entity, const ui_node::Node& node,
                                      std::optional<measurement::ContentMeasure> new_measure) {
  auto it = entity_to_node.find(entity);
  if (it != entity_to_node.end()) {
    bool measured;
    if (new_measure) {
      expect(layout_tree.set_measure(it->second, std::make_unique<measurement::NodeMeasure>(std::move(*new_measure))));
      measured = true;
    } else {
      // No new measure does not mean no measure: one set earlier stays in the tree, and the style
      // must still be built as measured, or the border would be laid out for that content.
      measured = expect(layout_tree.has_measure(it->second));
    }
    expect(layout_tree.set_style(it->second, convert::style_from_node(node, metrics, measured)));
    return;
  }
  lt::Style style = convert::style_from_node(node, metrics, new_measure.has_value());
  lt::NodeId id = new_measure
                      ? expect(layout_tree.new_leaf_with_measure(
                            std::move(style), std::make_unique<measurement::NodeMeasure>(std::move(*new_measure))))
                      : expect(layout_tree.new_leaf(std::move(style)));
  entity_to_node.emplace(entity, id);
}

// An entity without a layout node is passed over. The style built for a measured node stays until
// the next insert_or_update_node.
void UiSurface::remove_node_measure(Entity entity) {
  if (auto id = node_of(entity)) expect(layout_tree.set_measure(*id, nullptr));
}

void UiSurface::clear_node_children(Entity entity) {
  if (auto id = node_of(entity)) expect(layout_tree.set_children(*id, {}));
}

void UiSurface::sync_node_children(Entity entity, std::span<const Entity> children) {
  // A hand-edited hierarchy can loop; the tree refuses the loop and keeps the old children.
  if (set_node_children(entity, children)) {
    QUORVEL_WARN_ONCE("quorvel_ui::layout", "Interface node ", entity.to_string(),
                      " is its own ancestor (a Parent cycle); its children are left as they were.");
  }
}

// Gives the entity the list in children_scratch, which the caller must have filled for this same
// entity. Returns nothing on success or when the list is unchanged, and the refused node when the
// tree reports a cycle; set_node_children maps that node back to a child entity. Another tree
// error panics.
std::optional<lt::NodeId> UiSurface::apply_children_scratch(Entity entity) {
  auto id = node_of(entity);
  if (!id) quorvel_utils::panic("interface node " + entity.debug_format() + " has no layout node");
  // The same list again leaves the layout as it is; setting it would mark every ancestor.
  const std::span<const lt::NodeId> now = expect(layout_tree.children(*id));
  // Order counts: the same nodes in another order are a change and are set.
  if (std::equal(now.begin(), now.end(), children_scratch.begin(), children_scratch.end())) return std::nullopt;
  auto r = layout_tree.set_children(*id, children_scratch);
  if (r.is_ok()) return std::nullopt;
  if (r.error().kind == lt::TreeError::Kind::Cycle) return r.error().node;
  quorvel_utils::panic(r.error().debug_format());
}

// Rebuilds the camera's pairs in the order of the given roots. A root dropped from the list loses
// its pair, so layout_camera no longer computes it, while its viewport node stays in
// camera_viewport_nodes and is reused if the root comes back.
void UiSurface::set_camera_roots(Entity camera, std::span<const Entity> roots) {
  const lt::Style style = viewport_node_style();
  auto& viewports = camera_viewport_nodes[camera];
  auto& pairs = camera_root_pairs[camera];
  std::vector<ViewportRootPair> next;
  next.reserve(roots.size());
  for (Entity root : roots) {
    auto node = node_of(root);
    if (!node) quorvel_utils::panic("interface root " + root.debug_format() + " has no layout node");
    // Points into the old pairs, which must therefore stay unchanged until the loop is over; the
    // new list grows in next.
    const ViewportRootPair* kept = nullptr;
    for (const auto& p : pairs) {
      if (p.root_node == *node) {
        kept = &p;
        break;
      }
    }
    if (kept) {
      next.push_back(*kept);
      continue;
    }
    // A root may still hang below another node, such as a former parent or another camera's
    // viewport node, and is detached there before it gets its new parent.
    if (auto parent = expect(layout_tree.parent(*node))) expect(layout_tree.remove_child(*parent, *node));
    // Looked up by entity, not by layout node: an entity whose layout node was replaced misses the
    // pair test above but still gets its earlier viewport node back.
    auto vp = viewports.find(root);
    if (vp == viewports.end()) vp = viewports.emplace(root, expect(layout_tree.new_leaf(style))).first;
    expect(layout_tree.add_child(vp->second, *node));
    next.push_back({vp->second, *node});
  }
  pairs = std::move(next);
}

void UiSurface::remove_cameras(std::span<const Entity> cameras) {
  for (Entity camera : cameras) {
    // The pairs name the viewport nodes removed below; a camera inserted again on the same
    // entity must start without them.
    camera_root_pairs.erase(camera);
    auto it = camera_viewport_nodes.find(camera);
    if (it == camera_viewport_nodes.end()) continue;
    for (const auto& [root, viewport] : it->second) expect(layout_tree.remove(viewport));
    camera_viewport_nodes.erase(it);
  }
}

void UiSurface::remove_nodes(std::span<const Entity> entities) {
  for (Entity entity : entities) {
    auto it = entity_to_node.find(entity);
    if (it == entity_to_node.end()) continue;
    // Copied out before the erase, which invalidates the iterator. An entity listed twice is
    // skipped the second time, because its entry is gone.
    const lt::NodeId id = it->second;
    entity_to_node.erase(it);
    expect(layout_tree.remove(id));
  }
}

void UiSurface::layout_camera(Entity camera, quorvel_math::UVec2 physical_size, measurement::TextBlocks* text) {
  auto it = camera_root_pairs.find(camera);
  if (it == camera_root_pairs.end()) return;
  const lt::Size<lt::AvailableSpace> available{lt::AvailableSpace::definite(float(physical_size.x)),
                                               lt::AvailableSpace::definite(float(physical_size.y))};
  const lt::MeasureFunction measure = [text](lt::Size<std::optional<float>> known, lt::Size<lt::AvailableSpace> room,
                                             lt::NodeId, lt::MeasureContext* context, const lt::Style& style) {
    return measurement::measure_node_content(known, room, context, style, text);
  };
  // Roots have viewport nodes of their own and take no space from one another: two roots below a
  // 1920 by 1080 camera are both laid out against the full 1920 by 1080.
  for (const ViewportRootPair& pair : it->second) {
    expect(layout_tree.compute_layout(pair.viewport_node, available, measure));
    const std::optional<lt::NodeId> cut = layout_tree.depth_cut();
    if (!cut) continue;
    // The arguments are worked out only the once the warning is logged.
    auto named = [&] {
      // The map leads from entity to node, so finding the name takes a scan. A node that is not in
      // it, such as a viewport node, gets the general wording.
      for (const auto& [entity, node] : entity_to_node)
        if (node == *cut) return "interface node " + entity.to_string();
      return std::string("a node");
    };
    QUORVEL_WARN_ONCE("quorvel_ui::layout", "The interface below camera ", camera.to_string(), " nests more than ",
                      std::to_string(::layout::kMaxDepth), " levels deep; ", named(),
                      " and the nodes below it are laid out empty.");
  }
}

// The values are copied out of the tree, so a result already returned does not change with a later
// computation.
std::optional<NodeLayout> UiSurface::node_layout(Entity entity) const {
  auto id = node_of(entity);
  if (!id) return std::nullopt;
  const lt::Layout* rounded = expect(layout_tree.layout(*id));
  const lt::Layout* unrounded = expect(layout_tree.unrounded_layout(*id));
  return NodeLayout{*rounded, {unrounded->size.width, unrounded->size.height}};
}

}  // namespace quorvel_ui::layout::ui_surface
