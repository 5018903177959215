/*
 * Reports which interface nodes lie under the pointers, as a picking backend run in PreUpdate.
 * ui_picking first converts pointer positions into the physical viewport pixels of the cameras
 * that share their target, collecting them in CameraPointers. It then walks the UI stack from the
 * top down, testing nodes with node_hit against the pointers on their camera, and finally turns
 * the collected hits into PointerHits events. The hit lists rely on that walk for their order,
 * since depth and blocking are worked out from it.
 */
#include "quorvel_ui/picking_backend.hpp"

#include <cmath>
#include <unordered_map>
#include <vector>

#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_picking/quorvel_picking.hpp"
#include "quorvel_ui/focus.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_ui::picking_backend {

using quorvel_math::Vec2;
using quorvel_picking::pointer::PointerId;

namespace {

// One pointer on one camera's target, in the camera's physical viewport pixels, with the nodes
// it hit, top-most first.
struct CameraPointer {
  PointerId pointer;
  Vec2 position{0, 0};
  std::vector<Entity> hits;
};

// A camera's pointers in the order first met, each id found by hash.
struct CameraPointers {
  // The index stores positions in this list, which only grows, so they stay valid when the vector
  // reallocates.
  std::vector<CameraPointer> list;
  std::unordered_map<PointerId, std::size_t, quorvel_picking::pointer::PointerIdHash> index;

  // A pointer met again on the same camera takes the newer position but keeps its place in the
  // list.
  void set(const PointerId& pointer, Vec2 position) {
    auto [at, inserted] = index.try_emplace(pointer, list.size());
    if (inserted) {
      list.push_back({pointer, position, {}});
    } else {
      list[at->second].position = position;
    }
  }
};

ui_node::Rect rect_from_centre_size(Vec2 centre, Vec2 size) {
  // A negative or NaN size breaks the layout's invariant.
  if (!(size.x >= 0.0f) || !(size.y >= 0.0f)) quorvel_utils::panic("Rect size must be positive");
  // A centre of (100, 50) and a size of (40, 20) give the corners (80, 40) and (120, 60).
  const Vec2 half{size.x * 0.5f, size.y * 0.5f};
  return {{centre.x - half.x, centre.y - half.y}, {centre.x + half.x, centre.y + half.y}};
}

}  // namespace

// Tests the point against the part of the node inside the clip, edges included, and then against
// the rounded corners. Point, centre and clip must share one coordinate space; a negative or NaN
// size panics.
bool node_hit(Vec2 point, Vec2 centre, Vec2 size, const ui_node::ResolvedBorderRadius& radii,
              const std::optional<ui_node::Rect>& clip) {
  const ui_node::Rect node = rect_from_centre_size(centre, size);
  ui_node::Rect visible = node;
  if (clip) {
    visible.min = {std::fmax(node.min.x, clip->min.x), std::fmax(node.min.y, clip->min.y)};
    visible.max = {std::fmin(node.max.x, clip->max.x), std::fmin(node.max.y, clip->max.y)};
    // An empty intersection collapses onto its maximum corner.
    visible.min = {std::fmin(visible.min.x, visible.max.x), std::fmin(visible.min.y, visible.max.y)};
  }
  const Vec2 s = node.size();
  auto norm = [&](Vec2 p) { return Vec2{(p.x - node.min.x) / s.x, (p.y - node.min.y) / s.y}; };
  // Positions become fractions of the node's size. For a node from x 80 to 120 clipped to start at
  // 100, the visible range is 0.5 to 1: a point at 90 is 0.25 and misses, one at 110 is 0.75 and
  // passes.
  const Vec2 u = norm(point), lo = norm(visible.min), hi = norm(visible.max);
  // Written as "within" so that a NaN from a zero side fails the test.
  if (!(lo.x <= u.x && u.x <= hi.x && lo.y <= u.y && u.y <= hi.y)) return false;
  const Vec2 c{(node.min.x + node.max.x) * 0.5f, (node.min.y + node.max.y) * 0.5f};
  // Uses the full node size, not the visible part, so clipping does not move the rounded corners.
  return focus::point_in_rounded_rect({point.x - c.x, point.y - c.y}, s, radii);
}

void ui_picking(UiPickingPointers pointers, UiPickingCameras cameras, UiPickingPrimaryWindows primary_window,
                DefaultUiCamera default_camera, quorvel_ecs::Res<stack::UiStack> ui_stack, UiPickingNodes nodes,
                quorvel_ecs::event::EventWriter<quorvel_picking::backend::PointerHits> output) {
  std::optional<Entity> primary;
  if (auto w = primary_window.single()) primary = w.value().get();

  // Every located pointer on every camera drawing to its target, active or not.
  quorvel_ecs::entity::EntityHashMap<CameraPointers> by_camera;
  // A pointer is entered once for each camera whose target matches, so cameras sharing a window
  // are tested separately.
  for (auto [pointer_id, pointer_location] : pointers) {
    if (!pointer_location.location) continue;
    const auto& location = *pointer_location.location;
    for (auto [camera_entity, camera] : cameras) {
      const auto target = camera.target.normalize(primary);
      if (!target || !(*target == location.target)) continue;
      Vec2 p = location.position;
      if (camera.computed.target_info) {
        // Scaling comes before the viewport offset, which is already in physical pixels: a
        // position of (300, 200) at scale 2 is (600, 400), and in a viewport starting at (100, 50)
        // it becomes (500, 350).
        const float scale = camera.computed.target_info->scale_factor;
        p = {p.x * scale, p.y * scale};
      }
      if (camera.viewport) {
        p = {p.x - float(camera.viewport->physical_position.x), p.y - float(camera.viewport->physical_position.y)};
      }
      by_camera[camera_entity].set(pointer_id, p);
    }
  }
  if (by_camera.empty()) return;

  NodeCamera node_camera(default_camera);
  // The loops below bind the name node_camera to the node's own component, hiding the resolver,
  // which stays reachable through this lambda.
  auto camera_of = [&](const ui_node::TargetCamera* target) { return node_camera.of(target); };

  const auto& stacked = ui_stack->nodes;
  // Runs from the last entry to the first, so hits are gathered top-most first. The test comes
  // before the decrement, so an empty stack never enters the body with a wrapped index.
  for (std::size_t i = stacked.size(); i-- > 0;) {
    auto item = nodes.get(stacked[i]);
    if (!item) continue;
    auto [entity, computed, transform, behavior, clip, visibility, node_camera] = item.value().get();
    // Without a visibility the node is never hit and never blocks.
    if (!visibility || !visibility->get()) continue;
    const std::optional<Entity> camera = camera_of(node_camera);
    if (!camera) continue;
    const auto t = transform.translation();
    const Vec2 centre{t.x, t.y};
    const Vec2 size = computed.size;
    (void)rect_from_centre_size(centre, size);
    // A node with just one zero side goes on to node_hit, which rejects it.
    if (size.x == 0.0f && size.y == 0.0f) continue;
    auto on_camera = by_camera.find(*camera);
    if (on_camera == by_camera.end()) continue;
    std::optional<ui_node::Rect> clip_rect;
    if (clip) clip_rect = clip->clip;
    for (CameraPointer& cp : on_camera->second.list) {
      if (node_hit(cp.position, centre, size, computed.border_radius, clip_rect)) cp.hits.push_back(entity);
    }
  }

  for (auto& [camera_entity, pointers_on] : by_camera) {
    auto camera = cameras.get(camera_entity);
    if (!camera) continue;
    // Half a step above the camera's own order: order 1 gives 1.5, between the whole orders 1 and
    // 2.
    const float order = float(std::get<1>(camera.value().get()).order) + 0.5f;
    for (CameraPointer& cp : pointers_on.list) {
      if (cp.hits.empty()) continue;
      std::vector<std::pair<Entity, quorvel_picking::backend::HitData>> picks;
      float depth = 0.0f;
      for (Entity e : cp.hits) {
        auto item = nodes.get(e);
        if (!item) continue;
        auto [entity, computed, transform, behavior, clip, visibility, node_camera] = item.value().get();
        const std::optional<Entity> camera_for_hit = camera_of(node_camera);
        if (!camera_for_hit) continue;
        picks.push_back({e, quorvel_picking::backend::HitData{*camera_for_hit, depth, std::nullopt, std::nullopt}});
        // The blocking node is itself picked before the loop stops, and a node without a behavior
        // blocks. If the top node lets picks through and the second has no behavior, both are
        // reported, at depths 0 and 0.00001, and a third is not.
        if (!behavior || behavior->should_block_lower) break;
        depth += 0.00001f;
      }
      if (picks.empty()) continue;
      // Sent once per pointer and camera, and not at all for a pointer that hit nothing.
      output.send(quorvel_picking::backend::PointerHits{cp.pointer, std::move(picks), order});
    }
  }
}

void UiPickingPlugin::build(quorvel_app::App& app) {
  // The picking plugins add the queue too; without them the system still has one to write to.
  app.add_event<quorvel_picking::backend::PointerHits>();
  app.add_systems(quorvel_app::PreUpdate{},
                  quorvel_ecs::schedule::config::SystemConfigs(quorvel_ecs::system::make_system<&ui_picking>())
                      .in_set(quorvel_picking::PickingSet::Backend()));
}

}  // namespace quorvel_ui::picking_backend
