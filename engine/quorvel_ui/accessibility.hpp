#pragma once
// The interface's accessibility: labels, images and buttons get accessibility nodes with their
// roles and texts, and every accessible node keeps its on-screen rectangle up to date.
#include <optional>
#include <string>
#include <tuple>

#include "quorvel_a11y/a11y.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_app/plugin.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_transform/components/global_transform.hpp"
#include "quorvel_ui/experimental/ghost_hierarchy.hpp"
#include "quorvel_ui/ui_node.hpp"
#include "quorvel_ui/widget/button.hpp"
#include "quorvel_ui/widget/image.hpp"
#include "quorvel_ui/widget/label.hpp"
#include "quorvel_ui/widget/text.hpp"

namespace quorvel_ui::accessibility {

using quorvel_a11y::AccessibilityNode;
using quorvel_ecs::Entity;
using quorvel_ecs::Mut;
using quorvel_ecs::Option;
using quorvel_ecs::Query;
using quorvel_ecs::Ref;

class AccessibilityPlugin final : public quorvel_app::PluginBase<AccessibilityPlugin> {
 public:
  void build(quorvel_app::App& app) override;
};

// The strings of a text block, root first, joined with single spaces; nothing is trimmed.
std::string joined_text(widget::text::TextReader& reader, Entity entity);
// The joined text of the last interface child (ghosts looked through) that has a text block.
std::optional<std::string> label_from_ui_children(widget::text::TextReader& reader, const UiChildren& children,
                                                  Entity entity);

// The rectangle a node gets from the point it projects to (the minimum corner) and its size, in
// logical pixels of the camera's viewport; nothing when the point is not a number or lies outside
// the depth range 0..1.
std::optional<a11y::Rect> projected_bounds(const quorvel_render::camera::camera::Camera& camera,
                                           const quorvel_transform::components::global_transform::GlobalTransform& camera_transform,
                                           quorvel_math::Vec3 translation, quorvel_math::Vec2 size);

using BoundsCameras = Query<std::tuple<const quorvel_render::camera::camera::Camera&,
                                       const quorvel_transform::components::global_transform::GlobalTransform&>>;
using BoundsNodes = Query<std::tuple<Mut<AccessibilityNode>, Ref<ui_node::ComputedNode>,
                                     Ref<quorvel_transform::components::global_transform::GlobalTransform>>>;
// Works only with exactly one camera; a node keeps its bounds unless its size or place changed.
void calc_bounds(BoundsCameras cameras, BoundsNodes nodes);

using ChangedLabels = Query<std::tuple<Entity, Option<Mut<AccessibilityNode>>>, quorvel_ecs::Changed<widget::label::Label>>;
void label_changed(quorvel_ecs::Commands commands, ChangedLabels labels, widget::text::TextReader reader);

using ChangedImages = Query<std::tuple<Entity, Option<Mut<AccessibilityNode>>>,
                            std::tuple<quorvel_ecs::Changed<widget::image::ImageNode>,
                                       quorvel_ecs::Without<widget::button::Button>>>;
void image_changed(quorvel_ecs::Commands commands, ChangedImages images, UiChildren children,
                   widget::text::TextReader reader);

using ChangedButtons =
    Query<std::tuple<Entity, Option<Mut<AccessibilityNode>>>, quorvel_ecs::Changed<widget::button::Button>>;
void button_changed(quorvel_ecs::Commands commands, ChangedButtons buttons, UiChildren children,
                    widget::text::TextReader reader);

}  // namespace quorvel_ui::accessibility

QUORVEL_TYPE(quorvel_ui::accessibility::AccessibilityPlugin);
QUORVEL_SYSTEM(quorvel_ui::accessibility::calc_bounds);
QUORVEL_SYSTEM(quorvel_ui::accessibility::label_changed);
QUORVEL_SYSTEM(quorvel_ui::accessibility::image_changed);
QUORVEL_SYSTEM(quorvel_ui::accessibility::button_changed);
