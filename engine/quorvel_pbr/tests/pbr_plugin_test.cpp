#include "quorvel_pbr/quorvel_pbr.hpp"

#include <gtest/gtest.h>

#include "quorvel_asset/assets.hpp"
#include "quorvel_asset/reflect.hpp"
#include "quorvel_ecs/reflect/app_type_registry.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_render/render_resource/shader.hpp"

// Without a renderer only the shader modules are registered, into the shader assets.
TEST(PbrPlugin, BuildsIntoAnAppWithoutRenderer) {
  quorvel_app::App app;
  app.world().insert_resource(quorvel_asset::assets::Assets<quorvel_render::render_resource::shader::Shader>{});
  app.add_plugins(quorvel_pbr::PbrPlugin{});
  app.finish();
  EXPECT_TRUE(app.world()
                  .resource<quorvel_asset::assets::Assets<quorvel_render::render_resource::shader::Shader>>()
                  .contains(quorvel_render::render_resource::shader::internal_shader_id(0x2f0c1e6a5b7d4c35ull)));
}

TEST(PbrPlugin, BuildsIntoAnEmptyApp) {
  quorvel_app::App app;
  app.add_plugins(quorvel_pbr::PbrPlugin{});
  app.finish();
  SUCCEED();
}

// The standard material and its handle are reflected as an asset: its fields by name in
// declaration order, and a material survives the trip through a reflected value.
TEST(PbrPlugin, RegistersTheStandardMaterialForReflection) {
  using quorvel_pbr::pbr_material::StandardMaterial;
  quorvel_app::App app;
  app.add_plugins(quorvel_pbr::PbrPlugin{});
  auto registry = app.world().resource<quorvel_ecs::reflect::AppTypeRegistry>().read();
  const auto* registration = registry->get_with_type_path("quorvel_pbr::pbr_material::StandardMaterial");
  ASSERT_NE(registration, nullptr);
  const auto* info = registration->type_info().as_struct();
  ASSERT_NE(info, nullptr);
  const auto& names = info->field_names();
  ASSERT_EQ(names.size(), 41u);
  EXPECT_EQ(names.front(), "base_color");
  EXPECT_EQ(names[28], "cull_mode");
  EXPECT_EQ(names.back(), "uv_transform");
  const auto id = quorvel_reflect::type_info::type_id<StandardMaterial>();
  EXPECT_NE(registry->get_type_data<quorvel_asset::reflect::ReflectAsset>(id), nullptr);
  EXPECT_NE(registry->get_type_data<quorvel_asset::reflect::ReflectHandle>(
                quorvel_reflect::type_info::type_id<quorvel_asset::Handle<StandardMaterial>>()),
            nullptr);
  EXPECT_NE(registry->get_with_type_path("quorvel_pbr::pbr_material::UvChannel"), nullptr) << "a field's type";

  StandardMaterial m;
  m.base_color = quorvel_color::Color(quorvel_color::LinearRgba{0.1f, 0.2f, 0.3f, 0.5f});
  m.metallic = 0.75f;
  m.cull_mode = std::nullopt;
  m.alpha_mode = quorvel_render::alpha::AlphaMode::Mask(0.25f);
  m.parallax_mapping_method = quorvel_pbr::pbr_material::ParallaxMappingMethod::relief(5);
  m.opaque_render_method = quorvel_pbr::material::OpaqueRendererMethod::Deferred;
  m.emissive_channel = quorvel_pbr::pbr_material::UvChannel::Uv1;
  const quorvel_reflect::Box value = quorvel_reflect::reflect_box(m);
  const std::optional<StandardMaterial> back = quorvel_reflect::from_reflect<StandardMaterial>(*value);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(*back == m);
}
