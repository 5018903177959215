#pragma once
// The per-frame components that preparation puts on a view entity, taken off one that is no
// view any more: a camera made inactive, or whose target went, loses its extracted view, and
// nothing else would take away what was prepared for it (depth and prepass textures, bind
// groups of shadow maps and clusters), so it would keep them until it is despawned.
#include <tuple>

#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_render/view/extracted_view.hpp"

namespace quorvel_render::view::released_views {

template <class... Components>
using HeldByFormerViews =
    quorvel_ecs::Query<quorvel_ecs::Entity, std::tuple<quorvel_ecs::Or<quorvel_ecs::With<Components>...>,
                                                       quorvel_ecs::Without<extracted_view::ExtractedView>>>;

// A render-schedule system (the packages add it in `RenderSet::Cleanup` with the components
// their preparation inserts); the texture cache lets the textures go at its upkeep.
template <class... Components>
void release_former_view_components(quorvel_ecs::Commands commands, HeldByFormerViews<Components...> views) {
  for (quorvel_ecs::Entity entity : views) commands.entity(entity).remove<std::tuple<Components...>>();
}

}  // namespace quorvel_render::view::released_views
