/*
 * Walks the interface tree from its roots to give nodes the clip their ancestors impose, and
 * passes target cameras down to descendants. Both walks read through queries and queue inserts and
 * removals on Commands, so these take effect later; only an existing clip is changed in place. The
 * camera walks share one set of updated entities and go down only through children they changed.
 */
#include "quorvel_ui/update.hpp"

#include <cmath>
#include <limits>

namespace quorvel_ui::update {

using ui_node::CalculatedClip;
using ui_node::Rect;

namespace update_detail {
// NaN operands lose: fmin and fmax return the other one.
quorvel_math::Vec2 vmin(quorvel_math::Vec2 a, quorvel_math::Vec2 b) {
  return {std::fmin(a.x, b.x), std::fmin(a.y, b.y)};
}
quorvel_math::Vec2 vmax(quorvel_math::Vec2 a, quorvel_math::Vec2 b) {
  return {std::fmax(a.x, b.x), std::fmax(a.y, b.y)};
}
// Exact comparison: equal infinities match, while a NaN edge never does and is written again each
// time.
bool same(const Rect& a, const Rect& b) {
  return a.min.x == b.min.x && a.min.y == b.min.y && a.max.x == b.max.x && a.max.y == b.max.y;
}
}  // namespace update_detail

// Roots inherit nothing, so a leftover clip on a root is removed unless its display is None.
void update_clipping_system(Commands commands, UiRootNodes roots, ClipNodes nodes, UiChildren children) {
  roots.for_each_root([&](Entity root) { propagate_clip(commands, children, nodes, root, std::nullopt); });
}

void propagate_clip(Commands& commands, const UiChildren& children, const ClipNodes& nodes, Entity entity,
                    std::optional<Rect> inherited) {
  using namespace update_detail;
  children.walk(entity, inherited, [&](Entity entity, std::optional<Rect> inherited, auto&& emit) {
    auto found = nodes.get(entity);
    // An entity the query does not match ends the walk here: nothing is emitted for its children.
    if (!found) return;
    auto [node, computed, transform, clip] = found.value().get();
    // An empty clip replaces whatever was inherited, and the children inherit it in turn.
    if (node.display == ui_node::Display::None) inherited = Rect{{0, 0}, {0, 0}};
    if (clip && inherited) {
      // Read without marking, so an unchanged clip is not reported changed.
      if (!same(clip->bypass_change_detection().clip, *inherited)) (*clip)->clip = *inherited;
    } else if (clip) {
      // Runs later, so it holds the entity by value and looks it up again in case it is gone by
      // then.
      commands.queue([entity](quorvel_ecs::World& world) {
        if (auto e = world.get_entity_mut(entity)) e->remove<CalculatedClip>();
      });
    } else if (inherited) {
      commands.queue([entity, r = *inherited](quorvel_ecs::World& world) {
        if (auto e = world.get_entity_mut(entity)) e->insert(CalculatedClip{r});
      });
    }
    // A node's own overflow limits only its children; its own clip, stored above, came from its
    // ancestors.
    std::optional<Rect> for_children = inherited;
    if (!node.overflow.is_visible()) {
      const auto t = transform.translation();
      const quorvel_math::Vec2 c{t.x, t.y};
      const quorvel_math::Vec2 h{computed.size.x * 0.5f, computed.size.y * 0.5f};
      Rect r{{c.x - h.x, c.y - h.y}, {c.x + h.x, c.y + h.y}};
      const auto& b = computed.border;
      const auto& p = computed.padding;
      // With a left edge at 0, a border of 2 and a padding of 5, ContentBox starts at 7,
      // PaddingBox at 2 and BorderBox at 0.
      switch (node.overflow_clip_margin.visual_box) {
        case ui_node::OverflowClipBox::ContentBox:
          r.min.x += b.left + p.left;
          r.min.y += b.top + p.top;
          r.max.x -= b.right + p.right;
          r.max.y -= b.bottom + p.bottom;
          break;
        case ui_node::OverflowClipBox::PaddingBox:
          r.min.x += b.left;
          r.min.y += b.top;
          r.max.x -= b.right;
          r.max.y -= b.bottom;
          break;
        case ui_node::OverflowClipBox::BorderBox: break;
      }
      // Logical to physical pixels: 4 at an inverse scale of 0.5 becomes 8. A negative or NaN
      // margin counts as 0.
      const float e = std::fmax(node.overflow_clip_margin.margin, 0.0f) / computed.inverse_scale_factor;
      r.min = {r.min.x - e, r.min.y - e};
      r.max = {r.max.x + e, r.max.y + e};
      // Insets wider than the box would leave min beyond max; this collapses it to an empty
      // rectangle.
      r.min = vmin(r.min, r.max);
      constexpr float inf = std::numeric_limits<float>::infinity();
      // Opened before the intersection below, so an ancestor's bounds still hold on this axis.
      if (node.overflow.x == ui_node::OverflowAxis::Visible) {
        r.min.x = -inf;
        r.max.x = inf;
      }
      if (node.overflow.y == ui_node::OverflowAxis::Visible) {
        r.min.y = -inf;
        r.max.y = inf;
      }
      if (inherited) {
        r.min = vmax(inherited->min, r.min);
        r.max = vmin(inherited->max, r.max);
        // Disjoint clips end up empty: 0 to 10 with 20 to 30 gives 20 to 10, then 10 to 10.
        r.min = vmin(r.min, r.max);
      }
      for_children = r;
    }
    children.for_each_child(entity, [&](Entity child) { emit(child, for_children); });
  });
}

void update_target_camera_system(Commands commands, ChangedCameraRoots changed_roots, CameraNodes nodes,
                                 UiRootNodes roots, UiChildren children, RemovedTargetCameras removed) {
  std::unordered_set<Entity, quorvel_ecs::entity::EntityHash> updated;
  std::unordered_set<Entity, quorvel_ecs::entity::EntityHash> lost;
  removed.read([&](Entity e) { lost.insert(e); });
  // The look-up by entity does not test the change filter; the iteration does.
  std::unordered_set<Entity, quorvel_ecs::entity::EntityHash> changed;
  for (auto [e, camera] : changed_roots) changed.insert(e);
  roots.for_each_root([&](Entity root) {
    if (changed.contains(root)) {
      auto [e, camera] = changed_roots.get(root).value().get();
      propagate_target_camera(e, camera ? std::optional(*camera) : std::nullopt, nodes, children, commands, updated);
    } else if (lost.contains(root)) {
      auto item = nodes.get(root);
      // A camera may have been inserted again after the removal; only a root that has none now
      // clears its descendants.
      if (item && !std::get<1>(item.value().get()))
        propagate_target_camera(root, std::nullopt, nodes, children, commands, updated);
    }
  });
  // Covers children attached below a node whose own camera did not change.
  for (auto [e, camera] : nodes) {
    if (children.children_changed(e)) {
      propagate_target_camera(e, camera ? std::optional(*camera) : std::nullopt, nodes, children, commands, updated);
    }
  }
}

void propagate_target_camera(Entity entity, std::optional<ui_node::TargetCamera> camera, const CameraNodes& nodes,
                             const UiChildren& children, Commands& commands,
                             std::unordered_set<Entity, quorvel_ecs::entity::EntityHash>& updated) {
  struct None {};
  children.walk(entity, None{}, [&](Entity entity, None, auto&& emit) {
    children.for_each_child(entity, [&](Entity child) {
      // The first change queued for a child wins; later calls skip it and do not go below it.
      if (updated.contains(child)) return;
      std::optional<ui_node::TargetCamera> current;
      if (auto item = nodes.get(child)) {
        if (const ui_node::TargetCamera* c = std::get<1>(item.value().get())) current = *c;
      }
      // The walk stops at a child that already agrees, without looking at its subtree.
      if (current == camera) return;
      if (camera) {
        commands.queue([child, c = *camera](quorvel_ecs::World& world) {
          if (auto e = world.get_entity_mut(child)) e->insert(c);
        });
      } else {
        commands.queue([child](quorvel_ecs::World& world) {
          if (auto e = world.get_entity_mut(child)) e->remove<ui_node::TargetCamera>();
        });
      }
      updated.insert(child);
      emit(child, None{});
    });
  });
}

}  // namespace quorvel_ui::update
