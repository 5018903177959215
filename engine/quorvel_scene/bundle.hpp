#pragma once
// `SceneInstance`, the instance spawned for a root entity, and `scene_spawner`, the system that
// turns new and changed roots into spawn requests.
#include <tuple>

#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_scene/components.hpp"
#include "quorvel_scene/scene_spawner.hpp"

namespace quorvel_scene::bundle {

using quorvel_ecs::Entity;
using quorvel_ecs::query::fetch::Option;
using quorvel_ecs::query::filter::Changed;
using quorvel_ecs::query::filter::Without;

struct SceneInstance {
  scene_spawner::SceneInstanceId id;
};

using SceneRoots =
    quorvel_ecs::Query<std::tuple<Entity, const components::SceneRoot&, Option<SceneInstance&>>,
                       std::tuple<Changed<components::SceneRoot>, Without<components::DynamicSceneRoot>>>;
using DynamicSceneRoots =
    quorvel_ecs::Query<std::tuple<Entity, const components::DynamicSceneRoot&, Option<SceneInstance&>>,
                       std::tuple<Changed<components::DynamicSceneRoot>, Without<components::SceneRoot>>>;

// Roots added or mutably accessed since the last run get a new instance; an old one is queued
// for despawn. All scene roots come before all dynamic ones.
void scene_spawner(quorvel_ecs::Commands commands, SceneRoots scene_roots, DynamicSceneRoots dynamic_roots,
                   quorvel_ecs::change_detection::ResMut<scene_spawner::SceneSpawner> spawner);

}  // namespace quorvel_scene::bundle

namespace quorvel_scene {
using bundle::SceneInstance;
}

QUORVEL_TYPE(quorvel_scene::bundle::SceneInstance);
