/*
 * Gathers the frame's visible point and spot lights into one record list, then hands that list to
 * assign_view for each view that has clustering on and a non-empty viewport. The list, the frustum
 * buffer and the scratch space live in the system's Local state, so their storage is reused
 * between runs. Where storage buffers are not available, the records are cut down to the uniform
 * capacity first, because the views read the same shortened list. Results land in the view's
 * Clusters, its VisibleClusterableObjects and the global visible set.
 */
#include "quorvel_ecs/world.hpp"
#include "quorvel_pbr/cluster/assign.hpp"
#include "quorvel_tasks/usages.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_pbr::cluster::assign {

void assign_objects_to_clusters(quorvel_ecs::Commands commands,
                                quorvel_ecs::ResMut<GlobalVisibleClusterableObjects> global, AssignViewsQuery views,
                                AssignLightsQuery<light::point_light::PointLight> point_lights,
                                AssignLightsQuery<light::spot_light::SpotLight> spot_lights,
                                quorvel_ecs::Local<AssignState> state,
                                std::optional<quorvel_ecs::Res<quorvel_render::renderer::RenderDevice>> device) {
  if (!device) return;
  AssignState& s = *state;
  GlobalVisibleClusterableObjects& visible_everywhere = *global;
  // Cleared once per run, ahead of the view loop, since the same set is passed to assign_view for
  // one view after another.
  visible_everywhere.entities.clear();
  s.records.clear();
  for (auto [entity, transform, light, layers, volumetric, visibility] : point_lights) {
    if (!visibility.get()) continue;
    // A point light keeps just its translation, so rotation and scale do not reach the record; a
    // spot light keeps its full transform because its cone has a direction.
    s.records.push_back({entity, GlobalTransform::from_translation(transform.translation()), light.range,
                         ClusterableObjectKind{ClusterableObjectKind::PointLight{light.shadows_enabled, volumetric}},
                         layers ? *layers : RenderLayers{}});
  }
  for (auto [entity, transform, light, layers, volumetric, visibility] : spot_lights) {
    if (!visibility.get()) continue;
    s.records.push_back(
        {entity, transform, light.range,
         ClusterableObjectKind{ClusterableObjectKind::SpotLight{light.shadows_enabled, volumetric, light.outer_angle}},
         layers ? *layers : RenderLayers{}});
  }

  const bool storage = storage_buffers_available((*device)->limits().max_storage_buffers_per_shader_stage);
  if (!storage && s.records.size() > MAX_UNIFORM_BUFFER_CLUSTERABLE_OBJECTS) {
    // The limiting step takes the frusta of all queried views together, so they must be collected
    // before any view is assigned.
    s.frusta.clear();
    for (auto [entity, transform, camera, frustum, config, clusters, layers, visible] : views) {
      s.frusta.push_back(frustum);
    }
    if (limit_to_uniform_capacity(s.records, s.frusta) && !s.warned) {
      QUORVEL_WARN("quorvel_pbr::cluster::assign", "MAX_UNIFORM_BUFFER_CLUSTERABLE_OBJECTS (",
                   MAX_UNIFORM_BUFFER_CLUSTERABLE_OBJECTS, ") exceeded");
      // Held in Local state, so the warning appears once and not every frame.
      s.warned = true;
    }
  }

  const quorvel_tasks::task_pool::TaskPool* pool = quorvel_tasks::usages::ComputeTaskPool::try_get();
  // With one thread or fewer, assign_view gets no pool, the same as when no pool exists.
  if (pool && pool->thread_num() <= 1) pool = nullptr;
  for (auto [entity, transform, camera, frustum, config, clusters, layers, visible] : views) {
    Clusters& grid = *clusters;
    if (config.is_none()) {
      // A view switched to no clustering must lose its old list, or later readers would still find
      // last frame's objects.
      if (visible) commands.entity(entity).remove<std::tuple<VisibleClusterableObjects>>();
      grid.clear();
      continue;
    }
    const std::optional<UVec2> screen = physical_viewport_size(camera);
    if (!screen || screen->x == 0 || screen->y == 0) {
      grid.clear();
      continue;
    }
    ViewInput input{transform, camera.computed.clip_from_view, frustum, config, layers ? *layers : RenderLayers{},
                    *screen};
    if (visible) {
      VisibleClusterableObjects& list = **visible;
      // An existing component is refilled in place; a view without one gets a local list that is
      // attached through commands, so it appears only once those are applied.
      list.object_entities.clear();
      assign_view(input, s.records, grid, list.object_entities, visible_everywhere, s.scratch, pool);
    } else {
      VisibleClusterableObjects list;
      assign_view(input, s.records, grid, list.object_entities, visible_everywhere, s.scratch, pool);
      commands.entity(entity).insert(std::tuple{std::move(list)});
    }
  }
}

}  // namespace quorvel_pbr::cluster::assign
