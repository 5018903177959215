/*
 * Declares the focus system with the queries it reads and the two helpers that do its geometry.
 * One helper finds the pointer for each camera, the other tests a point against a node's rounded
 * shape; the system joins them by looking up each node's camera in the map and moving the pointer
 * to the node's centre.
 */
#pragma once
// `ui_focus_system`: the cursor or a touch per camera, nodes under it walked from the top of
// `UiStack` down (clips and rounded corners respected), and `Interaction` and
// `RelativeCursorPosition` kept from the mouse's left button and touches.
#include <optional>
#include <tuple>
#include <vector>

#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_ecs/system/system_param.hpp"
#include "quorvel_input/button_input.hpp"
#include "quorvel_input/mouse.hpp"
#include "quorvel_input/touch.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/view/visibility.hpp"
#include "quorvel_transform/components/global_transform.hpp"
#include "quorvel_ui/default_camera.hpp"
#include "quorvel_ui/stack.hpp"
#include "quorvel_ui/ui_node.hpp"
#include "quorvel_window/window.hpp"

namespace quorvel_ui::focus {

using quorvel_ecs::Entity;
using quorvel_ecs::Option;
using quorvel_ecs::Query;
using quorvel_math::Vec2;

using CameraCursorPositions = quorvel_ecs::entity::EntityHashMap<Vec2>;

// Kept between runs through Local. It holds nodes whose press and release fell into the same run,
// so that other systems have a chance to see the press before the next run takes it back.
struct State {
  std::vector<Entity> pending_resets;
};

using FocusCameras = Query<std::tuple<Entity, const quorvel_render::camera::camera::Camera&>>;
using FocusPrimaryWindows = Query<Entity, quorvel_ecs::With<quorvel_window::window::PrimaryWindow>>;
using FocusWindows = Query<const quorvel_window::window::Window&>;
using NodeQuery =
    Query<std::tuple<Entity, const ui_node::ComputedNode&, const quorvel_transform::components::global_transform::GlobalTransform&,
                     Option<quorvel_ecs::Mut<Interaction>>, Option<quorvel_ecs::Mut<RelativeCursorPosition>>,
                     Option<const FocusPolicy&>, Option<const ui_node::CalculatedClip&>,
                     Option<const quorvel_render::view::visibility::ViewVisibility&>, Option<const ui_node::TargetCamera&>>>;

// Keys are camera entities and values are physical pixels: a cursor at (500, 300) with a viewport
// at (400, 0) gives (100, 300). Values are not limited to the viewport, so they can be negative.
CameraCursorPositions collect_camera_cursor_positions(const FocusCameras& cameras, std::optional<Entity> primary_window,
                                                      const FocusWindows& windows,
                                                      const quorvel_input::touch::Touches& touches);

// Whether a point relative to a rectangle's centre is inside it with rounded corners.
bool point_in_rounded_rect(Vec2 point, Vec2 size, const ui_node::ResolvedBorderRadius& radii);

// Nodes are picked only if they are in UiStack, have a visible ViewVisibility and resolve to a
// camera with a pointer. Interaction is optional: a node without it still blocks those below
// unless its FocusPolicy lets the pointer through.
void ui_focus_system(quorvel_ecs::Local<State> state, FocusCameras camera_query, DefaultUiCamera default_camera,
                     FocusPrimaryWindows primary_window, FocusWindows windows,
                     quorvel_ecs::Res<quorvel_input::button_input::ButtonInput<quorvel_input::mouse::MouseButton>> mouse_button_input,
                     quorvel_ecs::Res<quorvel_input::touch::Touches> touches_input, quorvel_ecs::Res<stack::UiStack> ui_stack,
                     NodeQuery node_query);

}  // namespace quorvel_ui::focus

QUORVEL_TYPE(quorvel_ui::focus::State);
QUORVEL_SYSTEM(quorvel_ui::focus::ui_focus_system);
