#include "quorvel_core_pipeline/idle_view.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quorvel_core_pipeline/msaa_writeback/msaa_writeback.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/view.hpp"
#include "quorvel_render/view/extracted_view.hpp"
#include "quorvel_render/view/view_target.hpp"

namespace quorvel_core_pipeline::idle_view {

using quorvel_render::camera::CameraOutputMode;
using quorvel_render::camera::ExtractedCamera;
using quorvel_render::view::extracted_view::ExtractedView;
using quorvel_render::view::view_target::ViewTarget;

bool is_idle(const quorvel_ecs::World& world, quorvel_ecs::Entity view) {
  const auto* checks = world.get_resource<IdleViewChecks>();
  const auto* sorted = world.get_resource<quorvel_render::camera::SortedCameras>();
  const auto* camera = world.get<ExtractedCamera>(view);
  const auto* target = world.get<ViewTarget>(view);
  const auto* extracted = world.get<ExtractedView>(view);
  if (!checks || !sorted || !camera || !target || !extracted) return false;
  if (!(camera->render_graph == checks->graph) || camera->output_mode.kind != CameraOutputMode::Kind::Write ||
      camera->output_mode.blend_state)
    return false;
  // A clear, or a multisampled texture that is not written back first, would change the picture.
  const auto& textures = target->main_textures;
  if (textures.a.clear_color || textures.b.clear_color) return false;
  if (textures.a.sampled && !world.get<msaa_writeback::MsaaWritebackBlitPipeline>(view)) return false;
  for (DrawCheck draws : checks->draws)
    if (draws(world, view)) return false;

  // The camera before this one on its output.
  const ExtractedCamera* before = nullptr;
  const ViewTarget* before_target = nullptr;
  const ExtractedView* before_view = nullptr;
  for (const auto& entry : sorted->cameras) {
    if (entry.entity == view) break;
    const auto* c = world.get<ExtractedCamera>(entry.entity);
    const auto* t = world.get<ViewTarget>(entry.entity);
    if (!c || !t || c->output_mode.kind != CameraOutputMode::Kind::Write ||
        t->output.view.id() != target->output.view.id())
      continue;
    before = c;
    before_target = t;
    before_view = world.get<ExtractedView>(entry.entity);
  }
  return before && before_view && !before->output_mode.blend_state &&
         before_target->main_texture_index == target->main_texture_index &&
         before_view->viewport == extracted->viewport;
}

void add_draw_check(quorvel_ecs::World& render_world, quorvel_render::render_graph::InternedRenderSubGraph graph,
                    DrawCheck check, DrawBounds bounds) {
  if (auto* checks = render_world.get_resource_mut<IdleViewChecks>()) {
    checks->bounds.resize(checks->draws.size());
    checks->draws.push_back(check);
    checks->bounds.push_back(bounds);
  } else {
    render_world.insert_resource(IdleViewChecks{graph, {check}, {bounds}});
  }
}

bool covers_whole_target(const ExtractedCamera& camera) {
  if (!camera.viewport) return true;
  const quorvel_render::camera::Viewport& v = *camera.viewport;
  return camera.physical_target_size && v.physical_position == quorvel_math::UVec2{0, 0} &&
         v.physical_size == *camera.physical_target_size;
}

PixelRect PixelRect::hull(const PixelRect& other) const {
  if (other.empty()) return *this;
  if (empty()) return other;
  return {std::min(x0, other.x0), std::min(y0, other.y0), std::max(x1, other.x1), std::max(y1, other.y1)};
}

std::optional<PixelRect> world_points_bounds(const quorvel_ecs::World& world, quorvel_ecs::Entity view,
                                             std::span<const quorvel_math::Vec3> points) {
  const auto* extracted = world.get<ExtractedView>(view);
  const auto* camera = world.get<ExtractedCamera>(view);
  if (!extracted || !camera || !camera->physical_target_size) return std::nullopt;
  if (points.empty()) return PixelRect{};
  // The matrix the view's uniform gets, and the viewport its passes set (the whole target
  // without one).
  const quorvel_math::Mat4 clip_from_world =
      quorvel_render::view::compute_view_uniform(*extracted, camera,
                                                 world.get<quorvel_render::primitives::Frustum>(view),
                                                 world.get<quorvel_render::camera::TemporalJitter>(view),
                                                 world.get<quorvel_render::camera::MipBias>(view))
          .clip_from_world;
  const quorvel_math::UVec2 size = *camera->physical_target_size;
  double vx = 0, vy = 0, vw = size.x, vh = size.y;
  if (camera->viewport) {
    vx = camera->viewport->physical_position.x;
    vy = camera->viewport->physical_position.y;
    vw = camera->viewport->physical_size.x;
    vh = camera->viewport->physical_size.y;
  }
  double min_x = std::numeric_limits<double>::infinity(), min_y = min_x, max_x = -min_x, max_y = -min_x;
  for (const quorvel_math::Vec3& p : points) {
    const quorvel_math::Vec4 c = clip_from_world * quorvel_math::Vec4{p.x, p.y, p.z, 1.0f};
    if (!(c.w > 0.0f) || !std::isfinite(c.w)) return std::nullopt;
    // Framebuffer y grows downwards: the passes flip their viewports.
    const double x = vx + (double(c.x) / c.w + 1.0) * 0.5 * vw;
    const double y = vy + (1.0 - double(c.y) / c.w) * 0.5 * vh;
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    min_x = std::min(min_x, x);
    min_y = std::min(min_y, y);
    max_x = std::max(max_x, x);
    max_y = std::max(max_y, y);
  }
  const auto cut = [](double v, std::uint32_t limit) {
    return std::uint32_t(std::clamp(v, 0.0, double(limit)));
  };
  return PixelRect{cut(std::floor(min_x) - 1.0, size.x), cut(std::floor(min_y) - 1.0, size.y),
                   cut(std::ceil(max_x) + 1.0, size.x), cut(std::ceil(max_y) + 1.0, size.y)};
}

namespace {
// For a view of the checks' graph that clears neither texture and is written back by a ready
// pipeline: the hull of its draws when every check that says it draws bounds them; nullopt
// otherwise. Outside the hull its multisampled texture holds the main texture in every sample.
std::optional<PixelRect> bounded_draws(const quorvel_ecs::World& world, const IdleViewChecks& checks,
                                       quorvel_ecs::Entity view) {
  const auto* camera = world.get<ExtractedCamera>(view);
  const auto* target = world.get<ViewTarget>(view);
  const auto* cache = world.get_resource<quorvel_render::render_resource::pipeline_cache::PipelineCache>();
  const auto* writeback = world.get<msaa_writeback::MsaaWritebackBlitPipeline>(view);
  if (!camera || !target || !cache || !(camera->render_graph == checks.graph) || !writeback ||
      !cache->get_render_pipeline(writeback->id))
    return std::nullopt;
  if (target->main_textures.a.clear_color || target->main_textures.b.clear_color) return std::nullopt;
  PixelRect region;
  for (std::size_t i = 0; i < checks.draws.size(); ++i) {
    if (!checks.draws[i](world, view)) continue;
    const DrawBounds bounds = i < checks.bounds.size() ? checks.bounds[i] : nullptr;
    if (!bounds) return std::nullopt;
    const std::optional<PixelRect> drawn = bounds(world, view);
    if (!drawn) return std::nullopt;
    region = region.hull(*drawn);
  }
  return region;
}
}  // namespace

std::optional<PixelRect> writeback_region(const quorvel_ecs::World& world, quorvel_ecs::Entity view) {
  const auto* checks = world.get_resource<IdleViewChecks>();
  const auto* sorted = world.get_resource<quorvel_render::camera::SortedCameras>();
  const auto* target = world.get<ViewTarget>(view);
  if (!checks || !sorted || !target || target->main_texture_format != gpu::TextureFormat::Rgba16Float)
    return std::nullopt;
  // The views that write these textures this frame (idle ones write nothing), each with where
  // it resolves.
  struct Writer {
    quorvel_ecs::Entity entity;
    std::optional<PixelRect> resolved;
  };
  std::vector<Writer> writers;
  std::size_t at = 0;  // how many of them come before `view`
  for (const auto& entry : sorted->cameras) {
    if (entry.entity == view) at = writers.size();
    const auto* t = world.get<ViewTarget>(entry.entity);
    if (!t || t->main_texture_index != target->main_texture_index || is_idle(world, entry.entity)) continue;
    writers.push_back({entry.entity, resolve_region(world, entry.entity)});
  }
  // From `cut` on every writer resolves only around its draws, so none of them reads a sample
  // outside that: each writes back only where it resolves.
  std::size_t cut = writers.size();
  while (cut > 0 && writers[cut - 1].resolved) --cut;
  // A rectangle outside which every sample holds the current main texture; nullopt when
  // nothing is known.
  std::optional<PixelRect> stale;
  for (std::size_t i = 0; i < at; ++i) {
    if (i < cut) {
      // Written back where needed, then resolved: only its own draws differ.
      stale = bounded_draws(world, *checks, writers[i].entity);
    } else if (stale) {
      stale = stale->hull(*writers[i].resolved);
    }
  }
  const bool writes = at < writers.size() && writers[at].entity == view;
  if (!writes || at < cut) return stale;
  const PixelRect& resolved = *writers[at].resolved;
  if (!stale) return resolved;
  const PixelRect both{std::max(resolved.x0, stale->x0), std::max(resolved.y0, stale->y0),
                       std::min(resolved.x1, stale->x1), std::min(resolved.y1, stale->y1)};
  return both.empty() ? PixelRect{} : both;
}

std::optional<PixelRect> resolve_region(const quorvel_ecs::World& world, quorvel_ecs::Entity view) {
  const auto* checks = world.get_resource<IdleViewChecks>();
  const auto* target = world.get<ViewTarget>(view);
  const auto* camera = world.get<ExtractedCamera>(view);
  if (!checks || !target || !camera || !target->main_textures.a.sampled ||
      target->main_texture_format != gpu::TextureFormat::Rgba16Float)
    return std::nullopt;
  if (!covers_whole_target(*camera)) return std::nullopt;
  const std::optional<PixelRect> region = bounded_draws(world, *checks, view);
  // An empty pass has no area; it resolves everywhere, as before.
  if (!region || region->empty()) return std::nullopt;
  return region;
}

}  // namespace quorvel_core_pipeline::idle_view
