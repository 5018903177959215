/*
 * Forwards calls to the members of World that hold its storage or change its layout. It keeps no
 * state: the world is passed in, and the references handed out point into that world. The
 * functions that move an entity take its current location and return the new one. Callers must
 * carry that result forward, since the old rows may by then belong to another entity.
 */
#pragma once
// The world's structural internals, for the ECS's own modules: raw storages, archetypes and
// bundles, row moves, placement and trigger firing. Code outside the ECS uses the world's
// public operations and queries instead.
#include <optional>
#include <span>

#include "quorvel_ecs/world.hpp"

namespace quorvel_ecs::world::detail {

struct WorldInternals {
  static storage::WorldStorage& storages(World& w) { return w.storages_; }
  static const storage::WorldStorage& storages(const World& w) { return w.storages_; }
  static archetype::ArchetypeRegistry& archetypes(World& w) { return w.archetypes_; }
  static const archetype::ArchetypeRegistry& archetypes(const World& w) { return w.archetypes_; }
  static bundle::BundleRegistry& bundles(World& w) { return w.bundles_; }

  static EntityLocation remove_bundle_by_id(World& w, Entity entity, EntityLocation location,
                                            archetype::BundleId bundle) {
    return w.remove_bundle_by_id(entity, location, bundle);
  }
  // For a caller that already holds the source archetype and its edge; the world still turns to
  // remove_bundle_by_id when removal moments must fire or the edge is not plain.
  static EntityLocation remove_bundle_inline(World& w, Entity entity, EntityLocation location,
                                             archetype::Archetype& source, const archetype::RemoveEdge& edge) {
    return w.remove_bundle_inline(entity, location, source, edge);
  }
  static void despawn_entity(World& w, Entity entity, EntityPlace place) { w.despawn_entity(entity, place); }
  // With `intersection` false, EntityWorldMut::take reads an empty result as a missing component
  // and stops before changing anything.
  static std::optional<entity::ArchetypeId> remove_edge_target(World& w, archetype::BundleId bundle,
                                                               entity::ArchetypeId source, bool intersection) {
    return w.remove_edge_target(bundle, source, intersection);
  }
  static entity::ArchetypeId add_bundle_to_archetype(World& w, archetype::BundleId bundle, entity::ArchetypeId source) {
    return w.add_bundle_to_archetype(bundle, source);
  }
  static void run_replace_and_remove_triggers(World& w, const archetype::Archetype& archetype, Entity entity,
                                              std::span<const ComponentId> components) {
    w.run_replace_and_remove_triggers(archetype, entity, components);
  }
  // `forget_missing` is true when the values the target lacks have already been moved out, as
  // BundleTaker does; they must not be dropped a second time.
  static EntityLocation move_after_removal(World& w, Entity entity, EntityLocation location, entity::ArchetypeId target,
                                           bool forget_missing) {
    return w.move_after_removal(entity, location, target, forget_missing);
  }
  static EntityLocation place_in_empty_archetype(World& w, Entity entity) { return w.place_in_empty_archetype(entity); }
  static void fire_spawn_triggers(World& w, const archetype::Archetype& archetype, Entity entity,
                                  std::span<const ComponentId> components) {
    w.fire_spawn_triggers(archetype, entity, components);
  }
};

}  // namespace quorvel_ecs::world::detail
