#pragma once
// One render-world counterpart per main-world entity marked `SyncToRenderWorld`, linked both
// ways, created, reset and despawned from a queue of records applied at each extract step;
// and per-frame render entities that live until the end of one render run.
#include <cstdint>
#include <variant>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_ecs/query/state.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/system_param.hpp"
#include "quorvel_ecs/world.hpp"

namespace quorvel_render::sync_world {

using quorvel_ecs::Entity;
using quorvel_ecs::World;

struct SyncToRenderWorld {
  static constexpr quorvel_ecs::component::StorageKind STORAGE = quorvel_ecs::component::StorageKind::SparseSet;
};
struct RenderEntity {
  Entity entity;
  Entity id() const { return entity; }
  bool operator==(const RenderEntity&) const = default;
};
struct MainEntity {
  Entity entity;
  Entity id() const { return entity; }
  bool operator==(const MainEntity&) const = default;
};
struct TemporaryRenderEntity {};

struct SyncRecord {
  enum class Kind : std::uint8_t { MarkerAdded, MarkerRemoved, SyncedComponentRemoved };
  Kind kind;
  Entity entity;
  bool operator==(const SyncRecord&) const = default;
};

// The cached query of `despawn_temporary_render_entities`.
struct TemporaryEntitiesQuery {
  std::optional<quorvel_ecs::query::QueryState> state;
};

struct PendingSyncEntity {
  std::vector<SyncRecord> queue;
};

class SyncWorldPlugin final : public quorvel_app::PluginBase<SyncWorldPlugin> {
 public:
  void build(quorvel_app::App& app) override;
};

// The removal hook every mirrored component carries.
void queue_synced_component_removed(quorvel_ecs::world::DeferredWorldView world, Entity entity,
                                    quorvel_ecs::component::ComponentId id);

// Mirrors component C: it requires the marker, and its removal resets the counterpart.
template <class C>
class SyncComponentPlugin final : public quorvel_app::plugin::Plugin {
 public:
  quorvel_ecs::component::TypeId type_identity() const override {
    return quorvel_ecs::component::type_id_of<SyncComponentPlugin>();
  }
  std::string name() const override {
    return quorvel_utils::generic_type_path("quorvel_render::sync_component::SyncComponentPlugin",
                                            {quorvel_utils::type_path<C>()});
  }
  void build(quorvel_app::App& app) override {
    World& world = app.world();
    if (auto error = world.add_required_component<C, SyncToRenderWorld>()) {
      quorvel_utils::panic(quorvel_utils::unwrap_err_text(error->debug_format()));
    }
    world.template component_hooks_mut<C>().on_remove(&queue_synced_component_removed);
  }
};

// Empties the queue, keeping its storage: the main app's end of update when there is no render
// sub-application to apply it.
void discard_pending_sync(quorvel_ecs::ResMut<PendingSyncEntity> pending);

// The marker as a reflected component (the render plugin's registration).
void register_marker_type(quorvel_app::App& app);

// Applies and empties the queue; both worlds exclusively held.
void apply_pending_sync(World& main_world, World& render_world);

// Despawns every `TemporaryRenderEntity`, highest index first.
void despawn_temporary_render_entities(World& world, quorvel_ecs::Local<TemporaryEntitiesQuery> state,
                                       quorvel_ecs::Local<std::vector<Entity>> list);

}  // namespace quorvel_render::sync_world

QUORVEL_REFLECT(quorvel_render::sync_world::SyncToRenderWorld);
QUORVEL_REFLECT_DEFAULT(quorvel_render::sync_world::SyncToRenderWorld);
QUORVEL_TYPE(quorvel_render::sync_world::RenderEntity);
QUORVEL_TYPE(quorvel_render::sync_world::MainEntity);
QUORVEL_TYPE(quorvel_render::sync_world::TemporaryRenderEntity);
QUORVEL_TYPE(quorvel_render::sync_world::PendingSyncEntity);
QUORVEL_TYPE(quorvel_render::sync_world::TemporaryEntitiesQuery);
QUORVEL_TYPE(quorvel_render::sync_world::SyncWorldPlugin);
QUORVEL_SYSTEM(quorvel_render::sync_world::despawn_temporary_render_entities);
QUORVEL_SYSTEM(quorvel_render::sync_world::discard_pending_sync);
