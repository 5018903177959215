// The black hole's gizmos: three axes and the twelve edges of a unit box around it while its
// tab is open and it is shown; nothing otherwise or with the default group switched off.
#include <gtest/gtest.h>

#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_gizmos/config.hpp"
#include "quorvel_gizmos/quorvel_gizmos.hpp"
#include "quorvel_reflect/type_info.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "velmora/src/scene3d/models.hpp"
#include "velmora/tests/scene3d_app.hpp"

namespace velmora_test {
namespace {

class BlackHoleGizmoTest : public Scene3DApp {
 protected:
  BlackHoleGizmoTest() {
    quorvel_asset::init_asset<quorvel_render::render_resource::shader::Shader>(app);
    app.add_plugins(quorvel_gizmos::GizmoPlugin{});
    app.add_systems(quorvel_app::main_schedule::Update{},
                    quorvel_ecs::schedule::config::SystemConfigs(
                        quorvel_ecs::system::make_system<&velmora::scene3d::systems::blackhole_gizmo_system>()));
    world().spawn(std::tuple{quorvel_transform::components::Transform::from_xyz(1, 2, 3),
                             velmora::scene3d::components::BlackHoleMarker{}});
  }
  // The segment end points drawn in the last frame.
  std::vector<Vec3> drawn() {
    frames(1);
    auto& handles = world().resource<quorvel_gizmos::LineGizmoHandles>();
    auto it = handles.segment_handles.find(quorvel_reflect::type_info::type_id<quorvel_gizmos::DefaultGizmoConfigGroup>());
    if (it == handles.segment_handles.end() || !it->second) return {};
    const auto* lines = world().resource<quorvel_asset::Assets<quorvel_gizmos::LineGizmo>>().get(it->second->id());
    return lines ? lines->positions : std::vector<Vec3>{};
  }
};

TEST_F(BlackHoleGizmoTest, AxesAndABoxOnlyOnItsTabWhileShown) {
  EXPECT_TRUE(drawn().empty());
  world().resource<velmora::GuiTabState>().tab = 2;
  EXPECT_TRUE(drawn().empty());  // hidden in the panel
  ui().blackhole_visible = true;
  const std::vector<Vec3> p = drawn();
  ASSERT_EQ(p.size(), 30u);
  EXPECT_EQ(p[0], (Vec3{1, 2, 3}));
  EXPECT_EQ(p[1], (Vec3{2.5f, 2, 3}));
  EXPECT_EQ(p[3], (Vec3{1, 3.5f, 3}));
  EXPECT_EQ(p[5], (Vec3{1, 2, 4.5f}));
  EXPECT_EQ(p[6], (Vec3{0.5f, 1.5f, 2.5f}));   // the near face from (-,-)
  EXPECT_EQ(p[7], (Vec3{1.5f, 1.5f, 2.5f}));   // to (+,-)
  EXPECT_EQ(p[13], (Vec3{0.5f, 1.5f, 2.5f}));  // and back to (-,-)
  EXPECT_EQ(p[22], (Vec3{0.5f, 1.5f, 2.5f}));  // the first edge joining the faces
  EXPECT_EQ(p[23], (Vec3{0.5f, 1.5f, 3.5f}));
  world().resource<quorvel_gizmos::config::GizmoConfigStore>()
      .config_mut<quorvel_gizmos::DefaultGizmoConfigGroup>()
      .first.enabled = false;
  EXPECT_TRUE(drawn().empty());
  world().resource<quorvel_gizmos::config::GizmoConfigStore>()
      .config_mut<quorvel_gizmos::DefaultGizmoConfigGroup>()
      .first.enabled = true;
  world().resource<velmora::GuiTabState>().tab = 1;
  EXPECT_TRUE(drawn().empty());
}

}  // namespace
}  // namespace velmora_test
