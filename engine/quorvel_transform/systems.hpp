/*
 * Divides the entities that hold both transform components between the two systems through query
 * filters. Without<Parent> on the roots and With<Parent> on the descendants keep those queries
 * disjoint, so propagate_transforms can hold mutable access to GlobalTransform in both at once.
 * ParentLinks may overlap them because it fetches just the entity and its Parent, using
 * GlobalTransform as a filter.
 */
#pragma once
// The two transform systems:
//  - sync_simple_transforms: entities outside any hierarchy (no Parent, no Children).
//  - propagate_transforms: trees, from the roots (Children, no Parent) down, in parallel
//    over the roots, change-driven.
#include <tuple>
#include <vector>

#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/removal_detection/removed_components.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_hierarchy/components.hpp"
#include "quorvel_transform/components.hpp"

namespace quorvel_transform::systems {

using components::GlobalTransform;
using components::Transform;
using quorvel_ecs::Entity;
using quorvel_ecs::Query;
using quorvel_ecs::QueryLookup;
using quorvel_ecs::change_detection::Mut;
using quorvel_ecs::change_detection::Ref;
using quorvel_ecs::query::fetch::Option;
using quorvel_ecs::query::filter::With;
using quorvel_ecs::query::filter::Without;
using quorvel_ecs::removal_detection::RemovedComponents;
using quorvel_ecs::system::system_param::Local;
using quorvel_hierarchy::components::Children;
using quorvel_hierarchy::components::Parent;

using SimpleTransforms =
    Query<std::tuple<Ref<Transform>, Mut<GlobalTransform>>, std::tuple<Without<Parent>, Without<Children>>>;
using RootTransforms =
    Query<std::tuple<Entity, const Children&, Ref<Transform>, Mut<GlobalTransform>>, Without<Parent>>;
using DescendantTransforms =
    Query<std::tuple<Ref<Transform>, Mut<GlobalTransform>, Option<const Children&>>, With<Parent>>;
using ParentLinks = Query<std::tuple<Entity, Ref<Parent>>, With<GlobalTransform>>;

// Runs in two passes: a parallel one over changed or newly added transforms, then one over
// entities that lost their Parent, whose GlobalTransform would otherwise keep the old parent's
// placement. An entity that has since gained a parent or has children fails the query and is
// skipped.
void sync_simple_transforms(SimpleTransforms query, RemovedComponents<Parent> removed_parents);
// `orphans` is storage reused between runs.
void propagate_transforms(RootTransforms roots, DescendantTransforms descendants, ParentLinks links,
                          RemovedComponents<Parent> removed_parents, Local<std::vector<Entity>> orphans);

}  // namespace quorvel_transform::systems

QUORVEL_SYSTEM(quorvel_transform::systems::sync_simple_transforms);
QUORVEL_SYSTEM(quorvel_transform::systems::propagate_transforms);
