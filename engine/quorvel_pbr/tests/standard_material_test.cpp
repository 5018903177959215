// The standard material's CPU side: its uniform against the translator's layout of the shader
// struct and the bytes it writes, its flags, key, shader definitions and pipeline changes, and
// the generic road's key and phase choices, for tables of materials and views.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "kestrin/compose/preprocess.hpp"
#include "quorvel_mesh/mesh.hpp"
#include "quorvel_pbr/fog.hpp"
#include "quorvel_pbr/material_plugin.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_pbr/render/shader_library.hpp"
#include "shader/wgsl/parse.hpp"

namespace standard_material_test {
namespace {

namespace gr = quorvel_render::render_resource::gpu_record;
namespace mat = quorvel_pbr::material;
using namespace quorvel_pbr::pbr_material;
using quorvel_render::alpha::AlphaMode;
using K = StandardMaterialKey;
using MK = quorvel_pbr::render::mesh_pipeline_key::MeshVariantKey;

// The generic systems compile for the standard material.
[[maybe_unused]] constexpr auto* kQueue = &mat::queue_material_meshes<StandardMaterial>;
// Taking a function template's address instantiates its body, so a material that does not meet its
// needs fails at build time. Nothing calls through these pointers.
[[maybe_unused]] constexpr auto* kExtract = &mat::extract_mesh_materials<StandardMaterial>;
[[maybe_unused]] constexpr auto* kPrepare = &mat::PreparedMaterial<StandardMaterial>::prepare;

// Reads a value out of the uniform's bytes with memcpy, which needs no alignment and breaks no
// aliasing rule. `offset + sizeof(T)` must stay within SIZE; it is not checked.
template <class T>
T at(const std::array<std::byte, StandardMaterialUniform::SIZE>& b, std::size_t offset) {
  T v;
  std::memcpy(&v, &b[offset], sizeof v);
  return v;
}

// Preprocesses and parses the shader's type source, finds the struct and compares it with the C++
// record. A field added, moved or renamed on one side alone fails here, before a shader could read
// the wrong bytes.
TEST(StandardMaterialUniform, DeclarationLaysOutAsTheTranslatorLaysOutTheShaderStruct) {
  auto pre = kestrin::compose::preprocess::shared_preprocessor().preprocess(
      quorvel_pbr::render::shader_library::PBR_TYPES_WGSL, {});
  ASSERT_TRUE(pre.is_ok());
  auto module = shader::wgsl::parse(pre.value().source);
  ASSERT_TRUE(module.is_ok()) << module.error().message;
  // Points into `module`, which has to outlive it.
  const shader::ir::TypeInner* found = nullptr;
  for (const auto& type : module.value().types) {
    if (type.name == "StandardMaterial" && type.inner.kind == shader::ir::TypeKind::Struct) found = &type.inner;
  }
  ASSERT_NE(found, nullptr);
  // The span includes the padding at the end, so the size of the buffer must match as well as the
  // fields.
  EXPECT_EQ(found->span, StandardMaterialUniform::SIZE);
  const auto offsets = gr::offsets(record::STANDARD_MATERIAL, gr::Space::Uniform);
  // Stops the test on a different field count, since the loop indexes both lists with one counter.
  ASSERT_EQ(found->members.size(), offsets.size());
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    // Names are compared too, because two neighbouring floats swapped on one side would leave the
    // offsets equal.
    EXPECT_EQ(found->members[i].name.value_or(""), record::STANDARD_MATERIAL_FIELDS[i].name);
    EXPECT_EQ(found->members[i].offset, offsets[i]) << record::STANDARD_MATERIAL_FIELDS[i].name;
  }
}

TEST(StandardMaterialUniform, DefaultMaterialBytes) {
  const StandardMaterial m;
  const auto b = m.as_uniform().bytes();
  EXPECT_EQ(at<float>(b, 0), 1.0f);   // base colour, linear white
  EXPECT_EQ(at<float>(b, 28), 0.0f);  // emissive alpha: exposure weight
  // uv_transform: identity columns with their padding
  const float uv[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  // Each of the three columns takes 16 bytes, so float i sits at 48 + 4i: i = 5 is byte 68, column
  // 1 row 1. Floats 3, 7 and 11 are padding and must be zero.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(at<float>(b, 48 + 4 * i), uv[i]) << i;
  EXPECT_EQ(at<float>(b, 96), 0.5f);   // perceptual_roughness
  EXPECT_EQ(at<float>(b, 104), 0.5f);  // reflectance
  EXPECT_EQ(at<float>(b, 120), 1.5f);  // ior
  // The default attenuation distance is infinite, which is why the flags below carry no
  // attenuation bit.
  EXPECT_TRUE(std::isinf(at<float>(b, 124)));
  EXPECT_EQ(at<float>(b, 144), 1.0f);          // cos 0
  EXPECT_EQ(at<float>(b, 148), 0.0f);          // sin 0
  EXPECT_EQ(at<std::uint32_t>(b, 152), 256u);  // fog only
  EXPECT_EQ(at<float>(b, 156), 0.5f);
  EXPECT_EQ(at<float>(b, 160), 0.1f);
  EXPECT_EQ(at<float>(b, 164), 16.0f);
  EXPECT_EQ(at<float>(b, 168), 1.0f);
  // Relief mapping's step count, zero while the default method is in use.
  EXPECT_EQ(at<std::uint32_t>(b, 172), 0u);
  // The deferred lighting pass id, which defaults to 1 and not 0.
  EXPECT_EQ(at<std::uint32_t>(b, 176), 1u);
  // The last field ends at 180 and the struct is rounded up to 192, a multiple of 16. The 12 spare
  // bytes are written as zero, so equal materials give equal bytes.
  for (std::size_t i = 180; i < 192; ++i) EXPECT_EQ(b[i], std::byte{0});
  // The key of a default material is not empty: back-face culling is itself a bit.
  EXPECT_EQ(m.key().bits, K::CULL_BACK);
}

// Sets unusual values and looks for them at fixed offsets, so that a field written to another's
// place shows up.
TEST(StandardMaterialUniform, FieldsReachTheirOffsets) {
  StandardMaterial m;
  m.base_color = quorvel_color::Color(quorvel_color::LinearRgba{0.25f, 0.5f, 0.75f, 0.5f});
  // The alpha of 1 given here never reaches the buffer: that slot, byte 28, carries the exposure
  // weight 0.75 instead.
  m.emissive = {2.0f, 3.0f, 4.0f, 1.0f};
  m.emissive_exposure_weight = 0.75f;
  // The uniform stores the rotation's cosine and sine, not the angle: about 0 at byte 144 and 1 at
  // 148. The float nearest pi/2 does not give a cosine of exactly zero, hence the tolerance there.
  m.anisotropy_rotation = float(M_PI / 2);
  // A scale of (2, 3) and a move of (5, 6) land in padded columns: 2 at byte 48, 3 at 48 + 16 + 4
  // = 68, the move at 80 and 84, and the closing 1 of the third column at 88.
  m.uv_transform = quorvel_math::Affine2::from_mat2_translation(quorvel_math::Mat2{{2.0f, 0.0f}, {0.0f, 3.0f}},
                                                                quorvel_math::Vec2(5.0f, 6.0f));
  m.parallax_mapping_method = ParallaxMappingMethod::relief(7);
  m.deferred_lighting_pass_id = 3;
  const auto b = m.as_uniform().bytes();
  EXPECT_EQ(at<float>(b, 4), 0.5f);
  EXPECT_EQ(at<float>(b, 12), 0.5f);
  EXPECT_EQ(at<float>(b, 16), 2.0f);
  EXPECT_EQ(at<float>(b, 28), 0.75f);
  EXPECT_EQ(at<float>(b, 48), 2.0f);
  EXPECT_EQ(at<float>(b, 68), 3.0f);
  EXPECT_EQ(at<float>(b, 80), 5.0f);
  EXPECT_EQ(at<float>(b, 84), 6.0f);
  EXPECT_EQ(at<float>(b, 88), 1.0f);
  EXPECT_NEAR(at<float>(b, 144), 0.0f, 1e-6f);
  EXPECT_EQ(at<float>(b, 148), 1.0f);
  EXPECT_EQ(at<std::uint32_t>(b, 172), 7u);
  EXPECT_EQ(at<std::uint32_t>(b, 176), 3u);
}

// Compares the complete flag word, so a bit set by mistake fails as well as one left out.
TEST(StandardMaterialFlags, TableOfMaterials) {
  const quorvel_asset::Handle<quorvel_image::image::Image> image;
  struct Case {
    const char* name;
    void (*edit)(StandardMaterial&);
    // Passed to as_uniform from outside, because the material holds just a handle and cannot tell
    // its image's format. It counts only with a normal map set: the flip row without a map passes
    // true and still expects 256.
    bool two_component;
    std::uint32_t flags;
  };
  // Most rows contain 256, the fog bit that is on by default. The attenuation bit needs a finite
  // distance, so NaN is treated like the infinite default.
  static const Case cases[] = {
      {"default", [](StandardMaterial&) {}, false, 256},
      {"unlit double sided, no fog",
       [](StandardMaterial& m) {
         m.unlit = true;
         m.double_sided = true;
         // Takes the default 256 out, leaving 16 + 32 = 48.
         m.fog_enabled = false;
       },
       false, 16 | 32},
      {"finite attenuation", [](StandardMaterial& m) { m.attenuation_distance = 3.0f; }, false, 256 | 8192},
      {"NaN attenuation", [](StandardMaterial& m) { m.attenuation_distance = std::nanf(""); }, false, 256},
      {"flip without a normal map", [](StandardMaterial& m) { m.flip_normal_map_y = true; }, true, 256},
      {"flip with a normal map",
       [](StandardMaterial& m) {
         // A default handle still counts as a texture that is set: the flags ask whether the
         // optional holds a handle, not whether an image is behind it.
         m.normal_map_texture = quorvel_asset::Handle<quorvel_image::image::Image>{};
         m.flip_normal_map_y = true;
       },
       false, 256 | 128},
      {"two-channel normal map",
       [](StandardMaterial& m) { m.normal_map_texture = quorvel_asset::Handle<quorvel_image::image::Image>{}; }, true,
       256 | 64},
      {"every texture",
       [](StandardMaterial& m) {
         // The normal map stays unset here. Its presence has no flag of its own; the rows above
         // show it merely lets the flip and two-channel bits through.
         const quorvel_asset::Handle<quorvel_image::image::Image> h;
         m.base_color_texture = m.emissive_texture = m.metallic_roughness_texture = m.occlusion_texture = h;
         m.depth_map = h;
       },
       false, 256 | 1 | 2 | 4 | 8 | 512},
      {"mask", [](StandardMaterial& m) { m.alpha_mode = AlphaMode::Mask(0.3f); }, false, 256 | 536870912u},
  };
  for (const Case& c : cases) {
    StandardMaterial m;
    c.edit(m);
    EXPECT_EQ(m.as_uniform(c.two_component).flags, c.flags) << c.name;
  }
}

TEST(StandardMaterialFlags, AlphaModesAndCutoffs) {
  struct Case {
    AlphaMode mode;
    std::uint32_t bits;
    float cutoff;
  };
  // The mode is a number in the top three bits, so the modes exclude one another: Mask is 1 << 29
  // = 536870912, Blend 2 << 29, and so on to AlphaToCoverage at 6 << 29 = 3221225472. They must be
  // compared as a field, not tested bit by bit.
  const Case cases[] = {{AlphaMode::Opaque(), 0u, 0.5f},
                        {AlphaMode::Mask(0.3f), 536870912u, 0.3f},
                        {AlphaMode::Blend(), 1073741824u, 0.5f},
                        {AlphaMode::Premultiplied(), 1610612736u, 0.5f},
                        {AlphaMode::Add(), 2147483648u, 0.5f},
                        {AlphaMode::Multiply(), 2684354560u, 0.5f},
                        {AlphaMode::AlphaToCoverage(), 3221225472u, 0.5f}};
  for (const Case& c : cases) {
    StandardMaterial m;
    m.alpha_mode = c.mode;
    const auto u = m.as_uniform();
    // The mask strips the default fog bit, which would otherwise be in each result.
    EXPECT_EQ(u.flags & flags::ALPHA_MODE_RESERVED_BITS, c.bits) << c.mode.debug_format();
    // Mask writes its own cutoff, and the other modes leave 0.5.
    EXPECT_EQ(u.alpha_cutoff, c.cutoff) << c.mode.debug_format();
  }
}

// The key is what pipelines are specialised by, so it holds what changes the pipeline or its
// shader definitions. Values that merely go into the uniform stay out of it, as the relief row
// shows: its 4 steps are not in the expected bits.
TEST(StandardMaterialKey, TableOfMaterials) {
  struct Case {
    const char* name;
    void (*edit)(StandardMaterial&);
    std::uint64_t bits;
  };
  // The depth bias fills the upper 32 bits as an unsigned whole number: 2.7 is cut to 2, negative
  // values and NaN become 0, and 1e30 stops at 0xFFFFFFFF. Without the clamp, such floats would
  // have no defined conversion to an integer.
  static const Case cases[] = {
      {"no culling", [](StandardMaterial& m) { m.cull_mode = std::nullopt; }, 0},
      {"front culling", [](StandardMaterial& m) { m.cull_mode = Face::Front; }, K::CULL_FRONT},
      {"depth bias 2.7", [](StandardMaterial& m) { m.depth_bias = 2.7f; }, K::CULL_BACK | (2ull << 32)},
      {"negative depth bias", [](StandardMaterial& m) { m.depth_bias = -4.0f; }, K::CULL_BACK},
      {"NaN depth bias", [](StandardMaterial& m) { m.depth_bias = std::nanf(""); }, K::CULL_BACK},
      {"huge depth bias", [](StandardMaterial& m) { m.depth_bias = 1e30f; }, K::CULL_BACK | (0xFFFFFFFFull << 32)},
      {"relief", [](StandardMaterial& m) { m.parallax_mapping_method = ParallaxMappingMethod::relief(4); },
       K::CULL_BACK | K::RELIEF_MAPPING},
      {"transmission, clearcoat, anisotropy",
       [](StandardMaterial& m) {
         m.diffuse_transmission = 0.5f;
         // As little as 0.01 sets the bit: the key records that the effect is in use, and the
         // amount stays in the material.
         m.specular_transmission = 0.01f;
         m.clearcoat = 1.0f;
         m.anisotropy_strength = 0.5f;
       },
       K::CULL_BACK | K::DIFFUSE_TRANSMISSION | K::SPECULAR_TRANSMISSION | K::CLEARCOAT | K::ANISOTROPY},
      {"second UV set everywhere",
       [](StandardMaterial& m) {
         // The UV bits do not wait for a texture: base colour, emissive, metallic-roughness and
         // occlusion have none here, yet their bits are expected.
         m.base_color_channel = m.emissive_channel = m.metallic_roughness_channel = m.occlusion_channel =
             m.normal_map_channel = UvChannel::Uv1;
         m.normal_map_texture = quorvel_asset::Handle<quorvel_image::image::Image>{};
       },
       K::CULL_BACK | K::NORMAL_MAP | K::BASE_COLOR_UV | K::EMISSIVE_UV | K::METALLIC_ROUGHNESS_UV | K::OCCLUSION_UV |
           K::NORMAL_MAP_UV},
      {"base colour and occlusion textures",
       [](StandardMaterial& m) {
         // These handles name no loaded image. The key depends on a texture being set, so it is
         // known before the image arrives.
         m.base_color_texture = m.occlusion_texture = quorvel_asset::Handle<quorvel_image::image::Image>{};
       },
       K::CULL_BACK | K::BASE_COLOR_TEXTURE | K::OCCLUSION_TEXTURE},
      {"unlit", [](StandardMaterial& m) { m.unlit = true; }, K::CULL_BACK | K::UNLIT},
      {"emissive, metallic-roughness and depth maps",
       [](StandardMaterial& m) {
         m.emissive_texture = m.metallic_roughness_texture = m.depth_map =
             quorvel_asset::Handle<quorvel_image::image::Image>{};
       },
       K::CULL_BACK | K::EMISSIVE_TEXTURE | K::METALLIC_ROUGHNESS_TEXTURE | K::DEPTH_MAP},
  };
  for (const Case& c : cases) {
    StandardMaterial m;
    c.edit(m);
    EXPECT_EQ(m.key().bits, c.bits) << c.name;
  }
}

// Covers the answers the generic material code asks for: render method, transmission, depth bias,
// alpha mode, bind group entries and shaders.
TEST(StandardMaterialHooks, RenderMethodTransmissionAndLayout) {
  StandardMaterial m;
  EXPECT_EQ(mat::opaque_render_method_of(m), mat::OpaqueRendererMethod::Auto);
  // Transmission turns Auto into Forward, but a method named explicitly wins, as the Deferred
  // lines below show.
  m.diffuse_transmission = 0.5f;
  EXPECT_EQ(mat::opaque_render_method_of(m), mat::OpaqueRendererMethod::Forward);
  m.opaque_render_method = mat::OpaqueRendererMethod::Deferred;
  EXPECT_EQ(mat::opaque_render_method_of(m), mat::OpaqueRendererMethod::Deferred);
  using mat::resolve_render_method;
  using ORM = mat::OpaqueRendererMethod;
  // The second argument is a default that Auto alone takes; Forward and Deferred keep their own
  // choice.
  EXPECT_EQ(resolve_render_method(ORM::Auto, ORM::Deferred), ORM::Deferred);
  EXPECT_EQ(resolve_render_method(ORM::Forward, ORM::Deferred), ORM::Forward);
  EXPECT_EQ(resolve_render_method(ORM::Deferred, ORM::Forward), ORM::Deferred);

  StandardMaterial glass;
  EXPECT_FALSE(mat::reads_view_transmission_texture_of(glass));
  // Specular transmission is what requires the view's transmission texture, and any amount above
  // zero is enough.
  glass.specular_transmission = 0.01f;
  EXPECT_TRUE(mat::reads_view_transmission_texture_of(glass));
  glass.depth_bias = -3.0f;
  EXPECT_EQ(mat::depth_bias_of(glass), -3.0f);  // the key saturates, the property does not
  glass.alpha_mode = AlphaMode::Blend();
  EXPECT_EQ(mat::alpha_mode_of(glass), AlphaMode::Blend());

  std::vector<std::uint32_t> bindings;
  for (const auto& e : StandardMaterial::bind_group_layout_entries()) bindings.push_back(e.binding);
  // The order of the entries is checked along with the set: 9 and 10 come before 7 and 8. Code
  // that looks for an entry must therefore search by binding number and not use the number as an
  // index.
  EXPECT_EQ(bindings, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 9, 10, 7, 8, 11, 12}));
  EXPECT_EQ(StandardMaterial::fragment_shader().handle.id(),
            quorvel_render::render_resource::shader::internal_shader_id(4805239651767701046ull));
  // The material brings no vertex shader, so the mesh pipeline's stays in place.
  EXPECT_EQ(StandardMaterial::vertex_shader().kind, mat::ShaderRef::Kind::Default);
}

// Applies the key to a ready-made descriptor and checks what changed and what was left alone.
TEST(StandardMaterialSpecialize, DefinitionsCullLabelAndDepthBias) {
  using quorvel_render::render_resource::pipeline::RenderPipelineDescriptor;
  struct Case {
    std::uint64_t bits;
    // Compared in order, so this is the order in which specialize adds the definitions, not that
    // of the key's bits.
    std::vector<std::string> defs;
    std::optional<gpu::Face> cull;
    std::int32_t bias;
  };
  // With both culling bits set, front wins. The upper 32 bits are read back as a signed constant,
  // so 2 << 32 gives 2 and all ones give -1. Specular transmission adds a second definition shared
  // with diffuse transmission.
  const std::vector<Case> cases = {
      {K::CULL_BACK, {}, gpu::Face::Back, 0},
      {0, {}, std::nullopt, 0},
      {K::CULL_FRONT | K::CULL_BACK | (2ull << 32), {}, gpu::Face::Front, 2},
      {K::SPECULAR_TRANSMISSION,
       {"STANDARD_MATERIAL_SPECULAR_TRANSMISSION", "STANDARD_MATERIAL_DIFFUSE_OR_SPECULAR_TRANSMISSION"},
       std::nullopt,
       0},
      {K::NORMAL_MAP | K::NORMAL_MAP_UV | K::ANISOTROPY_UV | K::CLEARCOAT_NORMAL_UV,
       {"STANDARD_MATERIAL_NORMAL_MAP", "STANDARD_MATERIAL_NORMAL_MAP_UV_B", "STANDARD_MATERIAL_CLEARCOAT_NORMAL_UV_B",
        "STANDARD_MATERIAL_ANISOTROPY_UV_B"},
       std::nullopt,
       0},
      {K::BASE_COLOR_TEXTURE | K::EMISSIVE_TEXTURE | K::METALLIC_ROUGHNESS_TEXTURE | K::OCCLUSION_TEXTURE |
           K::DEPTH_MAP,
       {"STANDARD_MATERIAL_BASE_COLOR_TEXTURE", "STANDARD_MATERIAL_EMISSIVE_TEXTURE",
        "STANDARD_MATERIAL_METALLIC_ROUGHNESS_TEXTURE", "STANDARD_MATERIAL_OCCLUSION_TEXTURE",
        "STANDARD_MATERIAL_DEPTH_MAP"},
       std::nullopt,
       0},
      {0xFFFFFFFFull << 32, {}, std::nullopt, -1},
      {K::UNLIT | K::CULL_FRONT | K::BASE_COLOR_TEXTURE,
       {"STANDARD_MATERIAL_BASE_COLOR_TEXTURE", "STANDARD_MATERIAL_UNLIT"},
       gpu::Face::Front,
       0},
  };
  for (const Case& c : cases) {
    // A descriptor may have no fragment stage. specialize must then skip the definitions without
    // touching the empty optional, and still set the label, culling and bias.
    for (bool with_fragment : {true, false}) {
      RenderPipelineDescriptor d;
      d.label = "opaque_mesh_pipeline";
      // Starts from Back so that the rows expecting no culling prove the mode is overwritten and
      // not just left as it was.
      d.primitive.cull_mode = gpu::Face::Back;
      d.depth_stencil = gpu::DepthStencilState{};
      // A value the key knows nothing about: it has to survive when the constant bias is replaced.
      d.depth_stencil->bias.slope_scale = 0.25f;
      if (with_fragment) d.fragment = quorvel_render::render_resource::pipeline::FragmentState{};
      mat::MaterialPipelineKey<StandardMaterial> key{{}, K{c.bits}};
      const mat::MaterialPipeline<StandardMaterial> pipeline;
      ASSERT_TRUE(StandardMaterial::specialize(pipeline, d, {}, key).is_ok());
      if (with_fragment) {
        std::vector<std::string> names;
        for (const auto& def : d.fragment->shader_defs) names.push_back(def.name);
        EXPECT_EQ(names, c.defs) << c.bits;
      }
      EXPECT_EQ(d.primitive.cull_mode, c.cull) << c.bits;
      // The prefix is put before the existing label, so the pass that made the descriptor can
      // still be read from it.
      EXPECT_EQ(d.label, "pbr_opaque_mesh_pipeline");
      EXPECT_EQ(d.depth_stencil->bias.constant, c.bias) << c.bits;
      EXPECT_EQ(d.depth_stencil->bias.slope_scale, 0.25f);
    }
  }
}

// Specialises once through the mesh pipeline and once through the material pipeline with the same
// mesh key, then compares the two. What the material should not touch must be equal, and the rest
// must come from the material.
TEST(MaterialPipeline, ExtendsTheMeshPipelineWithTheMaterialGroupAndShader) {
  using quorvel_render::render_resource::BindGroupLayout;
  mat::MaterialPipeline<StandardMaterial> p;
  auto views = std::make_shared<std::array<BindGroupLayout, 64>>();
  // The layouts wrap empty GPU handles, which is enough to compare them and lets the test run
  // without a device.
  for (auto& v : *views) v = BindGroupLayout(gpu::BindGroupLayout{});
  p.mesh_pipeline.view_layouts.layouts = views;
  for (auto& m : p.mesh_pipeline.mesh_layouts.layouts) m = BindGroupLayout(gpu::BindGroupLayout{});
  p.material_layout = BindGroupLayout(gpu::BindGroupLayout{});
  p.fragment_shader = StandardMaterial::fragment_shader().handle;

  // The smallest vertex layout that serves here: one position of three floats, so the stride is 3
  // * 4 = 12 bytes.
  quorvel_mesh::vertex::MeshVertexBufferLayout layout;
  layout.attribute_ids.push_back(quorvel_mesh::mesh::Mesh::ATTRIBUTE_POSITION.id);
  layout.layout.attributes.push_back({quorvel_mesh::mesh::Mesh::ATTRIBUTE_POSITION.format, 0, 0});
  layout.layout.array_stride = 12;
  const auto layout_ref = std::make_shared<const quorvel_mesh::vertex::MeshVertexBufferLayout>(layout);
  const mat::MaterialPipelineKey<StandardMaterial> key{{}, K{K::CULL_FRONT | (3ull << 32)}};
  const auto base = p.mesh_pipeline.specialize(key.mesh_key, *layout_ref);
  ASSERT_TRUE(base.is_ok());
  auto d = p.specialize(key, layout_ref);
  ASSERT_TRUE(d.is_ok());
  // Groups 0 and 1 are the mesh pipeline's and the material's group is appended as 2. The count is
  // asserted first because the lines below index the list.
  ASSERT_EQ(d.value().layout.size(), 3u);
  EXPECT_EQ(d.value().layout[0], base.value().layout[0]);
  EXPECT_EQ(d.value().layout[1], base.value().layout[1]);
  EXPECT_EQ(d.value().layout[2], p.material_layout);
  EXPECT_EQ(d.value().fragment->shader.id(), StandardMaterial::fragment_shader().handle.id());
  // The fragment shader is replaced, while the vertex shader is kept because none was set on the
  // pipeline.
  EXPECT_EQ(d.value().vertex.shader.id(), base.value().vertex.shader.id());
  EXPECT_EQ(d.value().label, "pbr_opaque_mesh_pipeline");
  EXPECT_EQ(d.value().primitive.cull_mode, gpu::Face::Front);
  // 3 << 32 in the key comes out as a constant bias of 3, so the material's half of the key
  // reaches specialize.
  EXPECT_EQ(d.value().depth_stencil->bias.constant, 3);
}

TEST(MaterialQueueKeys, ViewKeyTable) {
  using quorvel_core_pipeline::tonemapping::DebandDither;
  using quorvel_core_pipeline::tonemapping::Tonemapping;
  const Tonemapping none = Tonemapping::None, tony = Tonemapping::TonyMcMapface;
  const DebandDither on = DebandDither::Enabled, off = DebandDither::Disabled;
  const quorvel_pbr::light::ShadowFilteringMethod hardware = quorvel_pbr::light::ShadowFilteringMethod::Hardware2x2;
  // The view inputs hold pointers to these locals and to the tonemapping, dither and filter values
  // above, so they must live until the loop at the end has run.
  const auto perspective = quorvel_render::camera::projection::Projection::perspective(
      quorvel_render::camera::projection::PerspectiveProjection{});
  const auto ortho = quorvel_render::camera::projection::Projection::orthographic(
      quorvel_render::camera::projection::OrthographicProjection{});
  // The filter a view gets when it names none, which is why nearly all rows include it. The row
  // with Hardware2x2 expects no filter bits.
  const MK gaussian = MK::from_shadow_filter(1);
  struct Case {
    const char* name;
    mat::MaterialViewInputs view;
    MK key;
  };
  std::vector<Case> cases;
  cases.push_back({"bare view", {}, gaussian});
  {
    // Tonemapping and dither are set on purpose and must leave no trace in the key, while the
    // sample count still counts.
    mat::MaterialViewInputs v;
    v.hdr = true;
    v.tonemapping = &tony;
    v.deband_dither = &on;
    v.msaa_samples = 4;
    cases.push_back({"hdr ignores tonemapping and dither", v, MK{MK::HDR} | MK::from_msaa_samples(4) | gaussian});
  }
  {
    // Tonemapping::None is not the same as a null pointer: the shader step stays on, without
    // method bits. A bare view sets neither.
    mat::MaterialViewInputs v;
    v.tonemapping = &none;
    v.deband_dither = &off;
    cases.push_back({"tonemapping None still tonemaps in shader", v, MK{MK::TONEMAP_IN_SHADER} | gaussian});
  }
  {
    mat::MaterialViewInputs v;
    v.tonemapping = &tony;
    v.deband_dither = &on;
    v.shadow_filter = &hardware;
    v.projection = &perspective;
    cases.push_back(
        {"ldr view with tonemapping", v,
         MK{MK::TONEMAP_IN_SHADER | MK::DEBAND_DITHER} | MK::from_tonemap_method(6) | MK::from_view_projection(1)});
  }
  {
    // Switches on independent features together, so that a bit overwriting another would be
    // noticed.
    mat::MaterialViewInputs v;
    v.projection = &ortho;
    v.depth_prepass = v.normal_prepass = v.motion_vector_prepass = v.deferred_prepass = true;
    v.temporal_jitter = v.environment_map = v.irradiance_volume = v.oit = true;
    cases.push_back({"orthographic with every prepass", v,
                     MK{MK::DEPTH_PREPASS | MK::NORMAL_PREPASS | MK::MOTION_VECTOR_PREPASS | MK::DEFERRED_PREPASS |
                        MK::TEMPORAL_JITTER | MK::ENVIRONMENT_MAP | MK::IRRADIANCE_VOLUME | MK::OIT_ENABLED} |
                         MK::from_view_projection(2) | gaussian});
  }
  {
    // The bits are negative: they say that a map is absent, so a view that leaves these inputs
    // alone adds nothing to its key.
    mat::MaterialViewInputs v;
    v.point_shadow_maps = v.directional_shadow_maps = false;
    cases.push_back({"no point or directional shadow map drawn for the view", v,
                     MK{MK::NO_POINT_SHADOW_MAPS | MK::NO_DIRECTIONAL_SHADOW_MAPS} | gaussian});
    // Without a point shadow map there is no lookup to make once.
    v.one_shadowed_point_light = true;
    cases.push_back({"one shadowed point light without its map drawn", v,
                     MK{MK::NO_POINT_SHADOW_MAPS | MK::NO_DIRECTIONAL_SHADOW_MAPS} | gaussian});
  }
  {
    mat::MaterialViewInputs v;
    v.one_shadowed_point_light = true;
    cases.push_back({"one shadowed point light", v, MK{MK::ONE_SHADOWED_POINT_LIGHT} | gaussian});
  }
  {
    mat::MaterialViewInputs v;
    v.spot_lights = false;
    cases.push_back({"a frame without spot lights", v, MK{MK::NO_SPOT_LIGHTS} | gaussian});
    // `v` still has its spot lights off from the row before, so this row expects both bits. The
    // earlier row is unaffected, as the table holds its own copy of the inputs.
    v.point_lights = false;
    cases.push_back({"a frame without point or spot lights", v, MK{MK::NO_POINT_LIGHTS | MK::NO_SPOT_LIGHTS} | gaussian});
  }
  {
    mat::MaterialViewInputs v;
    v.soft_shadows = false;
    // An explicit null says that the view has no fog, which is mode 0. The bare view leaves the
    // field unset and has no fog bits at all, so the two give different keys.
    v.distance_fog = nullptr;
    cases.push_back(
        {"no soft shadow and no fog", v, MK{MK::NO_SOFT_SHADOWS} | MK::from_distance_fog_mode(0) | gaussian});
  }
  // The field holds the fog record's mode plus one, by the falloff's kind.
  const quorvel_pbr::fog::FogFalloff falloffs[] = {{quorvel_pbr::fog::FogFalloff::Linear{}},
                                                   {quorvel_pbr::fog::FogFalloff::Exponential{}},
                                                   {quorvel_pbr::fog::FogFalloff::ExponentialSquared{}},
                                                   {quorvel_pbr::fog::FogFalloff::Atmospheric{}}};
  // Sized once and never grown, because the views keep pointers to its elements and a reallocation
  // would leave them dangling.
  std::vector<quorvel_pbr::fog::DistanceFog> fogs(4);
  for (std::uint32_t i = 0; i < 4; ++i) {
    fogs[i].falloff = falloffs[i];
    mat::MaterialViewInputs v;
    v.distance_fog = &fogs[i];
    // Linear is mode 1 and is stored as 2, and so on up to atmospheric, mode 4, stored as 5. A
    // value of 1 means no fog, and 0 that the view did not say.
    cases.push_back({"a fog falloff", v, MK{std::uint64_t(i + 2) << MK::DISTANCE_FOG_SHIFT} | gaussian});
  }
  for (const Case& c : cases) EXPECT_EQ(mat::material_view_key(c.view).bits, c.key.bits) << c.name;
}

TEST(MaterialQueueKeys, AlphaModesChooseBlendBitsAndPhases) {
  using R = mat::MaterialRoad;
  struct Case {
    AlphaMode mode;
    std::uint32_t samples;
    MK key;
    R road;
  };
  // Premultiplied and Add share one blend state, so the key cannot tell them apart; the mode bits
  // in the uniform's flags still do. AlphaToCoverage needs several samples: with 1 it falls back
  // to discarding on the mask road, with 4 it goes with the opaque meshes.
  const Case cases[] = {
      {AlphaMode::Opaque(), 1, {}, R::Opaque},
      {AlphaMode::Mask(0.5f), 4, {MK::MAY_DISCARD}, R::AlphaMask},
      {AlphaMode::Blend(), 1, MK::from_blend(MK::Blend::Alpha), R::Transparent},
      {AlphaMode::Premultiplied(), 1, MK::from_blend(MK::Blend::PremultipliedAlpha), R::Transparent},
      {AlphaMode::Add(), 1, MK::from_blend(MK::Blend::PremultipliedAlpha), R::Transparent},
      {AlphaMode::Multiply(), 1, MK::from_blend(MK::Blend::Multiply), R::Transparent},
      {AlphaMode::AlphaToCoverage(), 1, {MK::MAY_DISCARD}, R::AlphaMask},
      {AlphaMode::AlphaToCoverage(), 4, MK::from_blend(MK::Blend::AlphaToCoverage), R::Opaque},
  };
  for (const Case& c : cases) {
    const MK key = mat::alpha_mode_pipeline_key(c.mode, c.samples);
    EXPECT_EQ(key.bits, c.key.bits) << c.mode.debug_format() << " x" << c.samples;
    // The road is worked out from the key alone, so these bits must be enough to pick the phase.
    EXPECT_EQ(mat::material_road(key), c.road) << c.mode.debug_format() << " x" << c.samples;
  }
}

TEST(MaterialPipelineKey, EqualityAndHashCoverBothHalves) {
  using Key = mat::MaterialPipelineKey<StandardMaterial>;
  // `b` differs from `a` in the material half and `c` in the mesh half, so leaving either half out
  // of the comparison or the hash fails one pair.
  const Key a{{1}, K{2}}, b{{1}, K{3}}, c{{5}, K{2}};
  EXPECT_EQ(a, (Key{{1}, K{2}}));
  EXPECT_NE(a, b);
  EXPECT_NE(a, c);
  // Unequal hashes are expected of these particular values; keys in general may collide, and
  // equality then decides.
  EXPECT_NE(a.hash(), b.hash());
  EXPECT_NE(a.hash(), c.hash());
}

}  // namespace
}  // namespace standard_material_test
