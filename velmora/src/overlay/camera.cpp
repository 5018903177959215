/*
 * Spawns two overlay cameras that differ in order and marker, and stretches each one's viewport
 * over the window. The marker given at spawn is what the matching update system queries, so each
 * viewport system reaches its own camera.
 */
#include "velmora/src/overlay/camera.hpp"

#include "quorvel_core_pipeline/core_2d/camera_2d.hpp"

namespace velmora::overlay::camera {

// Not clearing is what keeps the picture of lower-order cameras visible beneath this one.
quorvel_render::camera::camera::Camera overlay_camera(std::int64_t order) {
  quorvel_render::camera::camera::Camera c;
  c.order = order;
  c.hdr = true;
  c.clear_color = quorvel_render::camera::clear_color::ClearColorConfig::none();
  return c;
}

quorvel_render::camera::viewport::Viewport whole_window_viewport(const quorvel_window::window::Window& window) {
  quorvel_render::camera::viewport::Viewport v;
  // Sizes are physical pixels, not logical ones, so a display scale factor needs no extra
  // handling.
  v.physical_position = {0, 0};
  v.physical_size = {window.resolution.physical_width, window.resolution.physical_height};
  v.depth = {0.0f, 1.0f};
  return v;
}

void setup_overlay_camera(quorvel_ecs::Commands commands) {
  // Order 2 puts this camera below the static overlay's, which uses 3; swapping them would swap
  // which overlay covers the other.
  commands.spawn(std::tuple{quorvel_core_pipeline::core_2d::Camera2d{}, overlay_camera(2), components::Overlay2DCamera{}});
}

void setup_static_overlay_camera(quorvel_ecs::Commands commands) {
  commands.spawn(
      std::tuple{quorvel_core_pipeline::core_2d::Camera2d{}, overlay_camera(3), components::StaticOverlay2DCamera{}});
}

namespace {
// More than one window or camera is a set-up the show never makes: the frame is skipped.
template <class Cameras>
void fit_viewport(WindowQuery& windows, Cameras& cameras) {
  auto window = windows.single();
  if (window.is_err()) return;
  auto camera = cameras.single();
  if (camera.is_err()) return;
  // The viewport is rebuilt from the current window size on each run, so a resize is picked up the
  // next time the system runs.
  camera.value().get()->viewport = whole_window_viewport(window.value().get());
}
}  // namespace

void update_overlay_camera_viewport(WindowQuery windows, MarkedCameras<components::Overlay2DCamera> cameras) {
  fit_viewport(windows, cameras);
}

void update_static_overlay_camera_viewport(WindowQuery windows,
                                           MarkedCameras<components::StaticOverlay2DCamera> cameras) {
  fit_viewport(windows, cameras);
}

}  // namespace velmora::overlay::camera
