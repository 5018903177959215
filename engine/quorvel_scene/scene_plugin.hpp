#pragma once
// `ScenePlugin`: the scene asset types, the scene-file loader, the spawner resource, the root
// components with their removal hooks, and `scene_spawner` then `scene_spawner_system` in
// `SpawnScene`. Needs `AssetPlugin` first.
#include "quorvel_app/plugin.hpp"

namespace quorvel_scene {

struct ScenePlugin final : quorvel_app::PluginBase<ScenePlugin> {
  void build(quorvel_app::App& app) override;
};

}  // namespace quorvel_scene

QUORVEL_TYPE(quorvel_scene::ScenePlugin);
