#pragma once
// The package root: parent and child links, their operations and events, recursive
// despawn and the valid-parent check.
#include "quorvel_ecs/event/collections.hpp"
#include "quorvel_hierarchy/child_builder.hpp"
#include "quorvel_hierarchy/components.hpp"
#include "quorvel_hierarchy/events.hpp"
#include "quorvel_hierarchy/hierarchy.hpp"
#include "quorvel_hierarchy/valid_parent_check_plugin.hpp"

namespace quorvel_hierarchy {
using child_builder::AttachChild;
using child_builder::AttachChildren;
using child_builder::ChildSpawner;
using components::ChildList;
using components::Children;
using components::Parent;
using events::HierarchyEvent;
using hierarchy::DespawnTree;
using valid_parent_check_plugin::ReportHierarchyIssue;

// The event queue the hierarchy plugin creates; left alone when the world has one.
// True when it was created.
bool add_hierarchy_events(quorvel_ecs::World& world);
}  // namespace quorvel_hierarchy
