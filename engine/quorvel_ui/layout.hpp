/*
 * Declares the layout pass together with the queries it reads and the buffers it keeps between
 * runs. Within a run, roots are collected into one `CameraLayoutEntry` per camera, whose size and
 * scale then serve both the styles sent to `UiSurface` and the geometry written back. The two
 * geometry functions work from an already computed layout and can be called apart from the system.
 */
#pragma once
// `ui_layout_system`, the interface layout pass: finds each root's camera and viewport,
// brings `UiSurface` up to date with every node, measure, hierarchy change and removal, lays
// out each camera's roots, and writes `ComputedNode`, `Transform` and clamped
// `ScrollPosition` back from the results.
#include <memory>
#include <optional>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "quorvel_ecs/event/reader.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/removal_detection/removed_components.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_ecs/system/system_param.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_transform/components/transform.hpp"
#include "quorvel_ui/default_camera.hpp"
#include "quorvel_ui/experimental/ghost_hierarchy.hpp"
#include "quorvel_ui/layout/ui_surface.hpp"
#include "quorvel_ui/measurement.hpp"
#include "quorvel_ui/ui_node.hpp"
#include "quorvel_ui/ui_scale.hpp"
#include "quorvel_utils/warn_while_bad.hpp"
#include "quorvel_ui/widget/text.hpp"
#include "quorvel_window/event.hpp"
#include "quorvel_window/window.hpp"

namespace quorvel_ui::layout {

using quorvel_ecs::Entity;
using quorvel_ecs::Option;
using quorvel_ecs::Query;
using quorvel_math::Vec2;

// Text measures re-wrap the text nodes' own shaped blocks; blocks lent here answer instead.
struct UiTextBlocks {
  // Owned here. A null pointer is allowed and has the same effect as leaving out the resource.
  std::unique_ptr<measurement::TextBlocks> blocks;
};

// One camera's share of a run, created when its first root is found and dropped at the end of the
// run.
struct CameraLayoutEntry {
  std::vector<Entity> root_nodes;
  // In physical pixels; stays zero if the camera has neither a viewport nor target info.
  quorvel_math::UVec2 physical_size{0, 0};
  // The target's scale times the accepted `UiScale`, so one logical pixel covers this many
  // physical ones.
  float scale_factor = 1.0f;
  // Set when the camera draws to a window that had a resize event; the camera's nodes are then
  // sent again even if unchanged.
  bool resized = false;
};

// Held as a `Local`, so it lasts from run to run. Only the scale and the warning state carry
// meaning across runs; the containers are kept for their storage and refilled.
struct UiLayoutSystemBuffers {
  // Holds the last accepted scale, which stays in use while the resource has a refused value.
  UiScaleInUse ui_scale;
  quorvel_utils::log::WarnWhileBad size_warned;  // nodes whose layout reaches past what is drawn
  // Emptied root lists, waiting to be moved into the next entries so that their capacity is not
  // allocated again.
  std::vector<std::vector<Entity>> root_node_pool;
  // Windows with a resize event in this run, gathered before the camera entries that look them up.
  std::unordered_set<Entity, quorvel_ecs::entity::EntityHash> resized_window_set;
  quorvel_ecs::entity::EntityHashMap<CameraLayoutEntry> camera_layouts;
  // Entities whose children changed in this run. It is sorted deepest first, without members of
  // parent loops, before the lists are applied.
  std::vector<Entity> children_changed;
};

using LayoutPrimaryWindows = Query<std::tuple<Entity, const quorvel_window::window::Window&>,
                                   quorvel_ecs::With<quorvel_window::window::PrimaryWindow>>;
using LayoutCameras =
    std::tuple<Query<std::tuple<Entity, const quorvel_render::camera::camera::Camera&>>, DefaultUiCamera>;
using LayoutNodes = Query<std::tuple<Entity, quorvel_ecs::Ref<ui_node::Node>, Option<quorvel_ecs::Mut<ContentSize>>,
                                     Option<const ui_node::TargetCamera&>>>;
using LayoutComputedNodes = Query<Entity, quorvel_ecs::With<ui_node::ComputedNode>>;
using LayoutParents = Query<quorvel_ecs::Ref<quorvel_hierarchy::components::parent::Parent>>;
template <class T>
using Removed = quorvel_ecs::removal_detection::RemovedComponents<T>;
using UiLayoutSystemRemovedComponentParam = std::tuple<Removed<quorvel_render::camera::camera::Camera>,
                                                       Removed<quorvel_hierarchy::components::children::Children>,
                                                       Removed<ContentSize>, Removed<ui_node::Node>>;
using GeometryQuery = Query<std::tuple<quorvel_ecs::Mut<ui_node::ComputedNode>,
                                       quorvel_ecs::Mut<quorvel_transform::components::transform::Transform>,
                                       const ui_node::Node&, Option<const ui_node::BorderRadius&>,
                                       Option<const ui_node::Outline&>, Option<const ui_node::ScrollPosition&>>>;

// `text_blocks` may be absent, in which case the nodes' own shaped blocks are used. Scroll
// corrections go out through `commands` and so are not yet in the components when this returns.
void ui_layout_system(
    quorvel_ecs::Commands commands, quorvel_ecs::Local<UiLayoutSystemBuffers> buffers,
    LayoutPrimaryWindows primary_window, LayoutCameras cameras, quorvel_ecs::Res<UiScale> ui_scale,
    quorvel_ecs::event::EventReader<quorvel_window::event::WindowScaleFactorChanged> scale_factor_events,
    quorvel_ecs::event::EventReader<quorvel_window::event::WindowResized> resize_events,
    quorvel_ecs::ResMut<UiSurface> ui_surface, UiRootNodes ui_root_nodes, LayoutNodes node_query,
    LayoutComputedNodes computed_node_query, LayoutParents parents, UiChildren ui_children,
    UiLayoutSystemRemovedComponentParam removed, GeometryQuery geometry,
    std::optional<quorvel_ecs::ResMut<UiTextBlocks>> text_blocks, widget::text::TextBlockAccess shaped_blocks);

// `inverse_scale_factor` must not be zero, as outlines, corners and scroll offsets are divided by
// it or use its inverse. Pass no `viewport_size` for a root, and zero for its parent size and
// scroll. Without `warned`, oversized layouts are still bounded, but silently.
void update_node_geometry(quorvel_ecs::Commands& commands, Entity entity, const UiSurface& surface,
                          std::optional<Vec2> viewport_size, const GeometryQuery& geometry, const UiChildren& children,
                          float inverse_scale_factor, Vec2 parent_size, Vec2 parent_scroll,
                          quorvel_utils::log::WarnWhileBad* warned = nullptr);

// Sizes are physical, and `scale_factor` applies only to Px corners. The results lie between 0 and
// half the smaller side, except that NaN is passed through.
ui_node::ResolvedBorderRadius resolve_border_radius(const ui_node::BorderRadius& radius, Vec2 node_size,
                                                    Vec2 viewport_size, float scale_factor);

}  // namespace quorvel_ui::layout

QUORVEL_TYPE(quorvel_ui::layout::UiTextBlocks);
QUORVEL_TYPE(quorvel_ui::layout::UiLayoutSystemBuffers);
QUORVEL_SYSTEM(quorvel_ui::layout::ui_layout_system);
