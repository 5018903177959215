// The gizmo configuration types through reflection: what the plugin registers, values built
// back from their dynamic clones, and the store that reflects as an empty resource.
#include "gizmo_app.hpp"
#include "quorvel_ecs/reflect/app_type_registry.hpp"
#include "quorvel_gizmos/light.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_render/view/visibility/render_layers_reflect.hpp"

namespace gizmo_test {
namespace {

namespace qr = quorvel_reflect;
using quorvel_gizmos::GizmoConfig;
using quorvel_gizmos::GizmoLineJoint;

TEST(GizmoReflectTest, PluginRegistersTheConfigurationTypes) {
  GizmoApp a;
  auto types = a->world().resource<quorvel_ecs::reflect::AppTypeRegistry>().read();
  for (const char* path :
       {"quorvel_gizmos::config::GizmoConfig", "quorvel_gizmos::config::GizmoLineStyle",
        "quorvel_gizmos::config::GizmoLineJoint", "quorvel_gizmos::config::GizmoConfigStore",
        "quorvel_gizmos::aabb::AabbGizmoConfigGroup", "quorvel_gizmos::light::LightGizmoConfigGroup",
        "quorvel_gizmos::light::LightGizmoColor"}) {
    // The check does not stop the loop, so one run names each path that is absent from the
    // registry.
    EXPECT_TRUE(types->get_with_type_path(path)) << path;
  }
}

TEST(GizmoReflectTest, ValuesComeBackFromTheirDynamicClones) {
  using quorvel_gizmos::light::LightGizmoColor;
  using quorvel_gizmos::light::LightGizmoConfigGroup;
  // The name feeds SCOPED_TRACE, which adds it to a failure inside the loop; without it a failure
  // would not tell which joint was being tried.
  struct Case {
    const char* name;
    GizmoLineJoint joint;
  };
  for (const Case c : {Case{"none", GizmoLineJoint::none()}, Case{"miter", GizmoLineJoint::miter()},
                       Case{"round 7", GizmoLineJoint::round(7)}, Case{"bevel", GizmoLineJoint::bevel()}}) {
    SCOPED_TRACE(c.name);
    GizmoConfig config;
    config.enabled = false;
    config.line_width = 3.5f;
    config.line_style = quorvel_gizmos::GizmoLineStyle::Dotted;
    // Layer 70 lies past the range of one 64-bit mask, so a round trip that kept just 64 bits
    // would fail the render_layers comparison below.
    config.render_layers = quorvel_render::view::visibility::render_layers::RenderLayers::from_layers({1, 70});
    config.line_joints = c.joint;
    const qr::Box dynamic = qr::reflect_box(config)->clone_value();
    const std::optional<GizmoConfig> back = qr::from_reflect<GizmoConfig>(*dynamic);
    // A failed rebuild ends the whole test here, before the checks below dereference an empty
    // optional.
    ASSERT_TRUE(back);
    EXPECT_EQ(back->line_joints, c.joint);
    // The resolution gets a check of its own, so for round(7) the 7 must survive whatever the
    // joint's own equality takes into account.
    EXPECT_EQ(back->line_joints.resolution, c.joint.resolution);
    EXPECT_EQ(back->render_layers, config.render_layers);
    EXPECT_EQ(back->line_width, 3.5f);
    EXPECT_FALSE(back->enabled);
  }
  LightGizmoConfigGroup group;
  group.draw_all = true;
  group.color = LightGizmoColor::of_manual(quorvel_color::Color(quorvel_color::LinearRgba{0.25f, 0.5f, 1, 1}));
  // The optional is compared directly with the group: an empty one is unequal to any value, so a
  // failed rebuild fails the check without being dereferenced.
  EXPECT_EQ(qr::from_reflect<LightGizmoConfigGroup>(*qr::reflect_box(group)->clone_value()), group);
}

TEST(GizmoReflectTest, StoreReflectsWithoutItsEntries) {
  GizmoApp a;
  const auto& store = a->world().resource<quorvel_gizmos::GizmoConfigStore>();
  // With an empty store, the zero field count below would say nothing about entries being left
  // out.
  ASSERT_GT(store.size(), 0u);
  const qr::Box reflected = qr::reflect_box(store);
  // The cast gives null if the store reflects as something other than a struct, and the assertion
  // then stops before field_len is called.
  const auto* as_struct = dynamic_cast<const qr::Struct*>(reflected.get());
  ASSERT_TRUE(as_struct);
  EXPECT_EQ(as_struct->field_len(), 0u) << "the map is not a field";
  // what a scene or a tool hands in: a store made from it starts empty
  const std::optional<quorvel_gizmos::GizmoConfigStore> made =
      qr::from_reflect<quorvel_gizmos::GizmoConfigStore>(qr::DynamicStruct{});
  ASSERT_TRUE(made);
  EXPECT_EQ(made->size(), 0u);
}

}  // namespace
}  // namespace gizmo_test
