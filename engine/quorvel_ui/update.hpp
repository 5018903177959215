/*
 * Two systems hand a value down the interface tree, each with a helper that takes one entity plus
 * the value arriving from above. Clipping carries an optional rectangle, starting from the roots.
 * The camera pass instead starts from change and removal signals, and its helpers share one set of
 * entities for the run.
 */
#pragma once
// Per-node state the layout pass does not produce: clip rectangles from the ancestors'
// overflow (`update_clipping_system`) and each root's `TargetCamera` copied onto its
// interface descendants (`update_target_camera_system`).
#include <optional>
#include <tuple>
#include <unordered_set>

#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/removal_detection/removed_components.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_transform/components/global_transform.hpp"
#include "quorvel_ui/experimental/ghost_hierarchy.hpp"
#include "quorvel_ui/ui_node.hpp"

namespace quorvel_ui::update {

using quorvel_ecs::Commands;
using quorvel_ecs::Entity;
using quorvel_ecs::Option;
using quorvel_ecs::Query;
using quorvel_transform::components::global_transform::GlobalTransform;

using ClipNodes = Query<std::tuple<const ui_node::Node&, const ui_node::ComputedNode&, const GlobalTransform&,
                                   Option<quorvel_ecs::Mut<ui_node::CalculatedClip>>>>;
// `CalculatedClip` is optional in `ClipNodes`, so a node that has none yet still matches the query
// and can be visited.
void update_clipping_system(Commands commands, UiRootNodes roots, ClipNodes nodes, UiChildren children);
// `inherited` is taken by value, so siblings can be given the same rectangle without one branch
// altering another's. An empty optional means no ancestor clips this entity, which differs from a
// rectangle of zero size.
void propagate_clip(Commands& commands, const UiChildren& children, const ClipNodes& nodes, Entity entity,
                    std::optional<ui_node::Rect> inherited);

using ChangedCameraRoots =
    Query<std::tuple<Entity, Option<const ui_node::TargetCamera&>>,
          std::tuple<quorvel_ecs::With<ui_node::Node>, quorvel_ecs::Changed<ui_node::TargetCamera>>>;
using CameraNodes = Query<std::tuple<Entity, Option<const ui_node::TargetCamera&>>, quorvel_ecs::With<ui_node::Node>>;
using RemovedTargetCameras = quorvel_ecs::removal_detection::RemovedComponents<ui_node::TargetCamera>;
// Removing a root's camera reaches its descendants in the same run, as setting one does.
void update_target_camera_system(Commands commands, ChangedCameraRoots changed_roots, CameraNodes nodes,
                                 UiRootNodes roots, UiChildren children, RemovedTargetCameras removed);
// `camera` is empty when the root has none, which lets the same walk carry a removal. `updated` is
// passed by reference so that the calls of one run can share it.
void propagate_target_camera(Entity entity, std::optional<ui_node::TargetCamera> camera, const CameraNodes& nodes,
                             const UiChildren& children, Commands& commands,
                             std::unordered_set<Entity, quorvel_ecs::entity::EntityHash>& updated);

}  // namespace quorvel_ui::update

QUORVEL_SYSTEM(quorvel_ui::update::update_clipping_system);
QUORVEL_SYSTEM(quorvel_ui::update::update_target_camera_system);
