/*
 * Turns the pointer's place and the mouse or touch state into Interaction and
 * RelativeCursorPosition on interface nodes. ui_focus_system first undoes presses that have ended,
 * then goes through the stack from the top, collecting the nodes under the pointer, and last hands
 * out hovered and pressed along that list until a node blocks. The order matters: the resets must
 * come before new states are given, and the list must stay topmost first.
 */
#include "quorvel_ui/focus.hpp"

#include <cmath>

namespace quorvel_ui::focus {

using quorvel_input::mouse::MouseButton;

// Gives each camera that draws to a window the pointer relative to its viewport corner; a camera
// whose window is missing or has no pointer is left out of the map.
CameraCursorPositions collect_camera_cursor_positions(const FocusCameras& cameras, std::optional<Entity> primary_window,
                                                      const FocusWindows& windows,
                                                      const quorvel_input::touch::Touches& touches) {
  CameraCursorPositions out;
  for (auto [entity, camera] : cameras) {
    auto target = camera.target.normalize(primary_window);
    if (!target) continue;
    const Entity* window_entity = target->window_entity();
    if (!window_entity) continue;
    auto window = windows.get(*window_entity);
    if (!window) continue;
    const quorvel_window::window::Window& w = window.value().get();
    Vec2 offset{0, 0};
    if (camera.viewport) offset = {float(camera.viewport->physical_position.x), float(camera.viewport->physical_position.y)};
    std::optional<Vec2> cursor;
    if (const auto& p = w.internal.physical_cursor_position) {
      const float x = float(p->first), y = float(p->second);
      if (x >= 0 && y >= 0 && x < float(w.resolution.physical_width) && y < float(w.resolution.physical_height)) {
        cursor = Vec2{x, y};
      }
    }
    // A touch stands in when the cursor is absent or outside the window. Its position is
    // multiplied by the scale factor to match the cursor's physical pixels: 100 at scale 2 becomes
    // 200.
    if (!cursor && !touches.pressed.empty()) {
      const Vec2 t = touches.pressed.begin()->second.position;
      const float s = w.resolution.effective_scale_factor();
      cursor = Vec2{t.x * s, t.y * s};
    }
    if (!cursor) continue;
    out[entity] = Vec2{cursor->x - offset.x, cursor->y - offset.y};
  }
  return out;
}

bool point_in_rounded_rect(Vec2 point, Vec2 size, const ui_node::ResolvedBorderRadius& radii) {
  const float r = point.x < 0.0f ? (point.y < 0.0f ? radii.top_left : radii.bottom_left)
                                 : (point.y < 0.0f ? radii.top_right : radii.bottom_right);
  // q is measured from the centre of the corner's arc. With size 100 by 40 and radius 10, point
  // (48, 18) gives q = (8, 8) and l of about 11.3, so it is outside, while (48, 0) gives q = (8,
  // -10) and l = 8, inside. With radius 0, l is 0 for inner points and only the negative m lets
  // them pass. A point exactly on the edge is outside.
  const Vec2 q{std::abs(point.x) - size.x * 0.5f + r, std::abs(point.y) - size.y * 0.5f + r};
  const float l = std::hypot(std::fmax(q.x, 0.0f), std::fmax(q.y, 0.0f));
  const float m = std::fmin(std::fmax(q.x, q.y), 0.0f);
  return l + m < r;
}

namespace focus_detail {
// Compares first and writes only on a difference, so that an equal value does not count as a
// change of Interaction.
void set_if_differs(std::optional<quorvel_ecs::Mut<Interaction>>& i, Interaction value) {
  if (i && i->bypass_change_detection() != value) **i = value;
}
}  // namespace focus_detail

void ui_focus_system(quorvel_ecs::Local<State> state, FocusCameras camera_query, DefaultUiCamera default_camera,
                     FocusPrimaryWindows primary_window, FocusWindows windows,
                     quorvel_ecs::Res<quorvel_input::button_input::ButtonInput<MouseButton>> mouse_button_input,
                     quorvel_ecs::Res<quorvel_input::touch::Touches> touches_input, quorvel_ecs::Res<stack::UiStack> ui_stack,
                     NodeQuery node_query) {
  using focus_detail::set_if_differs;
  const Interaction none = Interaction::none(), hovered = Interaction::hovered(), pressed = Interaction::pressed();
  // These nodes were pressed in a run that also saw the release. The release step had already
  // passed when they were set, so they are cleared here, one run later; otherwise they could stay
  // pressed with no button held.
  std::vector<Entity> resets = std::move(state->pending_resets);
  state->pending_resets.clear();
  for (Entity e : resets) {
    if (auto item = node_query.get(e)) {
      auto& interaction = std::get<3>(item.value().get());
      if (interaction) **interaction = none;
    }
  }
  const bool released = mouse_button_input->just_released(MouseButton{MouseButton::Left}) ||
                        touches_input->any_just_released();
  // Runs before the picking, so a released node still under the pointer can go from pressed to
  // none and on to hovered in the same run.
  if (released) {
    for (auto row : node_query) {
      auto& interaction = std::get<3>(row);
      if (interaction && interaction->bypass_change_detection() == pressed) **interaction = none;
    }
  }
  const bool clicked =
      mouse_button_input->just_pressed(MouseButton{MouseButton::Left}) || touches_input->any_just_pressed();

  std::optional<Entity> primary;
  for (Entity w : primary_window) {
    primary = w;
    break;
  }
  const CameraCursorPositions cursors = collect_camera_cursor_positions(camera_query, primary, windows, *touches_input);
  const std::optional<Entity> default_ui_camera = default_camera.get();

  std::vector<Entity> hovered_nodes;
  const auto& nodes = ui_stack->nodes;
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    auto item = node_query.get(*it);
    if (!item) continue;
    auto [entity, computed, transform, interaction, relative, policy, clip, visibility, target] = item.value().get();
    (void)policy;
    // A node without ViewVisibility is passed over with its state untouched, while a hidden one is
    // set to none.
    if (!visibility) continue;
    if (!visibility->get()) {
      set_if_differs(interaction, none);
      continue;
    }
    const std::optional<Entity> camera = target ? std::optional(target->camera) : default_ui_camera;
    if (!camera) continue;
    const auto t = transform.translation();
    const Vec2 centre{t.x, t.y};
    const Vec2 size = computed.size;
    const Vec2 min{centre.x - size.x / 2.0f, centre.y - size.y / 2.0f};
    const Vec2 max{centre.x + size.x / 2.0f, centre.y + size.y / 2.0f};
    Vec2 vmin = min, vmax = max;
    if (clip) {
      vmin = {std::fmax(min.x, clip->clip.min.x), std::fmax(min.y, clip->clip.min.y)};
      vmax = {std::fmin(max.x, clip->clip.max.x), std::fmin(max.y, clip->clip.max.y)};
      // Keeps the rectangle from running backwards when the clip misses the node: for a node from
      // x = 0 to 100 and a clip from 150 to 200, vmin.x drops from 150 to 100, an empty width.
      vmin = {std::fmin(vmin.x, vmax.x), std::fmin(vmin.y, vmax.y)};
    }
    const Vec2 extent{max.x - min.x, max.y - min.y};
    const ui_node::Rect visible{{(vmin.x - min.x) / extent.x, (vmin.y - min.y) / extent.y},
                                {(vmax.x - min.x) / extent.x, (vmax.y - min.y) / extent.y}};
    auto cursor = cursors.find(*camera);
    bool cursor_known = false;
    bool picked = false;
    if (cursor != cursors.end() && size.x > 0.0f && size.y > 0.0f) {
      const Vec2 c = cursor->second;
      const Vec2 normalized{(c.x - min.x) / extent.x, (c.y - min.y) / extent.y};
      const bool inside = normalized.x >= visible.min.x && normalized.x <= visible.max.x &&
                          normalized.y >= visible.min.y && normalized.y <= visible.max.y;
      if (inside) {
        const Vec2 centre_of{(min.x + max.x) / 2.0f, (min.y + max.y) / 2.0f};
        picked = point_in_rounded_rect({c.x - centre_of.x, c.y - centre_of.y}, extent, computed.border_radius);
      }
      // Written when the cursor is off the node too, so normalized can leave 0..1: for a node 200
      // wide starting at x = 100, a cursor at 350 gives 1.25.
      if (relative) **relative = RelativeCursorPosition{visible, normalized};
      cursor_known = true;
    } else if (relative) {
      **relative = RelativeCursorPosition{visible, std::nullopt};
    }
    if (picked) {
      hovered_nodes.push_back(entity);
      continue;
    }
    if (interaction) {
      const Interaction now = interaction->bypass_change_detection();
      // A held node stays pressed while the cursor is dragged off it, until the release step
      // clears it. It falls to none at once if its camera has no cursor position, and hovered ends
      // in either case.
      if (!(now == none || (cursor_known && now == pressed))) **interaction = none;
    }
  }

  std::size_t reached = 0;
  for (; reached < hovered_nodes.size(); ++reached) {
    auto item = node_query.get(hovered_nodes[reached]);
    if (!item) continue;
    auto [entity, computed, transform, interaction, relative, policy, clip, visibility, target] = item.value().get();
    if (interaction) {
      const Interaction now = interaction->bypass_change_detection();
      if (clicked) {
        if (now != pressed) {
          **interaction = pressed;
          if (released) state->pending_resets.push_back(entity);
        }
      } else if (now == none) {
        **interaction = hovered;
      }
    }
    // A node without a FocusPolicy blocks as well. Stepping past it keeps the blocker itself out
    // of the reset loop below.
    if (!policy || policy->kind == FocusPolicy::Kind::Block) {
      ++reached;
      break;
    }
  }
  // Nodes under the blocker lose hovered only; a pressed one is left as it is.
  for (std::size_t i = reached; i < hovered_nodes.size(); ++i) {
    auto item = node_query.get(hovered_nodes[i]);
    if (!item) continue;
    auto& interaction = std::get<3>(item.value().get());
    if (interaction && interaction->bypass_change_detection() == hovered) **interaction = none;
  }
}

}  // namespace quorvel_ui::focus
