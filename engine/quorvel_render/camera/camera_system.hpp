#pragma once
// The per-projection camera update: resolves each camera's target, measures it, adapts the
// viewport to a rescaled or shrunk target and recomputes the clip-from-view matrix, only for
// cameras whose inputs changed.
#include <optional>
#include <tuple>
#include <unordered_set>

#include "quorvel_asset/assets.hpp"
#include "quorvel_asset/event.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/event/reader.hpp"
#include "quorvel_ecs/schedule/set.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/camera/projection.hpp"
#include "quorvel_window/event.hpp"
#include "quorvel_window/window.hpp"

namespace quorvel_render::camera::camera_system {

using namespace camera;

using quorvel_asset::id::AssetIdHash;
using ImageId = quorvel_asset::id::AssetId<Image>;

// The set every camera update system belongs to, in every schedule.
struct CameraUpdateSystem final : quorvel_ecs::schedule::set::SystemSetBase<CameraUpdateSystem> {};
using EntitySet = std::unordered_set<Entity, quorvel_ecs::entity::EntityHash>;

// The target's size and scale factor; nothing when the window, image or view is not there
// (an app without an image store has no images).
std::optional<RenderTargetInfo> compute_info(const NormalizedRenderTarget& target,
                                             const quorvel_window::window::Window* window,
                                             const quorvel_asset::Assets<Image>* images,
                                             const ManualTextureViews& views);
// Whether the target is among the changed windows or images; texture views always are.
bool is_affected(const NormalizedRenderTarget& target, const EntitySet& windows,
                 const std::unordered_set<ImageId, AssetIdHash>& images);

// What one run gathers from the events.
struct ChangedTargets {
  EntitySet windows;
  EntitySet rescaled;
  std::unordered_set<ImageId, AssetIdHash> images;
};

// Steps 5 to 7 of a recomputation, without the projection: rescale, clamp, store the target
// info. Gives the logical viewport size to project with, or nothing. A rescale also rescales
// `viewport_size`, the size remembered for the next run; the clamp does not.
std::optional<Vec2> remeasure_camera(Camera& camera, std::optional<RenderTargetInfo> info, bool rescaled,
                                     std::optional<UVec2>& viewport_size);
// Keeps the viewport size and sub-view the next run compares against; true when it stored.
bool remember_camera_inputs(Camera& camera, std::optional<UVec2> viewport_size);
bool inputs_differ(const Camera& camera, std::optional<UVec2> viewport_size);

template <class P>
using CameraQuery =
    quorvel_ecs::Query<std::tuple<quorvel_ecs::change_detection::Mut<Camera>, quorvel_ecs::change_detection::Mut<P>>>;
using WindowQuery = quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const quorvel_window::window::Window&>>;
using PrimaryWindowQuery =
    quorvel_ecs::Query<quorvel_ecs::Entity, quorvel_ecs::query::filter::With<quorvel_window::window::PrimaryWindow>>;

template <class P>
void camera_system(quorvel_ecs::event::EventReader<quorvel_window::event::WindowResized> resized,
                   quorvel_ecs::event::EventReader<quorvel_window::event::WindowCreated> created,
                   quorvel_ecs::event::EventReader<quorvel_window::event::WindowScaleFactorChanged> scale_changed,
                   quorvel_ecs::event::EventReader<quorvel_asset::AssetEvent<Image>> image_events,
                   PrimaryWindowQuery primary_window, WindowQuery windows,
                   std::optional<quorvel_ecs::Res<quorvel_asset::Assets<Image>>> images,
                   quorvel_ecs::Res<ManualTextureViews> views, CameraQuery<P> cameras) {
  std::optional<Entity> primary;
  for (Entity e : primary_window) {
    primary = e;
    break;
  }
  ChangedTargets changed;
  for (const auto& e : created.read()) changed.windows.insert(e.window);
  for (const auto& e : resized.read()) changed.windows.insert(e.window);
  for (const auto& e : scale_changed.read()) {
    changed.rescaled.insert(e.window);
    changed.windows.insert(e.window);
  }
  using Kind = typename quorvel_asset::AssetEvent<Image>::Kind;
  for (const auto& e : image_events.read()) {
    if (e.kind == Kind::Added || e.kind == Kind::Modified) changed.images.insert(e.id);
  }
  const std::unordered_set<ImageId, AssetIdHash> no_images;

  for (auto [camera_mut, projection_mut] : cameras) {
    Camera& camera = camera_mut.bypass_change_detection();
    std::optional<UVec2> viewport_size;
    if (camera.viewport) viewport_size = camera.viewport->physical_size;
    std::optional<NormalizedRenderTarget> target = camera.target.normalize(primary);
    if (target) {
      // A closed window sends none of the events above: a camera still measured on a window that
      // is gone is measured again, to no size, so the render world lets its view go.
      const Entity* on_window = target->window_entity();
      const bool window_gone = on_window && camera.computed.target_info && !windows.contains(*on_window);
      bool recompute = window_gone || is_affected(*target, changed.windows, changed.images) || camera_mut.is_added() ||
                       projection_mut.is_changed() || inputs_differ(camera, viewport_size);
      if (recompute) {
        const quorvel_window::window::Window* window = nullptr;
        if (const Entity* w = target->window_entity()) {
          auto found = windows.get(*w);
          if (found.is_ok()) window = &std::get<1>(found.value().get());
        }
        std::optional<RenderTargetInfo> info = compute_info(*target, window, images ? &**images : nullptr, *views);
        bool rescaled = is_affected(*target, changed.rescaled, no_images);
        std::optional<Vec2> logical = remeasure_camera(camera, info, rescaled, viewport_size);
        camera_mut.set_changed();
        if (logical && logical->x != 0.0f && logical->y != 0.0f) {
          P& projection = projection_mut.get_mut();
          projection.update(logical->x, logical->y);
          camera.computed.clip_from_view = camera.sub_camera_view
                                               ? projection.clip_from_view_for_sub_view(*camera.sub_camera_view)
                                               : projection.clip_from_view();
        }
      }
    } else if (camera.computed.target_info) {
      // The primary window it drew to closed.
      camera.computed.target_info = std::nullopt;
      camera_mut.set_changed();
    }
    if (remember_camera_inputs(camera, viewport_size)) camera_mut.set_changed();
  }
}

}  // namespace quorvel_render::camera::camera_system

// Printed under the camera module, where the system names them.
QUORVEL_TYPE_AS(quorvel_render::camera::camera_system::CameraUpdateSystem,
                "quorvel_render::camera::camera::CameraUpdateSystem");

namespace quorvel_render::camera::camera_system::detail {
template <class Fn>
struct CameraSystemOf {};
template <class P>
struct CameraSystemOf<void (*)(quorvel_ecs::event::EventReader<quorvel_window::event::WindowResized>,
                               quorvel_ecs::event::EventReader<quorvel_window::event::WindowCreated>,
                               quorvel_ecs::event::EventReader<quorvel_window::event::WindowScaleFactorChanged>,
                               quorvel_ecs::event::EventReader<quorvel_asset::AssetEvent<Image>>, PrimaryWindowQuery,
                               WindowQuery, std::optional<quorvel_ecs::Res<quorvel_asset::Assets<Image>>>,
                               quorvel_ecs::Res<ManualTextureViews>, CameraQuery<P>)> {
  using Projection = P;
};
}  // namespace quorvel_render::camera::camera_system::detail

// Every projection's instance is named from the projection's path.
template <auto F>
requires requires {
  typename quorvel_render::camera::camera_system::detail::CameraSystemOf<decltype(F)>::Projection;
} && (F == &quorvel_render::camera::camera_system::camera_system<
               typename quorvel_render::camera::camera_system::detail::CameraSystemOf<decltype(F)>::Projection>)
struct quorvel_ecs::system::function_system::SystemNameOf<F> {
  static inline const std::string value = quorvel_utils::generic_type_path(
      "quorvel_render::camera::camera::camera_system",
      {quorvel_utils::type_path<
          typename quorvel_render::camera::camera_system::detail::CameraSystemOf<decltype(F)>::Projection>()});
};
