// The 2D mesh pipeline's key and specialisation, the per-mesh record, and the colour
// material's uniform, without a device.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "kestrin/compose/preprocess.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_sprite/mesh2d/color_material.hpp"
#include "quorvel_sprite/mesh2d/material.hpp"
#include "quorvel_sprite/mesh2d/mesh.hpp"
#include "shader/wgsl/parse.hpp"

namespace mesh2d_pipeline_test {
namespace {

namespace m2 = quorvel_sprite::mesh2d;
using m2::mesh::Mesh2dPipelineKey;
using quorvel_mesh::mesh::Mesh;
using Tm = quorvel_core_pipeline::tonemapping::Tonemapping;
using quorvel_core_pipeline::tonemapping::DebandDither;

// Renders each definition as one string, in list order, so the tests compare names, values and
// order in a single vector comparison. A Bool kind gives its bare name whatever its value, and the
// rest give "NAME=value", as in "TONEMAPPING_LUT_TEXTURE_BINDING_INDEX=2".
std::vector<std::string> def_names(const std::vector<quorvel_render::render_resource::shader::ShaderDefVal>& defs) {
  std::vector<std::string> out;
  for (const auto& d : defs)
    out.push_back(d.kind == quorvel_render::render_resource::shader::ShaderDefVal::Kind::Bool
                      ? d.name
                      : d.name + "=" + std::to_string(d.value));
  return out;
}

// A layout of the given attributes packed in order.
quorvel_mesh::vertex::MeshVertexBufferLayoutRef layout_of(std::vector<quorvel_mesh::vertex::MeshVertexAttribute> attrs) {
  quorvel_mesh::vertex::MeshVertexBufferLayout l;
  std::uint64_t offset = 0;
  for (const auto& a : attrs) {
    // Ids and attributes are pushed together so that index i in one describes index i in the
    // other. The second UV set is told from the first by its id, not by its format.
    l.attribute_ids.push_back(a.id);
    // The shader location stays 0 here because specialisation chooses it. The first case below
    // gets location 2 for an attribute stored as 0.
    l.layout.attributes.push_back({a.format, offset, 0});
    offset += gpu::vertex_format_size(a.format);
  }
  // After the loop the running offset is the size of one whole vertex, which is the stride of a
  // tightly packed buffer.
  l.layout.array_stride = offset;
  return std::make_shared<const quorvel_mesh::vertex::MeshVertexBufferLayout>(std::move(l));
}

// Compares the whole bit pattern, so a stray bit fails a case as surely as a missing one. A null
// method or dither pointer means the view has no such setting.
TEST(Mesh2dPipelineKey, TheViewKeyFollowsHdrTonemappingDitherAndSamples) {
  const Tm tony = Tm::TonyMcMapface;
  const DebandDither on = DebandDither::Enabled;
  struct Case {
    const char* what;
    bool hdr;
    std::uint32_t samples;
    const Tm* method;
    const DebandDither* dither;
    std::uint32_t bits;
  };
  // The tonemapping method sits from bit 23, the topology from bit 26 and the sample count from
  // bit 29. The count is stored as its base-two logarithm: 1 sample adds nothing, 4 give 2u << 29
  // and 8 give 3u << 29.
  const std::vector<Case> cases = {
      {"hdr drops tonemapping and dither", true, 1, &tony, &on, Mesh2dPipelineKey::HDR},
      {"tony mc mapface", false, 1, &tony, nullptr, Mesh2dPipelineKey::TONEMAP_IN_SHADER | (6u << 23)},
      {"dither without tonemapping", false, 1, nullptr, &on, Mesh2dPipelineKey::DEBAND_DITHER},
      {"four samples", false, 4, nullptr, nullptr, 2u << 29},
      {"eight samples", true, 8, nullptr, nullptr, Mesh2dPipelineKey::HDR | (3u << 29)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(m2::mesh::mesh2d_view_key(c.hdr, c.samples, c.method, c.dither).bits, c.bits) << c.what;
  // Five and seven fit the three topology bits but name no topology, and such values fall back to
  // a triangle list instead of failing.
  EXPECT_EQ(Mesh2dPipelineKey{5u << 26}.primitive_topology(), gpu::PrimitiveTopology::TriangleList);
  EXPECT_EQ(Mesh2dPipelineKey{7u << 26}.primitive_topology(), gpu::PrimitiveTopology::TriangleList);
  EXPECT_EQ(Mesh2dPipelineKey::from_primitive_topology(gpu::PrimitiveTopology::LineStrip).bits, 2u << 26);
  EXPECT_EQ(m2::material::alpha_mode_pipeline_key(m2::material::AlphaMode2d::mask(0.1f)).bits, 0x10u);
  EXPECT_EQ(m2::material::alpha_mode_pipeline_key(m2::material::AlphaMode2d::blend()).bits, 0x8u);
  EXPECT_EQ(m2::material::alpha_mode_pipeline_key(m2::material::AlphaMode2d::opaque()).bits, 0u);
}

TEST(Mesh2dPipeline, SpecialisationFollowsTheMeshAttributesAndTheKey) {
  const m2::mesh::Mesh2dPipeline pipeline;
  {
    // The second UV set is placed between the two attributes the pipeline uses, so the case shows
    // that offsets come from the mesh's own layout. Position takes 12 bytes and UV_1 takes 8,
    // which puts UV_0 at 20.
    auto d = pipeline.specialize({3u << 26}, layout_of({Mesh::ATTRIBUTE_POSITION, Mesh::ATTRIBUTE_UV_1, Mesh::ATTRIBUTE_UV_0}));
    ASSERT_TRUE(d.is_ok());
    EXPECT_EQ(def_names(d.value().vertex.shader_defs), (std::vector<std::string>{"VERTEX_POSITIONS", "VERTEX_UVS"}));
    const auto& attrs = d.value().vertex.buffers.at(0).attributes;
    ASSERT_EQ(attrs.size(), 2u);
    EXPECT_EQ(attrs[0].shader_location, 0u);
    // The location belongs to the attribute, not to its place in the list: UV_0 is the second
    // entry yet keeps location 2.
    EXPECT_EQ(attrs[1].shader_location, 2u);
    EXPECT_EQ(attrs[1].offset, 20u) << "the second UV set is skipped, not packed away";
    EXPECT_EQ(d.value().label, "opaque_mesh2d_pipeline");
    EXPECT_TRUE(d.value().depth_stencil->depth_write_enabled);
    EXPECT_FALSE(d.value().fragment->targets[0]->blend.has_value());
    // Without the HDR bit the colour target is the 8-bit sRGB format; the next case sets the bit
    // and gets the 16-bit float one.
    EXPECT_EQ(d.value().fragment->targets[0]->format, gpu::TextureFormat::Rgba8UnormSrgb);
    EXPECT_EQ(d.value().layout.size(), 2u);
  }
  {
    // Sets nearly everything at once. mesh2d_view_key would not pair HDR with tonemapping, but
    // specialize takes the bits as they come. Topology 6 is out of range and falls back to a
    // triangle list, and 2u << 29 decodes to 4 samples.
    const std::uint32_t bits = Mesh2dPipelineKey::TONEMAP_IN_SHADER | Mesh2dPipelineKey::DEBAND_DITHER |
                               Mesh2dPipelineKey::BLEND_ALPHA | Mesh2dPipelineKey::MAY_DISCARD |
                               Mesh2dPipelineKey::HDR | (6u << 23) | (6u << 26) | (2u << 29);
    auto d = pipeline.specialize({bits}, layout_of({Mesh::ATTRIBUTE_POSITION, Mesh::ATTRIBUTE_COLOR}));
    ASSERT_TRUE(d.is_ok());
    // The order is part of the expectation: vertex attributes first, then tonemapping with its two
    // binding indices and method, then dither, then discard. The fragment stage receives the
    // vertex definitions too.
    EXPECT_EQ(def_names(d.value().fragment->shader_defs),
              (std::vector<std::string>{"VERTEX_POSITIONS", "VERTEX_COLORS", "TONEMAP_IN_SHADER",
                                        "TONEMAPPING_LUT_TEXTURE_BINDING_INDEX=2",
                                        "TONEMAPPING_LUT_SAMPLER_BINDING_INDEX=3", "TONEMAP_METHOD_TONY_MC_MAPFACE",
                                        "DEBAND_DITHER", "MAY_DISCARD"}));
    EXPECT_EQ(d.value().label, "transparent_mesh2d_pipeline");
    // A blended mesh still tests against depth but does not write it, so it cannot hide what is
    // drawn behind it later.
    EXPECT_FALSE(d.value().depth_stencil->depth_write_enabled);
    EXPECT_TRUE(d.value().fragment->targets[0]->blend.has_value());
    EXPECT_EQ(d.value().fragment->targets[0]->format, gpu::TextureFormat::Rgba16Float);
    EXPECT_EQ(d.value().primitive.topology, gpu::PrimitiveTopology::TriangleList);
    EXPECT_EQ(d.value().multisample.count, 4u);
    // Greater depth wins, and equality passes, so a mesh at the same depth as an earlier one is
    // still drawn.
    EXPECT_EQ(d.value().depth_stencil->depth_compare, gpu::CompareFunction::GreaterEqual);
  }
  {
    // Dither without tonemapping adds no definition, yet is another key.
    auto d = pipeline.specialize({Mesh2dPipelineKey::DEBAND_DITHER}, layout_of({Mesh::ATTRIBUTE_POSITION}));
    ASSERT_TRUE(d.is_ok());
    EXPECT_EQ(def_names(d.value().vertex.shader_defs), (std::vector<std::string>{"VERTEX_POSITIONS"}));
    EXPECT_FALSE(Mesh2dPipelineKey{Mesh2dPipelineKey::DEBAND_DITHER} == Mesh2dPipelineKey{0});
  }
}

TEST(Mesh2dUniform, RecordsTheTransposedTransformAndThePackedInverseTranspose) {
  m2::mesh::Mesh2dTransforms t;
  // A different scale on each axis and a different offset in each component make a swapped row,
  // column or element visible in the results.
  t.world_from_local = quorvel_math::Affine3A::from_mat3a_translation(
      quorvel_math::Mat3A::from_diagonal({2.0f, 4.0f, 1.0f}), quorvel_math::Vec3A(5, 6, 7));
  t.flags = 9;
  const m2::mesh::Mesh2dUniform u = m2::mesh::Mesh2dUniform::from_transforms(t);
  // Each array is one row of the 3x4 matrix, with that row's translation in the fourth element: 5,
  // 6 and 7.
  EXPECT_EQ(u.world_from_local[0], (std::array<float, 4>{2, 0, 0, 5}));
  EXPECT_EQ(u.world_from_local[1], (std::array<float, 4>{0, 4, 0, 6}));
  EXPECT_EQ(u.world_from_local[2], (std::array<float, 4>{0, 0, 1, 7}));
  // The inverse transpose of diag(2, 4, 1) is diag(0.5, 0.25, 1). Its nine values are packed
  // column after column: 0.5, 0, 0, 0 fill the first vector, 0.25, 0, 0, 0 the second, and the
  // last 1 stands alone in the b field.
  EXPECT_EQ(u.local_from_world_transpose_a[0], (std::array<float, 4>{0.5f, 0, 0, 0}));
  EXPECT_EQ(u.local_from_world_transpose_a[1], (std::array<float, 4>{0.25f, 0, 0, 0}));
  EXPECT_EQ(u.local_from_world_transpose_b, 1.0f);
  std::array<std::byte, 96> bytes{};
  u.encode(bytes.data());
  // Copies the bytes out instead of casting the pointer, which avoids alignment and aliasing
  // trouble.
  auto f32_at = [&](std::size_t at) {
    float v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  std::uint32_t flags;
  // The rows take bytes 0 to 47, the two packed vectors 48 to 79, the lone float 80 to 83, and the
  // flags follow at 84. So 12 is the first row's translation, 52 the second packed value and 64
  // the start of the second packed vector.
  std::memcpy(&flags, bytes.data() + 84, 4);
  EXPECT_EQ(f32_at(12), 5.0f);
  EXPECT_EQ(f32_at(52), 0.0f);
  EXPECT_EQ(f32_at(64), 0.25f);
  EXPECT_EQ(f32_at(80), 1.0f);
  EXPECT_EQ(flags, 9u);
  // A zero scale is not caught: the record carries the non-finite inverse.
  t.world_from_local = quorvel_math::Affine3A::from_mat3a_translation(quorvel_math::Mat3A::from_diagonal({0, 1, 1}),
                                                                     quorvel_math::Vec3A(0, 0, 0));
  // Dividing by zero may leave an infinity or a NaN, and isfinite rejects both.
  EXPECT_FALSE(std::isfinite(m2::mesh::Mesh2dUniform::from_transforms(t).local_from_world_transpose_a[0][0]));
}

TEST(Mesh2dUniform, ItsDeclarationLaysOutAsTheShaderStruct) {
  auto pre = kestrin::compose::preprocess::shared_preprocessor().preprocess(m2::mesh::MESH2D_TYPES_WGSL, {});
  ASSERT_TRUE(pre.is_ok());
  auto module = shader::wgsl::parse(pre.value().source);
  ASSERT_TRUE(module.is_ok()) << module.error().message;
  namespace gr = quorvel_render::render_resource::gpu_record;
  // Looks the struct up by name and returns once it is checked. Reaching the end of the loop is a
  // failure, so a renamed struct cannot let the test pass with nothing compared.
  for (const auto& type : module.value().types) {
    if (type.name != "Mesh2d") continue;
    EXPECT_EQ(type.inner.span, 96u);
    const auto offsets = gr::offsets(m2::mesh::record::MESH2D, gr::Space::Storage);
    // Must stop the test on a mismatch, because the loop below indexes both lists with the same i.
    ASSERT_EQ(type.inner.members.size(), offsets.size());
    for (std::size_t i = 0; i < offsets.size(); ++i) EXPECT_EQ(type.inner.members[i].offset, offsets[i]) << i;
    return;
  }
  ADD_FAILURE() << "no Mesh2d struct";
}

// The records' module in either form, after the struct it imports.
shader::ir::Module bindings_module(const kestrin::compose::shader_defs::ShaderDefs& defs) {
  auto types = kestrin::compose::preprocess::shared_preprocessor().preprocess(m2::mesh::MESH2D_TYPES_WGSL, {});
  auto bindings = kestrin::compose::preprocess::shared_preprocessor().preprocess(m2::mesh::MESH2D_BINDINGS_WGSL, defs);
  // A non-fatal check, since the ASSERT macros return void and cannot be used in a function that
  // returns a module.
  EXPECT_TRUE(types.is_ok() && bindings.is_ok());
  // The import's decorated name stands for the struct placed before it.
  const std::string records =
      std::regex_replace(bindings.value().source, std::regex("Mesh2dX_kestrin_mod_[A-Za-z0-9_]+"), "Mesh2d");
  auto module = shader::wgsl::parse(types.value().source + "\n" + records);
  if (module.is_err()) {
    ADD_FAILURE() << module.error().message;
    // The empty module has no array type, so the caller's found check fails as well.
    return {};
  }
  return std::move(module.value());
}

TEST(Mesh2dBindings, UniformBatchesHoldOneBatchOfRecordsAndStorageIsRuntimeSized) {
  gpu::Limits limits;
  // The batch is the binding size divided by the 96-byte record, rounded down: 65536 / 96 gives
  // 682 and 16384 / 96 gives 170. At 1u << 30 the quotient would exceed eleven million, but the
  // result stops at 10922, which is what 1 MiB holds.
  limits.max_uniform_buffer_binding_size = 65536;
  EXPECT_EQ(m2::mesh::mesh2d_uniform_batch_size(limits), 682u);
  limits.max_uniform_buffer_binding_size = 16384;
  EXPECT_EQ(m2::mesh::mesh2d_uniform_batch_size(limits), 170u);
  limits.max_uniform_buffer_binding_size = 1u << 30;
  EXPECT_EQ(m2::mesh::mesh2d_uniform_batch_size(limits), 10922u);
  using kestrin::compose::shader_defs::ShaderDefValue;
  for (const bool uniform : {true, false}) {
    kestrin::compose::shader_defs::ShaderDefs defs;
    // The presence of this definition selects the form: with it the array has a fixed count,
    // without it the array is runtime-sized.
    if (uniform) defs.emplace("PER_OBJECT_BUFFER_BATCH_SIZE", ShaderDefValue::UInt(682));
    const shader::ir::Module module = bindings_module(defs);
    bool found = false;
    for (const auto& type : module.types) {
      if (type.inner.kind != shader::ir::TypeKind::Array) continue;
      found = true;
      EXPECT_EQ(type.inner.stride, 96u);
      if (uniform) {
        EXPECT_EQ(type.inner.count, 682u);
        // 682 records take 65472 bytes, leaving 64 of the 65536 allowed, too few for another
        // record.
        EXPECT_EQ(type.inner.count * type.inner.stride, 65472u);
      } else {
        EXPECT_EQ(type.inner.count, 0u) << "runtime-sized";
      }
    }
    // Without this, a module holding no array would pass, because the checks above would never
    // run.
    EXPECT_TRUE(found) << uniform;
  }
}

TEST(ColorMaterial, UniformCarriesTheLinearColourTheFlagsAndTheCutOff) {
  using m2::color_material::ColorMaterial;
  using m2::material::AlphaMode2d;
  const auto def = m2::color_material::default_color_material().uniform();
  // The default material is magenta, whereas a default-constructed ColorMaterial is white, as
  // checked below.
  EXPECT_EQ(def.color, (std::array<float, 4>{1, 0, 1, 1}));
  EXPECT_EQ(def.flags, 0x80000000u);
  EXPECT_EQ(def.alpha_cutoff, 0.5f);
  EXPECT_EQ(ColorMaterial{}.uniform().color, (std::array<float, 4>{1, 1, 1, 1}));
  ColorMaterial masked;
  masked.alpha_mode = AlphaMode2d::mask(0.3f);
  // A default handle is enough to count as a texture, so no image is needed. It adds bit 0 to the
  // mask mode's 0x40000000.
  masked.texture = quorvel_asset::Handle<quorvel_image::image::Image>();
  const auto m = masked.uniform();
  EXPECT_EQ(m.flags, 0x40000001u);
  EXPECT_EQ(m.alpha_cutoff, 0.3f);
  ColorMaterial opaque;
  opaque.color = quorvel_color::Color(quorvel_color::color::Srgba{0.5f, 0.5f, 0.5f, 1.0f});
  opaque.alpha_mode = AlphaMode2d::opaque();
  const auto o = opaque.uniform();
  EXPECT_EQ(o.flags, 0u);
  // The colour is given in sRGB and stored linear: ((0.5 + 0.055) / 1.055) ^ 2.4 is about 0.2140.
  EXPECT_NEAR(o.color[0], 0.2140f, 1e-3);
  const auto bytes = o.bytes();
  // Both variables start at values other than the expected ones, so a copy that read nothing would
  // be noticed. The colour fills bytes 0 to 15, the flags 16 to 19 and the cut-off 20 to 23.
  std::uint32_t flags = 1;
  float cutoff = 0;
  std::memcpy(&flags, bytes.data() + 16, 4);
  std::memcpy(&cutoff, bytes.data() + 20, 4);
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(cutoff, 0.5f);
}

TEST(AlphaMode2d, ReflectsAsAnEnumWhoseMaskNeedsItsCutOff) {
  namespace qr = quorvel_reflect;
  using m2::material::AlphaMode2d;
  EXPECT_EQ(quorvel_utils::type_path<AlphaMode2d>(), "quorvel_sprite::mesh2d::material::AlphaMode2d");
  EXPECT_EQ(AlphaMode2d{}, AlphaMode2d::opaque());
  qr::DynamicTuple cutoff;
  cutoff.insert(qr::reflect_box(0.25f));
  EXPECT_EQ(qr::from_reflect<AlphaMode2d>(qr::DynamicEnum("Mask", 1, std::move(cutoff))), AlphaMode2d::mask(0.25f));
  // Mask with no field is refused instead of being given a default cut-off, and a variant name the
  // enum lacks is refused too, whatever its index.
  EXPECT_EQ(qr::from_reflect<AlphaMode2d>(qr::DynamicEnum("Mask", 1)), std::nullopt);
  EXPECT_EQ(qr::from_reflect<AlphaMode2d>(qr::DynamicEnum("Blend", 2)), AlphaMode2d::blend());
  EXPECT_EQ(qr::from_reflect<AlphaMode2d>(qr::DynamicEnum("Premultiplied", 3)), std::nullopt);
  EXPECT_EQ(quorvel_utils::type_path<m2::material::MeshMaterial2d<m2::color_material::ColorMaterial>>(),
            "quorvel_sprite::mesh2d::material::MeshMaterial2d<quorvel_sprite::mesh2d::color_material::ColorMaterial>");
  // The default component names the default material.
  EXPECT_EQ(m2::material::MeshMaterial2d<m2::color_material::ColorMaterial>{}.handle.id(),
            quorvel_asset::id::AssetId<m2::color_material::ColorMaterial>());
}

}  // namespace
}  // namespace mesh2d_pipeline_test
