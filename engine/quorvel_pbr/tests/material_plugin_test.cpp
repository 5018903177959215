// The material plugin without a renderer, and the names the generic road prints.
#include <gtest/gtest.h>

#include "bare_pbr_app.hpp"

#include "quorvel_asset/assets.hpp"
#include "quorvel_ecs/reflect/app_type_registry.hpp"
#include "quorvel_pbr/material_plugin.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_pbr/quorvel_pbr.hpp"

namespace material_plugin_test {
namespace {

namespace mat = quorvel_pbr::material;
using quorvel_pbr::pbr_material::StandardMaterial;

TEST(MaterialPlugin, WithoutARendererRegistersTheAssetAndItsComponent) {
  quorvel_app::App app;
  bare_pbr_app::provide_pbr_needs(app);
  app.add_plugins(quorvel_pbr::PbrPlugin{});
  app.finish();
  const auto& materials = app.world().resource<quorvel_asset::Assets<StandardMaterial>>();
  // The default handle's material: sRGB (1, 0, 0.5), otherwise the default material.
  const StandardMaterial* pink = materials.get(quorvel_asset::id::AssetId<StandardMaterial>());
  ASSERT_NE(pink, nullptr);
  const auto c = pink->base_color.to_linear();
  EXPECT_EQ(c.red, 1.0f);
  EXPECT_EQ(c.green, 0.0f);
  EXPECT_NEAR(c.blue, 0.214f, 1e-3f);
  EXPECT_EQ(pink->perceptual_roughness, StandardMaterial{}.perceptual_roughness);
  EXPECT_EQ(app.world().resource<mat::DefaultOpaqueRendererMethod>().method, mat::OpaqueRendererMethod::Forward);
  const auto registry = app.world().resource<quorvel_ecs::reflect::AppTypeRegistry>().read();
  EXPECT_TRUE(registry->get_with_type_path(
      "quorvel_pbr::material::MeshMaterial3d<quorvel_pbr::pbr_material::StandardMaterial>"));
}

TEST(MaterialPlugin, NamesComposedFromTypePaths) {
  EXPECT_EQ(mat::MaterialPlugin<StandardMaterial>{}.name(),
            "quorvel_pbr::material::MaterialPlugin<quorvel_pbr::pbr_material::StandardMaterial>");
  EXPECT_EQ(quorvel_utils::type_path<mat::MaterialPipeline<StandardMaterial>>(),
            "quorvel_pbr::material::MaterialPipeline<quorvel_pbr::pbr_material::StandardMaterial>");
  EXPECT_EQ(quorvel_utils::type_path<mat::PreparedMaterial<StandardMaterial>>(),
            "quorvel_pbr::material::PreparedMaterial<quorvel_pbr::pbr_material::StandardMaterial>");
  using SetGroup2 = mat::SetMaterialBindGroup<StandardMaterial, 2>;
  EXPECT_EQ(quorvel_utils::type_path<SetGroup2>(),
            "quorvel_pbr::material::SetMaterialBindGroup<quorvel_pbr::pbr_material::StandardMaterial, 2>");
  using quorvel_ecs::system::function_system::SystemNameOf;
  EXPECT_EQ(SystemNameOf<&mat::extract_mesh_materials<StandardMaterial>>::value,
            "quorvel_pbr::material::extract_mesh_materials<quorvel_pbr::pbr_material::StandardMaterial>");
  EXPECT_EQ(SystemNameOf<&mat::queue_material_meshes<StandardMaterial>>::value,
            "quorvel_pbr::material::queue_material_meshes<quorvel_pbr::pbr_material::StandardMaterial>");
}

}  // namespace
}  // namespace material_plugin_test
