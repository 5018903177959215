#pragma once
// `DefaultUiCamera`: the camera that interface trees without a `TargetCamera` are drawn to.
#include <optional>
#include <tuple>

#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_ui/experimental/ghost_hierarchy.hpp"
#include "quorvel_ui/ui_node.hpp"
#include "quorvel_window/window.hpp"

namespace quorvel_ui::ui_node {

using DefaultCameraCameras = quorvel_ecs::Query<std::tuple<Entity, const quorvel_render::camera::camera::Camera&>>;
using DefaultCameraMarked =
    quorvel_ecs::Query<Entity, std::tuple<quorvel_ecs::With<quorvel_render::camera::camera::Camera>,
                                          quorvel_ecs::With<IsDefaultUiCamera>>>;
using DefaultCameraPrimaryWindows = quorvel_ecs::Query<Entity, quorvel_ecs::With<quorvel_window::window::PrimaryWindow>>;

class DefaultUiCamera {
 public:
  DefaultUiCamera(DefaultCameraCameras cameras, DefaultCameraMarked marked, DefaultCameraPrimaryWindows primary)
      : cameras_(std::move(cameras)), marked_(std::move(marked)), primary_(std::move(primary)) {}
  // The one marked camera; else the primary-window camera of the greatest order (ties to
  // the greater entity); else nothing.
  std::optional<Entity> get() const;

 private:
  DefaultCameraCameras cameras_;
  DefaultCameraMarked marked_;
  DefaultCameraPrimaryWindows primary_;
};

// The camera a node is drawn for: its `TargetCamera`'s, else the default camera, which is
// looked up at most once per resolver.
class NodeCamera {
 public:
  explicit NodeCamera(const DefaultUiCamera& default_camera) : default_camera_(default_camera) {}
  std::optional<Entity> of(const TargetCamera* target) {
    if (target) return target->camera;
    if (!default_) default_ = default_camera_.get();
    return *default_;
  }

 private:
  const DefaultUiCamera& default_camera_;
  std::optional<std::optional<Entity>> default_;
};

}  // namespace quorvel_ui::ui_node

namespace quorvel_ui {
using ui_node::DefaultUiCamera;
using ui_node::NodeCamera;
}

QUORVEL_TYPE(quorvel_ui::ui_node::DefaultUiCamera);

namespace quorvel_ecs::system::system_param {
template <>
struct SystemParamTraits<quorvel_ui::DefaultUiCamera>
    : UiGroupParamTraits<quorvel_ui::DefaultUiCamera,
                         std::tuple<quorvel_ui::ui_node::DefaultCameraCameras, quorvel_ui::ui_node::DefaultCameraMarked,
                                    quorvel_ui::ui_node::DefaultCameraPrimaryWindows>> {};
}  // namespace quorvel_ecs::system::system_param
