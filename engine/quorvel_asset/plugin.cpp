/*
 * Sets up the asset system in an app: it settles the asset sources, creates the `AssetServer` for
 * the chosen read mode and puts the server into the world with the embedded registry and the load
 * guard. The functions that register loaders or asset types look the server up in the world and
 * stop the program when it is missing, so `AssetPlugin` has to be built before they are called.
 */
#include "quorvel_asset/plugin.hpp"

#include "quorvel_asset/io/embedded.hpp"
#include "quorvel_asset/io/file.hpp"
#include "quorvel_asset/io/source.hpp"

namespace quorvel_asset {

namespace {
AssetServer& require_server(quorvel_app::App& app) {
  AssetServer* server = app.world().get_resource_mut<AssetServer>();
  if (!server) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<AssetServer>());
  return *server;
}
}  // namespace

void register_asset_loader(quorvel_app::App& app, server::SharedLoader loader) {
  require_server(app).register_loader(std::move(loader));
}

void preregister_asset_loader(quorvel_app::App& app, std::string loader_type_name, id::TypeId asset_type_id,
                              std::string asset_type_name, std::vector<std::string> extensions) {
  require_server(app).preregister_loader(std::move(loader_type_name), asset_type_id, std::move(asset_type_name),
                                         std::move(extensions));
}

void AssetPlugin::build(quorvel_app::App& app) {
  using io::source::AssetSourceBuilders;
  io::embedded::EmbeddedAssetRegistry embedded;

  if (!app.world().contains_resource<AssetSourceBuilders>()) app.world().insert_resource(AssetSourceBuilders{});
  AssetSourceBuilders& builders = *app.world().get_resource_mut<AssetSourceBuilders>();
  // A default source set beforehand stays, and the plugin's two paths then go unused.
  if (!builders.default_source) {
    builders.default_source = io::file::file_source_builder(
        unprocessed_path,
        read_mode == AssetReadMode::Unprocessed ? std::nullopt : std::optional<std::string>(processed_path));
  }
  // Has to come before `embedded` is moved into the world below.
  builders.insert(path::SharedText::from_static(io::embedded::kEmbeddedSourceName), embedded.source_builder());

  const bool watch = watch_override.value_or(false);
  // The two flags of `build_sources` follow the read mode: unprocessed passes `watch` first,
  // processed passes it second. Processed mode also ignores `meta_file_check` and always checks.
  AssetServer server =
      read_mode == AssetReadMode::Unprocessed
          ? AssetServer(builders.build_sources(watch, false), AssetReadMode::Unprocessed, meta_file_check, watch)
          : AssetServer(builders.build_sources(false, watch), AssetReadMode::Processed, MetaFileCheck::always(), watch);
  // The guard takes `server` before the next line moves it away.
  app.insert_resource(server::LoadTaskGuard(server));
  app.insert_resource(std::move(server));
  app.insert_resource(std::move(embedded));

  // `init_asset` fetches the server from the world, so these calls need it inserted first.
  init_asset<folder::LoadedFolder>(app);
  init_asset<LoadedUntypedAsset>(app);
  init_asset<std::tuple<>>(app);
  app.add_event<UntypedAssetLoadFailedEvent>();

  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::schedule::config::SystemSetConfigs;
  app.configure_sets(
      quorvel_app::PreUpdate{},
      SystemSetConfigs(TrackAssets{})
          .after(quorvel_ecs::schedule::function_sets::system_set<&server::handle_internal_asset_events>()));
  app.add_systems(
      quorvel_app::PreUpdate{},
      SystemConfigs(quorvel_ecs::system::make_system<&server::handle_internal_asset_events>()).ambiguous_with_all());
  app.register_type<path::AssetPath>();
}

}  // namespace quorvel_asset
