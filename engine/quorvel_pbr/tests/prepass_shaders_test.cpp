// The prepass shaders composed with the definitions the prepass specialisation sets, for a
// table of keys and meshes: valid SPIR-V, vertex inputs at exactly the locations of the
// attributes asked for, fragment outputs at exactly the present target slots, and fragment
// inputs the vertex stage writes.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "kestrin/kestrin.hpp"
#include "pbr_library_support.hpp"
#include "quorvel_mesh/mesh.hpp"
#include "vertex_layout_support.hpp"
#include "quorvel_pbr/prepass/shaders.hpp"
#include "quorvel_pbr/prepass/specialize.hpp"
#include "quorvel_pbr/render/shader_library.hpp"
#include "shader/back/spv/writer.hpp"
#include "shader/tests/spv_support.hpp"
#include "shader/valid/validator.hpp"

namespace prepass_shaders_test {
namespace {

namespace sp = quorvel_pbr::prepass::specialize;
namespace mk = quorvel_pbr::prepass::specialize::mesh_key;
using quorvel_mesh::mesh::Mesh;
using quorvel_mesh::vertex::MeshVertexAttribute;
using quorvel_mesh::vertex::MeshVertexBufferLayout;
using Locations = std::set<std::uint32_t>;

using vertex_layout_support::layout_of;

// The mesh pipeline's part as it chooses it: joints at 5 and 6 for a skinned mesh.
sp::PrepassSpecializeInputs inputs(bool standard_material_fragment) {
  // Without the standard material's fragment shader the field stays unset, and specialize_prepass
  // then falls back to the prepass shader's own fragment stage or to none.
  sp::PrepassSpecializeInputs in;
  if (standard_material_fragment) {
    in.prepass_fragment_shader = quorvel_render::render_resource::pipeline::ShaderHandle::weak(
        quorvel_pbr::render::shader_library::pbr_prepass_shader_id());
  }
  // Called by the specialisation with the key and layout. It reports defines and joint attributes
  // together, so a skinned shader cannot be asked for without its inputs.
  in.skin_and_morph = [](std::uint64_t key, const MeshVertexBufferLayout& layout) {
    sp::SkinAndMorph sm;
    // Both attributes are needed; a mesh with just one of them is treated as not skinned.
    if (layout.contains(Mesh::ATTRIBUTE_JOINT_INDEX.id) && layout.contains(Mesh::ATTRIBUTE_JOINT_WEIGHT.id)) {
      sm.defs.emplace_back("SKINNED");
      sm.joint_attributes = {Mesh::ATTRIBUTE_JOINT_INDEX.at_shader_location(5),
                             Mesh::ATTRIBUTE_JOINT_WEIGHT.at_shader_location(6)};
    }
    // Morphing is read from the key, unlike skinning, which is read from the mesh layout.
    if (key & mk::MORPH_TARGETS) sm.defs.emplace_back("MORPH_TARGETS");
    return sm;
  };
  return in;
}

// Locations of an entry point's arguments (vertex inputs) or of its result (outputs), struct
// members included.
Locations locations(const shader::ir::Module& m, const shader::ir::EntryPoint& e, bool outputs) {
  // A set, so order does not matter and the results can be compared directly with the attributes
  // or target slots.
  Locations out;
  auto add = [&](shader::ir::TypeH ty, const std::optional<shader::ir::Binding>& binding) {
    // A binding on the value itself settles it. Without one the value is taken to be a struct and
    // its members are searched, one level deep.
    if (binding) {
      // Built-in values such as the vertex position have a binding but no location, so they are
      // left out. This is what makes an empty result mean "position and nothing else".
      if (binding->kind == shader::ir::Binding::Kind::Location) out.insert(binding->location);
      return;
    }
    for (const auto& member : m.types[ty].inner.members)
      if (member.binding && member.binding->kind == shader::ir::Binding::Kind::Location)
        out.insert(member.binding->location);
  };
  if (outputs) {
    // A stage that returns nothing has no result, and the set stays empty.
    if (e.function.result) add(e.function.result->ty, e.function.result->binding);
  } else {
    for (const auto& a : e.function.arguments) add(a.ty, a.binding);
  }
  return out;
}

// Takes one shader from text to checked SPIR-V: compose with the library, validate, write, then
// run the external validator. A failed step records a test failure and returns nullopt, and the
// caller's ASSERT_TRUE then ends the test.
std::optional<shader::ir::Module> compose(std::string_view entry, const char* path,
                                          const std::vector<sp::ShaderDefVal>& pipeline_defs) {
  kestrin::ShaderDefs defs = pbr_library_support::defs_with(8, {});
  // Each define is set to true whatever value it carried. The pipeline may list a name twice, as
  // it does VERTEX_UVS for a mesh with two UV sets; insert_or_assign folds those into one and also
  // lets the pipeline override the base definitions.
  for (const auto& d : pipeline_defs) defs.insert_or_assign(d.name, kestrin::ShaderDefValue::Bool(true));
  kestrin::Composer c;
  // The library modules are added with the same definitions as the final module, so imports and
  // importer agree on their conditional parts.
  if (!pbr_library_support::add_library(c, defs)) return std::nullopt;
  auto module = c.make_final_module({entry, path, defs, {}});
  if (module.is_err()) {
    ADD_FAILURE() << module.error().render_diagnostic(c);
    return std::nullopt;
  }
  auto info = shader::valid::validate(module.value());
  if (info.is_err()) {
    ADD_FAILURE() << info.error().message;
    return std::nullopt;
  }
  // The writer needs the info that validation produced, so the two steps cannot be swapped.
  auto words = shader::back::spv::write(module.value(), info.value(), {}, std::nullopt);
  if (words.is_err()) {
    ADD_FAILURE() << words.error().message;
    return std::nullopt;
  }
  auto val = spv_test::spirv_val(words.value());
  // Not fatal: the module is still returned, and the interface checks run even when the SPIR-V is
  // rejected.
  EXPECT_TRUE(val.ok) << val.output;
  return std::move(module.value());
}

// Returns a pointer into the module, or null if no entry point has that name. The module must
// outlive it, which holds in the loop below because both are locals of one round.
const shader::ir::EntryPoint* entry(const shader::ir::Module& m, const std::string& name) {
  for (const auto& e : m.entry_points)
    if (e.name == name) return &e;
  return nullptr;
}

// standard_material selects whether the standard material's fragment shader is handed to the
// specialisation.
struct Case {
  const char* name;
  std::uint64_t key;
  MeshVertexBufferLayout layout;
  bool standard_material = false;
};

TEST(PrepassShaders, ComposeForWhatTheSpecialisationAsksAndMatchItsInterface) {
  const auto pos = Mesh::ATTRIBUTE_POSITION, uv = Mesh::ATTRIBUTE_UV_0, uv_b = Mesh::ATTRIBUTE_UV_1,
             normal = Mesh::ATTRIBUTE_NORMAL, tangent = Mesh::ATTRIBUTE_TANGENT, color = Mesh::ATTRIBUTE_COLOR,
             joints = Mesh::ATTRIBUTE_JOINT_INDEX, weights = Mesh::ATTRIBUTE_JOINT_WEIGHT;
  const std::uint64_t motion = mk::MOTION_VECTOR_PREPASS;
  // The rows pair keys with layouts so that normal keys come with a normal attribute; without one
  // the specialisation returns an error. Motion appears with and without last frame's joints, as
  // the two take different branches in the vertex stage.
  const Case cases[] = {
      {"depth only", mk::DEPTH_PREPASS, layout_of({pos, normal, uv})},
      {"shadow cascade, clamped", mk::DEPTH_PREPASS | mk::DEPTH_CLAMP_ORTHO, layout_of({pos})},
      {"normal and motion", mk::DEPTH_PREPASS | mk::NORMAL_PREPASS | motion, layout_of({pos, normal, uv, tangent})},
      {"motion, both uv sets and colours", motion, layout_of({pos, uv, uv_b, color})},
      {"deferred stand-in", mk::DEFERRED_PREPASS | motion, layout_of({pos, normal})},
      {"skinned with last frame's joints", motion | mk::HAS_PREVIOUS_SKIN, layout_of({pos, joints, weights})},
      {"skinned, no previous joints", mk::NORMAL_PREPASS | motion, layout_of({pos, normal, joints, weights})},
      {"morphed with last frame's weights", motion | mk::MORPH_TARGETS | mk::HAS_PREVIOUS_MORPH,
       layout_of({pos, normal})},
      {"morphed, depth only", mk::MORPH_TARGETS, layout_of({pos})},
      {"standard material, masked depth", mk::DEPTH_PREPASS | mk::MAY_DISCARD, layout_of({pos, normal, uv}), true},
      {"standard material, normal and motion", mk::NORMAL_PREPASS | motion | mk::MAY_DISCARD,
       layout_of({pos, normal, uv, uv_b, tangent, color}), true},
      {"standard material, clamped masked", mk::DEPTH_CLAMP_ORTHO | mk::MAY_DISCARD, layout_of({pos, uv}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto described = sp::specialize_prepass(inputs(c.standard_material), c.key, c.layout);
    ASSERT_TRUE(described.is_ok());
    const auto& d = described.value();
    // Each stage is composed separately with its own defines, because the descriptor's vertex and
    // fragment lists can differ.
    auto vertex_module = compose(quorvel_pbr::prepass::shaders::PREPASS_WGSL, "prepass.wgsl", d.vertex.shader_defs);
    ASSERT_TRUE(vertex_module);
    const auto* vertex = entry(*vertex_module, d.vertex.entry_point);
    ASSERT_TRUE(vertex);
    Locations asked;
    ASSERT_EQ(d.vertex.buffers.size(), 1u);
    for (const auto& a : d.vertex.buffers[0].attributes) asked.insert(a.shader_location);
    // Equality both ways: an attribute the shader does not read fails just as an input without an
    // attribute does. For a skinned mesh with position alone, both sides are 0, 5 and 6.
    EXPECT_EQ(locations(*vertex_module, *vertex, false), asked);
    if (!d.fragment) {
      // Depth only: the vertex stage hands the rasteriser its position and nothing else.
      if (!(c.key & mk::MAY_DISCARD)) {
        EXPECT_TRUE(locations(*vertex_module, *vertex, true).empty());
      }
      // There is no fragment stage to compose, so the rest of the round does not apply.
      continue;
    }
    // A deferred key uses the prepass shader's fragment stage even for the standard material.
    const bool own = c.standard_material && !(c.key & mk::DEFERRED_PREPASS);
    // Picked by position in the library list, so index 16 must stay the text that belongs to
    // render/pbr_prepass.wgsl, the path given below. Reordering the list would compose another
    // module under that name.
    const std::string_view fragment_text =
        own ? quorvel_pbr::render::shader_library::pbr_library_modules()[16].text
            : quorvel_pbr::prepass::shaders::PREPASS_WGSL;
    auto fragment_module = compose(fragment_text, own ? "render/pbr_prepass.wgsl" : "prepass.wgsl", d.fragment->shader_defs);
    ASSERT_TRUE(fragment_module);
    const auto* fragment = entry(*fragment_module, d.fragment->entry_point);
    ASSERT_TRUE(fragment);
    Locations slots;
    // Targets may have gaps, and the index is the output location. With normals and motion, slots
    // 0 and 1 are filled and 2 and 3 empty, giving {0, 1}. A clamped shadow key has no targets, so
    // its fragment stage must write no colour at all.
    for (std::uint32_t i = 0; i < d.fragment->targets.size(); ++i)
      if (d.fragment->targets[i]) slots.insert(i);
    EXPECT_EQ(locations(*fragment_module, *fragment, true), slots);
    const Locations written = locations(*vertex_module, *vertex, true);
    // One-way check: the vertex stage may write more than the fragment stage reads, but an input
    // it does not write would be undefined.
    for (std::uint32_t l : locations(*fragment_module, *fragment, false))
      EXPECT_TRUE(written.contains(l)) << "fragment input " << l << " not written by the vertex stage";
  }
}

}  // namespace
}  // namespace prepass_shaders_test
