#pragma once
// `AssetPlugin` and the registration of asset types and loaders:
//
//   app.add_plugins(AssetPlugin{});
//   init_asset<Note>(app);                          // storage, events, the two systems
//   register_asset_loader(app, server::erase_loader(NoteLoader{}));
//
// Every asset type gets `track_assets` in `PreUpdate` (set `TrackAssets`, after
// `handle_internal_asset_events`) and `asset_events` in `Last` (set `AssetEvents`).
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_app/event_registry.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_app/plugin.hpp"
#include "quorvel_app/world_ops.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_asset/event.hpp"
#include "quorvel_asset/event/failed.hpp"
#include "quorvel_asset/folder.hpp"
#include "quorvel_asset/server.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/event/writer.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_ecs/schedule/function_sets.hpp"
#include "quorvel_ecs/schedule/schedule.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_ecs/schedule/set.hpp"
#include "quorvel_ecs/system/exclusive_function_system.hpp"
#include "quorvel_ecs/system/function_system.hpp"

namespace quorvel_asset {

using quorvel_ecs::change_detection::Res;
using quorvel_ecs::change_detection::ResMut;

struct TrackAssets final : quorvel_ecs::schedule::set::SystemSetBase<TrackAssets> {};
struct AssetEvents final : quorvel_ecs::schedule::set::SystemSetBase<AssetEvents> {};

// Drains the type's drop channel: each accepted drop queues `Unreferenced` and frees the asset.
template <class A>
void track_assets(ResMut<Assets<A>> assets, Res<AssetServer> server) {
  Assets<A>& storage = *assets;
  // Held across the drain so that no handle is handed out between a drop and its check.
  auto lock = server->lock_infos();
  server::AssetInfos& infos = server->infos_locked();
  storage.handle_drops([&infos](UntypedAssetId id) { return infos.process_handle_drop(id); });
}

template <class A>
bool asset_events_condition(Res<Assets<A>> assets) {
  return !assets->queued_events().empty();
}

template <class A>
void asset_events(ResMut<Assets<A>> assets, quorvel_ecs::event::EventWriter<AssetEvent<A>> events) {
  std::vector<AssetEvent<A>>& queued = assets->queued_events();
  events.send_batch(queued);
  queued.clear();
}

template <class A>
void send_dependencies_loaded_event(quorvel_ecs::world::World& world, UntypedAssetId id) {
  using Queue = quorvel_ecs::event::Events<AssetEvent<A>>;
  Queue* queue = world.get_resource_mut<Queue>();
  if (!queue) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<Queue>());
  queue->send(AssetEvent<A>::fully_loaded(AssetId<A>::from_untyped(id)));
}

template <class A>
void send_load_failed_event(quorvel_ecs::world::World& world, UntypedAssetId id, AssetPath path,
                            server::AssetLoadError error) {
  using Queue = quorvel_ecs::event::Events<AssetLoadFailedEvent<A>>;
  Queue* queue = world.get_resource_mut<Queue>();
  if (!queue) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<Queue>());
  queue->send(AssetLoadFailedEvent<A>{AssetId<A>::from_untyped(id), std::move(path), std::move(error)});
}

namespace detail {
template <class Fn>
struct AssetSystemSignature {};
template <class A>
struct AssetSystemSignature<void (*)(ResMut<Assets<A>>, Res<AssetServer>)> {
  using Asset = A;
  static constexpr const char* kName = "track_assets";
};
template <class A>
struct AssetSystemSignature<bool (*)(Res<Assets<A>>)> {
  using Asset = A;
  static constexpr const char* kName = "asset_events_condition";
};
template <class A>
struct AssetSystemSignature<void (*)(ResMut<Assets<A>>, quorvel_ecs::event::EventWriter<AssetEvent<A>>)> {
  using Asset = A;
  static constexpr const char* kName = "asset_events";
};
template <auto F>
concept IsAssetSystem = requires {
  typename AssetSystemSignature<decltype(F)>::Asset;
}
&&(F == &track_assets<typename AssetSystemSignature<decltype(F)>::Asset> ||
   F == &asset_events_condition<typename AssetSystemSignature<decltype(F)>::Asset> ||
   F == &asset_events<typename AssetSystemSignature<decltype(F)>::Asset>);
}  // namespace detail

namespace detail {
// Everything of the asset type `A` but its storage, which is already in the world.
template <class A>
void register_asset_type(quorvel_app::App& app, AssetServer& server) {
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  Assets<A>& storage = app.world().resource<Assets<A>>();
  server.register_handle_provider(storage.handle_provider());
  server.register_event_senders(quorvel_ecs::component::type_id_of<A>(), &send_dependencies_loaded_event<A>,
                                &send_load_failed_event<A>);
  quorvel_app::world_ops::ignore_component_conflicts(app.world(), app.world().register_resource<Assets<A>>());
  app.add_event<AssetEvent<A>>();
  app.add_event<AssetLoadFailedEvent<A>>();
  // The id types are opaque to reflection here, so they are registered beside the handle.
  app.register_type<Handle<A>>();
  app.register_type<AssetId<A>>();
  app.register_type<id::AssetIndex>();
  app.register_type<id::Uuid>();
  app.add_systems(quorvel_app::Last{}, SystemConfigs(make_system<&asset_events<A>>())
                                           .in_set(AssetEvents{})
                                           .run_if(make_system<&asset_events_condition<A>>()));
  app.add_systems(quorvel_app::PreUpdate{}, SystemConfigs(make_system<&track_assets<A>>()).in_set(TrackAssets{}));
}

inline AssetServer& asset_server_of(quorvel_app::App& app) {
  AssetServer* server = app.world().get_resource_mut<AssetServer>();
  if (!server) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<AssetServer>());
  return *server;
}
}  // namespace detail

// Registers the asset type `A`: its storage, its handle provider and event senders in the
// server, its two event queues and its two systems. Returns the application.
template <class A>
quorvel_app::App& init_asset(quorvel_app::App& app) {
  AssetServer& server = detail::asset_server_of(app);
  app.insert_resource(Assets<A>{});
  detail::register_asset_type<A>(app, server);
  return app;
}

// As `init_asset`, around an `Assets<A>` inserted beforehand: the collection and its assets
// stay, and each asset not yet reported is reported added, so readers of the events see it.
// A type registered already is left as it is.
template <class A>
quorvel_app::App& init_present_asset(quorvel_app::App& app) {
  AssetServer& server = detail::asset_server_of(app);
  if (server.has_event_senders(quorvel_ecs::component::type_id_of<A>())) return app;
  Assets<A>& storage = app.world().resource<Assets<A>>();
  std::vector<AssetId<A>> unreported;
  storage.for_each([&](AssetId<A> id, const A&) {
    const auto& queued = storage.queued_events();
    bool reported = std::any_of(queued.begin(), queued.end(), [&](const AssetEvent<A>& event) {
      return event.kind == AssetEvent<A>::Kind::Added && event.id == id;
    });
    if (!reported) unreported.push_back(id);
  });
  for (AssetId<A> id : unreported) storage.queued_events().push_back(AssetEvent<A>::added(id));
  detail::register_asset_type<A>(app, server);
  return app;
}

void register_asset_loader(quorvel_app::App& app, server::SharedLoader loader);
// A shared pointer to a loader of one's own, which is no erased loader.
template <class L>
requires(!std::is_convertible_v<std::shared_ptr<L>, server::SharedLoader>) void register_asset_loader(
    quorvel_app::App&, std::shared_ptr<L>) {
  static_assert(std::is_convertible_v<std::shared_ptr<L>, server::SharedLoader>,
                "register_asset_loader takes an erased loader: give the loader by value to erase_loader, "
                "register_asset_loader(app, quorvel_asset::server::erase_loader(MyLoader{}))");
}
void preregister_asset_loader(quorvel_app::App& app, std::string loader_type_name, id::TypeId asset_type_id,
                              std::string asset_type_name, std::vector<std::string> extensions);

struct AssetPlugin final : quorvel_app::PluginBase<AssetPlugin> {
  std::string unprocessed_path = "assets";
  std::string processed_path = "imported_assets/Default";
  std::optional<bool> watch_override;
  AssetReadMode read_mode = AssetReadMode::Unprocessed;
  MetaFileCheck meta_file_check;

  void build(quorvel_app::App& app) override;
};

}  // namespace quorvel_asset

template <auto F>
requires quorvel_asset::detail::IsAssetSystem<F>
struct quorvel_ecs::system::function_system::SystemNameOf<F> {
  static inline const std::string value =
      quorvel_utils::type_path<
          quorvel_asset::Assets<typename quorvel_asset::detail::AssetSystemSignature<decltype(F)>::Asset>>() +
      "::" + quorvel_asset::detail::AssetSystemSignature<decltype(F)>::kName;
};

QUORVEL_TYPE(quorvel_asset::TrackAssets);
QUORVEL_TYPE(quorvel_asset::AssetEvents);
QUORVEL_TYPE(quorvel_asset::AssetPlugin);
QUORVEL_SYSTEM(quorvel_asset::server::handle_internal_asset_events);
// Declared here because the plugin is what registers it with the type registry.
QUORVEL_TYPE(quorvel_asset::path::AssetPath);
