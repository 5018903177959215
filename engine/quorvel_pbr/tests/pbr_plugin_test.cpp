/*
 * Builds the PBR plugin and its effect plugins in small apps and checks either what they leave
 * behind or how they stop. The first kind reads back shader assets, type registrations and the
 * order of the plugin registry. The second kind prepares an app that lacks a needed resource, runs
 * one build or finish step and compares the panic text. provide_pbr_needs supplies the resources a
 * successful build asks for, so it has to run before the PBR plugin is added. Table rows each get
 * a new App, so nothing inserted for one row can satisfy the next.
 */
#include "quorvel_pbr/quorvel_pbr.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "bare_pbr_app.hpp"

#include "quorvel_asset/assets.hpp"
#include "quorvel_asset/plugin.hpp"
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
  // The finish step is run as well, because it has to get through when there is no render sub-app;
  // with a render app but no device it panics, as a later test checks.
  app.finish();
  // The id is a literal that must equal the one the plugin registers the module under, so a change
  // on either side has to be made on both.
  EXPECT_TRUE(app.world()
                  .resource<quorvel_asset::assets::Assets<quorvel_render::render_resource::shader::Shader>>()
                  .contains(quorvel_render::render_resource::shader::internal_shader_id(0x2f0c1e6a5b7d4c35ull)));
}

// The build relies on the shader collection: an app without it is a programming error.
TEST(PbrPlugin, StopsInAnAppWithoutShaderAssets) {
  quorvel_app::App app;
  // Only the plugin's addition runs inside the callable. The result is empty if nothing panicked,
  // hence the assertion before it is dereferenced.
  const auto text = quorvel_utils::testing::panic_text([&] { app.add_plugins(quorvel_pbr::PbrPlugin{}); });
  ASSERT_TRUE(text);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test. The real message goes on with advice about inserting resources, and that part is left
  // open here.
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
  // The count and three names pin the layout without listing every field. A field inserted before
  // cull_mode pushes it off index 28, and one inserted after it changes the count, so a new field
  // means updating these numbers.
  ASSERT_EQ(names.size(), 41u);
  EXPECT_EQ(names.front(), "base_color");
  EXPECT_EQ(names[28], "cull_mode");
  EXPECT_EQ(names.back(), "uv_transform");
  const auto id = quorvel_reflect::type_info::type_id<StandardMaterial>();
  EXPECT_NE(registry->get_type_data<quorvel_asset::reflect::ReflectAsset>(id), nullptr);
  // The handle data is attached to Handle<StandardMaterial>, a type with its own id, so finding
  // the asset data above does not imply that this is registered.
  EXPECT_NE(registry->get_type_data<quorvel_asset::reflect::ReflectHandle>(
                quorvel_reflect::type_info::type_id<quorvel_asset::Handle<StandardMaterial>>()),
            nullptr);
  EXPECT_NE(registry->get_with_type_path("quorvel_pbr::pbr_material::UvChannel"), nullptr) << "a field's type";

  // The chosen fields cover different kinds of value: a colour, a plain float, an emptied
  // optional, variants that carry a number (0.25 and 5) and bare enumerators. A conversion that
  // loses a payload or the empty state makes the final comparison fail.
  StandardMaterial m;
  m.base_color = quorvel_color::Color(quorvel_color::LinearRgba{0.1f, 0.2f, 0.3f, 0.5f});
  m.metallic = 0.75f;
  m.cull_mode = std::nullopt;
  m.alpha_mode = quorvel_render::alpha::AlphaMode::Mask(0.25f);
  m.parallax_mapping_method = quorvel_pbr::pbr_material::ParallaxMappingMethod::relief(5);
  m.opaque_render_method = quorvel_pbr::material::OpaqueRendererMethod::Deferred;
  m.emissive_channel = quorvel_pbr::pbr_material::UvChannel::Uv1;
  const quorvel_reflect::Box value = quorvel_reflect::reflect_box(m);
  // The conversion back yields an optional, so a value that cannot be rebuilt shows up as empty
  // and stops the test before the comparison.
  const std::optional<StandardMaterial> back = quorvel_reflect::from_reflect<StandardMaterial>(*value);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(*back == m);
}

namespace pbr_plugin_needs_test {
namespace {

// Holds just the first sentence of the message, since the table below compares prefixes.
std::string shader_assets_missing() {
  return "Requested resource quorvel_asset::assets::Assets<quorvel_render::render_resource::shader::Shader> does "
         "not exist in the `World`.";
}

// The effect plugins' builds stop where what they fill is missing, rather than skip it.
TEST(PbrEffectPlugins, StopWithoutTheCollectionsAndTheGraphTheyFill) {
  // A row's prepare function brings the app to the point where one particular thing is the first
  // to be missed, add triggers the build, and text is the start of the expected panic. The what
  // label is printed on failure, as the rows share the same assertions.
  struct Case {
    const char* what;
    std::function<void(quorvel_app::App&)> prepare;
    std::function<void(quorvel_app::App&)> add;
    std::string text;
  };
  auto none = [](quorvel_app::App&) {};
  // With the shader collection present, the volumetric fog build gets past its shaders, so the
  // mesh collection becomes the first thing it misses.
  auto shaders_only = [](quorvel_app::App& app) {
    app.world().insert_resource(quorvel_asset::assets::Assets<quorvel_render::render_resource::shader::Shader>{});
  };
  auto render_app_without_graph = [](quorvel_app::App& app) {
    app.add_plugins(quorvel_asset::AssetPlugin{});
    quorvel_render::render_plugin::create_render_app(app);
    // Taking the graph out of the render world leaves a render app that exists but has nowhere to
    // put nodes. That is a different stop from having no render app at all. The lookup is
    // dereferenced directly because the sub-app was created one line earlier.
    app.sub_app_by_label(quorvel_render::RenderApp{})->world().remove_resource<quorvel_render::render_graph::RenderGraph>();
    // The shaders go into the main world; without them the build would stop with the shader
    // message before it reached the graph.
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
    // Preparation stays outside panic_text, so a panic during set-up cannot pass for the expected
    // one.
    c.prepare(app);
    const auto text = quorvel_utils::testing::panic_text([&] { c.add(app); });
    ASSERT_TRUE(text) << c.what;
    EXPECT_EQ(text->rfind(c.text, 0), 0u) << c.what << ": " << *text;
  }
}

}  // namespace
}  // namespace pbr_plugin_needs_test

#include "quorvel_core_pipeline/core_3d.hpp"
#include "quorvel_core_pipeline/deferred.hpp"
#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_pbr/deferred/deferred_lighting.hpp"
#include "quorvel_pbr/light.hpp"
#include "quorvel_pbr/light/directional_cascades.hpp"
#include "quorvel_pbr/light/plugin.hpp"
#include "quorvel_pbr/light_probe/light_probe.hpp"
#include "quorvel_pbr/lightmap/lightmap.hpp"
#include "quorvel_pbr/material_plugin.hpp"
#include "quorvel_pbr/render/mesh.hpp"
#include "quorvel_render/camera/projection.hpp"
#include "quorvel_render/extract_component.hpp"
#include "quorvel_render/extract_resource.hpp"
#include "quorvel_render/render_phase/draw.hpp"
#include "quorvel_render/sync_world.hpp"

namespace pbr_plugin_members_test {
namespace {

namespace light = quorvel_pbr::light;
namespace projection = quorvel_render::camera::projection;

// The plugin's own members, in the order it adds them, by their full names.
std::vector<std::string> members(bool deferred) {
  // The strings must equal what name() returns, template arguments included. A renamed plugin no
  // longer passes the filter in the test below and shows up there as a missing entry.
  std::vector<std::string> names = {
      "quorvel_pbr::render::mesh::MeshRenderPlugin",
      "quorvel_pbr::material::MaterialPlugin<quorvel_pbr::pbr_material::StandardMaterial>",
      "quorvel_pbr::ssao::ScreenSpaceAmbientOcclusionPlugin",
      "quorvel_render::extract_resource::ExtractResourcePlugin<quorvel_pbr::light::ambient_light::AmbientLight>",
      "quorvel_pbr::render::fog::FogPlugin",
      "quorvel_render::extract_resource::ExtractResourcePlugin<quorvel_pbr::material::DefaultOpaqueRendererMethod>",
      "quorvel_render::extract_component::ExtractComponentPlugin<quorvel_pbr::light::ShadowFilteringMethod>",
      "quorvel_pbr::lightmap::LightmapPlugin",
      "quorvel_pbr::light_probe::LightProbePlugin",
      "quorvel_pbr::PbrProjectionPlugin<quorvel_render::camera::projection::Projection>",
      "quorvel_pbr::PbrProjectionPlugin<quorvel_render::camera::projection::PerspectiveProjection>",
      "quorvel_pbr::PbrProjectionPlugin<quorvel_render::camera::projection::OrthographicProjection>",
      "quorvel_pbr::render::gpu_preprocess::GpuMeshPreprocessPlugin",
      "quorvel_pbr::volumetric_fog::VolumetricFogPlugin",
      "quorvel_pbr::ssr::ScreenSpaceReflectionsPlugin",
      "quorvel_render::sync_component::SyncComponentPlugin<quorvel_pbr::light::directional_light::DirectionalLight>",
      "quorvel_render::sync_component::SyncComponentPlugin<quorvel_pbr::light::point_light::PointLight>",
      "quorvel_render::sync_component::SyncComponentPlugin<quorvel_pbr::light::spot_light::SpotLight>",
  };
  // Deferred lighting comes after the 18 fixed members, so switching it off shortens the list
  // without moving any other entry.
  if (deferred) names.push_back("quorvel_pbr::deferred::DeferredPbrLightingPlugin");
  return names;
}

TEST(PbrPlugin, AddsItsMembersInItsOrder) {
  for (bool deferred : {true, false}) {
    SCOPED_TRACE(deferred);
    quorvel_app::App app;
    bare_pbr_app::provide_pbr_needs(app);
    quorvel_pbr::PbrPlugin pbr;
    pbr.add_deferred_lighting = deferred;
    app.add_plugins(pbr);
    // The filter uses the full list of 19 even when deferred lighting is off. Filtering by
    // members(false) would silently drop a deferred plugin that was added by mistake.
    const std::vector<std::string> expected = members(true);
    // The registry holds every plugin in the order added, the members' own among them.
    std::vector<std::string> added;
    for (const auto& plugin : app.main().plugin_registry()) {
      const std::string name = plugin->name();
      // Plugins outside the list, such as those the set-up adds, are skipped. Registry order and
      // repeats are kept, so a member added twice or out of place fails the comparison.
      if (std::find(expected.begin(), expected.end(), name) != expected.end()) added.push_back(name);
    }
    EXPECT_EQ(added, members(deferred));
  }
}

// Spells out the whole message, unlike the prefix used for the effect plugins. The line breaks and
// the blanks that indent the later lines are part of the text.
std::string missing(const std::string& type) {
  return "Requested resource " + type +
         " does not exist in the `World`.\n"
         "                Did you forget to add it using `app.insert_resource` / `app.init_resource`?\n"
         "                Resources are also implicitly added via `app.add_event`,\n"
         "                and can be added by plugins.";
}

// A render sub-application with what the core 3D plugin would leave there for the plugin's
// build: the draw functions of the 3D phases and, from the bare needs, the 3D sub-graph.
void render_app_for_pbr(quorvel_app::App& app) {
  app.add_plugins(quorvel_asset::AssetPlugin{});
  // The render sub-app has to exist before its world is fetched below, because require_sub_app
  // looks it up by label.
  quorvel_render::render_plugin::create_render_app(app);
  app.add_plugins(quorvel_render::sync_world::SyncWorldPlugin{});
  quorvel_ecs::World& rw = app.require_sub_app(quorvel_render::RenderApp{}).world();
  using quorvel_render::render_phase::DrawFunctions;
  // Each phase type makes DrawFunctions a separate resource, so one instance cannot serve another
  // phase. A new phase that the plugin draws in needs its own line here.
  rw.insert_resource(DrawFunctions<quorvel_core_pipeline::core_3d::Opaque3d>{});
  rw.insert_resource(DrawFunctions<quorvel_core_pipeline::core_3d::AlphaMask3d>{});
  rw.insert_resource(DrawFunctions<quorvel_core_pipeline::core_3d::Transmissive3d>{});
  rw.insert_resource(DrawFunctions<quorvel_core_pipeline::core_3d::Transparent3d>{});
  rw.insert_resource(DrawFunctions<quorvel_core_pipeline::prepass::Opaque3dPrepass>{});
  rw.insert_resource(DrawFunctions<quorvel_core_pipeline::prepass::AlphaMask3dPrepass>{});
  rw.insert_resource(DrawFunctions<quorvel_core_pipeline::deferred::Opaque3dDeferred>{});
  rw.insert_resource(DrawFunctions<quorvel_core_pipeline::deferred::AlphaMask3dDeferred>{});
  // The bare needs come last, once the render sub-app is there to receive the 3D sub-graph.
  bare_pbr_app::provide_pbr_needs(app);
}

// What the render world lacks stops the build or the finish step where it is needed, with the
// texts the program ends with, rather than being skipped.
TEST(PbrPlugin, StopsWhereTheRenderWorldLacksWhatItNeeds) {
  using quorvel_render::render_graph::RenderGraph;
  // Here run may be a build, a single function or a finish step, whichever is expected to panic.
  // Rows that test a finish step call it on a newly made plugin instead of finishing the app, so
  // that no other plugin's finish step can panic first.
  struct Case {
    const char* what;
    std::function<void(quorvel_app::App&)> prepare;
    std::function<void(quorvel_app::App&)> run;
    std::string text;
  };
  // The return type is written out because a lambda would otherwise deduce a plain World and try
  // to return a copy. Rows capture this lambda by reference, which holds because it outlives the
  // loop that runs them.
  auto render_world = [](quorvel_app::App& app) -> quorvel_ecs::World& {
    return app.require_sub_app(quorvel_render::RenderApp{}).world();
  };
  auto add_pbr = [](quorvel_app::App& app) { app.add_plugins(quorvel_pbr::PbrPlugin{}); };
  const Case cases[] = {
      {"a render graph without the 3D sub-graph",
       [&](quorvel_app::App& app) {
         render_app_for_pbr(app);
         // Replaces the prepared graph with an empty one. The graph resource is then found, and it
         // is the lookup of the 3D sub-graph inside it that comes back empty, so the expected text
         // is the one for unwrapping nothing.
         render_world(app).insert_resource(RenderGraph{});
       },
       add_pbr, std::string(quorvel_utils::unwrap_none_text())},
      {"the shadow pass without a render graph",
       [&](quorvel_app::App& app) {
         render_app_for_pbr(app);
         // The graph is removed after the set-up, which would otherwise have left one in place.
         // The run step then calls the light function directly, so the panic comes from there and
         // not from another part of the plugin's build.
         render_world(app).remove_resource<RenderGraph>();
       },
       [](quorvel_app::App& app) { light::add_render_light_systems(app.require_sub_app(quorvel_render::RenderApp{})); },
       missing(quorvel_utils::type_path<RenderGraph>())},
      // Its own step alone: the light resources need the device too.
      {"the plugin's own finish step without a render device",
       [&](quorvel_app::App& app) {
         // The full build belongs to the preparation because it must succeed without a device;
         // only the finish step is expected to stop.
         render_app_for_pbr(app);
         app.add_plugins(quorvel_pbr::PbrPlugin{});
       },
       [](quorvel_app::App& app) { quorvel_pbr::PbrPlugin{}.finish(app); },
       missing("quorvel_render::renderer::RenderDevice")},
      {"the mesh render plugin's finish step without a render device", render_app_for_pbr,
       [](quorvel_app::App& app) { quorvel_pbr::render::mesh::MeshRenderPlugin{}.finish(app); },
       missing("quorvel_render::renderer::RenderDevice")},
      // The batching plugin's finish step decides the support from the device.
      {"the GPU preprocessing finish step without a render device", render_app_for_pbr,
       [](quorvel_app::App& app) { quorvel_pbr::render::mesh::GpuMeshPreprocessPlugin{}.finish(app); },
       missing("quorvel_render::batching::gpu_preprocessing::GpuPreprocessingSupport")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    quorvel_app::App app;
    c.prepare(app);
    EXPECT_PANIC(c.run(app), c.text);
  }
}

}  // namespace
}  // namespace pbr_plugin_members_test
