// Generic systems are named from their template's path and arguments, with no declaration per
// instance.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "phase_test_items.hpp"
#include "quorvel_ecs/world/missing_resource.hpp"
#include "quorvel_hierarchy/plugins.hpp"
#include "quorvel_render/batching/systems.hpp"
#include "quorvel_render/camera/camera_system.hpp"
#include "quorvel_render/camera/projection_plugin.hpp"
#include "quorvel_render/mesh.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_asset.hpp"
#include "quorvel_render/render_phase/draw.hpp"
#include "quorvel_render/render_plugin.hpp"
#include "quorvel_render/texture/gpu_image.hpp"
#include "quorvel_render/view/visibility.hpp"
#include "quorvel_utils/testing.hpp"

namespace {

using quorvel_ecs::system::make_system;

// Takes the function itself as a template argument, so each instance is a plain function with no
// parameters that the case table can hold as a std::function and call later.
template <auto F>
std::string name_of() {
  // Only the name is read: the system is neither initialized nor run, so no world is needed.
  return make_system<F>()->name();
}

TEST(GenericSystemNames, ComeFromTheTemplateAndItsArguments) {
  namespace b = quorvel_render::batching;
  namespace camera = quorvel_render::camera;
  namespace vpc = quorvel_hierarchy::valid_parent_check_plugin;
  using phase_test::TestItem;
  using phase_test::TestNoAutoItem;
  using phase_test::TestProvider;
  using camera::projection::OrthographicProjection;
  using camera::projection::PerspectiveProjection;
  using quorvel_render::view::visibility::InheritedVisibility;
  // Pairs a name to be computed with the text it must equal, spelled in full even where the code
  // uses an alias.
  struct Case {
    std::function<std::string()> name;
    const char* want;
  };
  // The expected texts can't be derived from the C++ qualified names alone. update_frusta is
  // reached through camera::projection but named under view::visibility, camera_system sits under
  // camera::camera, and the two hierarchy checks are named without their template argument. A
  // change to how names are built has to keep these exceptions.
  const Case cases[] = {
      {name_of<&b::gpu_preprocessing::batch_and_prepare_binned_render_phase<TestItem, TestProvider>>,
       "quorvel_render::batching::gpu_preprocessing::batch_and_prepare_binned_render_phase<phase_test::TestItem, "
       "phase_test::TestProvider>"},
      {name_of<&b::gpu_preprocessing::batch_and_prepare_sorted_render_phase<TestNoAutoItem, TestProvider>>,
       "quorvel_render::batching::gpu_preprocessing::batch_and_prepare_sorted_render_phase<phase_test::TestNoAutoItem, "
       "phase_test::TestProvider>"},
      {name_of<&b::no_gpu_preprocessing::batch_and_prepare_binned_render_phase<TestNoAutoItem, TestProvider>>,
       "quorvel_render::batching::no_gpu_preprocessing::batch_and_prepare_binned_render_phase<"
       "phase_test::TestNoAutoItem, phase_test::TestProvider>"},
      {name_of<&b::no_gpu_preprocessing::batch_and_prepare_sorted_render_phase<TestItem, TestProvider>>,
       "quorvel_render::batching::no_gpu_preprocessing::batch_and_prepare_sorted_render_phase<phase_test::TestItem, "
       "phase_test::TestProvider>"},
      {name_of<&camera::camera_system::camera_system<PerspectiveProjection>>,
       "quorvel_render::camera::camera::camera_system<quorvel_render::camera::projection::PerspectiveProjection>"},
      {name_of<&camera::projection::update_frusta<OrthographicProjection>>,
       "quorvel_render::view::visibility::update_frusta<quorvel_render::camera::projection::OrthographicProjection>"},
      {name_of<&quorvel_render::render_asset::prepare_assets<quorvel_render::mesh::RenderMesh>>,
       "quorvel_render::render_asset::prepare_assets<quorvel_render::mesh::RenderMesh>"},
      {name_of<&vpc::check_hierarchy_component_has_valid_parent<InheritedVisibility>>,
       "quorvel_hierarchy::valid_parent_check_plugin::check_hierarchy_component_has_valid_parent"},
      {name_of<&vpc::report_hierarchy_issue_enabled<InheritedVisibility>>,
       "quorvel_hierarchy::valid_parent_check_plugin::report_hierarchy_issue_enabled"},
  };
  // The left side is a std::string, so the comparison is of characters and not of pointers.
  for (const Case& c : cases) EXPECT_EQ(c.name(), c.want);
}

// Checks the path of a type both on its own and inside the panic text for a missing resource,
// where a user would meet it.
TEST(RenderTypePaths, AsTheTextsWriteThem) {
  using Draws = quorvel_render::render_phase::draw::DrawFunctions<phase_test::TestItem>;
  EXPECT_EQ(quorvel_utils::type_path<quorvel_render::MainWorld>(), "quorvel_render::MainWorld");
  EXPECT_EQ(quorvel_utils::type_path<quorvel_render::RenderPlugin>(), "quorvel_render::RenderPlugin");
  // The argument of a template is written with its own full path, as it is for generic systems.
  EXPECT_EQ(quorvel_utils::type_path<Draws>(), "quorvel_render::render_phase::draw::DrawFunctions<phase_test::TestItem>");
  // Left empty on purpose, so that both lookups below panic.
  quorvel_ecs::World world;
  // The cast discards the returned reference; only the panic and its text matter.
  EXPECT_PANIC((void)world.resource<quorvel_render::MainWorld>(),
               quorvel_ecs::world::missing_resource_text("quorvel_render::MainWorld"));
  EXPECT_PANIC((void)world.resource<Draws>(),
               quorvel_ecs::world::missing_resource_text(
                   "quorvel_render::render_phase::draw::DrawFunctions<phase_test::TestItem>"));
}

}  // namespace
