/*
 * Fills each light's lists of shadow-casting meshes by testing mesh bounds against the light's
 * frusta, and marks the meshes found as visible. In both checks the old lists are cleared first, a
 * pass over the meshes pushes hits into per-thread lists, and the calling thread then appends
 * those to the light's own lists and trims them. The per-thread lists outlive a run, so each merge
 * must leave them empty for the next light or view. Point and spot lights mark a mesh at once,
 * while directional lights gather their marks for one queued command.
 */
#include "quorvel_pbr/light/mesh_visibility.hpp"

#include <cmath>

#include "quorvel_tasks/usages.hpp"

namespace quorvel_pbr::light {

using quorvel_math::Vec3A;
using quorvel_render::primitives::Aabb;
using quorvel_render::primitives::Frustum;
using quorvel_transform::components::global_transform::GlobalTransform;

void trim_visible_list(std::vector<Entity>& list) {
  if (list.empty()) {
    list.shrink_to_fit();
    // Swapping with a temporary frees the buffer for certain, whereas shrink_to_fit is only a
    // request.
    std::vector<Entity>().swap(list);
    return;
  }
  // Shrinking starts at a ratio of four and leaves some room, so a list whose length wavers does
  // not reallocate each time. With 10 entities in a capacity of 64, q is 6 and 64 / 3 asks for 21;
  // the max keeps the request from falling below the length.
  const std::size_t q = list.capacity() / list.size();
  if (q >= 4) {
    std::vector<Entity> smaller;
    smaller.reserve(std::max(list.size(), list.capacity() / (q / 2)));
    smaller.insert(smaller.end(), list.begin(), list.end());
    list.swap(smaller);
  }
}

namespace detail {
std::size_t compute_pool_thread_count() { return quorvel_tasks::usages::ComputeTaskPool::get().thread_num(); }

// The box's projected radius along `n` under `g`.
inline float projected_radius(const Vec3A& n, const Aabb& aabb, const GlobalTransform& g) {
  // The matrix columns are the box's axes after rotation and scale, so no corner has to be
  // transformed. For n = (1, 0, 0) and an unrotated box scaled by 2 with h.x = 1.5, the radius is
  // 3.
  const auto& m = g.affine().matrix3;
  const Vec3A& h = aabb.half_extents;
  return (std::fabs(n.dot(m.x_axis)) * h.x + std::fabs(n.dot(m.y_axis)) * h.y) + std::fabs(n.dot(m.z_axis)) * h.z;
}

// A NaN sum does not cull.
inline bool box_in_frustum(const Frustum& f, const Aabb& aabb, const GlobalTransform& g, bool test_near) {
  const Vec3A c = g.affine().transform_point3a(aabb.center);
  for (std::size_t i = 0; i < 6; ++i) {
    // Directional lights pass false here, so a caster lying in front of this plane still enters
    // the cascade and can throw its shadow into it.
    if (i == 4 && !test_near) continue;
    const auto& p = f.half_spaces[i].normal_d;
    const Vec3A n{p.x, p.y, p.z};
    // A box wholly behind one plane is out, touching included: a centre 3 behind with a radius of
    // 3 sums to 0 and is culled, while a radius of 3.5 keeps it. A box outside near a frustum
    // corner can still pass, which costs only an extra entry.
    if (n.dot(c) + p.w + projected_radius(n, aabb, g) <= 0.0f) return false;
  }
  return true;
}
}  // namespace detail

void check_dir_light_mesh_visibility(
    quorvel_ecs::Commands commands, DirLightViews lights, DirLightMeshes meshes,
    std::optional<quorvel_ecs::Res<quorvel_render::view::visibility::VisibleEntityRanges>> ranges_res,
    quorvel_ecs::Local<DeferredVisibleQueue> deferred, quorvel_ecs::Local<CascadeListsQueue> cascade_lists) {
  const quorvel_render::view::visibility::VisibleEntityRanges* ranges = ranges_res ? &**ranges_res : nullptr;
  const RenderLayers& default_layers = RenderLayers::shared_default();
  for (auto [light, frusta, visible, maybe_layers, light_visibility] : lights) {
    auto& entries = visible->entities;
    // Views without frusta are collected here and erased after the loop, since erasing the current
    // element would invalidate the iterator in use.
    std::vector<Entity> gone;
    for (auto& [view, lists] : entries) {
      auto it = frusta.frusta.find(view);
      if (it == frusta.frusta.end()) {
        gone.push_back(view);
        continue;
      }
      lists.resize(it->second.size());
      for (auto& list : lists) list.clear();
    }
    for (const auto& [view, list] : frusta.frusta) {
      if (!entries.contains(view)) entries[view].resize(list.size());
    }
    for (Entity view : gone) entries.erase(view);
    // Tested only after the clearing above, so a light that is hidden or stops casting shadows
    // ends with empty lists, not those of an earlier run.
    if (!light.shadows_enabled || !light_visibility.get()) continue;
    const RenderLayers& view_mask = maybe_layers ? *maybe_layers : default_layers;

    for (const auto& [view, view_frusta] : frusta.frusta) {
      const std::size_t count = view_frusta.size();
      const Entity view_entity = view;
      const std::vector<Frustum>* fr = &view_frusta;
      detail::light_par_for_each(meshes, [&](auto item) {
        auto [entity, inherited, maybe_mesh_layers, maybe_aabb, maybe_transform, has_range, no_culling] = item;
        std::vector<std::vector<Entity>>& lists = cascade_lists->queue.local();
        // A thread's lists keep the length of the last view it worked on, so they are fitted to
        // this view's cascade count before any push.
        if (lists.size() != count) lists.resize(count);
        std::vector<Entity>& marks = deferred->queue.local();
        if (!inherited.get()) return;
        const RenderLayers& mesh_layers = maybe_mesh_layers ? *maybe_mesh_layers : default_layers;
        if (!view_mask.intersects(mesh_layers)) return;
        if (has_range && ranges && !ranges->entity_in_range_of_view(entity, view_entity)) return;
        if (maybe_aabb && maybe_transform) {
          if (no_culling) {
            for (std::size_t i = 0; i < count; ++i) lists[i].push_back(entity);
            if (count >= 1) marks.push_back(entity);
            return;
          }
          // One mark per view is enough, however many cascades take the mesh.
          bool any = false;
          for (std::size_t i = 0; i < count; ++i) {
            if (detail::box_in_frustum((*fr)[i], *maybe_aabb, *maybe_transform, false)) {
              lists[i].push_back(entity);
              any = true;
            }
          }
          if (any) marks.push_back(entity);
          return;
        }
        // Without bounds or a transform there is nothing to test, so the mesh goes into every
        // cascade.
        marks.push_back(entity);
        for (std::size_t i = 0; i < count; ++i) lists[i].push_back(entity);
      });
      std::vector<bundle::VisibleMeshEntities>& out = entries[view];
      cascade_lists->queue.for_each([&](std::vector<std::vector<Entity>>& slot) {
        // A thread that took no part in this view may still hold the list count of an earlier one.
        // With 4 empty lists left over and 2 cascades here, only the first 2 are merged, so out is
        // not overrun.
        const std::size_t n = std::min(slot.size(), out.size());
        for (std::size_t i = 0; i < n; ++i) {
          out[i].entities.insert(out[i].entities.end(), slot[i].begin(), slot[i].end());
          slot[i].clear();
        }
      });
    }
    for (auto& [view, lists] : entries) {
      for (auto& list : lists) trim_visible_list(list.entities);
    }
  }
  std::vector<Entity> marked;
  deferred->queue.for_each([&](std::vector<Entity>& slot) {
    marked.insert(marked.end(), slot.begin(), slot.end());
    slot.clear();
  });
  // ViewVisibility changes only when this command is applied, after the lights' own values have
  // been read. A mesh seen by several lights or views is listed more than once and just set again;
  // an entity lacking the component by then is skipped.
  commands.queue([marked = std::move(marked)](quorvel_ecs::World& world) {
    for (Entity e : marked) {
      if (auto* v = world.get_mut<quorvel_render::view::visibility::ViewVisibility>(e)) v->set();
    }
  });
}

}  // namespace quorvel_pbr::light

namespace quorvel_pbr::light {

bool detail::box_within_sphere(const Vec3A& centre, float range, const Aabb& aabb, const GlobalTransform& g) {
  const Vec3A c = g.affine().transform_point3a(aabb.center);
  const Vec3A v = c - centre;
  const float delta = v.length();
  // Centred on the light: inside, rather than a direction of 0 / 0.
  if (delta == 0.0f) return true;
  // Measures the box along the line from the light to its centre. At a distance of 12 with a range
  // of 10, a projected radius of 3 passes (12 < 13) and one of 2 does not, as touching counts as
  // outside.
  return delta < range + projected_radius(v * (1.0f / delta), aabb, g);
}

namespace {
// The mesh test shared by point and spot lights: each frustum a mesh is inside gets it in the
// list of the same index, and the mesh is marked.
template <std::size_t N, class Lists>
void test_point_mesh(auto& item, const std::array<const Frustum*, N>& frusta, const Vec3A& centre, float range,
                     const RenderLayers& view_mask, const quorvel_render::view::visibility::VisibleEntityRanges* ranges,
                     Lists& lists) {
  auto [entity, inherited, view_visibility, maybe_layers, maybe_aabb, maybe_transform, has_range, no_culling] = item;
  if (!inherited.get()) return;
  const RenderLayers& layers = maybe_layers ? *maybe_layers : RenderLayers::shared_default();
  if (!view_mask.intersects(layers)) return;
  // These lists belong to the light and not to a view, so being in range of a single view is
  // enough.
  if (has_range && ranges && !ranges->entity_in_range_of_any_view(entity)) return;
  if (maybe_aabb && maybe_transform) {
    if (no_culling) {
      for (std::size_t f = 0; f < N; ++f) {
        view_visibility->set();
        lists[f].push_back(entity);
      }
      return;
    }
    // One distance test spares up to six frustum tests for a mesh out of the light's reach.
    if (!detail::box_within_sphere(centre, range, *maybe_aabb, *maybe_transform)) return;
    for (std::size_t f = 0; f < N; ++f) {
      if (detail::box_in_frustum(*frusta[f], *maybe_aabb, *maybe_transform, true)) {
        view_visibility->set();
        lists[f].push_back(entity);
      }
    }
    return;
  }
  view_visibility->set();
  for (std::size_t f = 0; f < N; ++f) lists[f].push_back(entity);
}
}  // namespace

void check_point_light_mesh_visibility(
    PointLightViews views, PointLights points, SpotLights spots, PointLightMeshes meshes,
    std::optional<quorvel_ecs::Res<quorvel_render::view::visibility::VisibleEntityRanges>> ranges_res,
    quorvel_ecs::Local<CubeListsQueue> cube_lists, quorvel_ecs::Local<SpotListQueue> spot_lists,
    quorvel_ecs::Local<HandledLights> handled) {
  const quorvel_render::view::visibility::VisibleEntityRanges* ranges = ranges_res ? &**ranges_res : nullptr;
  handled->set.clear();
  for (const cluster::VisibleClusterableObjects& objects : views) {
    for (Entity light_entity : objects.object_entities) {
      // A light listed by several views is handled once per run, since its lists do not depend on
      // the view.
      if (!handled->set.insert(light_entity).second) continue;
      if (auto point = points.get(light_entity)) {
        auto [light, transform, cube_frusta, visible, maybe_layers] = point.value().get();
        for (auto& face : visible->data) face.clear();
        if (!light.shadows_enabled) continue;
        const RenderLayers& view_mask = maybe_layers ? *maybe_layers : RenderLayers::shared_default();
        std::array<const Frustum*, 6> frusta{};
        for (std::size_t f = 0; f < 6; ++f) frusta[f] = &cube_frusta.frusta[f];
        const Vec3A centre = transform.translation_vec3a();
        detail::light_par_for_each(meshes, [&](auto item) {
          test_point_mesh<6>(item, frusta, centre, light.range, view_mask, ranges, cube_lists->queue.local());
        });
        cube_lists->queue.for_each([&](std::array<std::vector<Entity>, 6>& slot) {
          for (std::size_t f = 0; f < 6; ++f) {
            auto& out = visible->data[f].entities;
            out.insert(out.end(), slot[f].begin(), slot[f].end());
            slot[f].clear();
          }
        });
        for (auto& face : visible->data) trim_visible_list(face.entities);
        continue;
      }
      // An entity that matches neither query is passed over.
      if (auto spot = spots.get(light_entity)) {
        auto [light, transform, frustum, visible, maybe_layers] = spot.value().get();
        visible->clear();
        if (!light.shadows_enabled) continue;
        const RenderLayers& view_mask = maybe_layers ? *maybe_layers : RenderLayers::shared_default();
        const std::array<const Frustum*, 1> frusta{&frustum};
        const Vec3A centre = transform.translation_vec3a();
        detail::light_par_for_each(meshes, [&](auto item) {
          // Lets test_point_mesh index a single list as it does the six cube faces; the index is
          // ignored because with N = 1 it can only be 0.
          struct One {
            std::vector<Entity>* list;
            std::vector<Entity>& operator[](std::size_t) { return *list; }
          } lists{&spot_lists->queue.local()};
          test_point_mesh<1>(item, frusta, centre, light.range, view_mask, ranges, lists);
        });
        spot_lists->queue.for_each([&](std::vector<Entity>& slot) {
          visible->entities.insert(visible->entities.end(), slot.begin(), slot.end());
          slot.clear();
        });
        trim_visible_list(visible->entities);
      }
    }
  }
}

}  // namespace quorvel_pbr::light
