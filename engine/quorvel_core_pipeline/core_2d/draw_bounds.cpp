/*
 * Works out which pixels a 2D view's phases can write, or reports that this is unknown. Draw
 * functions file a callback in a render-world resource; the query finds the callback of each
 * transparent item and merges the rectangles, and one unknown item makes the whole answer unknown.
 */
#include "quorvel_core_pipeline/core_2d/draw_bounds.hpp"

#include <algorithm>

#include "quorvel_core_pipeline/phase_pass.hpp"

namespace quorvel_core_pipeline::core_2d::draw_bounds {

void add_transparent_2d_bounds(quorvel_ecs::World& render_world, quorvel_render::render_phase::DrawFunctionId function,
                               ItemBounds bounds) {
  // Created by the first registration; later calls append to the entries already there.
  if (!render_world.get_resource<Transparent2dBounds>()) render_world.insert_resource(Transparent2dBounds{});
  render_world.get_resource_mut<Transparent2dBounds>()->functions.emplace_back(function, bounds);
}

std::optional<idle_view::PixelRect> phases_bounds(const quorvel_ecs::World& world, quorvel_ecs::Entity view) {
  const auto* opaque = phase_pass::view_binned_phase<Opaque2d>(world, view);
  const auto* alpha_mask = phase_pass::view_binned_phase<AlphaMask2d>(world, view);
  const auto* transparent = phase_pass::view_sorted_phase<Transparent2d>(world, view);
  if (!opaque || !alpha_mask || !transparent || !opaque->is_empty() || !alpha_mask->is_empty()) return std::nullopt;
  const auto* registered = world.get_resource<Transparent2dBounds>();
  idle_view::PixelRect hull;
  for (const Transparent2d& item : transparent->items) {
    // Tested inside the loop because only an item needs the registry: three empty phases give the
    // default rectangle even when nothing was ever registered.
    if (!registered) return std::nullopt;
    const auto found = std::find_if(registered->functions.begin(), registered->functions.end(),
                                    [&](const auto& entry) { return entry.first == item.draw_function; });
    if (found == registered->functions.end()) return std::nullopt;
    const std::optional<idle_view::PixelRect> drawn = found->second(world, view, item);
    if (!drawn) return std::nullopt;
    hull = hull.hull(*drawn);
  }
  return hull;
}

}  // namespace quorvel_core_pipeline::core_2d::draw_bounds
