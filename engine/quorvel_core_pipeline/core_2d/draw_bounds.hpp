#pragma once
// Bounds of what a 2D view draws: each draw function of the transparent 2D phase that can say
// which pixels an item of it covers registers that here. A view whose opaque phases are empty
// and whose transparent items all have bounds draws within their hull.
#include <optional>
#include <utility>
#include <vector>

#include "quorvel_core_pipeline/core_2d.hpp"
#include "quorvel_core_pipeline/idle_view.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_render/render_phase/draw.hpp"

namespace quorvel_core_pipeline::core_2d::draw_bounds {

// The pixels of the view's target the item's draw can write, nullopt when unknown.
using ItemBounds = std::optional<idle_view::PixelRect> (*)(const quorvel_ecs::World& world, quorvel_ecs::Entity view,
                                                           const Transparent2d& item);

// Render-world resource.
struct Transparent2dBounds {
  std::vector<std::pair<quorvel_render::render_phase::DrawFunctionId, ItemBounds>> functions;
};

void add_transparent_2d_bounds(quorvel_ecs::World& render_world, quorvel_render::render_phase::DrawFunctionId function,
                               ItemBounds bounds);

// The hull of the view's transparent items' bounds; nullopt when a phase is missing, an opaque
// or alpha-mask phase holds anything, or an item's draw function has no bounds.
std::optional<idle_view::PixelRect> phases_bounds(const quorvel_ecs::World& world, quorvel_ecs::Entity view);

}  // namespace quorvel_core_pipeline::core_2d::draw_bounds

QUORVEL_TYPE(quorvel_core_pipeline::core_2d::draw_bounds::Transparent2dBounds);
