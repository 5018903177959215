#pragma once
// `UiSurface`: every interface node mirrored into the layout library's tree, with one
// implicit viewport node per camera and root (a grid as large as the camera's viewport whose
// only child is the root's layout node). All lengths in the tree are physical pixels.
#include <optional>
#include <span>
#include <vector>

#include "layout/tree.hpp"
#include "quorvel_ecs/entity.hpp"
#include "quorvel_math/vec.hpp"
#include "quorvel_ui/layout/convert.hpp"
#include "quorvel_ui/measurement.hpp"

namespace quorvel_ui::layout::ui_surface {

using quorvel_ecs::Entity;
using quorvel_ecs::entity::EntityHashMap;

struct ViewportRootPair {
  ::layout::NodeId viewport_node;
  ::layout::NodeId root_node;
  bool operator==(const ViewportRootPair&) const = default;
};

// A node's final layout (rounded) and the size before rounding.
struct NodeLayout {
  ::layout::Layout layout;
  quorvel_math::Vec2 unrounded_size{0, 0};
};

class UiSurface {
 public:
  UiSurface() : layout_tree(16) {}
  UiSurface(UiSurface&&) noexcept = default;
  UiSurface& operator=(UiSurface&&) noexcept = default;

  ::layout::Tree layout_tree;
  EntityHashMap<::layout::NodeId> entity_to_node;
  EntityHashMap<EntityHashMap<::layout::NodeId>> camera_viewport_nodes;
  EntityHashMap<std::vector<ViewportRootPair>> camera_root_pairs;
  std::vector<::layout::NodeId> children_scratch;

  void insert_or_update_node(const convert::ViewportMetrics& metrics, Entity entity, const ui_node::Node& node,
                             std::optional<measurement::ContentMeasure> new_measure);
  void remove_node_measure(Entity entity);
  void clear_node_children(Entity entity);
  // Children without a layout node are left out; the entity must have one.
  void sync_node_children(Entity entity, std::span<const Entity> children);
  // As `sync_node_children`, but a list that would make the node its own ancestor is not
  // warned of: the child that would is returned, the children left as they were.
  template <class It>
  std::optional<Entity> set_node_children(Entity entity, It children) {
    children_scratch.clear();
    for (Entity child : children) {
      if (auto it = entity_to_node.find(child); it != entity_to_node.end()) children_scratch.push_back(it->second);
    }
    const std::optional<::layout::NodeId> refused = apply_children_scratch(entity);
    if (!refused) return std::nullopt;
    for (Entity child : children) {
      if (node_of(child) == refused) return child;
    }
    return std::nullopt;
  }
  void set_camera_roots(Entity camera, std::span<const Entity> roots);
  void remove_cameras(std::span<const Entity> cameras);
  void remove_nodes(std::span<const Entity> entities);
  // `text` is lent to text measures for the computation; it may be null.
  void layout_camera(Entity camera, quorvel_math::UVec2 physical_size, measurement::TextBlocks* text);
  // Nothing when the entity has no layout node.
  std::optional<NodeLayout> node_layout(Entity entity) const;
  std::optional<::layout::NodeId> node_of(Entity entity) const {
    auto it = entity_to_node.find(entity);
    if (it == entity_to_node.end()) return std::nullopt;
    return it->second;
  }

  static ::layout::Style viewport_node_style();

 private:
  std::optional<::layout::NodeId> apply_children_scratch(Entity entity);
};

}  // namespace quorvel_ui::layout::ui_surface

namespace quorvel_ui {
using layout::ui_surface::UiSurface;
}

QUORVEL_TYPE(quorvel_ui::layout::ui_surface::UiSurface);
