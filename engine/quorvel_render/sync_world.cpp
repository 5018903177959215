#include "quorvel_render/sync_world.hpp"

#include <algorithm>
#include <span>
#include <tuple>
#include <utility>

#include "quorvel_app/main_schedule.hpp"
#include "quorvel_app/world_ops.hpp"
#include "quorvel_ecs/observer/runner.hpp"
#include "quorvel_ecs/reflect/registrars.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_render::sync_world {

// Render world: counterparts despawned there since the last application, each with its main
// entity. Another render-world system may despawn one (the entity is that world's as much as
// the sync's); its main entity would keep naming it, and every extraction writing to it fail.
struct LostCounterparts {
  std::vector<std::pair<Entity, Entity>> lost;
  // Set while the application despawns counterparts itself.
  bool applying = false;
};

}  // namespace quorvel_render::sync_world

QUORVEL_TYPE(quorvel_render::sync_world::LostCounterparts);

namespace quorvel_render::sync_world {

using quorvel_ecs::Query;
using quorvel_ecs::ResMut;
using quorvel_ecs::observer::Trigger;
using quorvel_ecs::world::component_constants::OnAdd;
using quorvel_ecs::world::component_constants::OnRemove;

void queue_marker_added(Trigger<OnAdd, SyncToRenderWorld> trigger, ResMut<PendingSyncEntity> pending) {
  pending->queue.push_back({SyncRecord::Kind::MarkerAdded, trigger.target()});
}

void queue_marker_removed(Trigger<OnRemove, SyncToRenderWorld> trigger, ResMut<PendingSyncEntity> pending,
                          Query<const RenderEntity&> query) {
  auto linked = query.get(trigger.target());
  if (linked.is_ok()) pending->queue.push_back({SyncRecord::Kind::MarkerRemoved, linked.value().get().entity});
}

}  // namespace quorvel_render::sync_world

QUORVEL_SYSTEM(quorvel_render::sync_world::queue_marker_added);
QUORVEL_SYSTEM(quorvel_render::sync_world::queue_marker_removed);

namespace quorvel_render::sync_world {

namespace {

void note_lost_counterpart(quorvel_ecs::world::DeferredWorldView world, Entity entity,
                           quorvel_ecs::component::ComponentId) {
  World& w = world.world_mut_unchecked();
  LostCounterparts* tracked = w.get_resource_mut<LostCounterparts>();
  if (!tracked || tracked->applying) return;
  if (const MainEntity* main = w.get<MainEntity>(entity)) tracked->lost.emplace_back(main->entity, entity);
}

}  // namespace

void SyncWorldPlugin::build(quorvel_app::App& app) {
  World& world = app.world();
  world.init_resource<PendingSyncEntity>();
  world.spawn(std::tuple{quorvel_ecs::observer::runner::Observer::make<&queue_marker_added>()});
  world.spawn(std::tuple{quorvel_ecs::observer::runner::Observer::make<&queue_marker_removed>()});
  world.flush();
  // Without a render sub-application no extract step ever empties the queue.
  if (quorvel_app::SubApp* render = app.sub_app_by_label(RenderApp{})) {
    // Tracked from before the first counterpart is made.
    World& render_world = render->world();
    render_world.component_hooks_mut<MainEntity>().on_remove(&note_lost_counterpart);
    render_world.insert_resource(LostCounterparts{});
  } else {
    app.add_systems(quorvel_app::main_schedule::Last{}, quorvel_ecs::system::make_system<&discard_pending_sync>());
  }
}

void discard_pending_sync(ResMut<PendingSyncEntity> pending) { pending->queue.clear(); }

void queue_synced_component_removed(quorvel_ecs::world::DeferredWorldView world, Entity entity,
                                    quorvel_ecs::component::ComponentId) {
  World& w = world.world_mut_unchecked();
  PendingSyncEntity* pending = w.get_resource_mut<PendingSyncEntity>();
  if (!pending) pending = &w.resource<PendingSyncEntity>();
  pending->queue.push_back({SyncRecord::Kind::SyncedComponentRemoved, entity});
}

namespace {

bool is_live(const World& world, Entity e) { return world.contains_entity(e); }

[[noreturn]] void panic_synced_twice() {
  quorvel_utils::panic("Attempting to synchronize an entity that has already been synchronized!");
}

// A run of consecutive additions: the counterparts are spawned as one batch and the links
// inserted as another, which is what keeps the first frame of many entities cheap. `linked`
// holds, sorted, the entities given a counterpart earlier in this application.
void apply_additions(World& main, World& render, std::span<const SyncRecord> run, std::vector<Entity>& linked) {
  std::vector<Entity> synced;
  synced.reserve(run.size());
  for (const SyncRecord& record : run) {
    Entity e = record.entity;
    // Generations are compared: a reused index is another entity.
    if (!is_live(main, e)) continue;
    // Added and removed within one frame: nothing to mirror.
    if (!main.get<SyncToRenderWorld>(e)) continue;
    if (main.get<RenderEntity>(e)) {
      // The marker came back within the frame: the counterpart it got here stands.
      if (std::binary_search(linked.begin(), linked.end(), e)) continue;
      panic_synced_twice();
    }
    synced.push_back(e);
  }
  std::vector<Entity> sorted = synced;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
    // The same: only an entity's first record of the run makes its counterpart.
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::vector<bool> taken(sorted.size(), false);
    std::erase_if(synced, [&](Entity e) {
      auto slot = static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), e) - sorted.begin());
      if (taken[slot]) return true;
      taken[slot] = true;
      return false;
    });
  }
  std::vector<std::tuple<MainEntity>> counterparts;
  counterparts.reserve(synced.size());
  for (Entity e : synced) counterparts.emplace_back(MainEntity{e});
  std::vector<Entity> spawned = render.spawn_batch(std::move(counterparts));
  std::vector<std::pair<Entity, std::tuple<RenderEntity>>> links;
  links.reserve(synced.size());
  for (std::size_t i = 0; i < synced.size(); ++i) links.emplace_back(synced[i], std::tuple{RenderEntity{spawned[i]}});
  (void)main.insert_or_spawn_batch(std::move(links));
  const auto middle = static_cast<std::ptrdiff_t>(linked.size());
  linked.insert(linked.end(), sorted.begin(), sorted.end());
  std::inplace_merge(linked.begin(), linked.begin() + middle, linked.end());
}

void apply_record(World& main, World& render, const SyncRecord& record, std::vector<Entity>& linked) {
  switch (record.kind) {
    case SyncRecord::Kind::MarkerAdded: apply_additions(main, render, std::span(&record, 1), linked); return;
    case SyncRecord::Kind::MarkerRemoved: {
      Entity r = record.entity;
      if (!is_live(render, r)) return;
      // The link is dropped too, so the marker can be added again later.
      if (const MainEntity* m = render.get<MainEntity>(r)) {
        Entity e = m->entity;
        if (is_live(main, e)) {
          const RenderEntity* link = main.get<RenderEntity>(e);
          if (link && link->entity == r) main.entity_mut(e).remove<RenderEntity>();
        }
      }
      render.despawn(r);
      return;
    }
    case SyncRecord::Kind::SyncedComponentRemoved: {
      Entity e = record.entity;
      if (!is_live(main, e)) return;
      RenderEntity* link = main.get_mut<RenderEntity>(e);
      if (!link) return;
      Entity r = link->entity;
      if (!is_live(render, r)) return;
      render.despawn(r);
      Entity r2 = render.spawn(std::tuple{MainEntity{e}}).id();
      main.get_mut<RenderEntity>(e)->entity = r2;
      return;
    }
  }
}

// A counterpart despawned outside the sync is replaced as a removed mirrored component replaces
// it: a new entity, which the extractions fill again. A main entity that lost its marker as well
// loses the link instead.
void replace_lost_counterparts(World& main, World& render, LostCounterparts& tracked) {
  for (const auto& [e, r] : tracked.lost) {
    if (!is_live(main, e) || is_live(render, r)) continue;
    const RenderEntity* link = main.get<RenderEntity>(e);
    if (!link || link->entity != r) continue;
    if (!main.get<SyncToRenderWorld>(e)) {
      main.entity_mut(e).remove<RenderEntity>();
      continue;
    }
    const Entity r2 = render.spawn(std::tuple{MainEntity{e}}).id();
    main.get_mut<RenderEntity>(e)->entity = r2;
    QUORVEL_WARN("quorvel_render::sync_world", "The render-world entity ", r.to_string(), " of entity ", e.to_string(),
                 " was despawned outside the entity sync; ", r2.to_string(), " replaces it.");
  }
  tracked.lost.clear();
}

}  // namespace

void register_marker_type(quorvel_app::App& app) {
  app.register_type<SyncToRenderWorld>().register_type_with(
      &quorvel_ecs::reflect::component::register_component_ops<SyncToRenderWorld>);
}

void apply_pending_sync(World& main_world, World& render_world) {
  if (auto* tracked = render_world.get_resource_mut<LostCounterparts>()) tracked->applying = true;
  quorvel_app::world_ops::resource_scope<PendingSyncEntity>(main_world, [&](World& main, PendingSyncEntity& pending) {
    const std::vector<SyncRecord>& queue = pending.queue;
    std::vector<Entity> linked;
    for (std::size_t i = 0; i < queue.size();) {
      if (queue[i].kind != SyncRecord::Kind::MarkerAdded) {
        apply_record(main, render_world, queue[i++], linked);
        continue;
      }
      std::size_t end = i;
      while (end < queue.size() && queue[end].kind == SyncRecord::Kind::MarkerAdded) ++end;
      apply_additions(main, render_world, std::span(queue).subspan(i, end - i), linked);
      i = end;
    }
    pending.queue.clear();
  });
  // Looked up again: the despawns' hooks may have changed the render world's resources.
  if (auto* tracked = render_world.get_resource_mut<LostCounterparts>()) {
    tracked->applying = false;
    if (!tracked->lost.empty()) replace_lost_counterparts(main_world, render_world, *tracked);
  }
  // The queue counts as changed at every application.
  if (auto id = main_world.components().resource_id<PendingSyncEntity>()) {
    if (auto handle = main_world.get_resource_mut_by_id(*id)) *handle->changed = main_world.change_tick();
  }
}

void despawn_temporary_render_entities(World& world, quorvel_ecs::Local<TemporaryEntitiesQuery> state,
                                       quorvel_ecs::Local<std::vector<Entity>> list) {
  using Filter = quorvel_ecs::query::filter::With<TemporaryRenderEntity>;
  if (!state->state) state->state = quorvel_ecs::system::query::make_query_state<Entity, Filter>(world);
  for (Entity e : quorvel_ecs::system::query::query_view<Entity, Filter>(*state->state, world)) list->push_back(e);
  std::sort(list->begin(), list->end(), [](Entity a, Entity b) { return a.index() < b.index(); });
  while (!list->empty()) {
    Entity e = list->back();
    list->pop_back();
    world.despawn(e);
  }
}

}  // namespace quorvel_render::sync_world
