#include "quorvel_render/sync_world.hpp"

#include <algorithm>

#include "quorvel_app/world_ops.hpp"
#include "quorvel_ecs/observer/runner.hpp"
#include "quorvel_ecs/system/query.hpp"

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

void SyncWorldPlugin::build(quorvel_app::App& app) {
  World& world = app.world();
  world.init_resource<PendingSyncEntity>();
  world.spawn(std::tuple{quorvel_ecs::observer::runner::Observer::make<&queue_marker_added>()});
  world.spawn(std::tuple{quorvel_ecs::observer::runner::Observer::make<&queue_marker_removed>()});
  world.flush();
}

void queue_synced_component_removed(quorvel_ecs::world::DeferredWorldView world, Entity entity,
                                    quorvel_ecs::component::ComponentId) {
  World& w = world.world_mut_unchecked();
  PendingSyncEntity* pending = w.get_resource_mut<PendingSyncEntity>();
  if (!pending) pending = &w.resource<PendingSyncEntity>();
  pending->queue.push_back({SyncRecord::Kind::SyncedComponentRemoved, entity});
}

namespace {

bool is_live(const World& world, Entity e) { return world.contains_entity(e); }

void apply_record(World& main, World& render, const SyncRecord& record) {
  switch (record.kind) {
    case SyncRecord::Kind::MarkerAdded: {
      Entity e = record.entity;
      // Generations are compared: a reused index is another entity.
      if (!is_live(main, e)) return;
      // Added and removed within one frame: nothing to mirror.
      if (!main.get<SyncToRenderWorld>(e)) return;
      if (main.get<RenderEntity>(e)) {
        quorvel_utils::panic("Attempting to synchronize an entity that has already been synchronized!");
      }
      Entity r = render.spawn(std::tuple{MainEntity{e}}).id();
      main.entity_mut(e).insert(std::tuple{RenderEntity{r}});
      return;
    }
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

}  // namespace

void apply_pending_sync(World& main_world, World& render_world) {
  quorvel_app::world_ops::resource_scope<PendingSyncEntity>(main_world, [&](World& main, PendingSyncEntity& pending) {
    for (const SyncRecord& record : pending.queue) apply_record(main, render_world, record);
    pending.queue.clear();
  });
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
