#include "quorvel_scene/scene_spawner.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "quorvel_app/world_ops.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_asset/event.hpp"
#include "quorvel_ecs/event/collections.hpp"
#include "quorvel_ecs/observer/runner.hpp"
#include "quorvel_ecs/reflect/app_type_registry.hpp"
#include "quorvel_hierarchy/child_builder.hpp"
#include "quorvel_hierarchy/components/children.hpp"
#include "quorvel_hierarchy/components/parent.hpp"
#include "quorvel_hierarchy/hierarchy.hpp"
#include "quorvel_scene/dynamic_scene.hpp"
#include "quorvel_scene/scene.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_scene::scene_spawner {

using quorvel_app::world_ops::resource_scope;
using quorvel_asset::AssetEvent;
using quorvel_asset::Assets;
using quorvel_ecs::reflect::AppTypeRegistry;
using quorvel_hierarchy::components::parent::Parent;
using quorvel_utils::Err;

SceneInstanceId SceneInstanceId::new_random() {
  SceneInstanceId id;
  std::size_t filled = 0;
  while (filled < id.uuid.bytes.size()) {
    ssize_t n = getrandom(id.uuid.bytes.data() + filled, id.uuid.bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      quorvel_utils::panic(std::string("could not generate a random scene instance id: ") + std::strerror(errno));
    }
    filled += std::size_t(n);
  }
  id.uuid.bytes[6] = std::uint8_t((id.uuid.bytes[6] & 0x0F) | 0x40);
  id.uuid.bytes[8] = std::uint8_t((id.uuid.bytes[8] & 0x3F) | 0x80);
  return id;
}

std::string SceneInstanceId::debug_format() const { return "InstanceId(" + uuid.hyphenated() + ")"; }

SceneInstanceId SceneSpawner::queue_spawn_as_child(const Handle<Scene>& handle, Entity parent) {
  SceneInstanceId id = SceneInstanceId::new_random();
  scene_spawn_queue.push_back({handle, id, parent});
  parent_queue.emplace_back(id, parent);
  return id;
}

SceneInstanceId SceneSpawner::queue_dynamic_spawn_as_child(const Handle<DynamicScene>& handle, Entity parent) {
  SceneInstanceId id = SceneInstanceId::new_random();
  dynamic_spawn_queue.push_back({handle, id, parent});
  parent_queue.emplace_back(id, parent);
  return id;
}

const SceneInstanceRecord* SceneSpawner::instance(SceneInstanceId id) const {
  auto it = instances.find(id);
  return it == instances.end() ? nullptr : &it->second;
}

namespace {
// Despawns the instances of `ids` that have records, with their entities' descendants. Entities
// below another one that goes leave with its subtree; the others leave their parents, each
// parent's list walked once for all, so many instances under one parent cost their count.
void despawn_instances(World& world, SceneSpawner& spawner, std::span<const SceneInstanceId> ids) {
  std::vector<Entity> entities;
  for (SceneInstanceId id : ids) {
    auto it = spawner.instances.find(id);
    if (it == spawner.instances.end()) continue;
    const std::size_t first = entities.size();
    for (const auto& [scene_entity, entity] : it->second.entity_mapping) {
      if (world.contains_entity(entity)) entities.push_back(entity);
    }
    // In the world's id order: the mapping's own order changes from run to run.
    std::sort(entities.begin() + std::ptrdiff_t(first), entities.end());
    spawner.instances.erase(it);
  }
  const std::unordered_set<Entity, quorvel_ecs::entity::EntityHash> going(entities.begin(), entities.end());
  std::vector<Entity> tops, detached;
  for (Entity entity : entities) {
    const Parent* link = world.get<Parent>(entity);
    if (link && going.contains(link->get())) continue;
    tops.push_back(entity);
    if (link) detached.push_back(entity);
  }
  quorvel_hierarchy::child_builder::detach_from_parents(world, detached);
  for (Entity top : tops) {
    if (world.contains_entity(top)) quorvel_hierarchy::hierarchy::despawn_subtree(world, top, true);
  }
  // Those a top's subtree did not reach: their parent goes but does not list them.
  for (Entity entity : entities) {
    if (world.contains_entity(entity)) quorvel_hierarchy::hierarchy::despawn_subtree(world, entity, true);
  }
}
}  // namespace

void SceneSpawner::despawn_instance_now(World& world, SceneInstanceId id) {
  despawn_instances(world, *this, std::span<const SceneInstanceId>(&id, 1));
}

namespace {
// The system runs on the thread that holds the world, and so do the hooks it sets off.
struct RunningSpawner {
  const World* world = nullptr;
  SceneSpawner* spawner = nullptr;
};
thread_local RunningSpawner running;

class RunGuard {
 public:
  RunGuard(const World& world, SceneSpawner& spawner) : previous_(running) { running = {&world, &spawner}; }
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;
  ~RunGuard() { running = previous_; }

 private:
  RunningSpawner previous_;
};
}  // namespace

SceneSpawner* spawner_in_run(const World& world) {
  return running.world == &world ? running.spawner : nullptr;
}

namespace {
using LinkedInstances = std::unordered_map<SceneInstanceId, scene::RootLinks, SceneInstanceIdHash>;
using InstanceIds = std::unordered_set<SceneInstanceId, SceneInstanceIdHash>;

// Drops the waiting spawn requests of `ids`, releasing their handles.
void withdraw_requests(SceneSpawner& spawner, const InstanceIds& ids) {
  if (ids.empty()) return;
  auto listed = [&](const auto& request) { return ids.contains(request.id); };
  std::erase_if(spawner.dynamic_spawn_queue, listed);
  std::erase_if(spawner.scene_spawn_queue, listed);
}

template <class A, class Missing>
quorvel_utils::Result<void, SceneWriteError> spawn_instance(World& world, AssetId<A> id, EntityMapping& mapping,
                                                            scene::RootLinks* links = nullptr,
                                                            bool keep_links = false) {
  return resource_scope<Assets<A>>(
      world, [&](World& w, Assets<A>& assets) -> quorvel_utils::Result<void, SceneWriteError> {
        const A* asset = assets.get(id);
        if (!asset) return Err(SceneWriteError(Missing{id}));
        const AppTypeRegistry* registry = w.get_resource<AppTypeRegistry>();
        if (!registry) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<AppTypeRegistry>());
        // A shared handle, so the copy may change the world's resources.
        AppTypeRegistry shared = *registry;
        if constexpr (std::is_same_v<A, Scene>) {
          return asset->copy_into_world(w, mapping, shared, links);
        } else {
          return asset->copy_into_world(w, mapping, shared, keep_links);
        }
      });
}

bool is_missing_asset(const SceneWriteError& error) {
  return std::holds_alternative<scene_write_error::NonExistentScene>(error.variant()) ||
         std::holds_alternative<scene_write_error::NonExistentRealScene>(error.variant());
}

void queue_ready(World& world, SceneInstanceId id, Entity target) {
  world.command_queue().push(
      [id, target](World& w) { quorvel_ecs::observer::trigger(w, SceneInstanceReady{id}, target); });
}

// The modified dynamic scenes with live instance sets, in event order; advances the cursor.
std::vector<AssetId<DynamicScene>> modified_dynamic_scenes(World& world, SceneSpawner& spawner) {
  using Queue = quorvel_ecs::event::Events<AssetEvent<DynamicScene>>;
  const Queue* queue = world.get_resource<Queue>();
  if (!queue) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<Queue>());
  std::vector<AssetId<DynamicScene>> out;
  for (const auto* sequence : {&queue->older_events, &queue->newer_events}) {
    for (const auto& instance : sequence->events) {
      if (instance.id < spawner.dynamic_scene_event_cursor) continue;
      const AssetEvent<DynamicScene>& event = instance.event;
      if (event.kind == AssetEvent<DynamicScene>::Kind::Modified &&
          spawner.dynamic_scene_instances.contains(event.id)) {
        out.push_back(event.id);
      }
    }
  }
  spawner.dynamic_scene_event_cursor = queue->event_count;
  return out;
}

// Scene roots of a request with a live parent get their `Parent` as they are written, saving each a
// second archetype move; `linked` records those instances so that their links are completed later.
template <class A, class Missing>
void spawn_queued(World& world, SceneSpawner& spawner, std::vector<SceneSpawner::Request<A>>& queue,
                  LinkedInstances& linked) {
  std::vector<SceneSpawner::Request<A>> taken;
  taken.swap(queue);
  for (SceneSpawner::Request<A>& request : taken) {
    EntityMapping mapping;
    std::optional<scene::RootLinks> links;
    if constexpr (std::is_same_v<A, Scene>) {
      if (request.parent && world.contains_entity(*request.parent)) links = scene::RootLinks{*request.parent, {}};
    }
    auto result = spawn_instance<A, Missing>(world, request.handle.id(), mapping, links ? &*links : nullptr);
    if (result.is_err()) {
      if (is_missing_asset(result.error())) {
        queue.push_back(std::move(request));
        continue;
      }
      quorvel_utils::panic(result.error().display_format());
    }
    spawner.instances.insert_or_assign(request.id, SceneInstanceRecord{std::move(mapping)});
    if (links) linked.insert_or_assign(request.id, std::move(*links));
    if constexpr (std::is_same_v<A, DynamicScene>) {
      spawner.dynamic_scene_instances[request.handle.id()].insert(request.id);
    }
    if (!request.parent) queue_ready(world, request.id, quorvel_ecs::PLACEHOLDER);
  }
}
// The roots of an instance under `parent` that no copy linked: its entities without a parent.
std::vector<Entity> instance_roots(World& world, const EntityMapping& mapping, Entity parent) {
  std::vector<Entity> roots;
  for (const auto& [scene_entity, entity] : mapping) {
    if (entity == parent || !world.contains_entity(entity) || world.get<Parent>(entity)) continue;
    roots.push_back(entity);
  }
  // In the world's id order: the mapping's own order changes from run to run (its hash is keyed
  // per process).
  std::sort(roots.begin(), roots.end());
  return roots;
}

// The roots the copy linked to `parent`, as far as they are still alive.
std::vector<Entity> linked_roots(World& world, const scene::RootLinks& links) {
  std::vector<Entity> roots;
  roots.reserve(links.roots.size());
  for (Entity root : links.roots) {
    if (world.contains_entity(root)) roots.push_back(root);
  }
  return roots;
}

// As `attach_children` for new roots that already name the parent: each is reported attached, and all join
// the parent's children in order.
void complete_links(World& world, Entity parent, std::span<const Entity> roots) {
  using quorvel_hierarchy::child_builder::HierarchyEvent;
  if (roots.empty()) return;
  std::vector<HierarchyEvent> events;
  events.reserve(roots.size());
  for (Entity root : roots) events.push_back(HierarchyEvent::attached(root, parent));
  quorvel_hierarchy::child_builder::send_hierarchy_events(world, events);
  using quorvel_hierarchy::components::children::Children;
  // The roots are new and had no parent, so no list holds them yet: appending needs no search,
  // and many instances under one parent stay linear.
  if (Children* list = world.get_mut<Children>(parent)) {
    list->list.append(roots);
  } else {
    world.entity_mut(parent).insert(Children{quorvel_hierarchy::components::children::ChildList(roots)});
  }
}

}  // namespace

quorvel_utils::Result<void, SceneWriteError> spawn_dynamic_instance(World& world, AssetId<DynamicScene> id,
                                                                    EntityMapping& mapping) {
  return spawn_instance<DynamicScene, scene_write_error::NonExistentScene>(world, id, mapping);
}

quorvel_utils::Result<void, SceneWriteError> spawn_scene_instance(World& world, AssetId<Scene> id,
                                                                  EntityMapping& mapping) {
  return spawn_instance<Scene, scene_write_error::NonExistentRealScene>(world, id, mapping);
}

namespace {
// A despawn of an instance still waiting for its asset withdraws the request, or a root whose
// scene changed while loading would end up with both scenes. Despawns the root hooks queue
// meanwhile (instances under the entities going) are worked off too.
void despawn_queued(World& world, SceneSpawner& spawner) {
  std::vector<SceneInstanceId> despawns;
  while (!spawner.instance_despawn_queue.empty()) {
    despawns.clear();
    despawns.swap(spawner.instance_despawn_queue);
    InstanceIds withdrawn;
    for (SceneInstanceId id : despawns) {
      if (!spawner.instances.contains(id)) withdrawn.insert(id);
    }
    despawn_instances(world, spawner, despawns);
    if (!withdrawn.empty()) {
      std::erase_if(spawner.parent_queue, [&](const auto& pair) { return withdrawn.contains(pair.first); });
      withdraw_requests(spawner, withdrawn);
    }
  }
}
}  // namespace

void scene_spawner_system(World& world) {
  resource_scope<SceneSpawner>(world, [](World& world, SceneSpawner& spawner) {
    const RunGuard guard(world, spawner);
    // Requests whose parent is gone are dropped with their handles.
    InstanceIds orphaned;
    std::erase_if(spawner.parent_queue, [&](const std::pair<SceneInstanceId, Entity>& pair) {
      if (world.contains_entity(pair.second)) return false;
      orphaned.insert(pair.first);
      return true;
    });
    withdraw_requests(spawner, orphaned);

    std::vector<AssetId<DynamicScene>> modified = modified_dynamic_scenes(world, spawner);

    despawn_queued(world, spawner);

    LinkedInstances linked;
    spawn_queued<DynamicScene, scene_write_error::NonExistentScene>(world, spawner, spawner.dynamic_spawn_queue,
                                                                    linked);
    spawn_queued<Scene, scene_write_error::NonExistentRealScene>(world, spawner, spawner.scene_spawn_queue, linked);

    for (AssetId<DynamicScene> asset : modified) {
      auto set = spawner.dynamic_scene_instances.find(asset);
      if (set == spawner.dynamic_scene_instances.end()) continue;
      // A copy: a hook set off by the rewrite may take an id out of the set.
      const SceneSpawner::InstanceSet ids = set->second;
      for (SceneInstanceId id : ids) {
        auto record = spawner.instances.find(id);
        if (record == spawner.instances.end()) continue;
        // The game may have linked the instance's entities anew: the rewrite keeps that.
        auto result = spawn_instance<DynamicScene, scene_write_error::NonExistentScene>(
            world, asset, record->second.entity_mapping, nullptr, true);
        if (result.is_err()) quorvel_utils::panic(result.error().debug_format());
      }
    }

    std::vector<std::pair<SceneInstanceId, Entity>> parents;
    parents.swap(spawner.parent_queue);
    for (const auto& [id, parent] : parents) {
      auto record = spawner.instances.find(id);
      if (record == spawner.instances.end()) {
        spawner.parent_queue.emplace_back(id, parent);
        continue;
      }
      auto link = linked.find(id);
      const scene::RootLinks* links = link != linked.end() && link->second.parent == parent ? &link->second : nullptr;
      // A parent that died during this run takes its instance with it, as a dead parent of a
      // waiting request does.
      if (!world.contains_entity(parent)) {
        // Links the copy made are taken back unannounced: they were never reported.
        if (links) {
          for (Entity root : linked_roots(world, *links)) world.entity_mut(root).remove<Parent>();
        }
        spawner.despawn_instance_now(world, id);
        continue;
      }
      // One attachment for all roots: appending them one by one searches the growing list each time.
      if (links) {
        complete_links(world, parent, linked_roots(world, *links));
      } else {
        const std::vector<Entity> roots = instance_roots(world, record->second.entity_mapping, parent);
        for (Entity root : roots) world.entity_mut(root).insert(Parent{parent});
        complete_links(world, parent, roots);
      }
      queue_ready(world, id, parent);
    }
    // Instances under the entities of those despawned above.
    despawn_queued(world, spawner);
  });
}

}  // namespace quorvel_scene::scene_spawner
