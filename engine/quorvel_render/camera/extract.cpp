/*
 * Copies the main world's cameras into components on their render entities, through queued
 * commands. A camera first passes a row of tests (active, measured, non-empty, not listed as
 * unmade, drawable), and failing one ends its turn without stopping the others. Survivors get
 * their visible entities paired with render entities and their exposure and clear colour checked
 * before the insert. Two locals remember skipped cameras and refused values between runs so that
 * the log does not repeat them. The skip reasons and the unmade entries are rebuilt on each run
 * and replace the old lists at the end.
 */
#include "quorvel_render/camera/extract.hpp"

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>

#include "quorvel_ecs/world.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_render::camera::extract {

using quorvel_ecs::Entity;

namespace {
// Shared by the whole process: the first exchange returns true and leaves false, so the message
// appears once, however many cameras ask for culling.
std::atomic<bool> warn_gpu_culling{true};

std::string size_text(std::uint64_t w, std::uint64_t h) { return std::to_string(w) + " x " + std::to_string(h); }
}  // namespace

// Gives the first fault found, or nothing when the camera can be drawn. The flag set on the two
// size limit faults makes the caller log an error instead of a warning.
std::optional<UndrawableCamera> undrawable_camera(const std::optional<Viewport>& viewport, UVec2 target_size,
                                                  const std::optional<gpu::Limits>& limits) {
  // With no device limits the maximum is the largest 32-bit value, which no size can exceed, so
  // the limit tests pass.
  const std::uint32_t max = limits ? limits->max_texture_dimension_2d : UINT32_MAX;
  if (target_size.x > max || target_size.y > max) {
    return UndrawableCamera{"its target of " + size_text(target_size.x, target_size.y) +
                                " is past the device's texture size limit of " + std::to_string(max),
                            true};
  }
  // Without a viewport the camera covers its whole target, and the target's size was the only
  // thing to check.
  if (!viewport) return std::nullopt;
  const Viewport& v = *viewport;
  // NaN fails every comparison, so it is refused with the reversed ranges.
  if (!(v.depth.start >= 0.0f && v.depth.start <= v.depth.end && v.depth.end <= 1.0f)) {
    return UndrawableCamera{"its viewport's depth range " + std::to_string(v.depth.start) + ".." +
                            std::to_string(v.depth.end) + " is not an ordered range within 0..1"};
  }
  // Pixels run from 0 to size - 1, so on a target 800 wide an x of 799 passes and 800 is refused.
  if (v.physical_position.x >= target_size.x || v.physical_position.y >= target_size.y) {
    return UndrawableCamera{"its viewport at " + std::to_string(v.physical_position.x) + ", " +
                            std::to_string(v.physical_position.y) + " lies outside its target of " +
                            size_text(target_size.x, target_size.y)};
  }
  if (v.physical_size.x > max || v.physical_size.y > max) {
    return UndrawableCamera{"its viewport of " + size_text(v.physical_size.x, v.physical_size.y) +
                                " is past the device's viewport size limit of " + std::to_string(max),
                            true};
  }
  return std::nullopt;
}

void extract_cameras(quorvel_ecs::Commands commands, Extract<ExtractedCameraQuery> cameras,
                     Extract<PrimaryWindowEntity> primary_window,
                     std::optional<quorvel_ecs::Res<renderer::gpu_preprocessing_support::GpuPreprocessingSupport>>
                         gpu_preprocessing_support,
                     Extract<RenderEntityMapper> mapper, std::optional<quorvel_ecs::Res<renderer::RenderDevice>> device,
                     quorvel_ecs::Local<SkippedCameras> skipped, PreviousExtractedCameras previous,
                     quorvel_ecs::Local<CameraValueRefusals> refusals,
                     std::optional<quorvel_ecs::ResMut<view::UnmadeViewTargets>> unmade) {
  const std::optional<gpu::Limits> limits = device ? std::optional((*device)->limits()) : std::nullopt;
  // Holds only this run's reasons. A camera that becomes drawable drops out of the list, so a
  // later fault is logged afresh.
  SkippedCameras now;
  std::optional<Entity> primary;
  for (Entity e : *primary_window) {
    primary = e;
    break;
  }
  bool culling_supported = gpu_preprocessing_support && (*gpu_preprocessing_support)->is_culling_supported();
  std::vector<view::UnmadeViewTargets::Entry> still_unmade;
  for (auto [camera_entity, render_entity, camera, render_graph, transform, visible, frustum, color_grading, exposure,
             jitter, layers, projection, gpu_culling] : *cameras) {
    if (!camera.is_active) {
      commands.queue(remove_extracted_camera_components(render_entity.id()));
      continue;
    }
    // A target that went (a closed window, an image or view removed) leaves nothing to draw
    // into: stripped as an inactive camera, so what was prepared for it goes too.
    if (!camera.computed.target_info) {
      commands.queue(remove_extracted_camera_components(render_entity.id()));
      continue;
    }
    UVec2 target_size = camera.computed.target_info->physical_size;
    // Unlike the tests around it, this one queues no removal, so the render entity keeps the
    // components it already has.
    if (target_size.x == 0 || target_size.y == 0) continue;
    if (unmade) {
      const auto& entries = (*unmade)->entries;
      auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.camera == camera_entity; });
      // The entry holds only while target, size and HDR setting all match. Switching HDR off on a
      // camera listed with it on lets the camera through, and its entry is not carried over.
      if (it != entries.end() && it->target == camera.target.normalize(primary) && it->size == target_size &&
          it->hdr == camera.hdr) {
        still_unmade.push_back(*it);
        commands.queue(remove_extracted_camera_components(render_entity.id()));
        continue;
      }
    }
    if (auto fault = undrawable_camera(camera.viewport, target_size, limits)) {
      const Entity id = camera_entity;
      // The reason text is compared as well as the entity. Moving a viewport from x 900 to 901
      // outside an 800 wide target changes the text, so it is logged again.
      const bool known = std::any_of(skipped->reasons.begin(), skipped->reasons.end(),
                                     [&](const auto& r) { return r.first == id && r.second == fault->reason; });
      if (!known && fault->past_limits) {
        QUORVEL_ERROR("quorvel_render::camera::camera", "Camera ", id.to_string(), " is not drawn: ", fault->reason,
                      ".");
      } else if (!known) {
        QUORVEL_WARN("quorvel_render::camera::camera", "Camera ", id.to_string(), " is not drawn: ", fault->reason,
                     ".");
      }
      // Recorded even when already known, or the next run would find no entry and repeat the
      // message. The reason is moved only here because the comparison and the log calls read it.
      now.reasons.emplace_back(id, std::move(fault->reason));
      commands.queue(remove_extracted_camera_components(render_entity.id()));
      continue;
    }
    UVec2 viewport_origin = camera.viewport ? camera.viewport->physical_position : UVec2{0, 0};
    UVec2 viewport_size = camera.viewport ? camera.viewport->physical_size : target_size;

    view::visibility::RenderVisibleEntities render_visible;
    render_visible.entities.reserve(visible.entities.size());
    for (const auto& [kind, list] : visible.entities) {
      std::vector<view::visibility::RenderVisibleEntities::Pair> pairs;
      pairs.reserve(list.size());
      for (Entity main_entity : list) {
        auto found = mapper->get(main_entity);
        // An entity without a render counterpart gets a temporary one, so each pair has a render
        // id. The mapper is not updated here, so such an entity listed under two kinds gets two.
        Entity render = found.is_ok() ? found.value().get().id()
                                      : commands.spawn(std::tuple{sync_world::TemporaryRenderEntity{}}).id();
        pairs.push_back({render, main_entity});
      }
      render_visible.entities.emplace(kind, std::move(pairs));
    }

    // A refused value gives way to the one the render world holds from the last extraction.
    auto last = previous.get(render_entity.id());
    // Null when the render entity holds no extracted camera, as on a first extraction; the
    // refusals below then fall back to defaults.
    const ExtractedCamera* before = last.is_ok() ? &last.value().get() : nullptr;
    float linear_exposure = exposure ? exposure->linear_exposure() : DEFAULT_LINEAR_EXPOSURE;
    // Both numbers are passed because a finite exposure value can overflow: -200 gives 2^200 /
    // 1.2, past the largest float.
    if (auto fault = exposure ? quorvel_utils::settings_check::first_fault(
                                    {{"exposure_value", exposure->exposure_value},
                                     {"linear exposure (2^-exposure_value / 1.2)", linear_exposure}})
                              : std::nullopt) {
      if (refusals->exposure.tell(camera_entity)) {
        QUORVEL_WARN("quorvel_render::camera::camera", "Camera ", camera_entity.to_string(), "'s exposure is refused: ",
                     *fault, "; its last good exposure is kept.");
      }
      linear_exposure = before ? before->exposure : DEFAULT_LINEAR_EXPOSURE;
    } else {
      // An accepted value clears the refusal, so a later bad one is a new case for the log.
      refusals->exposure.forgive(camera_entity);
    }
    ClearColorConfig clear_color = camera.clear_color;
    const quorvel_color::color::Color* custom = clear_color.custom_color();
    // Only a custom colour is checked here, as the other two choices carry none. The shared clear
    // colour has its own check when that resource is extracted.
    if (auto fault = custom ? clear_color::clear_color_fault(*custom) : std::nullopt) {
      if (refusals->clear_color.tell(camera_entity)) {
        QUORVEL_WARN("quorvel_render::camera::camera", "Camera ", camera_entity.to_string(),
                     "'s clear colour is refused: ", *fault, "; its last good one is kept.");
      }
      // An empty config holds the first alternative, which clears with the shared colour.
      clear_color = before ? before->clear_color : ClearColorConfig{};
    } else {
      refusals->clear_color.forgive(camera_entity);
    }

    // Values are matched to fields by position, so their order must follow the struct's
    // declaration.
    ExtractedCamera extracted{camera.target.normalize(primary),
                              camera.viewport,
                              viewport_size,
                              target_size,
                              render_graph.label,
                              camera.order,
                              camera.output_mode,
                              camera.msaa_writeback,
                              std::move(clear_color),
                              0,
                              linear_exposure,
                              camera.hdr};
    view::ExtractedView extracted_view;
    extracted_view.clip_from_view = camera.computed.clip_from_view;
    extracted_view.world_from_view = transform;
    extracted_view.hdr = camera.hdr;
    // Origin then size, in physical pixels; a camera without a viewport gets 0, 0 and the full
    // target size.
    extracted_view.viewport = {viewport_origin.x, viewport_origin.y, viewport_size.x, viewport_size.y};
    extracted_view.color_grading = color_grading ? *color_grading : view::ColorGrading{};

    auto entity_commands = commands.entity(render_entity.id());
    entity_commands.insert(std::tuple{std::move(extracted), std::move(extracted_view), std::move(render_visible),
                                      primitives::Frustum(frustum)});
    if (jitter) entity_commands.insert(std::tuple{TemporalJitter(*jitter)});
    if (layers) entity_commands.insert(std::tuple{view::visibility::RenderLayers(*layers)});
    if (projection) entity_commands.insert(std::tuple{projection::Projection(*projection)});
    if (gpu_culling) {
      // On unsupported platforms the camera is still extracted, only without the culling marker.
      if (culling_supported) {
        entity_commands.insert(std::tuple{view::GpuCulling{}});
      } else if (warn_gpu_culling.exchange(false)) {
        QUORVEL_WARN("quorvel_render::camera::camera",
                     "GPU culling isn't supported on this platform; ignoring `GpuCulling`.");
      }
    }
  }
  *skipped = std::move(now);
  // Tests membership in the query, not whether the camera was drawn. An inactive camera keeps its
  // refusals, while those of a camera that left the query are dropped.
  const auto known = [&](Entity camera) { return cameras->contains(camera); };
  refusals->exposure.retain(known);
  refusals->clear_color.retain(known);
  // A camera whose target changed, or that is gone, is forgotten.
  if (unmade) (*unmade)->entries = std::move(still_unmade);
}

}  // namespace quorvel_render::camera::extract
