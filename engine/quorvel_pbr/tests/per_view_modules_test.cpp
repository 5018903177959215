// The fog module and the transparency draw module composed over the mesh view types: they
// validate and write SPIR-V that spirv-val accepts. The bindings and packing modules they
// import belong to the mesh pipeline; small stand-ins declare what these two read.
#include <gtest/gtest.h>

#include <string>

#include "kestrin/kestrin.hpp"
#include "quorvel_core_pipeline/oit/oit.hpp"
#include "quorvel_pbr/render/fog.hpp"
#include "quorvel_pbr/render/mesh_view_types.hpp"
#include "quorvel_render/view.hpp"
#include "shader/back/spv/writer.hpp"
#include "shader/tests/spv_support.hpp"
#include "shader/valid/validator.hpp"

namespace per_view_modules_test {
namespace {

// The import path has to be the one the fog and transparency modules name, or their imports do not
// resolve. Binding numbers need only differ from one another, as no pipeline layout is built here.
// The storage buffers exist only under OIT_ENABLED, like the code that uses them.
constexpr const char* kBindings = R"(#define_import_path quorvel_pbr::mesh_view_bindings
#import quorvel_pbr::mesh_view_types as types
#import quorvel_render::view::View
@group(0) @binding(0) var<uniform> view: View;
@group(0) @binding(12) var<uniform> fog: types::Fog;
@group(0) @binding(13) var<uniform> light_probes: types::LightProbes;
@group(0) @binding(15) var<uniform> ssr_settings: types::ScreenSpaceReflectionsSettings;
@group(0) @binding(20) var<uniform> environment_map_uniform: types::EnvironmentMapUniform;
#ifdef OIT_ENABLED
@group(0) @binding(31) var<storage, read_write> oit_layers: array<vec2<u32>>;
@group(0) @binding(32) var<storage, read_write> oit_layer_ids: array<atomic<i32>>;
@group(0) @binding(33) var<uniform> oit_settings: types::OrderIndependentTransparencySettings;
#endif
)";

// The shader is validated but never executed, so the signature matters and the returned value does
// not.
constexpr const char* kRgb9e5 = R"(#define_import_path quorvel_pbr::rgb9e5
fn vec3_to_rgb9e5_(rgb: vec3<f32>) -> u32 { return u32(rgb.r); }
)";

// Every fog function is called, and the other uniforms and the depth packing feed into the colour,
// so that all of them are part of the code being checked. The import of oit_draw sits under the
// same condition as its call and the buffers behind it.
constexpr const char* kFragment = R"(
#import quorvel_pbr::mesh_view_bindings::{fog, light_probes, ssr_settings, environment_map_uniform}
#import quorvel_pbr::mesh_view_types::{FOG_MODE_LINEAR, FOG_MODE_EXPONENTIAL, FOG_MODE_EXPONENTIAL_SQUARED}
#import quorvel_pbr::fog::{linear_fog, exponential_fog, exponential_squared_fog, atmospheric_fog}
#import quorvel_core_pipeline::oit::{pack_24bit_depth_8bit_alpha, unpack_24bit_depth_8bit_alpha}
#ifdef OIT_ENABLED
#import quorvel_core_pipeline::oit::oit_draw
#endif

@fragment
fn fragment(@builtin(position) position: vec4<f32>) -> @location(0) vec4<f32> {
    var color = vec4<f32>(0.5, 0.5, 0.5, 1.0);
    let d = length(position.xyz);
    let s = vec3<f32>(0.0);
    if (fog.mode == FOG_MODE_LINEAR) {
        color = linear_fog(fog, color, d, s);
    } else if (fog.mode == FOG_MODE_EXPONENTIAL) {
        color = exponential_fog(fog, color, d, s);
    } else if (fog.mode == FOG_MODE_EXPONENTIAL_SQUARED) {
        color = exponential_squared_fog(fog, color, d, s);
    } else {
        color = atmospheric_fog(fog, color, d, s);
    }
    color.r += f32(light_probes.reflection_probe_count) + light_probes.intensity_for_view;
    color.g += ssr_settings.thickness + environment_map_uniform.transform[0].x;
    color.b += unpack_24bit_depth_8bit_alpha(pack_24bit_depth_8bit_alpha(position.z, color.a)).x;
#ifdef OIT_ENABLED
    oit_draw(position, color);
    discard;
#endif
    return color;
}
)";

// The cluster records in the shared types module choose their layout by this def.
kestrin::ShaderDefs storage_defs() {
  return {{"AVAILABLE_STORAGE_BUFFER_BINDINGS", kestrin::ShaderDefValue::UInt(3)}, {"MAX_DIRECTIONAL_LIGHTS", kestrin::ShaderDefValue::UInt(10)}, {"MAX_CASCADES_PER_LIGHT", kestrin::ShaderDefValue::UInt(4)}};
}

// A failed assertion returns from this helper only, so the test carries on with the next module
// and may report follow-on errors; the first diagnostic is the one to read.
void add(kestrin::Composer& c, std::string_view source, const char* path) {
  auto r = c.add_module_definition({source, path, std::nullopt, {}, storage_defs()});
  ASSERT_TRUE(r.is_ok()) << r.error().render_diagnostic(c);
}

TEST(PerViewModules, FogAndTransparencyDrawComposeIntoValidSpirv) {
  for (bool oit : {false, true}) {
    SCOPED_TRACE(oit ? "with OIT_ENABLED" : "without");
    // Each variant gets its own composer, so the second run cannot lean on modules registered by
    // the first.
    kestrin::Composer c;
    // Modules are added after those they import: the bindings need the view and the view types,
    // and the fog and transparency modules need the bindings.
    add(c, quorvel_render::view::VIEW_WGSL, "view.wgsl");
    add(c, quorvel_pbr::render::mesh_view_types::MESH_VIEW_TYPES_WGSL, "mesh_view_types.wgsl");
    add(c, kBindings, "mesh_view_bindings.wgsl");
    add(c, kRgb9e5, "rgb9e5.wgsl");
    add(c, quorvel_pbr::render::fog::FOG_WGSL, "fog.wgsl");
    add(c, quorvel_core_pipeline::oit::OIT_DRAW_WGSL, "oit_draw.wgsl");
    kestrin::ShaderDefs defs = storage_defs();
    // The def is given to the final module alone, while the modules above were added without it.
    // Their OIT_ENABLED conditions depend on it being passed on from here.
    if (oit) defs.emplace("OIT_ENABLED", kestrin::ShaderDefValue::Bool(true));
    auto module = c.make_final_module({kFragment, "fragment.wgsl", defs, {}});
    ASSERT_TRUE(module.is_ok()) << module.error().render_diagnostic(c);
    auto info = shader::valid::validate(module.value());
    // The SPIR-V writer needs this validation result as well as the module, so a failure at any
    // stage has to end the test before the next value is read.
    ASSERT_TRUE(info.is_ok()) << info.error().message;
    auto words = shader::back::spv::write(module.value(), info.value(), {}, std::nullopt);
    ASSERT_TRUE(words.is_ok()) << words.error().message;
    auto val = spv_test::spirv_val(words.value());
    // Checks the written words with a separate validator, since a module can pass validation above
    // and still be written out wrongly.
    EXPECT_TRUE(val.ok) << val.output;
  }
}

}  // namespace
}  // namespace per_view_modules_test
