#pragma once
// Filling the shadow phases. The walk over every camera's shadow views and the visible casters
// of each is shared; what a material type adds is the caster step: given a visible pair and the
// light's key bits, the bin key (pipeline, draw function, mesh, material bind group) and whether
// the caster batches, or nothing when the caster is not one of its own. A material's
// `queue_shadows` system calls `queue_shadow_casters` with its step; every instance adds to the
// same phases, which light preparation has cleared.
#include <cstdint>
#include <optional>
#include <variant>

#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_pbr/bundle.hpp"
#include "quorvel_pbr/render/light.hpp"
#include "quorvel_pbr/render/light/shadow_phase.hpp"
#include "quorvel_pbr/render/light/shadow_views.hpp"
#include "quorvel_utils/format.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_pbr::render::light {

// Mesh-key bits a shadow key may carry.
inline constexpr std::uint64_t SHADOW_KEY_DEPTH_PREPASS = 0x8;
inline constexpr std::uint64_t SHADOW_KEY_MAY_DISCARD = 0x80;
inline constexpr std::uint64_t SHADOW_KEY_DEPTH_CLAMP_ORTHO = 0x400;
inline constexpr std::uint64_t SHADOW_KEY_LIGHTMAPPED = 0x2000;

// Depth only; cascades also clamp the depth of casters in front of their near plane.
inline std::uint64_t shadow_light_key(const LightEntity& light) {
  return std::holds_alternative<LightEntity::Directional>(light.value)
             ? SHADOW_KEY_DEPTH_PREPASS | SHADOW_KEY_DEPTH_CLAMP_ORTHO
             : SHADOW_KEY_DEPTH_PREPASS;
}

struct QueuedShadowCaster {
  ShadowBinKey key;
  quorvel_render::render_phase::BinnedEntityKind kind = quorvel_render::render_phase::BinnedEntityKind::Batchable;
};

using ShadowQueueViews = quorvel_ecs::Query<std::tuple<Entity, const ViewLightEntities&>>;
using ShadowQueueLightViews = quorvel_ecs::Query<const LightEntity&>;
using ShadowQueuePointLists =
    quorvel_ecs::Query<const bundle::RenderCubemapVisibleEntities&, quorvel_ecs::With<ExtractedPointLight>>;
using ShadowQueueCascadeLists =
    quorvel_ecs::Query<const bundle::RenderCascadesVisibleEntities&, quorvel_ecs::With<ExtractedDirectionalLight>>;
using ShadowQueueSpotLists =
    quorvel_ecs::Query<const bundle::RenderVisibleMeshEntities&, quorvel_ecs::With<ExtractedPointLight>>;

// The casters a shadow view sees; a shadow view made by light preparation always has them.
inline const bundle::RenderVisibleMeshEntities& shadow_view_casters(Entity view, const LightEntity& light,
                                                                    const ShadowQueuePointLists& points,
                                                                    const ShadowQueueCascadeLists& cascades,
                                                                    const ShadowQueueSpotLists& spots) {
  if (const auto* d = std::get_if<LightEntity::Directional>(&light.value)) {
    auto lists = cascades.get(d->light_entity);
    if (!lists.is_ok()) {
      quorvel_utils::panic(quorvel_utils::concat("Failed to get directional light visible entities: ",
                                                 lists.error().debug_format()));
    }
    const auto& by_view = lists.value().get().entities;
    auto found = by_view.find(view);
    if (found == by_view.end()) quorvel_utils::panic("Failed to get directional light visible entities for view");
    if (d->cascade_index >= found->second.size()) {
      quorvel_utils::panic("Failed to get directional light visible entities for cascade");
    }
    return found->second[d->cascade_index];
  }
  if (const auto* p = std::get_if<LightEntity::Point>(&light.value)) {
    auto lists = points.get(p->light_entity);
    if (!lists.is_ok()) {
      quorvel_utils::panic(
          quorvel_utils::concat("Failed to get point light visible entities: ", lists.error().debug_format()));
    }
    if (p->face_index >= 6) quorvel_utils::panic("Failed to get point light visible entities");
    return lists.value().get().data[p->face_index];
  }
  const auto& s = std::get<LightEntity::Spot>(light.value);
  auto list = spots.get(s.light_entity);
  if (!list.is_ok()) {
    quorvel_utils::panic(quorvel_utils::concat("Failed to get spot light visible entities: ", list.error().debug_format()));
  }
  return list.value().get();
}

// `caster(EntityPair, light key bits)` gives the caster's bin or nothing. Shadow views without a
// `LightEntity` or without a phase (a later view sharing an already rendered layer) are passed over.
template <class Caster>
void queue_shadow_casters(ShadowPhases& phases, const ShadowQueueViews& views, const ShadowQueueLightViews& light_views,
                          const ShadowQueuePointLists& points, const ShadowQueueCascadeLists& cascades,
                          const ShadowQueueSpotLists& spots, Caster&& caster) {
  using quorvel_render::render_phase::EntityPair;
  for (auto [view, lights] : views) {
    for (Entity light_view : lights.light_views) {
      auto light = light_views.get(light_view);
      if (!light.is_ok()) continue;
      auto* phase = phases.get(light_view);
      if (!phase) continue;
      const LightEntity& light_entity = light.value().get();
      const std::uint64_t light_key = shadow_light_key(light_entity);
      const bundle::RenderVisibleMeshEntities& casters =
          shadow_view_casters(view, light_entity, points, cascades, spots);
      for (const auto& [entity, main_entity] : casters.entities) {
        const EntityPair pair{entity, main_entity};
        std::optional<QueuedShadowCaster> queued = caster(pair, light_key);
        if (queued) phase->add(queued->key, pair, queued->kind);
      }
    }
  }
}

}  // namespace quorvel_pbr::render::light
