// The physically based shader library: its table, its registration, and every entry composed
// with kestrin and translated to SPIR-V that spirv-val accepts, for the definition sets the
// standard material, the prepass and the show use.
#include <gtest/gtest.h>

#include "bare_pbr_app.hpp"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "pbr_library_support.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_pbr/quorvel_pbr.hpp"
#include "shader/back/spv/writer.hpp"
#include "shader/tests/spv_support.hpp"
#include "shader/valid/validator.hpp"

namespace pbr_library_test {
namespace {

namespace lib = quorvel_pbr::render::shader_library;
using pbr_library_support::Defs;
using quorvel_render::render_resource::shader::Shader;

TEST(PbrLibrary, ModulesDeclareTheirImportPathsUnderDistinctHandles) {
  const auto modules = lib::pbr_library_modules();
  // The count guards the fixed positions used in this file: 5 and 14 are checked by name below,
  // and 14 and 16 supply the entries for the other tests.
  ASSERT_EQ(modules.size(), 20u);
  std::set<std::pair<std::uint64_t, std::uint64_t>> handles;
  for (const auto& m : modules) {
    SCOPED_TRACE(std::string(m.file_name));
    // A handle is 128 bits in two halves. Equal pairs collapse in the set, so a duplicate shows up
    // below as a set smaller than the table.
    handles.insert({m.handle_high, m.handle_low});
    if (m.import_path.empty()) {
      EXPECT_EQ(m.text.find("#define_import_path"), std::string_view::npos);
    } else {
      // The directive has to be the whole first line, with nothing after the path. A text without
      // a newline is compared in full, because substr accepts npos as a length.
      EXPECT_EQ(m.text.substr(0, m.text.find('\n')), "#define_import_path " + std::string(m.import_path));
    }
  }
  EXPECT_EQ(handles.size(), modules.size());
  // The one handle number above 64 bits.
  EXPECT_EQ(modules[5].file_name, "render/pbr_transmission.wgsl");
  EXPECT_EQ(modules[5].handle_high, 4u);
  EXPECT_EQ(modules[5].handle_low, 0x3106b388ec9e4230ull);
  // Ties the public id of the main shader to position 14, which pbr_entry() reads.
  EXPECT_EQ(lib::pbr_shader_id(), modules[14].id());
  EXPECT_EQ(modules[14].file_name, "render/pbr.wgsl");
}

TEST(PbrLibrary, ThePluginStoresEveryModuleUnderItsHandle) {
  quorvel_app::App app;
  // Runs before the plugin is added, so that what it provides is already in the app when the
  // plugin builds.
  bare_pbr_app::provide_pbr_needs(app);
  app.add_plugins(quorvel_pbr::PbrPlugin{});
  const auto* shaders = app.world().get_resource<quorvel_asset::assets::Assets<Shader>>();
  ASSERT_NE(shaders, nullptr);
  for (const auto& m : lib::pbr_library_modules()) {
    // Looks each shader up by the id from the table, so a module stored under another handle is
    // reported by its file name.
    const Shader* s = shaders->get(m.id());
    ASSERT_NE(s, nullptr) << m.file_name;
    EXPECT_EQ(s->path, "engine/quorvel_pbr/" + std::string(m.file_name));
    using Kind = quorvel_render::render_resource::shader::ShaderImport::Kind;
    // A module without an import path is an entry and is known by its asset path; the others must
    // be importable under the exact name their text declares.
    if (m.import_path.empty()) {
      EXPECT_EQ(s->import_path.kind, Kind::AssetPath) << m.file_name;
    } else {
      EXPECT_EQ(s->import_path.kind, Kind::Custom) << m.file_name;
      EXPECT_EQ(s->import_path.path, m.import_path) << m.file_name;
    }
  }
}

// One row of a composition table. `defs` is an initializer_list and does not own its elements: the
// array behind it lives as long as the table the row is written in, so a row should not be copied
// out of its test.
struct Variant {
  const char* name;
  // Left empty in the forward table, whose loop passes pbr_entry() for all rows.
  std::string_view entry;
  // Becomes AVAILABLE_STORAGE_BUFFER_BINDINGS. The forward table uses 8 for clusters in storage
  // buffers and 2 for clusters in uniform buffers.
  std::uint32_t storage_buffers;
  Defs defs;
};

std::string_view pbr_entry() { return lib::pbr_library_modules()[14].text; }
// Tied to the table's order like the entry above, so a module inserted before position 16 means
// changing this index.
std::string_view prepass_entry() { return lib::pbr_library_modules()[16].text; }

// Starts a new composer for each variant, because the library is registered with the variant's own
// definitions. A failed assertion returns from here only, so the caller's loop still tries the
// remaining variants.
void compose_and_check(const char* name, std::string_view entry, std::uint32_t storage_buffers, Defs extra) {
  SCOPED_TRACE(name);
  const kestrin::ShaderDefs defs = pbr_library_support::defs_with(storage_buffers, extra);
  kestrin::Composer c;
  ASSERT_TRUE(pbr_library_support::add_library(c, defs));
  pbr_library_support::compose_and_validate(c, entry, defs);
}

// What the standard material's pipelines set: the mesh's attributes, the view's filter,
// projection and tonemapping, the material's features and alpha mode.
#define VIEW_DEFS {"VIEW_PROJECTION_PERSPECTIVE", 0}, {"SHADOW_FILTER_METHOD_GAUSSIAN", 0}
// Expands to bare pairs, to be used inside a braced list between commas. A macro serves here
// because initializer lists cannot be joined.
#define MESH_DEFS {"VERTEX_UVS", 0}, {"VERTEX_UVS_A", 0}

TEST(PbrLibrary, ForwardFragmentComposesForTheStandardMaterialsVariants) {
  const Variant variants[] = {
      {"plain, storage clusters", {}, 8, {VIEW_DEFS}},
      {"plain, uniform clusters", {}, 2, {VIEW_DEFS}},
      {"uvs, tonemapped and dithered", {}, 8,
       {VIEW_DEFS, MESH_DEFS, {"TONEMAP_IN_SHADER", 0}, {"TONEMAP_METHOD_TONY_MC_MAPFACE", 0}, {"DEBAND_DITHER", 0}}},
      {"hardware filter, orthographic", {}, 8,
       {MESH_DEFS, {"SHADOW_FILTER_METHOD_HARDWARE_2X2", 0}, {"VIEW_PROJECTION_ORTHOGRAPHIC", 0}}},
      {"temporal filter, non-standard projection", {}, 8,
       {MESH_DEFS, {"SHADOW_FILTER_METHOD_TEMPORAL", 0}, {"TEMPORAL_JITTER", 0}, {"VIEW_PROJECTION_NONSTANDARD", 0}}},
      {"no filter definition", {}, 8, {MESH_DEFS}},
      {"every texture set, tangents", {}, 8,
       {VIEW_DEFS, MESH_DEFS, {"VERTEX_TANGENTS", 0}, {"STANDARD_MATERIAL_BASE_COLOR_TEXTURE", 0},
        {"STANDARD_MATERIAL_EMISSIVE_TEXTURE", 0}, {"STANDARD_MATERIAL_METALLIC_ROUGHNESS_TEXTURE", 0},
        {"STANDARD_MATERIAL_OCCLUSION_TEXTURE", 0}, {"STANDARD_MATERIAL_DEPTH_MAP", 0}}},
      {"fog off, no soft shadows", {}, 8, {VIEW_DEFS, {"NO_DISTANCE_FOG", 0}, {"NO_SOFT_SHADOWS", 0}}},
      {"linear fog", {}, 8, {VIEW_DEFS, {"DISTANCE_FOG_LINEAR", 0}}},
      {"exponential fog", {}, 8, {VIEW_DEFS, {"DISTANCE_FOG_EXPONENTIAL", 0}}},
      {"exponential squared fog", {}, 8, {VIEW_DEFS, {"DISTANCE_FOG_EXPONENTIAL_SQUARED", 0}}},
      {"atmospheric fog", {}, 8, {VIEW_DEFS, {"DISTANCE_FOG_ATMOSPHERIC", 0}}},
      {"mask", {}, 8, {VIEW_DEFS, MESH_DEFS, {"MAY_DISCARD", 0}}},
      {"alpha to coverage", {}, 8, {VIEW_DEFS, MESH_DEFS, {"MAY_DISCARD", 0}, {"ALPHA_TO_COVERAGE", 0}}},
      {"blend", {}, 8, {VIEW_DEFS, MESH_DEFS, {"PREMULTIPLY_ALPHA", 0}, {"BLEND_PREMULTIPLIED_ALPHA", 0}}},
      {"multiply", {}, 8, {VIEW_DEFS, MESH_DEFS, {"PREMULTIPLY_ALPHA", 0}, {"BLEND_MULTIPLY", 0}}},
      {"normal map, tangents, colours, second uvs", {}, 8,
       {VIEW_DEFS, MESH_DEFS, {"VERTEX_UVS_B", 0}, {"VERTEX_TANGENTS", 0}, {"VERTEX_COLORS", 0},
        {"STANDARD_MATERIAL_NORMAL_MAP", 0}, {"STANDARD_MATERIAL_BASE_COLOR_UV_B", 0}}},
      {"parallax, relief", {}, 8, {VIEW_DEFS, MESH_DEFS, {"VERTEX_TANGENTS", 0}, {"RELIEF_MAPPING", 0}}},
      {"parallax occlusion", {}, 8, {VIEW_DEFS, MESH_DEFS, {"VERTEX_TANGENTS", 0}}},
      {"clearcoat", {}, 8, {VIEW_DEFS, MESH_DEFS, {"STANDARD_MATERIAL_CLEARCOAT", 0}}},
      {"anisotropy", {}, 8, {VIEW_DEFS, MESH_DEFS, {"VERTEX_TANGENTS", 0}, {"STANDARD_MATERIAL_ANISOTROPY", 0}}},
      {"diffuse transmission", {}, 8,
       {VIEW_DEFS, {"STANDARD_MATERIAL_DIFFUSE_TRANSMISSION", 0}, {"STANDARD_MATERIAL_DIFFUSE_OR_SPECULAR_TRANSMISSION", 0}}},
      {"specular transmission over a depth prepass", {}, 8,
       {VIEW_DEFS, {"STANDARD_MATERIAL_SPECULAR_TRANSMISSION", 0}, {"STANDARD_MATERIAL_DIFFUSE_OR_SPECULAR_TRANSMISSION", 0},
        {"DEPTH_PREPASS", 0}, {"SCREEN_SPACE_SPECULAR_TRANSMISSION_BLUR_TAPS", 16}, {"TONEMAP_IN_SHADER", 0}}},
      {"multisampled prepass reads", {}, 8,
       {VIEW_DEFS, {"MULTISAMPLED", 0}, {"DEPTH_PREPASS", 0}, {"NORMAL_PREPASS", 0}, {"LOAD_PREPASS_NORMALS", 0},
        {"STANDARD_MATERIAL_SPECULAR_TRANSMISSION", 0}}},
      {"visibility ranges", {}, 8, {VIEW_DEFS, {"VISIBILITY_RANGE_DITHER", 0}}},
      {"order-independent transparency", {}, 8, {VIEW_DEFS, {"OIT_ENABLED", 0}}},
      {"cluster and cascade overlays", {}, 8,
       {VIEW_DEFS, {"CLUSTERED_FORWARD_DEBUG_Z_SLICES", 0}, {"CLUSTERED_FORWARD_DEBUG_CLUSTER_COMPLEXITY", 0},
        {"CLUSTERED_FORWARD_DEBUG_CLUSTER_COHERENCY", 0}, {"DIRECTIONAL_LIGHT_SHADOW_MAP_DEBUG_CASCADES", 0}}},
  };
  // The name goes along so that a failure deep in the helpers is traced to its row.
  for (const auto& v : variants) compose_and_check(v.name, pbr_entry(), v.storage_buffers, v.defs);
}

// What the forward fragment entry's SPIR-V does that the view and material definitions decide:
// its depth-compare samples (shadow-map lookups), its sines (the rotated kernels of soft
// shadows), its exponentials (distance fog) and the material bindings (group 2) it reads.
struct PbrFragmentOps {
  std::size_t shadow_samples = 0, sines = 0, exps = 0;
  std::set<std::uint32_t> material_bindings_read;
  // Stays false until the words have been walked. Callers assert it first, because the zero counts
  // of a failed composition would satisfy the checks that expect none.
  bool ok = false;
};

// Composes the forward entry, writes its fragment stage as SPIR-V and counts instructions in the
// binary words. Any early return leaves `ok` false.
PbrFragmentOps forward_fragment_ops(Defs extra) {
  PbrFragmentOps ops;
  const kestrin::ShaderDefs defs = pbr_library_support::defs_with(8, extra);
  kestrin::Composer c;
  if (!pbr_library_support::add_library(c, defs)) return ops;
  auto module = c.make_final_module({pbr_entry(), "entry.wgsl", defs, {}});
  if (module.is_err()) {
    ADD_FAILURE() << module.error().render_diagnostic(c);
    return ops;
  }
  auto info = shader::valid::validate(module.value());
  if (!info.is_ok()) return ops;
  // Names one entry point and stage for the writer, unlike expect_translates, because the counts
  // are about the fragment stage.
  shader::back::spv::PipelineOptions fragment{shader::ir::ShaderStage::Fragment, "fragment"};
  auto words = shader::back::spv::write(module.value(), info.value(), {}, fragment);
  if (!words.is_ok()) return ops;
  // Numbers from the SPIR-V standard, in three separate spaces: opcodes, GLSL extended
  // instructions (kGlslSin, kGlslExp) and decorations (kBinding, kDescriptorSet). A value is
  // meaningful only against the word its kind is stored in.
  constexpr std::uint32_t kExtInst = 12, kFunctionCall = 57, kLoad = 61, kAccessChain = 65, kDecorate = 71,
                          kSampleDrefImplicit = 89, kSampleDrefExplicit = 90, kGlslSin = 13, kGlslExp = 27, kBinding = 33,
                          kDescriptorSet = 34;
  const auto& w = words.value();
  std::map<std::uint32_t, std::uint32_t> set_of, binding_of;
  std::set<std::uint32_t> read;  // ids loaded, indexed or passed to a function
  // Instructions start after the five-word header. The first word of each holds its length in the
  // high half and its opcode in the low half: 0x0004003D is four words long with opcode 61, a
  // load. A length of 0 would never advance, so it ends the walk.
  for (std::size_t i = 5; i < w.size() && (w[i] >> 16) != 0; i += w[i] >> 16) {
    const std::uint32_t op = w[i] & 0xffffu, n = w[i] >> 16;
    // Keeps the operand reads below within the vector, given that they are guarded by n.
    if (i + n > w.size()) break;
    if (op == kSampleDrefImplicit || op == kSampleDrefExplicit) ++ops.shadow_samples;
    // Words 1 to 4 of an extended instruction are result type, result id, instruction set and
    // instruction number, hence the test on word 4.
    if (op == kExtInst && n > 4 && w[i + 4] == kGlslSin) ++ops.sines;
    if (op == kExtInst && n > 4 && w[i + 4] == kGlslExp) ++ops.exps;
    // A decoration with one value is four words: opcode, target id, decoration, value. The set and
    // the binding of a variable arrive separately and are joined by its id after the walk.
    if (op == kDecorate && n == 4 && w[i + 2] == kDescriptorSet) set_of[w[i + 1]] = w[i + 3];
    if (op == kDecorate && n == 4 && w[i + 2] == kBinding) binding_of[w[i + 1]] = w[i + 3];
    if ((op == kLoad || op == kAccessChain) && n > 3) read.insert(w[i + 3]);
    if (op == kFunctionCall) {
      // Arguments start at word 4, after the callee. A texture handed to a helper counts as read
      // here, since inside the helper it goes by the parameter's id.
      for (std::uint32_t k = 4; k < n; ++k) read.insert(w[i + k]);
    }
  }
  for (const auto& [id, set] : set_of) {
    // Being declared is not enough: a variable counts when it is in group 2, has a binding and its
    // id was used. One at binding 1 that is loaded adds 1 to the set.
    if (set == 2 && binding_of.contains(id) && read.contains(id)) ops.material_bindings_read.insert(binding_of[id]);
  }
  ops.ok = true;
  return ops;
}

// Shadow sampling costs every fragment on a rasterizer that runs both sides of a branch, even
// when no light casts shadows; views without shadow maps leave it out of the shader.
TEST(PbrLibrary, ForwardFragmentWithoutShadowMapsSamplesNoShadowMap) {
// Present in all five variants, so the counts differ through the shadow and unlit switches alone.
#define TRANSMISSION {"STANDARD_MATERIAL_DIFFUSE_TRANSMISSION", 0}
  const PbrFragmentOps all = forward_fragment_ops({VIEW_DEFS, TRANSMISSION});
  const PbrFragmentOps points_only =
      forward_fragment_ops({VIEW_DEFS, TRANSMISSION, {"NO_SPOT_SHADOW_MAPS", 0}, {"NO_DIRECTIONAL_SHADOW_MAPS", 0}});
  const PbrFragmentOps points_hard = forward_fragment_ops(
      {VIEW_DEFS, TRANSMISSION, {"NO_SPOT_SHADOW_MAPS", 0}, {"NO_DIRECTIONAL_SHADOW_MAPS", 0}, {"NO_SOFT_SHADOWS", 0}});
  const PbrFragmentOps none = forward_fragment_ops({VIEW_DEFS, TRANSMISSION, {"NO_POINT_SHADOW_MAPS", 0},
                                                   {"NO_SPOT_SHADOW_MAPS", 0}, {"NO_DIRECTIONAL_SHADOW_MAPS", 0}});
  // Known unlit from its key: no light is evaluated at all.
  const PbrFragmentOps unlit = forward_fragment_ops({VIEW_DEFS, TRANSMISSION, {"STANDARD_MATERIAL_UNLIT", 0}});
#undef TRANSMISSION
  // Needed before the comparisons with 0, which a variant that failed to compose would otherwise
  // pass.
  ASSERT_TRUE(all.ok && points_only.ok && points_hard.ok && none.ok && unlit.ok);
  EXPECT_EQ(unlit.shadow_samples, 0u);
  EXPECT_EQ(unlit.sines, 0u);
  EXPECT_GT(points_only.shadow_samples, 0u);
  // Strictly fewer, yet above 0: leaving out spot and directional maps must remove their lookups
  // and keep those of point lights.
  EXPECT_LT(points_only.shadow_samples, all.shadow_samples);
  EXPECT_GT(points_only.sines, 0u);
  EXPECT_GT(points_hard.shadow_samples, 0u) << "the filtered lookup stays";
  EXPECT_EQ(points_hard.sines, 0u) << "the soft path goes";
  EXPECT_EQ(none.shadow_samples, 0u);
}

// The material's set textures and the view's fog mode, known on the CPU, leave out the reads
// of unset textures and the fog modes the view does not use.
TEST(PbrLibrary, ForwardFragmentCompilesInOnlyTheSetTexturesAndTheViewsFogMode) {
  struct Case {
    const char* name;
    Defs defs;
    std::set<std::uint32_t> textures_read;  // bindings of group 2
  };
  // A texture that is set adds two bindings, as 1 and 2 for the base colour. Tangents alone add
  // none; with the depth map they bring in 11 and 12.
  const Case cases[] = {
      {"no texture set", {VIEW_DEFS, MESH_DEFS}, {}},
      {"base colour", {VIEW_DEFS, MESH_DEFS, {"STANDARD_MATERIAL_BASE_COLOR_TEXTURE", 0}}, {1, 2}},
      {"emissive and occlusion",
       {VIEW_DEFS, MESH_DEFS, {"STANDARD_MATERIAL_EMISSIVE_TEXTURE", 0}, {"STANDARD_MATERIAL_OCCLUSION_TEXTURE", 0}},
       {3, 4, 7, 8}},
      {"metallic-roughness", {VIEW_DEFS, MESH_DEFS, {"STANDARD_MATERIAL_METALLIC_ROUGHNESS_TEXTURE", 0}}, {5, 6}},
      {"tangents without a depth map", {VIEW_DEFS, MESH_DEFS, {"VERTEX_TANGENTS", 0}}, {}},
      {"tangents and a depth map",
       {VIEW_DEFS, MESH_DEFS, {"VERTEX_TANGENTS", 0}, {"STANDARD_MATERIAL_DEPTH_MAP", 0}}, {11, 12}},
      {"unlit with four textures set: only its base colour",
       {VIEW_DEFS, MESH_DEFS, {"STANDARD_MATERIAL_UNLIT", 0}, {"STANDARD_MATERIAL_BASE_COLOR_TEXTURE", 0},
        {"STANDARD_MATERIAL_EMISSIVE_TEXTURE", 0}, {"STANDARD_MATERIAL_METALLIC_ROUGHNESS_TEXTURE", 0},
        {"STANDARD_MATERIAL_OCCLUSION_TEXTURE", 0}},
       {1, 2}},
  };
  for (const Case& c : cases) {
    PbrFragmentOps ops = forward_fragment_ops(c.defs);
    ASSERT_TRUE(ops.ok) << c.name;
    // The uniform is not a texture, so it is taken out before comparing; erasing a missing element
    // does nothing.
    ops.material_bindings_read.erase(0);  // the uniform
    // Compares whole sets, so an extra read fails just as a missing one does.
    EXPECT_EQ(ops.material_bindings_read, c.textures_read) << c.name;
  }

  // Names no fog mode and does not turn fog off, which makes it the upper bound for the
  // exponentials below.
  const PbrFragmentOps any_fog = forward_fragment_ops({VIEW_DEFS});
  const PbrFragmentOps exponential = forward_fragment_ops({VIEW_DEFS, {"DISTANCE_FOG_EXPONENTIAL", 0}});
  const PbrFragmentOps linear = forward_fragment_ops({VIEW_DEFS, {"DISTANCE_FOG_LINEAR", 0}});
  const PbrFragmentOps no_fog = forward_fragment_ops({VIEW_DEFS, {"NO_DISTANCE_FOG", 0}});
  ASSERT_TRUE(any_fog.ok && exponential.ok && linear.ok && no_fog.ok);
  // Counts are compared between variants and not with fixed numbers, because exponentials from
  // outside the fog may be present in all of them. Linear fog must add none, so it equals the
  // variant without fog.
  EXPECT_GT(exponential.exps, linear.exps);
  EXPECT_LT(exponential.exps, any_fog.exps);
  EXPECT_EQ(linear.exps, no_fog.exps);
}

TEST(PbrLibrary, PrepassAndDeferredEntriesCompose) {
  const Variant variants[] = {
      {"depth only", {}, 8, {MESH_DEFS}},
      {"depth only, mask", {}, 8, {MESH_DEFS, {"MAY_DISCARD", 0}}},
      {"normal and motion", {}, 8,
       {MESH_DEFS, {"PREPASS_FRAGMENT", 0}, {"NORMAL_PREPASS", 0}, {"NORMAL_PREPASS_OR_DEFERRED_PREPASS", 0},
        {"MOTION_VECTOR_PREPASS", 0}, {"MAY_DISCARD", 0}}},
      {"normal map", {}, 8,
       {MESH_DEFS, {"VERTEX_TANGENTS", 0}, {"PREPASS_FRAGMENT", 0}, {"NORMAL_PREPASS", 0},
        {"NORMAL_PREPASS_OR_DEFERRED_PREPASS", 0},
        {"STANDARD_MATERIAL_NORMAL_MAP", 0}}},
      {"orthographic depth clamp", {}, 8, {{"PREPASS_FRAGMENT", 0}, {"DEPTH_CLAMP_ORTHO", 0}}},
  };
  for (const auto& v : variants) compose_and_check(v.name, prepass_entry(), v.storage_buffers, v.defs);
  // The G-buffer is written by the main entry, not the prepass one: the prepass definitions select
  // that path in the same source.
  compose_and_check("deferred G-buffer", pbr_entry(), 8,
                    {VIEW_DEFS, MESH_DEFS, {"PREPASS_PIPELINE", 0}, {"PREPASS_FRAGMENT", 0}, {"DEFERRED_PREPASS", 0},
                     {"NORMAL_PREPASS", 0}, {"NORMAL_PREPASS_OR_DEFERRED_PREPASS", 0},
                     {"MOTION_VECTOR_PREPASS_OR_DEFERRED_PREPASS", 0}, {"MOTION_VECTOR_PREPASS", 0}});
}

// What decides the branches of a fragment entry's SPIR-V: the branches and switches whose
// condition is worked out of constants and loads of uniform buffers alone, through calls (a
// call's value is what its function returns, its parameters taken for unknown), and how many
// loads of the material's uniform (group 2, binding 0) there are.
struct MaterialBranches {
  // `uniform_only` counts the conditions. `material_loads` shows that the material was read at
  // all, so that a count of 0 conditions means something.
  std::size_t uniform_only = 0, material_loads = 0;
  bool ok = false;
};

// Walks the words once to record what each value is made of, then traces every branch condition
// back through those records. `ok` remains false if a step fails, if the words are cut short or if
// no material uniform is found.
MaterialBranches material_branches(std::string_view entry, Defs extra) {
  MaterialBranches out;
  const kestrin::ShaderDefs defs = pbr_library_support::defs_with(8, extra);
  kestrin::Composer c;
  if (!pbr_library_support::add_library(c, defs)) return out;
  auto module = c.make_final_module({entry, "entry.wgsl", defs, {}});
  if (module.is_err()) {
    ADD_FAILURE() << module.error().render_diagnostic(c);
    return out;
  }
  auto info = shader::valid::validate(module.value());
  if (!info.is_ok()) return out;
  shader::back::spv::PipelineOptions fragment{shader::ir::ShaderStage::Fragment, "fragment"};
  auto words = shader::back::spv::write(module.value(), info.value(), {}, fragment);
  if (!words.is_ok()) return out;
  // The ranges are inclusive: opcodes 41 to 46 are taken as constants and 109 to 205 as operations
  // whose operands are all ids. kUniformClass is a storage class, compared with a variable's
  // fourth word.
  constexpr std::uint32_t kExtInst = 12, kConstantTrue = 41, kConstantNull = 46, kFunction = 54, kFunctionCall = 57,
                          kReturnValue = 254, kVariable = 59, kLoad = 61,
                          kAccessChain = 65, kInBoundsAccessChain = 66, kDecorate = 71, kVectorShuffle = 79,
                          kCompositeExtract = 81, kFirstAlu = 109, kLastAlu = 205, kBranchConditional = 250,
                          kSwitch = 251, kBinding = 33, kDescriptorSet = 34, kUniformClass = 2;
  const auto& w = words.value();
  struct Def {
    std::uint32_t op;
    std::vector<std::uint32_t> operands;  // the ids it reads
  };
  std::map<std::uint32_t, Def> defs_of;
  std::map<std::uint32_t, std::uint32_t> set_of, binding_of;
  std::set<std::uint32_t> uniform_buffers;
  std::vector<std::uint32_t> conditions;
  // Lets a call be traced to what its function returns, whichever of the two comes first in the
  // words, because tracing starts after the walk.
  std::map<std::uint32_t, std::vector<std::uint32_t>> returns;  // function -> the values it returns
  // A return does not name its function, so the latest function id seen is kept for it.
  std::uint32_t function = 0;
  for (std::size_t i = 5; i < w.size() && (w[i] >> 16) != 0; i += w[i] >> 16) {
    const std::uint32_t op = w[i] & 0xffffu, n = w[i] >> 16;
    if (i + n > w.size()) return out;
    // Copies words `from` up to but not including `to`, counted from the start of the instruction.
    // The caller must keep `to` within n.
    auto ids = [&](std::size_t from, std::size_t to) {
      return std::vector<std::uint32_t>(w.begin() + std::ptrdiff_t(i + from), w.begin() + std::ptrdiff_t(i + to));
    };
    if (op == kDecorate && n == 4 && w[i + 2] == kDescriptorSet) set_of[w[i + 1]] = w[i + 3];
    if (op == kDecorate && n == 4 && w[i + 2] == kBinding) binding_of[w[i + 1]] = w[i + 3];
    // In both instructions word 1 is the deciding value: the condition of a branch or the selector
    // of a switch.
    if (op == kBranchConditional || op == kSwitch) conditions.push_back(w[i + 1]);
    // A return with a value is two words long, so it has to be handled before the short
    // instructions are skipped.
    if (op == kReturnValue && n == 2) returns[function].push_back(w[i + 1]);
    // From here on word 2 is read as the result id, which shorter instructions do not have.
    if (n < 3) continue;
    if (op == kFunction) function = w[i + 2];
    // Keeps the callee's id alone. The arguments are not followed, which is why parameters count
    // as unknown.
    if (op == kFunctionCall && n > 3) defs_of[w[i + 2]] = {op, ids(3, 4)};
    if (op >= kConstantTrue && op <= kConstantNull) defs_of[w[i + 2]] = {op, {}};
    if (op == kVariable) defs_of[w[i + 2]] = {op, {}};
    if (op == kVariable && n >= 4 && w[i + 3] == kUniformClass) uniform_buffers.insert(w[i + 2]);
    // Word 3 is the pointer or the composite. The words after it in an extract are literal
    // indices, which must not be taken for ids.
    if (op == kLoad || op == kCompositeExtract) defs_of[w[i + 2]] = {op, ids(3, 4)};
    // Only the base is kept, since the chain is followed just to find its variable.
    if (op == kAccessChain || op == kInBoundsAccessChain) defs_of[w[i + 2]] = {op, ids(3, 4)};
    // The two source vectors; the component numbers that follow are literals.
    if (op == kVectorShuffle) defs_of[w[i + 2]] = {op, ids(3, 5)};
    // An extended instruction's operands begin at word 5. Starting at 3 would take the instruction
    // number, 13 for a sine, for the id 13.
    if ((op >= kFirstAlu && op <= kLastAlu) || (op == kExtInst && n > 5))
      defs_of[w[i + 2]] = {op, op == kExtInst ? ids(5, n) : ids(3, n)};
  }
  // SPIR-V ids start at 1, so 0 can mean that no variable at group 2, binding 0 was found.
  std::uint32_t material = 0;
  for (const auto& [id, set] : set_of)
    if (set == 2 && binding_of.contains(id) && binding_of[id] == 0) material = id;
  if (material == 0) return out;

  // The variable a load reads, through its access chains.
  auto root_of = [&](std::uint32_t pointer) {
    // From the load of a struct member this steps over the access chain to the variable. It also
    // stops at an id without a record, such as a function parameter.
    while (defs_of.contains(pointer) &&
           (defs_of[pointer].op == kAccessChain || defs_of[pointer].op == kInBoundsAccessChain))
      pointer = defs_of[pointer].operands[0];
    return pointer;
  };
  // Origins in rising order of strength: combining Constants with Uniform gives Uniform, and
  // anything combined with Other gives Other.
  enum class From { Constants, Uniform, Other };
  std::map<std::uint32_t, From> memo;
  // Traces a value to its origin. For a flag test such as (f() & 2) != 0, where f returns a load
  // from a uniform buffer, the call is Uniform, the constants leave it so, and the branch counts.
  // Joined with a value from a texture sample it becomes Other and does not. It is a std::function
  // because the lambda calls itself.
  std::function<From(std::uint32_t)> from = [&](std::uint32_t id) -> From {
    if (auto it = memo.find(id); it != memo.end()) return it->second;
    memo[id] = From::Other;  // a value that reaches itself (through a loop's phi) is not the uniform's
    auto it = defs_of.find(id);
    From r = From::Other;
    // Ids without a record, among them phis, parameters and texture samples, keep the answer
    // Other.
    if (it == defs_of.end()) {
    } else if (it->second.op >= kConstantTrue && it->second.op <= kConstantNull) {
      r = From::Constants;
    } else if (it->second.op == kLoad) {
      // Loads from local or private variables are Other, even where a uniform's value was stored
      // there earlier; stores are not followed.
      r = uniform_buffers.contains(root_of(it->second.operands[0])) ? From::Uniform : From::Other;
    } else if (it->second.op != kVariable && it->second.op != kAccessChain && it->second.op != kInBoundsAccessChain) {
      r = From::Constants;
      const bool call = it->second.op == kFunctionCall;
      // A call takes the values its function returns in place of operands, so one unknown return
      // makes the whole call Other. The recursion may add entries to `returns`, which leaves
      // references into a std::map valid.
      for (std::uint32_t operand : call ? returns[it->second.operands[0]] : it->second.operands) {
        const From f = from(operand);
        if (f == From::Other) r = From::Other;
        if (f == From::Uniform && r == From::Constants) r = From::Uniform;
      }
    }
    return memo[id] = r;
  };
  for (const auto& [id, def] : defs_of)
    if (def.op == kLoad && root_of(def.operands[0]) == material) ++out.material_loads;
  // Conditions made of constants alone come out as Constants and are not counted.
  for (std::uint32_t condition : conditions)
    if (from(condition) == From::Uniform) ++out.uniform_only;
  out.ok = true;
  return out;
}

// lavapipe writes the uniforms that alone decide a shader's branches into a copy of the shader
// that it compiles at each bind of their buffer, and never frees, whenever that halves the
// shader: a deferred camera grew by its materials' G-buffer shaders every frame. The G-buffer
// fragments branch on no uniform alone, the material's flags only as joined with a value lavapipe
// cannot fold. The forward shader, which inlining never halves, keeps them plain, and so does this
// check's first case.
TEST(PbrLibrary, NoGBufferBranchHangsOnAUniformAlone) {
// Begins and ends without a comma, so it can sit between other pairs. Two of the variants add the
// normal and other switches themselves.
#define GBUFFER_DEFS                                                                                    \
  {"PREPASS_PIPELINE", 0}, {"PREPASS_FRAGMENT", 0}, {"DEFERRED_PREPASS", 0},                            \
      {"NORMAL_PREPASS_OR_DEFERRED_PREPASS", 0}, {"MOTION_VECTOR_PREPASS_OR_DEFERRED_PREPASS", 0}
  // Proves that the tracing can find such branches: if it found none anywhere, the zero checks
  // below would pass without meaning. It sets DEFERRED_PREPASS but not PREPASS_PIPELINE.
  const MaterialBranches forward =
      material_branches(pbr_entry(), {VIEW_DEFS, MESH_DEFS, {"MAY_DISCARD", 0}, {"DEFERRED_PREPASS", 0}});
  ASSERT_TRUE(forward.ok);
  EXPECT_GT(forward.uniform_only, 0u) << "the check follows the flags through material_flags()";
  const Variant variants[] = {
      {"deferred G-buffer", pbr_entry(), 8, {VIEW_DEFS, MESH_DEFS, GBUFFER_DEFS}},
      {"deferred G-buffer, base colour texture, mask", pbr_entry(), 8,
       {VIEW_DEFS, MESH_DEFS, GBUFFER_DEFS, {"STANDARD_MATERIAL_BASE_COLOR_TEXTURE", 0}, {"MAY_DISCARD", 0}}},
      {"deferred G-buffer with normal and motion-vector prepasses", pbr_entry(), 8,
       {VIEW_DEFS, MESH_DEFS, GBUFFER_DEFS, {"NORMAL_PREPASS", 0}, {"MOTION_VECTOR_PREPASS", 0}}},
      {"deferred G-buffer, every texture, tangents, alpha to coverage", pbr_entry(), 8,
       {VIEW_DEFS, MESH_DEFS, GBUFFER_DEFS, {"VERTEX_TANGENTS", 0}, {"STANDARD_MATERIAL_BASE_COLOR_TEXTURE", 0},
        {"STANDARD_MATERIAL_EMISSIVE_TEXTURE", 0}, {"STANDARD_MATERIAL_METALLIC_ROUGHNESS_TEXTURE", 0},
        {"STANDARD_MATERIAL_OCCLUSION_TEXTURE", 0}, {"STANDARD_MATERIAL_NORMAL_MAP", 0},
        {"STANDARD_MATERIAL_DEPTH_MAP", 0}, {"MAY_DISCARD", 0}, {"ALPHA_TO_COVERAGE", 0}}},
  };
#undef GBUFFER_DEFS
  for (const Variant& v : variants) {
    const MaterialBranches b = material_branches(v.entry, v.defs);
    // Comes before the counts, because a result that is not ok holds 0 branches and would look
    // like a pass.
    ASSERT_TRUE(b.ok) << v.name;
    EXPECT_GT(b.material_loads, 0u) << v.name << ": the uniform is read";
    EXPECT_EQ(b.uniform_only, 0u) << v.name;
  }
}

}  // namespace
}  // namespace pbr_library_test
