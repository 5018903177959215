#include "quorvel_pbr/quorvel_pbr.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "bare_pbr_app.hpp"

#include "quorvel_asset/assets.hpp"
#include "quorvel_asset/reflect.hpp"
#include "quorvel_ecs/reflect/app_type_registry.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_pbr/render/fog.hpp"
#include "quorvel_pbr/ssao/ssao.hpp"
#include "quorvel_pbr/ssr/ssr.hpp"
#include "quorvel_pbr/volumetric_fog.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_graph/graph.hpp"
#include "quorvel_render/render_plugin.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_utils/testing.hpp"

// Without a renderer only the shader modules are registered, into the shader assets.
TEST(PbrPlugin, BuildsIntoAnAppWithoutRenderer) {
  quorvel_app::App app;
  bare_pbr_app::provide_pbr_needs(app);
  app.add_plugins(quorvel_pbr::PbrPlugin{});
  app.finish();
  EXPECT_TRUE(app.world()
                  .resource<quorvel_asset::assets::Assets<quorvel_render::render_resource::shader::Shader>>()
                  .contains(quorvel_render::render_resource::shader::internal_shader_id(0x2f0c1e6a5b7d4c35ull)));
}

// The build relies on the shader collection: an app without it is a programming error.
TEST(PbrPlugin, StopsInAnAppWithoutShaderAssets) {
  quorvel_app::App app;
  const auto text = quorvel_utils::testing::panic_text([&] { app.add_plugins(quorvel_pbr::PbrPlugin{}); });
  ASSERT_TRUE(text);
  EXPECT_EQ(text->rfind("Requested resource "
                        "quorvel_asset::assets::Assets<quorvel_render::render_resource::shader::Shader> does not "
                        "exist in the `World`.",
                        0),
            0u)
      << *text;
}

// The standard material and its handle are reflected as an asset: its fields by name in
// declaration order, and a material survives the trip through a reflected value.
TEST(PbrPlugin, RegistersTheStandardMaterialForReflection) {
  using quorvel_pbr::pbr_material::StandardMaterial;
  quorvel_app::App app;
  bare_pbr_app::provide_pbr_needs(app);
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

namespace pbr_plugin_needs_test {
namespace {

std::string shader_assets_missing() {
  return "Requested resource quorvel_asset::assets::Assets<quorvel_render::render_resource::shader::Shader> does "
         "not exist in the `World`.";
}

// The effect plugins' builds stop where what they fill is missing, rather than skip it.
TEST(PbrEffectPlugins, StopWithoutTheCollectionsAndTheGraphTheyFill) {
  struct Case {
    const char* what;
    std::function<void(quorvel_app::App&)> prepare;
    std::function<void(quorvel_app::App&)> add;
    std::string text;
  };
  auto none = [](quorvel_app::App&) {};
  auto shaders_only = [](quorvel_app::App& app) {
    app.world().insert_resource(quorvel_asset::assets::Assets<quorvel_render::render_resource::shader::Shader>{});
  };
  auto render_app_without_graph = [](quorvel_app::App& app) {
    quorvel_render::render_plugin::create_render_app(app);
    app.sub_app_by_label(quorvel_render::RenderApp{})->world().remove_resource<quorvel_render::render_graph::RenderGraph>();
    app.world().insert_resource(quorvel_asset::assets::Assets<quorvel_render::render_resource::shader::Shader>{});
  };
  const Case cases[] = {
      {"fog", none, [](quorvel_app::App& app) { app.add_plugins(quorvel_pbr::render::fog::FogPlugin{}); },
       shader_assets_missing()},
      {"ssao", none,
       [](quorvel_app::App& app) { app.add_plugins(quorvel_pbr::ssao::ScreenSpaceAmbientOcclusionPlugin{}); },
       shader_assets_missing()},
      {"ssr", none, [](quorvel_app::App& app) { app.add_plugins(quorvel_pbr::ssr::ScreenSpaceReflectionsPlugin{}); },
       shader_assets_missing()},
      {"volumetric fog", none,
       [](quorvel_app::App& app) { app.add_plugins(quorvel_pbr::volumetric_fog::VolumetricFogPlugin{}); },
       shader_assets_missing()},
      {"volumetric fog without meshes", shaders_only,
       [](quorvel_app::App& app) { app.add_plugins(quorvel_pbr::volumetric_fog::VolumetricFogPlugin{}); },
       "Requested resource quorvel_asset::assets::Assets<quorvel_mesh::mesh::Mesh> does not exist in the `World`."},
      {"ssr without a render graph", render_app_without_graph,
       [](quorvel_app::App& app) { app.add_plugins(quorvel_pbr::ssr::ScreenSpaceReflectionsPlugin{}); },
       "RenderGraph not found. Make sure you are using add_render_graph_node on the RenderApp"},
  };
  for (const Case& c : cases) {
    quorvel_app::App app;
    c.prepare(app);
    const auto text = quorvel_utils::testing::panic_text([&] { c.add(app); });
    ASSERT_TRUE(text) << c.what;
    EXPECT_EQ(text->rfind(c.text, 0), 0u) << c.what << ": " << *text;
  }
}

}  // namespace
}  // namespace pbr_plugin_needs_test
