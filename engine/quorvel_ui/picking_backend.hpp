#pragma once
// The interface back end of pointer picking: per pointer, the nodes of `UiStack` under it on
// the cameras drawing to the pointer's target, top-most first, cut at the first node that
// blocks those below. Nothing is kept from one run to the next.
#include <tuple>

#include "quorvel_app/app.hpp"
#include "quorvel_app/plugin.hpp"
#include "quorvel_ecs/event/writer.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_picking/backend.hpp"
#include "quorvel_picking/pointer.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/view/visibility.hpp"
#include "quorvel_transform/components/global_transform.hpp"
#include "quorvel_ui/default_camera.hpp"
#include "quorvel_ui/stack.hpp"
#include "quorvel_ui/ui_node.hpp"
#include "quorvel_window/window.hpp"

namespace quorvel_ui::picking_backend {

using quorvel_ecs::Entity;

class UiPickingPlugin final : public quorvel_app::PluginBase<UiPickingPlugin> {
 public:
  void build(quorvel_app::App& app) override;
};

using UiPickingPointers = quorvel_ecs::Query<
    std::tuple<const quorvel_picking::pointer::PointerId&, const quorvel_picking::pointer::PointerLocation&>>;
using UiPickingCameras = quorvel_ecs::Query<std::tuple<Entity, const quorvel_render::camera::camera::Camera&>>;
using UiPickingPrimaryWindows = quorvel_ecs::Query<Entity, quorvel_ecs::With<quorvel_window::window::PrimaryWindow>>;
using UiPickingNodes = quorvel_ecs::Query<
    std::tuple<Entity, const ui_node::ComputedNode&, const quorvel_transform::components::global_transform::GlobalTransform&,
               quorvel_ecs::Option<const quorvel_picking::PickingBehavior&>,
               quorvel_ecs::Option<const ui_node::CalculatedClip&>,
               quorvel_ecs::Option<const quorvel_render::view::visibility::ViewVisibility&>,
               quorvel_ecs::Option<const ui_node::TargetCamera&>>>;

// Whether a point in the node's physical pixels hits it: inside its visible (clipped) part and
// strictly inside its rounded outline. `centre` and `size` give the node rectangle.
bool node_hit(quorvel_math::Vec2 point, quorvel_math::Vec2 centre, quorvel_math::Vec2 size,
              const ui_node::ResolvedBorderRadius& radii, const std::optional<ui_node::Rect>& clip);

void ui_picking(UiPickingPointers pointers, UiPickingCameras cameras, UiPickingPrimaryWindows primary_window,
                DefaultUiCamera default_camera, quorvel_ecs::Res<stack::UiStack> ui_stack, UiPickingNodes nodes,
                quorvel_ecs::event::EventWriter<quorvel_picking::backend::PointerHits> output);

}  // namespace quorvel_ui::picking_backend

QUORVEL_TYPE(quorvel_ui::picking_backend::UiPickingPlugin);
QUORVEL_SYSTEM(quorvel_ui::picking_backend::ui_picking);
