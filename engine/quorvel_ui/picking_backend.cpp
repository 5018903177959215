#include "quorvel_ui/picking_backend.hpp"

#include <cmath>
#include <vector>

#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_picking/quorvel_picking.hpp"
#include "quorvel_ui/focus.hpp"

namespace quorvel_ui::picking_backend {

void ui_picking(UiPickingPointers pointers, UiPickingCameras cameras, UiPickingPrimaryWindows primary_window,
                DefaultUiCamera default_camera, quorvel_ecs::Res<stack::UiStack> ui_stack, UiPickingNodes nodes,
                quorvel_ecs::event::EventWriter<quorvel_picking::backend::PointerHits> output) {
  std::optional<Entity> primary;
  if (auto w = primary_window.single()) primary = w.value().get();
  const std::optional<Entity> default_ui_camera = default_camera.get();
  for (auto [pointer_id, pointer_location] : pointers) {
    if (!pointer_location.location) continue;
    const auto& location = *pointer_location.location;
    for (auto [camera_entity, camera] : cameras) {
      if (!camera.is_active) continue;
      const auto target = camera.target.normalize(primary);
      if (!target || !(*target == location.target)) continue;
      const float scale = camera.computed.target_info ? camera.computed.target_info->scale_factor : 1.0f;
      quorvel_math::Vec2 offset{0, 0};
      if (camera.viewport) offset = {float(camera.viewport->physical_position.x), float(camera.viewport->physical_position.y)};
      // Node geometry is in the camera's physical pixels, from the viewport's corner.
      const quorvel_math::Vec2 p{location.position.x * scale - offset.x, location.position.y * scale - offset.y};
      std::vector<std::pair<Entity, quorvel_picking::backend::HitData>> hits;
      const auto& stacked = ui_stack->nodes;
      for (std::size_t i = stacked.size(); i-- > 0;) {
        auto item = nodes.get(stacked[i]);
        if (!item) continue;
        auto [computed, transform, behavior, clip, visibility, node_camera] = item.value().get();
        if (visibility && !visibility->get()) continue;
        const std::optional<Entity> drawn_by = node_camera ? std::optional(node_camera->camera) : default_ui_camera;
        if (drawn_by != camera_entity) continue;
        const auto t = transform.translation();
        float min_x = t.x - computed.size.x / 2.0f, max_x = t.x + computed.size.x / 2.0f;
        float min_y = t.y - computed.size.y / 2.0f, max_y = t.y + computed.size.y / 2.0f;
        if (clip) {
          min_x = std::fmax(min_x, clip->clip.min.x);
          min_y = std::fmax(min_y, clip->clip.min.y);
          max_x = std::fmin(max_x, clip->clip.max.x);
          max_y = std::fmin(max_y, clip->clip.max.y);
        }
        if (!(p.x >= min_x && p.x <= max_x && p.y >= min_y && p.y <= max_y)) continue;
        if (!focus::point_in_rounded_rect({p.x - t.x, p.y - t.y}, computed.size, computed.border_radius)) continue;
        // Higher in the stack is nearer.
        const float depth = float(stacked.size() - 1 - i);
        hits.push_back({stacked[i], quorvel_picking::backend::HitData{camera_entity, depth, std::nullopt, std::nullopt}});
        if (!behavior || behavior->should_block_lower) break;
      }
      output.send(quorvel_picking::backend::PointerHits{pointer_id, std::move(hits), float(camera.order) + 0.5f});
    }
  }
}

void UiPickingPlugin::build(quorvel_app::App& app) {
  app.add_event<quorvel_picking::backend::PointerHits>();
  app.add_systems(quorvel_app::PreUpdate{},
                  quorvel_ecs::schedule::config::SystemConfigs(quorvel_ecs::system::make_system<&ui_picking>())
                      .in_set(quorvel_picking::PickingSet::Backend()));
}

}  // namespace quorvel_ui::picking_backend
