/*
 * Writes reflected entities and resources into a world in several passes, tied together by
 * `mapping`, which leads from scene ids to world entities. First each scene entity gets a live
 * world entity, so that references can be rewritten in whatever order they come. Then each stored
 * value is cloned, looked up in the registry, remapped and either batched or written directly.
 * Postponed parent links follow, and resources close the copy. The caller owns `mapping`, and
 * passing the same one again writes over the same entities. An error ends the copy without undoing
 * what was written.
 */
#include "quorvel_scene/dynamic_scene.hpp"

#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "quorvel_ecs/reflect/component.hpp"
#include "quorvel_ecs/reflect/component_batch.hpp"
#include "quorvel_ecs/world/entity_ref.hpp"
#include "quorvel_hierarchy/child_builder.hpp"
#include "quorvel_hierarchy/components/children.hpp"
#include "quorvel_hierarchy/components/parent.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_scene::dynamic_scene {

using quorvel_ecs::reflect::EntityRefRemapOps;
using quorvel_ecs::reflect::ReflectedComponentOps;
using quorvel_ecs::reflect::ReflectedResourceOps;
using quorvel_reflect::TypeRegistration;
using quorvel_utils::Err;

namespace {
struct Resolved {
  quorvel_reflect::Box value;
  const TypeRegistration* registration = nullptr;
};

// Clones the value, finds its registration and rewrites its entity references.
quorvel_utils::Result<Resolved, SceneWriteError> resolve(const quorvel_reflect::ReflectedValue& stored,
                                                         const quorvel_reflect::TypeRegistry& registry) {
  // The clone is what `remap` alters later. The stored value keeps its scene ids, so the same
  // scene can be copied again with another mapping.
  Resolved out{stored.clone_value()};
  const quorvel_reflect::TypeInfo* info = out.value->represented_type_info();
  if (!info) return Err(SceneWriteError(scene_write_error::NoRepresentedType{out.value->type_path()}));
  out.registration = registry.get(info->type_id());
  if (!out.registration) {
    return Err(SceneWriteError(scene_write_error::UnregisteredButReflectedType{info->type_path()}));
  }
  return out;
}

void remap(const Resolved& r, quorvel_ecs::World& target, EntityMapping& mapping) {
  // Types registered without remap ops are left as they were cloned.
  if (const EntityRefRemapOps* ops = r.registration->data<EntityRefRemapOps>()) {
    quorvel_ecs::reflect::entity_remap::with_entity_reference_remapper(
        target, mapping, [&](quorvel_ecs::reflect::EntityMapper& mapper) { ops->remap_entities(*r.value, mapper); });
  }
}
// The entities made are in no child list yet, so each is appended without a search.
void link_made(quorvel_ecs::World& target, std::span<const std::pair<Entity, Entity>> to_link) {
  using quorvel_hierarchy::child_builder::HierarchyEvent;
  using quorvel_hierarchy::components::parent::Parent;
  std::vector<HierarchyEvent> events;
  for (const auto& [child, parent] : to_link) {
    target.entity_mut(child).insert(Parent{parent});
    // A parent outside the scene names no live entity: the link stays one-sided, as a first copy leaves it.
    if (parent == child || !target.contains_entity(parent)) continue;
    quorvel_hierarchy::child_builder::append_child_unchecked(target, parent, child);
    // Gathered here and sent after the loop, when the last link is in place.
    events.push_back(HierarchyEvent::attached(child, parent));
  }
  quorvel_hierarchy::child_builder::send_hierarchy_events(target, events);
}
}  // namespace

quorvel_utils::Result<void, SceneWriteError> DynamicScene::copy_into_world(
    quorvel_ecs::World& target, EntityMapping& mapping,
    const quorvel_ecs::reflect::AppTypeRegistry& app_registry, bool keep_links) const {
  using quorvel_hierarchy::components::children::Children;
  using quorvel_hierarchy::components::parent::Parent;
  auto registry = app_registry.read();
  std::unordered_set<Entity, quorvel_ecs::entity::EntityHash> made;  // kept only with `keep_links`
  for (const DynamicSceneEntity& e : entities) {
    auto it = mapping.find(e.entity_id);
    // A mapped entity despawned since an earlier copy gets a new one.
    if (it == mapping.end()) {
      it = mapping.emplace(e.entity_id, target.spawn_empty().id()).first;
    } else if (!target.contains_entity(it->second)) {
      it->second = target.spawn_empty().id();
    } else {
      // Still alive from an earlier copy: it is reused and stays out of `made`, which is how the
      // component loop tells it from a new entity.
      continue;
    }
    if (keep_links) made.insert(it->second);
  }
  const quorvel_reflect::TypeId parent_type = quorvel_reflect::type_info::type_id<Parent>();
  const quorvel_reflect::TypeId children_type = quorvel_reflect::type_info::type_id<Children>();
  // (child, parent) for the entities made here, linked once all exist.
  std::vector<std::pair<Entity, Entity>> to_link;
  // New components of an entity go in with one archetype move; those it has take the value.
  quorvel_ecs::reflect::ReflectedComponentBatch batch(target);
  for (const DynamicSceneEntity& e : entities) {
    auto mapped = mapping.find(e.entity_id);
    if (mapped == mapping.end()) quorvel_utils::panic("should have previously spawned an empty entity");
    const quorvel_ecs::Entity world_entity = mapped->second;
    // What was built so far is written before an error returns, as when each was written at once.
    auto fail = [&](SceneWriteError error) -> quorvel_utils::Result<void, SceneWriteError> {
      // Values still in the batch belong to this entity, so they are inserted before the error
      // goes out.
      quorvel_ecs::world::EntityWorldMut entity = target.entity_mut(world_entity);
      batch.insert_into(entity);
      return Err(std::move(error));
    };
    for (const quorvel_reflect::Box& stored : e.components) {
      auto resolved = resolve(*stored, *registry);
      if (resolved.is_err()) return fail(std::move(resolved).error());
      Resolved& r = resolved.value();
      const ReflectedComponentOps* ops = r.registration->data<ReflectedComponentOps>();
      if (!ops) {
        return fail(SceneWriteError(scene_write_error::UnregisteredComponent{r.registration->type_info().type_path()}));
      }
      // Has to come before the link handling: the `Parent` read there must already name a world
      // entity, not a scene id.
      remap(r, target, mapping);
      if (keep_links) {
        const quorvel_reflect::TypeId type = r.registration->type_id();
        // Example: the scene has A below B, B is alive and A was despawned. B's own `Parent` and
        // `Children` are skipped, so children the game gave it stay. A is in `made`, so its
        // `Parent` goes to `to_link`, and `link_made` appends A to B's list.
        if (type == parent_type || type == children_type) {
          // A child list follows from its children's `Parent`.
          if (!made.contains(world_entity) || type == children_type) continue;
          // A value that does not convert to `Parent` falls through and is written like any other
          // component.
          if (std::optional<Parent> parent = quorvel_reflect::from_reflect<Parent>(*r.value)) {
            to_link.emplace_back(world_entity, parent->get());
            continue;
          }
        }
      }
      quorvel_ecs::world::EntityWorldMut entity = target.entity_mut(world_entity);
      std::optional<quorvel_ecs::ComponentId> id;
      // Without both ops `id` stays empty, and the value is written directly instead of through
      // the batch.
      if (ops->register_component && ops->construct_into) id = ops->register_component(target);
      // A type listed twice must not enter the batch twice. With A, B, A on an empty entity, the
      // first A and B are batched; the second A finds its id there, so the batch is inserted and
      // the value is then applied over the first A. The last one wins.
      if (id && !entity.contains_id(*id) && !batch.contains(*id)) {
        batch.push(*id, *ops, *r.value, *registry);
      } else {
        // Inserting the batch first keeps the order of the list; a pending value of the same type
        // would otherwise land on top of this newer one.
        batch.insert_into(entity);
        ops->apply_or_insert(entity, *r.value, *registry);
      }
    }
    quorvel_ecs::world::EntityWorldMut entity = target.entity_mut(world_entity);
    // The batch is shared by the whole loop, so it has to be empty before the next entity starts,
    // or its values would end up there.
    batch.insert_into(entity);
  }
  // Does nothing without `keep_links`, as the list is then empty.
  link_made(target, to_link);
  for (const quorvel_reflect::Box& stored : resources) {
    auto resolved = resolve(*stored, *registry);
    // A plain return is enough here, since the batch was emptied at the end of each entity.
    if (resolved.is_err()) return Err(std::move(resolved).error());
    Resolved& r = resolved.value();
    const ReflectedResourceOps* ops = r.registration->data<ReflectedResourceOps>();
    if (!ops) {
      return Err(SceneWriteError(scene_write_error::UnregisteredResource{r.registration->type_info().type_path()}));
    }
    remap(r, target, mapping);
    ops->write_reflected(target, *r.value, *registry);
  }
  return {};
}

}  // namespace quorvel_scene::dynamic_scene
