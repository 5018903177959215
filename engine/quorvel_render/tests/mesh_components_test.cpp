// The mesh components and the mesh plugins as the render plugin adds them.
#include <gtest/gtest.h>

#include "quorvel_asset/plugin.hpp"
#include "quorvel_ecs/reflect/app_type_registry.hpp"
#include "quorvel_ecs/reflect/component.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_mesh/skinning.hpp"
#include "quorvel_render/mesh.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_render/render_plugin.hpp"
#include "quorvel_tasks/quorvel_tasks.hpp"
#include "quorvel_utils/testing.hpp"
#include "render_app_util.hpp"

namespace {

using quorvel_asset::Handle;
using quorvel_mesh::mesh::Mesh;
using quorvel_render::mesh::Mesh2d;
using quorvel_render::mesh::Mesh3d;
using quorvel_transform::components::global_transform::GlobalTransform;
using quorvel_transform::components::transform::Transform;

template <class C>
void check_requirements() {
  quorvel_ecs::World world;
  auto bare = world.spawn(std::tuple{C{}}).id();
  EXPECT_TRUE(world.get<C>(bare)->handle.is_weak());
  EXPECT_EQ(world.get<C>(bare)->handle.id(), Handle<Mesh>().id());
  ASSERT_NE(world.get<Transform>(bare), nullptr);
  EXPECT_EQ(*world.get<Transform>(bare), Transform{});
  ASSERT_NE(world.get<GlobalTransform>(bare), nullptr);
  EXPECT_EQ(*world.get<GlobalTransform>(bare), GlobalTransform{});

  const Transform placed = Transform::from_xyz(1, 2, 3);
  auto given = world.spawn(std::tuple{placed}).id();
  world.entity_mut(given).insert(C{});
  EXPECT_EQ(*world.get<Transform>(given), placed);
  ASSERT_NE(world.get<GlobalTransform>(given), nullptr);
}

TEST(MeshComponents, BringTheirTransforms) {
  check_requirements<Mesh3d>();
  check_requirements<Mesh2d>();
}

// A headless application: no renderer, so only the main-world registrations happen.
void build_headless(quorvel_app::App& app) {
  render_test::init_io_pool();
  app.add_plugins(quorvel_asset::AssetPlugin{});
  quorvel_render::RenderPlugin render;
  quorvel_render::settings::GpuSettings no_gpu;
  no_gpu.backends = std::nullopt;
  render.renderer_source = quorvel_render::RendererSource::from_settings(no_gpu);
  app.add_plugins(std::move(render));
}

TEST(MeshPlugins, TheRenderPluginAddsThemOnce) {
  quorvel_app::App app;
  build_headless(app);
  EXPECT_TRUE(app.world().contains_resource<quorvel_asset::Assets<Mesh>>());
  EXPECT_TRUE(
      app.world().contains_resource<quorvel_asset::Assets<quorvel_mesh::skinning::SkinnedMeshInverseBindposes>>());
  EXPECT_EQ(app.sub_app_by_label(quorvel_render::RenderApp{}), nullptr);
  {
    auto registry = app.world().resource<quorvel_ecs::reflect::AppTypeRegistry>().read();
    const auto* mesh3d = registry->get_with_short_type_path("Mesh3d");
    ASSERT_NE(mesh3d, nullptr);
    EXPECT_NE(mesh3d->data<quorvel_ecs::reflect::component::ReflectedComponentOps>(), nullptr);
  }
  EXPECT_PANIC(app.add_plugins(quorvel_render::mesh::MeshPlugin{}),
               "Error adding plugin quorvel_render::mesh::MeshPlugin: : plugin was already added in application");
  EXPECT_PANIC(app.add_plugins(quorvel_render::mesh::MorphPlugin{}),
               "Error adding plugin quorvel_render::mesh::MorphPlugin: : plugin was already added in application");
}

}  // namespace
