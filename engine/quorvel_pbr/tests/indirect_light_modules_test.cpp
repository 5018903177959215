// The import-only modules of indirect light compose over the library and turn into valid
// SPIR-V for each way the pipelines set them up, and the plugins store them under their ids.
#include <gtest/gtest.h>

#include "bare_pbr_app.hpp"

#include "pbr_library_support.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_pbr/light_probe/shaders.hpp"
#include "quorvel_pbr/quorvel_pbr.hpp"

namespace indirect_light_modules_test {
namespace {

namespace sh = quorvel_pbr::light_probe::shaders;

// Calls a function from each of four indirect-light modules and feeds every result into the
// returned colour, so none of the calls is dead code. The inputs are plain constants that agree
// with each other, such as roughness 0.25 = 0.5 * 0.5. With clearcoat on, layer 1 is a copy of
// layer 0, so both layers are filled before environment_map_light reads them.
constexpr const char* kEntry = R"(
#import quorvel_pbr::environment_map::environment_map_light
#import quorvel_pbr::irradiance_volume::irradiance_volume_light
#import quorvel_pbr::lightmap::lightmap
#import quorvel_pbr::ssao_utils::ssao_multibounce
#import quorvel_pbr::lighting::LightingInput
#import quorvel_pbr::forward_io::VertexOutput

@fragment
fn fragment(in: VertexOutput) -> @location(0) vec4<f32> {
    var input: LightingInput;
    input.P = in.world_position.xyz;
    input.V = vec3<f32>(0.0, 0.0, 1.0);
    input.layers[0].N = in.world_normal;
    input.layers[0].R = reflect(-input.V, in.world_normal);
    input.layers[0].NdotV = 1.0;
    input.layers[0].perceptual_roughness = 0.5;
    input.layers[0].roughness = 0.25;
    input.diffuse_color = vec3<f32>(0.5);
    input.F0_ = vec3<f32>(0.04);
    input.F_ab = vec2<f32>(1.0, 0.0);
#ifdef STANDARD_MATERIAL_CLEARCOAT
    input.layers[1] = input.layers[0];
    input.clearcoat_strength = 0.5;
#endif
    let environment = environment_map_light(&input, false);
    let irradiance = irradiance_volume_light(in.world_position.xyz, in.world_normal);
    let baked = lightmap(in.position.xy * 0.01, 1.0, in.instance_index);
    let occlusion = ssao_multibounce(0.5, input.diffuse_color);
    return vec4<f32>(environment.diffuse * occlusion + environment.specular + irradiance + baked, 1.0);
}
)";

TEST(IndirectLightModules, ComposeForEveryProbeLayoutAndLayerCount) {
  struct Case {
    const char* name;
    // Passed to defs_with to pick the defs; the case named for uniform clusters uses 2 and the
    // others 8.
    std::uint32_t storage_buffers;
    pbr_library_support::Defs defs;
  };
  // The value 0 does not turn a def off: kEntry tests clearcoat with #ifdef, which asks only
  // whether the name is defined.
  const Case cases[] = {
      {"one map per kind", 8, {{"IRRADIANCE_VOLUMES_ARE_USABLE", 0}}},
      {"binding arrays", 8, {{"IRRADIANCE_VOLUMES_ARE_USABLE", 0}, {"MULTIPLE_LIGHT_PROBES_IN_ARRAY", 0}}},
      {"clearcoat, uniform clusters", 2, {{"IRRADIANCE_VOLUMES_ARE_USABLE", 0}, {"STANDARD_MATERIAL_CLEARCOAT", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const kestrin::ShaderDefs defs = pbr_library_support::defs_with(c.storage_buffers, c.defs);
    // New for each case, so modules added under one set of defs are not reused under another.
    kestrin::Composer composer;
    // The library holds the indirect-light modules.
    ASSERT_TRUE(pbr_library_support::add_library(composer, defs));
    pbr_library_support::compose_and_validate(composer, kEntry, defs);
  }
}

TEST(IndirectLightModules, ThePbrPluginStoresThemUnderTheirIds) {
  using quorvel_render::render_resource::shader::Shader;
  quorvel_app::App app;
  // Must come before PbrPlugin, which builds on what this provides.
  bare_pbr_app::provide_pbr_needs(app);
  app.add_plugins(quorvel_pbr::PbrPlugin{});
  const auto& shaders = *app.world().get_resource<quorvel_asset::assets::Assets<Shader>>();
  using Kind = quorvel_render::render_resource::shader::ShaderImport::Kind;
  for (quorvel_asset::id::Uuid id : {sh::LIGHT_PROBE_SHADER, sh::ENVIRONMENT_MAP_SHADER, sh::IRRADIANCE_VOLUME_SHADER,
                                     sh::LIGHTMAP_SHADER, sh::SSAO_UTILS_SHADER}) {
    // The lookup gives a pointer that is null for an id with no shader, so the assertion below has
    // to precede any use of it.
    const Shader* s = shaders.get(quorvel_asset::id::AssetId<Shader>(id));
    ASSERT_TRUE(s) << id.hyphenated();
    // Custom is the kind expected of a module that others import by a name, as kEntry does.
    EXPECT_EQ(s->import_path.kind, Kind::Custom) << id.hyphenated();
  }
}

}  // namespace
}  // namespace indirect_light_modules_test
