// The prepass descriptor for shadow and camera prepass keys: defs in order, attributes at
// their locations, targets, fragment stage, fixed states, and the standard material's part.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quorvel_mesh/mesh.hpp"
#include "vertex_layout_support.hpp"
#include "quorvel_pbr/prepass/specialize.hpp"

namespace prepass_specialize_test {
namespace {

namespace sp = quorvel_pbr::prepass::specialize;
namespace mk = quorvel_pbr::prepass::specialize::mesh_key;
using quorvel_mesh::mesh::Mesh;
using quorvel_mesh::vertex::MeshVertexAttribute;
using quorvel_mesh::vertex::MeshVertexBufferLayout;

using vertex_layout_support::layout_of;

// Keeps order and repeats but drops the values, so the tests below can check the exact sequence of
// names.
std::vector<std::string> names(const std::vector<sp::ShaderDefVal>& defs) {
  std::vector<std::string> out;
  for (const auto& d : defs) out.push_back(d.name);
  return out;
}

class PrepassSpecialize : public ::testing::Test {
 protected:
  sp::PrepassSpecializeInputs inputs() {
    sp::PrepassSpecializeInputs in;
    // Ignores the layout and reports no joints, which keeps skinning out of these tests; morph
    // targets still follow the key.
    in.skin_and_morph = [](std::uint64_t key, const MeshVertexBufferLayout&) {
      sp::SkinAndMorph sm;
      if (key & mk::MORPH_TARGETS) sm.defs.emplace_back("MORPH_TARGETS");
      return sm;
    };
    return in;
  }
  const MeshVertexBufferLayout positions = layout_of({Mesh::ATTRIBUTE_POSITION});
};

// The simplest key, checked almost field by field. The other tests look just at what their key
// changes.
TEST_F(PrepassSpecialize, AnOpaquePointLightCasterIsDepthOnly) {
  auto d = sp::specialize_prepass(inputs(), mk::DEPTH_PREPASS, positions);
  ASSERT_TRUE(d.is_ok());
  EXPECT_FALSE(d.value().fragment) << "no fragment stage, depth only";
  // The whole list in order: two fixed names, then those from the key, then those from the mesh
  // attributes.
  EXPECT_EQ(names(d.value().vertex.shader_defs),
            (std::vector<std::string>{"PREPASS_PIPELINE", "VERTEX_OUTPUT_INSTANCE_INDEX", "DEPTH_PREPASS",
                                      "VERTEX_POSITIONS"}));
  EXPECT_EQ(d.value().vertex.entry_point, "vertex");
  ASSERT_EQ(d.value().vertex.buffers.size(), 1u);
  ASSERT_EQ(d.value().vertex.buffers[0].attributes.size(), 1u);
  EXPECT_EQ(d.value().vertex.buffers[0].attributes[0].shader_location, 0u);
  EXPECT_EQ(d.value().layout.size(), 3u) << "view, mesh, material";
  ASSERT_TRUE(d.value().depth_stencil);
  // Larger depth values win, and equal ones pass too.
  EXPECT_EQ(d.value().depth_stencil->depth_compare, gpu::CompareFunction::GreaterEqual);
  EXPECT_TRUE(d.value().depth_stencil->depth_write_enabled);
  EXPECT_EQ(d.value().depth_stencil->stencil.read_mask, 0u);
  // The MSAA field is 0 here, and 1 << 0 is 1 sample.
  EXPECT_EQ(d.value().multisample.count, 1u);
  EXPECT_EQ(d.value().label, "prepass_pipeline");
  EXPECT_FALSE(d.value().zero_initialize_workgroup_memory);

  // Works on the finished descriptor in place. The label changes, but the feature define has no
  // fragment stage to go to, and the call must not create one.
  sp::apply_standard_material_prepass_key(d.value(), 0, {"STANDARD_FEATURE"});
  EXPECT_EQ(d.value().label, "pbr_prepass_pipeline");
  EXPECT_FALSE(d.value().fragment) << "no stage, no feature defs";
}

// The clamp needs a fragment stage although no colour is written: the stage exists and its target
// list is empty, which differs from four empty slots.
TEST_F(PrepassSpecialize, ACascadeCasterHasAFragmentStageWithoutTargets) {
  auto d = sp::specialize_prepass(inputs(), mk::DEPTH_PREPASS | mk::DEPTH_CLAMP_ORTHO, positions);
  ASSERT_TRUE(d.is_ok());
  ASSERT_TRUE(d.value().fragment);
  EXPECT_TRUE(d.value().fragment->targets.empty());
  EXPECT_EQ(d.value().fragment->entry_point, "fragment");
  const auto defs = names(d.value().fragment->shader_defs);
  // Looks for single names rather than the full list, so other defines may change without breaking
  // this test.
  EXPECT_NE(std::find(defs.begin(), defs.end(), "DEPTH_CLAMP_ORTHO"), defs.end());
  EXPECT_NE(std::find(defs.begin(), defs.end(), "PREPASS_FRAGMENT"), defs.end());
}

TEST_F(PrepassSpecialize, MayDiscardTakesTheFragmentStageOnlyWithTheMaterialsOwnShader) {
  auto without = sp::specialize_prepass(inputs(), mk::DEPTH_PREPASS | mk::MAY_DISCARD, positions);
  ASSERT_TRUE(without.is_ok());
  EXPECT_FALSE(without.value().fragment);
  auto in = inputs();
  // A default handle is enough, because the choice rests on the optional being set and not on
  // which shader it names.
  in.prepass_fragment_shader = sp::ShaderHandle{};
  auto with = sp::specialize_prepass(in, mk::DEPTH_PREPASS | mk::MAY_DISCARD, positions);
  ASSERT_TRUE(with.is_ok());
  ASSERT_TRUE(with.value().fragment);
  // Discarding affects depth alone here, so the added stage still has no targets.
  EXPECT_TRUE(with.value().fragment->targets.empty());
}

TEST_F(PrepassSpecialize, BothUvSetsListVertexUvsTwice) {
  auto d = sp::specialize_prepass(inputs(), mk::DEPTH_PREPASS,
                                  layout_of({Mesh::ATTRIBUTE_POSITION, Mesh::ATTRIBUTE_UV_0, Mesh::ATTRIBUTE_UV_1}));
  ASSERT_TRUE(d.is_ok());
  // VERTEX_UVS is pushed once per UV set, each time before its A or B name. Code that turns this
  // list into a map must accept the repeat.
  EXPECT_EQ(names(d.value().vertex.shader_defs),
            (std::vector<std::string>{"PREPASS_PIPELINE", "VERTEX_OUTPUT_INSTANCE_INDEX", "DEPTH_PREPASS",
                                      "VERTEX_POSITIONS", "VERTEX_UVS", "VERTEX_UVS_A", "VERTEX_UVS", "VERTEX_UVS_B"}));
  const auto& attrs = d.value().vertex.buffers[0].attributes;
  ASSERT_EQ(attrs.size(), 3u);
  // The first UV set goes to location 1 and the second to location 2, after position at 0.
  EXPECT_EQ(attrs[1].shader_location, 1u);
  EXPECT_EQ(attrs[2].shader_location, 2u);
}

TEST_F(PrepassSpecialize, TargetsFollowTheirBitsAndAMissingNormalIsAnError) {
  auto d = sp::specialize_prepass(inputs(), mk::NORMAL_PREPASS | mk::MOTION_VECTOR_PREPASS,
                                  layout_of({Mesh::ATTRIBUTE_POSITION, Mesh::ATTRIBUTE_NORMAL}));
  ASSERT_TRUE(d.is_ok());
  ASSERT_TRUE(d.value().fragment);
  const auto& t = d.value().fragment->targets;
  // Once one colour output is wanted the list has all four slots, with empty ones for what the key
  // leaves out, so a slot number means the same output for these keys.
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0]->format, gpu::TextureFormat::Rgb10a2Unorm);
  EXPECT_EQ(t[1]->format, gpu::TextureFormat::Rg16Float);
  EXPECT_FALSE(t[2]);
  EXPECT_FALSE(t[3]);

  // The normal bit needs a normal attribute on the mesh. Specialisation returns an error naming it
  // instead of building a pipeline without it.
  auto missing = sp::specialize_prepass(inputs(), mk::NORMAL_PREPASS, positions);
  ASSERT_TRUE(missing.is_err());
  EXPECT_EQ(missing.error().name, "Vertex_Normal");
}

TEST_F(PrepassSpecialize, KeyFieldsAndTheStandardMaterialsKey) {
  struct Case {
    std::uint64_t topology;
    gpu::PrimitiveTopology expected;
  };
  // Values 0 to 4 map one to one. 6 is not one of them and falls back to the triangle list, so an
  // unknown field value still gives a usable topology.
  for (const Case c : {Case{0, gpu::PrimitiveTopology::PointList}, Case{1, gpu::PrimitiveTopology::LineList},
                       Case{2, gpu::PrimitiveTopology::LineStrip}, Case{3, gpu::PrimitiveTopology::TriangleList},
                       Case{4, gpu::PrimitiveTopology::TriangleStrip}, Case{6, gpu::PrimitiveTopology::TriangleList}}) {
    EXPECT_EQ(sp::topology_of(c.topology << mk::TOPOLOGY_SHIFT), c.expected) << c.topology;
  }
  auto d = sp::specialize_prepass(inputs(), mk::DEPTH_PREPASS | (2ull << mk::MSAA_SHIFT), positions);
  ASSERT_TRUE(d.is_ok());
  // The field stores the power of two: 2 becomes 1 << 2, which is 4 samples.
  EXPECT_EQ(d.value().multisample.count, 4u);
  // Both cull bits: front wins; upper half -3: depth bias -3.
  const std::uint64_t key = (std::uint64_t(std::uint32_t(-3)) << 32) | 3;
  sp::apply_standard_material_prepass_key(d.value(), key, {});
  // The low bits are 3, that is 1 for front and 2 for back. Front is tested first, so it wins.
  EXPECT_EQ(d.value().primitive.cull_mode, gpu::Face::Front);
  // The upper 32 bits are read back as a signed number; read as unsigned, -3 would turn into
  // 4294967293.
  EXPECT_EQ(d.value().depth_stencil->bias.constant, -3);
  // Applied to the same descriptor again: with just bit 2 set, the earlier front culling must be
  // replaced and not kept.
  sp::apply_standard_material_prepass_key(d.value(), 2, {});
  EXPECT_EQ(d.value().primitive.cull_mode, gpu::Face::Back);
}

}  // namespace
}  // namespace prepass_specialize_test
