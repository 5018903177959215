#pragma once
// velmora::overlay::camera: the two 2D overlay cameras, drawn after the 3D scene into the same
// window without clearing it, their viewports kept to the whole window.
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_window/window.hpp"
#include "velmora/src/overlay/components.hpp"

namespace velmora::overlay::camera {

using WindowQuery = quorvel_ecs::Query<const quorvel_window::window::Window&>;
template <class Marker>
using MarkedCameras = quorvel_ecs::Query<quorvel_render::camera::camera::Camera&, quorvel_ecs::With<Marker>>;

// A 2D camera of this order that draws over what the earlier cameras drew.
quorvel_render::camera::camera::Camera overlay_camera(std::int64_t order);
// The viewport of the whole window.
quorvel_render::camera::viewport::Viewport whole_window_viewport(const quorvel_window::window::Window& window);

void setup_overlay_camera(quorvel_ecs::Commands commands);
void setup_static_overlay_camera(quorvel_ecs::Commands commands);
void update_overlay_camera_viewport(WindowQuery windows, MarkedCameras<components::Overlay2DCamera> cameras);
void update_static_overlay_camera_viewport(WindowQuery windows,
                                           MarkedCameras<components::StaticOverlay2DCamera> cameras);

}  // namespace velmora::overlay::camera

QUORVEL_SYSTEM(velmora::overlay::camera::setup_overlay_camera);
QUORVEL_SYSTEM(velmora::overlay::camera::setup_static_overlay_camera);
QUORVEL_SYSTEM(velmora::overlay::camera::update_overlay_camera_viewport);
QUORVEL_SYSTEM(velmora::overlay::camera::update_static_overlay_camera_viewport);
