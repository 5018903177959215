/*
 * Sets up scene support in an app: asset types first, then the file readers and the loader, the
 * spawner resource, the root components, the systems and the removal hooks. The type registry must
 * already be in the world, and the loader shares it with the app.
 */
#include "quorvel_scene/scene_plugin.hpp"

#include "quorvel_app/main_schedule.hpp"
#include "quorvel_app/world_ops.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_ecs/system/exclusive_function_system.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_scene/bundle.hpp"
#include "quorvel_scene/components.hpp"
#include "quorvel_scene/dynamic_scene.hpp"
#include "quorvel_scene/scene.hpp"
#include "quorvel_scene/scene_file.hpp"
#include "quorvel_scene/scene_loader.hpp"
#include "quorvel_scene/scene_spawner.hpp"

QUORVEL_SYSTEM(quorvel_scene::bundle::scene_spawner);
QUORVEL_SYSTEM(quorvel_scene::scene_spawner::scene_spawner_system);

namespace quorvel_scene {

using quorvel_ecs::reflect::AppTypeRegistry;

void ScenePlugin::build(quorvel_app::App& app) {
  quorvel_asset::init_asset<DynamicScene>(app);
  quorvel_asset::init_asset<Scene>(app);

  const AppTypeRegistry* registry = app.world().get_resource<AppTypeRegistry>();
  // Building cannot go on without a registry, so its absence stops the program here rather than at
  // the first load.
  if (!registry) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<AppTypeRegistry>());
  // The write lock is a temporary and ends with this statement; kept longer, it would block later
  // users of the registry.
  scene_file::register_file_readers(*registry->write());
  quorvel_asset::register_asset_loader(app, quorvel_asset::server::erase_loader(SceneLoader(*registry)));

  app.init_resource<SceneSpawner>();
  app.register_type<SceneRoot>();
  app.register_type<DynamicSceneRoot>();

  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  // Chained with a sync point, so the inserted `SceneInstance`s are in the world before the spawner runs.
  app.add_systems(quorvel_app::SpawnScene{}, SystemConfigs::group(make_system<&bundle::scene_spawner>(),
                                                                  make_system<&scene_spawner::scene_spawner_system>())
                                                 .chain());

  quorvel_ecs::World& world = app.world();
  // Set for both root types, so that removing either kind of root runs its own clean-up function.
  world.component_hooks_mut<DynamicSceneRoot>().on_remove(&components::dynamic_scene_root_on_remove);
  world.component_hooks_mut<SceneRoot>().on_remove(&components::scene_root_on_remove);
}

}  // namespace quorvel_scene
