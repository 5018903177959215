#pragma once
// The overlay test application with the 3D scene's asset stores: meshes and the standard and
// tunnel materials.
#include "quorvel_mesh/mesh.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "velmora/src/scene3d/tunel_material.hpp"
#include "velmora/src/ui.hpp"
#include "velmora/tests/overlay_app.hpp"

namespace velmora_test {

class Scene3DApp : public OverlayApp {
 protected:
  Scene3DApp() {
    quorvel_asset::init_asset<quorvel_mesh::mesh::Mesh>(app);
    quorvel_pbr::pbr_material::register_standard_material(app);
  }
  // Writing through ui() marks the panel record changed; ui_read() does not.
  velmora::ui::UiConfigs& ui() { return world().resource<velmora::ui::UiConfigs>(); }
  const velmora::ui::UiConfigs& ui_read() { return *world().get_resource<velmora::ui::UiConfigs>(); }
  template <class T>
  T& get(quorvel_ecs::Entity e) {
    T* v = world().get_mut<T>(e);
    EXPECT_NE(v, nullptr) << quorvel_utils::type_path<T>();
    return *v;
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) app.update();
  }
};

}  // namespace velmora_test
