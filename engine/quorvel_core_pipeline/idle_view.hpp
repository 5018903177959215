#pragma once
// Idle views: cameras that draw nothing this frame and would only hand on what the camera
// before them left (write it back into their multisampled texture, resolve it again and blend
// it onto the output once more). Their write-back, main passes and upscaling skip them.
// Bounded views: a view whose draws stay within a rectangle leaves the multisampled texture
// equal, in every sample, to its resolved main texture outside it, so the next view on those
// textures writes back only that rectangle, and its own passes resolve only there.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "gpu/gpu.hpp"
#include "quorvel_ecs/entity.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_math/vec.hpp"
#include "quorvel_render/render_graph/label.hpp"
#include "quorvel_utils/type_path.hpp"

// The camera module re-exports its type with a using-declaration; forward-declare the type
// where it lives, so this matches what camera.hpp brings in.
namespace quorvel_render::camera::camera {
struct ExtractedCamera;
}
namespace quorvel_render::camera {
using camera::ExtractedCamera;
}

namespace quorvel_core_pipeline::idle_view {

// Whether a node of the graph would draw anything for the view this frame.
using DrawCheck = bool (*)(const quorvel_ecs::World& world, quorvel_ecs::Entity view);

// Pixels of a view's target, [x0, x1) x [y0, y1); empty when either side is.
struct PixelRect {
  std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
  // The smallest rectangle holding both (an empty one adds nothing).
  PixelRect hull(const PixelRect& other) const;
  bool operator==(const PixelRect&) const = default;
  // The same pixels as a render pass's area.
  gpu::RenderArea render_area() const { return {x0, y0, x1 - x0, y1 - y0}; }
};

// Whether the camera draws over its whole target: it has no viewport, or one at the origin of
// the target's size, which limits its passes to nothing.
bool covers_whole_target(const quorvel_render::camera::ExtractedCamera& camera);

// For a view its check says draws: a rectangle holding every pixel of the target that those
// draws can write this frame, or nullopt when they are not bounded.
using DrawBounds = std::optional<PixelRect> (*)(const quorvel_ecs::World& world, quorvel_ecs::Entity view);

// Render-world resource. Only views of `graph` can be idle: every node added to that graph that
// can write a view registers a check in `draws`, and beside it in `bounds` its bounds (null for
// draws that are not bounded).
struct IdleViewChecks {
  quorvel_render::render_graph::InternedRenderSubGraph graph;
  std::vector<DrawCheck> draws;
  std::vector<DrawBounds> bounds;
};

// True when no check says the view draws, and skipping the view leaves the output as it would
// have been: it clears neither texture, blends over the output with plain alpha blending, and
// the camera that last wrote its output before it shares its main textures and viewport (and
// so left there exactly what it would blend again; an alpha below 1 would be blended twice).
bool is_idle(const quorvel_ecs::World& world, quorvel_ecs::Entity view);

// Adds the check for `graph`'s views, making the resource if the render world has none yet.
void add_draw_check(quorvel_ecs::World& render_world, quorvel_render::render_graph::InternedRenderSubGraph graph,
                    DrawCheck check, DrawBounds bounds = nullptr);

// The pixels a primitive with these world-space corners can cover in `view` (through the
// view's own view-projection and viewport), cut to the target; nullopt when a corner is behind
// the eye or not finite. One pixel wider on every side, for rounding and for the write-back's
// scissor: on lavapipe a scissor takes samples of the pixels just before its edges, and so may
// leave some of its last ones.
std::optional<PixelRect> world_points_bounds(const quorvel_ecs::World& world, quorvel_ecs::Entity view,
                                             std::span<const quorvel_math::Vec3> points);

// Where `view`'s write-back must write, nullopt for everywhere. Outside the rectangle the
// multisampled texture already holds the current main texture in every sample: the view that
// last wrote these textures before it (idle ones write nothing) is a view of the checks' graph
// that clears nothing, wrote them back itself, and whose draws every check bounds; its resolve
// then left those samples' average where its write-back had put four equal ones. And when the
// view and every view after it on these textures resolve only around their draws
// (`resolve_region`), no later view reads a sample outside those: each writes back only where
// it resolves, less what is known to hold the texture already. Only for half-float textures,
// whose resolve gives four equal samples back exactly.
std::optional<PixelRect> writeback_region(const quorvel_ecs::World& world, quorvel_ecs::Entity view);

// Where `view`'s main passes must resolve its multisampled texture, nullopt for everywhere.
// After its write-back every sample outside its own draws holds the current half-float main
// texture, whose four equal samples resolve back to the same value: when the view clears
// nothing, has no viewport but the whole target, is written back by a ready pipeline and every check that says it
// draws bounds those draws, its passes clear, draw and resolve only inside the hull of them,
// into the main texture its write-back read (which holds the rest of the picture), not the
// other one.
std::optional<PixelRect> resolve_region(const quorvel_ecs::World& world, quorvel_ecs::Entity view);

}  // namespace quorvel_core_pipeline::idle_view

QUORVEL_TYPE(quorvel_core_pipeline::idle_view::IdleViewChecks);
