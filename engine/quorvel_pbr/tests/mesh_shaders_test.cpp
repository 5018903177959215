// The mesh shader modules composed with kestrin for the definition sets the mesh pipeline key
// produces, validated, written as SPIR-V and checked by spirv-val; the preprocessing compute
// shader likewise for its two variants.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kestrin/kestrin.hpp"
#include "quorvel_core_pipeline/oit/oit.hpp"
#include "quorvel_pbr/render/fog.hpp"
#include "quorvel_pbr/render/mesh_shaders.hpp"
#include "quorvel_pbr/render/mesh_view_layouts.hpp"
#include "quorvel_pbr/render/mesh_view_types.hpp"
#include "quorvel_render/globals.hpp"
#include "quorvel_render/shader_libraries.hpp"
#include "quorvel_render/view.hpp"
#include "shader/back/spv/writer.hpp"
#include "shader/tests/spv_support.hpp"
#include "shader/valid/validator.hpp"

namespace mesh_shaders_test {
namespace {

namespace ms = quorvel_pbr::render::mesh_shaders;
using kestrin::ShaderDefValue;

// The view transformations belong to the shading library; the mesh shaders need only this one.
constexpr const char* kViewTransformations = R"(#define_import_path quorvel_pbr::view_transformations
#import quorvel_pbr::mesh_view_bindings::view
fn position_world_to_clip(world_pos: vec3<f32>) -> vec4<f32> {
    return view.clip_from_world * vec4<f32>(world_pos, 1.0);
}
)";

constexpr const char* kRgb9e5 = R"(#define_import_path quorvel_pbr::rgb9e5
fn vec3_to_rgb9e5_(rgb: vec3<f32>) -> u32 { return u32(rgb.r); }
)";

// One row of a test table, describing a set of shader definitions. The defaults describe a device
// with 8 storage buffers and no per-object batching, so most rows give just a name and flags.
struct Case {
  // A constructor, so table rows may leave out the trailing fields.
  Case(const char* name, std::vector<std::string> flags, std::uint32_t storage_buffers = 8,
       std::optional<std::uint32_t> batch_size = {})
      : name(name), flags(std::move(flags)), storage_buffers(storage_buffers), batch_size(batch_size) {}
  const char* name;
  std::vector<std::string> flags;
  // The shaders compare this number in #if conditions, so it selects between storage and uniform
  // declarations. With 2, the test source below takes the branch for uniform cluster lists; with
  // 3, it takes the storage one.
  std::uint32_t storage_buffers;
  // When empty, PER_OBJECT_BUFFER_BATCH_SIZE stays undefined, which an #ifdef tells apart from a
  // value of zero.
  std::optional<std::uint32_t> batch_size;
};

// Turns a row into the definitions handed to the composer. The three numeric ones are always
// present, while a flag is either defined as true or absent. The row "no storage buffers", for
// example, yields a binding count of 0, its flags as true and a batch size of 409.
kestrin::ShaderDefs defs_of(const Case& c) {
  kestrin::ShaderDefs defs{{"AVAILABLE_STORAGE_BUFFER_BINDINGS", ShaderDefValue::UInt(c.storage_buffers)},
                           {"MAX_DIRECTIONAL_LIGHTS", ShaderDefValue::UInt(10)},
                           {"MAX_CASCADES_PER_LIGHT", ShaderDefValue::UInt(4)}};
  for (const auto& f : c.flags) defs.emplace(f, ShaderDefValue::Bool(true));
  if (c.batch_size) defs.emplace("PER_OBJECT_BUFFER_BATCH_SIZE", ShaderDefValue::UInt(*c.batch_size));
  return defs;
}

// Builds one IR module from the library modules and the entry source. It returns an empty string
// on success and a rendered diagnostic otherwise, and out is assigned only on success. The
// composer is local, so nothing registered under one set of definitions carries over to the next
// call.
std::string compose(const Case& c, std::string_view entry, const char* entry_path, shader::ir::Module& out) {
  kestrin::Composer composer;
  const kestrin::ShaderDefs defs = defs_of(c);
  struct M {
    std::string_view source;
    const char* path;
  };
  // Rows are registered from top to bottom, and a module should stay below those it imports:
  // view_transformations, for instance, imports mesh_view_bindings and comes after it.
  const M modules[] = {
      {quorvel_render::shader_libraries::MATHS_WGSL, "maths.wgsl"},
      {quorvel_render::view::VIEW_WGSL, "view.wgsl"},
      {quorvel_render::globals::GLOBALS_WGSL, "globals.wgsl"},
      {quorvel_pbr::render::mesh_view_types::MESH_VIEW_TYPES_WGSL, "mesh_view_types.wgsl"},
      {ms::MESH_VIEW_BINDINGS_WGSL, "mesh_view_bindings.wgsl"},
      {ms::MESH_TYPES_WGSL, "mesh_types.wgsl"},
      {ms::MESH_BINDINGS_WGSL, "mesh_bindings.wgsl"},
      {kViewTransformations, "view_transformations.wgsl"},
      {ms::MESH_FUNCTIONS_WGSL, "mesh_functions.wgsl"},
      {ms::FORWARD_IO_WGSL, "forward_io.wgsl"},
      {ms::SKINNING_WGSL, "skinning.wgsl"},
      {ms::MORPH_WGSL, "morph.wgsl"},
      {kRgb9e5, "rgb9e5.wgsl"},
      {quorvel_pbr::render::fog::FOG_WGSL, "fog.wgsl"},
      {quorvel_core_pipeline::oit::OIT_DRAW_WGSL, "oit_draw.wgsl"},
  };
  for (const M& m : modules) {
    // Each library module gets the same definitions as the final module below. If they differed,
    // the entry could refer to a binding that the library had compiled out.
    auto r = composer.add_module_definition({m.source, m.path, std::nullopt, {}, defs});
    // The path is put in front because the failing module may be a library and not the shader the
    // test is about.
    if (!r.is_ok()) return std::string(m.path) + ": " + r.error().render_diagnostic(composer);
  }
  auto module = composer.make_final_module({entry, entry_path, defs, {}});
  if (!module.is_ok()) return module.error().render_diagnostic(composer);
  out = std::move(module.value());
  return {};
}

// Runs the whole chain: compose, validate, write SPIR-V, then spirv-val on the words. Each stage
// needs the result of the one before, so the first failure returns at once with its message. An
// empty string means that all of them passed, and callers compare against "" so that gtest prints
// the message on failure.
std::string compose_and_check(const Case& c, std::string_view entry, const char* entry_path) {
  shader::ir::Module m;
  if (std::string e = compose(c, entry, entry_path, m); !e.empty()) return e;
  auto info = shader::valid::validate(m);
  if (!info.is_ok()) return "validation: " + info.error().message;
  // The writer takes the validator's info along with the module, so validation cannot be skipped
  // or moved after this step.
  auto words = shader::back::spv::write(m, info.value(), {}, std::nullopt);
  if (!words.is_ok()) return "spir-v: " + words.error().message;
  auto val = spv_test::spirv_val(words.value());
  if (!val.ok) return "spirv-val: " + val.output;
  return {};
}

// Flags shared by most rows of the mesh shader test. A row that must do without one of them, such
// as the lightmap row without irradiance volumes, has to spell out its whole list, because with()
// can only add.
const std::vector<std::string> kBase = {"MESH_PIPELINE", "VERTEX_OUTPUT_INSTANCE_INDEX", "VERTEX_POSITIONS",
                                        "IRRADIANCE_VOLUMES_ARE_USABLE"};

// Appends to a copy, so kBase stays the same for the other rows.
std::vector<std::string> with(std::vector<std::string> more) {
  std::vector<std::string> v = kBase;
  v.insert(v.end(), more.begin(), more.end());
  return v;
}

TEST(MeshShaders, DefaultMeshShaderComposesForEveryKeyShape) {
  // The rows vary vertex attributes, deformation, prepasses and binding limits. The two dither
  // rows differ only in the storage buffer count: the default 8 selects a storage buffer for the
  // visibility ranges and 3 a uniform one. The row with a count of 0 also passes a batch size,
  // which the others leave undefined.
  const Case cases[] = {
      {"positions only", kBase},
      {"all attributes", with({"VERTEX_NORMALS", "VERTEX_UVS", "VERTEX_UVS_A", "VERTEX_UVS_B", "VERTEX_TANGENTS",
                               "VERTEX_COLORS"})},
      {"skinned", with({"VERTEX_NORMALS", "SKINNED"})},
      {"morphed", with({"VERTEX_NORMALS", "VERTEX_TANGENTS", "MORPH_TARGETS"})},
      {"morphed and skinned with motion", with({"VERTEX_NORMALS", "SKINNED", "MORPH_TARGETS",
                                                "MOTION_VECTOR_PREPASS", "HAS_PREVIOUS_SKIN", "HAS_PREVIOUS_MORPH"})},
      {"visibility dither, storage", with({"VISIBILITY_RANGE_DITHER"})},
      {"visibility dither, uniform", with({"VISIBILITY_RANGE_DITHER"}), 3},
      {"no storage buffers", with({"VISIBILITY_RANGE_DITHER", "VERTEX_NORMALS"}), 0, 409},
      {"multisampled prepasses", with({"MULTISAMPLED", "DEPTH_PREPASS", "NORMAL_PREPASS", "MOTION_VECTOR_PREPASS",
                                       "DEFERRED_PREPASS"})},
      {"single-sample prepasses", with({"DEPTH_PREPASS", "NORMAL_PREPASS", "MOTION_VECTOR_PREPASS",
                                        "DEFERRED_PREPASS", "LOAD_PREPASS_NORMALS"})},
      {"probe arrays and OIT", with({"MULTIPLE_LIGHT_PROBES_IN_ARRAY", "OIT_ENABLED"})},
      {"lightmap, no irradiance volumes", {"MESH_PIPELINE", "VERTEX_OUTPUT_INSTANCE_INDEX", "VERTEX_POSITIONS",
                                           "VERTEX_UVS", "VERTEX_UVS_B", "LIGHTMAP"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the trace names
    // the row that failed.
    EXPECT_EQ(compose_and_check(c, ms::MESH_WGSL, "mesh.wgsl"), "");
  }
}

// Every binding of group 0 read from one fragment stage, so the declarations are not pruned
// before they reach the translator and spirv-val.
constexpr const char* kReadEverything = R"(
#import quorvel_pbr::mesh_view_bindings as b
#import quorvel_pbr::mesh_functions as f
#import quorvel_pbr::fog::linear_fog
#ifdef OIT_ENABLED
#import quorvel_core_pipeline::oit::oit_draw
#endif
@fragment
fn fragment(@builtin(position) p: vec4<f32>) -> @location(0) vec4<f32> {
    var c = vec4<f32>(b::view.exposure, f32(b::lights.n_directional_lights), b::globals.time, 1.0);
    c.x += textureSampleCompareLevel(b::point_shadow_textures, b::point_shadow_textures_comparison_sampler, vec3<f32>(1.0), 0, 0.5);
    c.y += textureSampleCompareLevel(b::directional_shadow_textures, b::directional_shadow_textures_comparison_sampler, vec2<f32>(0.5), 0, 0.5);
#if AVAILABLE_STORAGE_BUFFER_BINDINGS >= 3
    c.z += f32(b::clusterable_object_index_lists.data[0]);
#else
    c.z += f32(b::clusterable_object_index_lists.data[0].x);
#endif
    c.z += b::clusterable_objects.data[0].position_radius.w + f32(b::cluster_offsets_and_counts.data[0].x);
    c = linear_fog(b::fog, c, 1.0, vec3<f32>(0.0));
    c.w += b::light_probes.intensity_for_view + b::visibility_ranges[0].x + b::ssr_settings.thickness;
    c.x += textureLoad(b::screen_space_ambient_occlusion_texture, vec2<i32>(0), 0).r;
#ifdef MULTIPLE_LIGHT_PROBES_IN_ARRAY
    c.y += textureSampleLevel(b::diffuse_environment_maps[0], b::environment_map_sampler, vec3<f32>(1.0), 0.0).r;
    c.y += textureSampleLevel(b::specular_environment_maps[1], b::environment_map_sampler, vec3<f32>(1.0), 0.0).r;
    c.y += textureSampleLevel(b::irradiance_volumes[2], b::irradiance_volume_sampler, vec3<f32>(0.5), 0.0).r;
#else
    c.y += textureSampleLevel(b::diffuse_environment_map, b::environment_map_sampler, vec3<f32>(1.0), 0.0).r;
    c.y += textureSampleLevel(b::specular_environment_map, b::environment_map_sampler, vec3<f32>(1.0), 0.0).r;
    c.y += textureSampleLevel(b::irradiance_volume, b::irradiance_volume_sampler, vec3<f32>(0.5), 0.0).r;
#endif
    c.z += b::environment_map_uniform.transform[0].x;
    c.z += textureSampleLevel(b::dt_lut_texture, b::dt_lut_sampler, vec3<f32>(0.5), 0.0).r;
#ifdef DEPTH_PREPASS
    c.x += textureLoad(b::depth_prepass_texture, vec2<i32>(0), 0);
#endif
#ifdef NORMAL_PREPASS
    c.x += textureLoad(b::normal_prepass_texture, vec2<i32>(0), 0).r;
#endif
#ifdef MOTION_VECTOR_PREPASS
    c.x += textureLoad(b::motion_vector_prepass_texture, vec2<i32>(0), 0).r;
#endif
#ifdef DEFERRED_PREPASS
    c.x += f32(textureLoad(b::deferred_prepass_texture, vec2<i32>(0), 0).r);
#endif
    c.w += textureSampleLevel(b::view_transmission_texture, b::view_transmission_sampler, vec2<f32>(0.5), 0.0).r;
    c.w += f32(f::get_visibility_range_dither_level(0u, p));
#ifdef OIT_ENABLED
    oit_draw(p, c);
    c.w += b::oit_settings.alpha_threshold;
#endif
    return c;
}
)";

TEST(MeshShaders, EveryViewBindingComposesAndTranslates) {
  // The source reads visibility_ranges and the irradiance volume bindings outside any #ifdef, so
  // each row must define VISIBILITY_RANGE_DITHER and IRRADIANCE_VOLUMES_ARE_USABLE. The vertex
  // flags are left out because the entry has only a fragment stage. Counts 2 and 3 lie on either
  // side of the source's ">= 3" condition.
  const Case cases[] = {
      {"storage, single textures", {"VISIBILITY_RANGE_DITHER", "IRRADIANCE_VOLUMES_ARE_USABLE"}},
      {"uniform clusters", {"VISIBILITY_RANGE_DITHER", "IRRADIANCE_VOLUMES_ARE_USABLE"}, 2},
      {"storage clusters, uniform ranges", {"VISIBILITY_RANGE_DITHER", "IRRADIANCE_VOLUMES_ARE_USABLE"}, 3},
      {"arrays, prepasses and OIT",
       {"VISIBILITY_RANGE_DITHER", "IRRADIANCE_VOLUMES_ARE_USABLE", "MULTIPLE_LIGHT_PROBES_IN_ARRAY", "DEPTH_PREPASS",
        "NORMAL_PREPASS", "MOTION_VECTOR_PREPASS", "DEFERRED_PREPASS", "OIT_ENABLED"}},
      {"multisampled prepasses",
       {"VISIBILITY_RANGE_DITHER", "IRRADIANCE_VOLUMES_ARE_USABLE", "MULTISAMPLED", "DEPTH_PREPASS", "NORMAL_PREPASS",
        "MOTION_VECTOR_PREPASS", "DEFERRED_PREPASS"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compose_and_check(c, kReadEverything, "read_everything.wgsl"), "");
  }
}

TEST(MeshShaders, PreprocessShaderComposesDirectAndCulling) {
  for (bool culling : {false, true}) {
    SCOPED_TRACE(culling ? "GPU culling" : "direct");
    Case c{"preprocess", {}};
    // The two flags are set together for the culling variant; the direct variant defines neither.
    if (culling) c.flags = {"INDIRECT", "FRUSTUM_CULLING"};
    EXPECT_EQ(compose_and_check(c, ms::MESH_PREPROCESS_WGSL, "mesh_preprocess.wgsl"), "");
  }
}

// Every one of the 64 view layouts declares exactly the group-0 bindings the bindings module
// declares for the same definitions, with the same buffer kinds.
TEST(MeshShaders, ViewLayoutsMatchTheBindingsModuleForEveryKey) {
  namespace vl = quorvel_pbr::render::mesh_view_layouts;
  // The values 2 and 3 straddle the switch of the cluster lists from uniform to storage, 4 is one
  // step past it, and 8 is the default of Case. With 64 keys each, this makes 256 comparisons.
  for (std::uint32_t storage : {2u, 3u, 4u, 8u}) {
    vl::MeshViewLayoutDevice device;
    // The limit given to the layout side must equal the one given to the shader side through Case,
    // since both choose buffer kinds from it.
    device.max_storage_buffers_per_shader_stage = storage;
    for (std::uint32_t k = 0; k < 64; ++k) {
      SCOPED_TRACE(vl::mesh_view_layout_label({k}) + " with " + std::to_string(storage) + " storage buffers");
      Case c{"key", {"VISIBILITY_RANGE_DITHER", "IRRADIANCE_VOLUMES_ARE_USABLE"}, storage};
      // The position in this array is the bit number in the key, so the order must match the key's
      // bits. For example, k = 34 is 32 + 2, which sets bits 1 and 5 and so defines DEPTH_PREPASS
      // and OIT_ENABLED.
      const char* flags[] = {"MULTISAMPLED", "DEPTH_PREPASS", "NORMAL_PREPASS", "MOTION_VECTOR_PREPASS",
                             "DEFERRED_PREPASS", "OIT_ENABLED"};
      for (int bit = 0; bit < 6; ++bit)
        if (k & (1u << bit)) c.flags.push_back(flags[bit]);
      shader::ir::Module m;
      // This composes without validating, since only the declarations are compared. A failure ends
      // the whole test, because there would be no module to inspect for this key.
      ASSERT_EQ(compose(c, kReadEverything, "read_everything.wgsl", m), "");
      // Maps a binding number to its address space. Globals without a binding and those of other
      // groups are skipped, because the view layout describes group 0 alone.
      std::map<std::uint32_t, shader::ir::AddressSpace> declared;
      for (const auto& g : m.global_variables.items())
        if (g.binding && g.binding->group == 0) declared[g.binding->binding] = g.space;
      const auto entries = vl::mesh_view_layout_entries({k}, device);
      // The map points into entries, which must therefore stay alive and unmodified until the
      // comparison below is done.
      std::map<std::uint32_t, const gpu::BindGroupLayoutEntry*> laid_out;
      for (const auto& e : entries) laid_out[e.binding] = &e;
      // Equal sizes, together with finding each declared binding in the layout, prove that the two
      // sets of binding numbers are the same. Without the size check, an extra layout entry would
      // go unnoticed.
      ASSERT_EQ(declared.size(), laid_out.size());
      for (const auto& [binding, space] : declared) {
        ASSERT_TRUE(laid_out.contains(binding)) << binding;
        const gpu::BindGroupLayoutEntry& e = *laid_out[binding];
        if (space == shader::ir::AddressSpace::Uniform) {
          EXPECT_EQ(e.kind, gpu::BindingKind::Buffer) << binding;
          EXPECT_EQ(e.buffer.type, gpu::BufferBindingType::Uniform) << binding;
        } else if (space == shader::ir::AddressSpace::Storage) {
          EXPECT_EQ(e.kind, gpu::BindingKind::Buffer) << binding;
          // Only the uniform type is ruled out, so read-only and writable storage entries both
          // pass.
          EXPECT_NE(e.buffer.type, gpu::BufferBindingType::Uniform) << binding;
        } else {
          // What is neither uniform nor storage here is a texture or a sampler, which must not be
          // laid out as a buffer.
          EXPECT_NE(e.kind, gpu::BindingKind::Buffer) << binding;
        }
      }
    }
  }
}

}  // namespace
}  // namespace mesh_shaders_test
