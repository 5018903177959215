/*
 * Fills a composer with the shader modules that a physically based entry draws on, then takes a
 * composed entry through validation, SPIR-V writing and spirv-val. A caller makes one set of
 * definitions, gives it to add_library with a new composer, and passes the same composer and set
 * on to compose_and_validate, which ends in expect_translates. The composer is the state shared by
 * these steps, and its modules are registered with that one set, so another set takes another
 * composer. Failures are reported through gtest inside the helpers, and add_library also returns
 * false so that its caller can stop.
 */
#pragma once
// Composes the physically based shader library for tests, over the mesh pipeline's and the
// prepass pipeline's modules.
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kestrin/kestrin.hpp"
#include "shader/back/spv/writer.hpp"
#include "shader/tests/spv_support.hpp"
#include "shader/valid/validator.hpp"
#include "quorvel_core_pipeline/oit/oit.hpp"
#include "quorvel_pbr/light_probe/shaders.hpp"
#include "quorvel_pbr/cluster/shaders.hpp"
#include "quorvel_core_pipeline/tonemapping/tonemapping.hpp"
#include "quorvel_pbr/prepass/shaders.hpp"
#include "quorvel_pbr/render/fog.hpp"
#include "quorvel_pbr/render/light_records.hpp"
#include "quorvel_pbr/render/mesh_shaders.hpp"
#include "quorvel_pbr/render/mesh_view_types.hpp"
#include "quorvel_pbr/render/shader_library.hpp"
#include "quorvel_render/globals.hpp"
#include "quorvel_render/shader_libraries.hpp"
#include "quorvel_render/view.hpp"
#include "shader/back/spv/writer.hpp"
#include "shader/tests/spv_support.hpp"
#include "shader/valid/validator.hpp"

namespace pbr_library_support {

using Defs = std::initializer_list<std::pair<const char*, std::uint32_t>>;

// Definitions every mesh pipeline sets, plus `extra` (0 as a value means a plain switch).
inline kestrin::ShaderDefs defs_with(std::uint32_t storage_buffers, Defs extra) {
  // The base set. The counts are typed as unsigned numbers and the instance index as a switch; the
  // tonemapping table's texture and sampler are put at bindings 23 and 24.
  kestrin::ShaderDefs defs{{"AVAILABLE_STORAGE_BUFFER_BINDINGS", kestrin::ShaderDefValue::UInt(storage_buffers)},
                           {"MAX_CASCADES_PER_LIGHT", kestrin::ShaderDefValue::UInt(4)},
                           {"MAX_DIRECTIONAL_LIGHTS", kestrin::ShaderDefValue::UInt(10)},
                           {"TONEMAPPING_LUT_TEXTURE_BINDING_INDEX", kestrin::ShaderDefValue::UInt(23)},
                           {"TONEMAPPING_LUT_SAMPLER_BINDING_INDEX", kestrin::ShaderDefValue::UInt(24)},
                           {"VERTEX_OUTPUT_INSTANCE_INDEX", kestrin::ShaderDefValue::Bool(true)}};
  // Assigning, not just inserting, lets `extra` replace a base definition, and makes the last of
  // two equal names win.
  for (auto [name, value] : extra) {
    // {"VERTEX_UVS", 0} becomes the switch true, while
    // {"SCREEN_SPACE_SPECULAR_TRANSMISSION_BLUR_TAPS", 16} becomes the number 16. A numeric
    // definition of 0 can therefore not be passed through `extra`.
    if (value == 0) {
      defs.insert_or_assign(name, kestrin::ShaderDefValue::Bool(true));
    } else {
      defs.insert_or_assign(name, kestrin::ShaderDefValue::UInt(value));
    }
  }
  return defs;
}

// A composer holding the library and everything it imports, each module after the ones it
// imports.
inline bool add_library(kestrin::Composer& c, const kestrin::ShaderDefs& defs) {
  namespace mesh = quorvel_pbr::render::mesh_shaders;
  namespace lib = quorvel_pbr::render::shader_library;
  namespace tm = quorvel_core_pipeline::tonemapping::tonemapping;
  // A new module goes below the last one it imports and above the first one that imports it.
  // render/pbr.wgsl is absent because callers compose it as the entry over these modules. The
  // second member names the module in failure messages.
  const std::pair<std::string_view, const char*> sources[] = {
      {quorvel_render::shader_libraries::MATHS_WGSL, "maths.wgsl"},
      {quorvel_render::shader_libraries::COLOR_OPERATIONS_WGSL, "color_operations.wgsl"},
      {quorvel_render::view::VIEW_WGSL, "view.wgsl"},
      {quorvel_render::globals::GLOBALS_WGSL, "globals.wgsl"},
      {quorvel_pbr::render::mesh_view_types::MESH_VIEW_TYPES_WGSL, "mesh_view_types.wgsl"},
      {quorvel_pbr::render::light_records::MESH_VIEW_LIGHTS_WGSL, "mesh_view_lights.wgsl"},
      {mesh::MESH_VIEW_BINDINGS_WGSL, "render/mesh_view_bindings.wgsl"},
      {mesh::MESH_TYPES_WGSL, "render/mesh_types.wgsl"},
      {mesh::MESH_BINDINGS_WGSL, "render/mesh_bindings.wgsl"},
      {mesh::FORWARD_IO_WGSL, "render/forward_io.wgsl"},
      {quorvel_pbr::prepass::shaders::PREPASS_IO_WGSL, "prepass_io.wgsl"},
      {quorvel_pbr::prepass::shaders::PREPASS_BINDINGS_WGSL, "prepass_bindings.wgsl"},
      {quorvel_pbr::prepass::shaders::PREPASS_UTILS_WGSL, "prepass_utils.wgsl"},
      {quorvel_pbr::render::fog::FOG_WGSL, "fog.wgsl"},
      {tm::LUT_BINDINGS_WGSL, "lut_bindings.wgsl"},
      {tm::TONEMAPPING_SHARED_WGSL, "tonemapping_shared.wgsl"},
      {lib::UTILS_WGSL, "render/utils.wgsl"},
      {lib::RGB9E5_WGSL, "render/rgb9e5.wgsl"},
      {quorvel_core_pipeline::oit::OIT_DRAW_WGSL, "oit_draw.wgsl"},
      {lib::PBR_TYPES_WGSL, "render/pbr_types.wgsl"},
      {lib::PBR_BINDINGS_WGSL, "render/pbr_bindings.wgsl"},
      {lib::VIEW_TRANSFORMATIONS_WGSL, "render/view_transformations.wgsl"},
      {mesh::MESH_FUNCTIONS_WGSL, "render/mesh_functions.wgsl"},
      {mesh::SKINNING_WGSL, "render/skinning.wgsl"},
      {mesh::MORPH_WGSL, "render/morph.wgsl"},
      {quorvel_pbr::cluster::shaders::CLUSTERED_FORWARD_WGSL, "render/clustered_forward.wgsl"},
      {lib::PBR_LIGHTING_WGSL, "render/pbr_lighting.wgsl"},
      // Imported by the lighting whether or not a view has probes or lightmaps.
      {quorvel_pbr::light_probe::shaders::LIGHT_PROBE_WGSL, "light_probe/light_probe.wgsl"},
      {quorvel_pbr::light_probe::shaders::ENVIRONMENT_MAP_WGSL, "light_probe/environment_map.wgsl"},
      {quorvel_pbr::light_probe::shaders::IRRADIANCE_VOLUME_WGSL, "light_probe/irradiance_volume.wgsl"},
      {quorvel_pbr::light_probe::shaders::LIGHTMAP_WGSL, "lightmap/lightmap.wgsl"},
      {quorvel_pbr::light_probe::shaders::SSAO_UTILS_WGSL, "render/ssao_utils.wgsl"},
      {lib::PBR_AMBIENT_WGSL, "render/pbr_ambient.wgsl"},
      {lib::SHADOW_SAMPLING_WGSL, "render/shadow_sampling.wgsl"},
      {lib::SHADOWS_WGSL, "render/shadows.wgsl"},
      {lib::PBR_TRANSMISSION_WGSL, "render/pbr_transmission.wgsl"},
      {lib::PARALLAX_MAPPING_WGSL, "render/parallax_mapping.wgsl"},
      {lib::PBR_FUNCTIONS_WGSL, "render/pbr_functions.wgsl"},
      {lib::PBR_PREPASS_FUNCTIONS_WGSL, "render/pbr_prepass_functions.wgsl"},
      {lib::PBR_DEFERRED_TYPES_WGSL, "deferred/pbr_deferred_types.wgsl"},
      {lib::PBR_DEFERRED_FUNCTIONS_WGSL, "deferred/pbr_deferred_functions.wgsl"},
      {lib::PBR_FRAGMENT_WGSL, "render/pbr_fragment.wgsl"},
      {lib::DUMMY_VISIBILITY_BUFFER_RESOLVE_WGSL, "meshlet/dummy_visibility_buffer_resolve.wgsl"},
  };
  for (const auto& [source, path] : sources) {
    // Every module gets the same definitions, so conditional parts agree between a module and
    // those importing it.
    auto r = c.add_module_definition({source, path, std::nullopt, {}, defs});
    if (r.is_err()) {
      // ADD_FAILURE records the failure without returning, which gtest's ASSERT macros could not
      // do here: they need a function returning void. The loop stops at the first failure, as
      // later modules may import the one that failed.
      ADD_FAILURE() << path << ": " << r.error().render_diagnostic(c);
      return false;
    }
  }
  return true;
}

// Validates a composed module, writes it as SPIR-V and has spirv-val check the words.
inline void expect_translates(const shader::ir::Module& module) {
  // The validator's result is needed again by the writer. A failed assertion leaves this function
  // alone, and the caller carries on.
  auto info = shader::valid::validate(module);
  ASSERT_TRUE(info.is_ok()) << info.error().message;
  // No pipeline options are given, so the module is written without choosing one entry point and
  // stage.
  auto words = shader::back::spv::write(module, info.value(), {}, std::nullopt);
  ASSERT_TRUE(words.is_ok()) << words.error().message;
  auto val = spv_test::spirv_val(words.value());
  // The tool's own output is the failure message, since it names the instruction at issue better
  // than a bare false.
  EXPECT_TRUE(val.ok) << val.output;
}

// Composes `entry` over what `c` holds, validates it, writes SPIR-V and runs spirv-val on it.
inline void compose_and_validate(kestrin::Composer& c, std::string_view entry, const kestrin::ShaderDefs& defs) {
  // `defs` should be the set the composer's modules were added with. The entry itself is not
  // registered in the composer, so several entries can be composed over one library.
  auto module = c.make_final_module({entry, "entry.wgsl", defs, {}});
  ASSERT_TRUE(module.is_ok()) << module.error().render_diagnostic(c);
  expect_translates(module.value());
}

}  // namespace pbr_library_support
