// The lights uniform: its declaration against the translator's layout of the WGSL structs,
// the bytes its writer puts down, the cluster factors, and the lights module composing,
// validating and writing SPIR-V.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "kestrin/compose/preprocess.hpp"
#include "kestrin/kestrin.hpp"
#include "quorvel_pbr/cluster/assign.hpp"
#include "quorvel_pbr/render/light_records.hpp"
#include "shader/back/spv/writer.hpp"
#include "shader/valid/validator.hpp"
#include "shader/wgsl/parse.hpp"

namespace light_records_test_local {
namespace {

namespace gr = quorvel_render::render_resource::gpu_record;
using namespace quorvel_pbr::render::light_records;
using quorvel_math::Mat4;
using quorvel_math::Vec4;

// Both the preprocessor test and the composer test take their array sizes from here, so the shader
// structs are built with the same limits as the C++ record. With other values the array counts,
// the offsets behind the arrays and the total size would no longer agree.
kestrin::ShaderDefs limits() {
  return {{"MAX_DIRECTIONAL_LIGHTS", kestrin::ShaderDefValue::UInt(MAX_DIRECTIONAL_LIGHTS)},
          {"MAX_CASCADES_PER_LIGHT", kestrin::ShaderDefValue::UInt(MAX_CASCADES_PER_LIGHT)}};
}

// Walks the struct as the WGSL front end laid it out next to the declared record, comparing span,
// names, offsets and array shape in the uniform address space. An ASSERT in a helper returns from
// the helper alone, so after a failure here the caller goes on to its next record.
void expect_layout_matches(const shader::ir::Module& module, const shader::ir::TypeInner& wgsl, const gr::Record& r) {
  SCOPED_TRACE(std::string(r.name));
  EXPECT_EQ(wgsl.span, gr::size_of(r, gr::Space::Uniform));
  // This has to stop the helper, because the loop below indexes wgsl.members and offsets by the
  // record's field number.
  ASSERT_EQ(wgsl.members.size(), r.fields.size());
  const std::vector<std::uint32_t> offsets = gr::offsets(r, gr::Space::Uniform);
  for (std::size_t i = 0; i < r.fields.size(); ++i) {
    const shader::ir::StructMember& m = wgsl.members[i];
    EXPECT_EQ(m.name.value_or(""), r.fields[i].name);
    EXPECT_EQ(m.offset, offsets[i]) << r.fields[i].name;
    const shader::ir::TypeInner& mt = module.types[m.ty].inner;
    // A count of 0 marks a field that is no array. For an array the stride is compared too, since
    // uniform layout rounds element strides up to 16 bytes and a wrong stride would shift the
    // elements after the first.
    if (r.fields[i].count != 0) {
      ASSERT_EQ(mt.kind, shader::ir::TypeKind::Array) << r.fields[i].name;
      EXPECT_EQ(mt.count, r.fields[i].count);
      EXPECT_EQ(mt.stride, gr::array_stride(r.fields[i], gr::Space::Uniform));
    }
  }
}

// The source goes through the preprocessor first because the parser takes plain WGSL, with the
// limits already put in. The structs are then looked up by the record's own name, so renaming one
// side alone ends in the null check below.
TEST(LightsRecord, DeclarationsLayOutAsTheTranslatorLaysOutTheShaderStructs) {
  auto pre = kestrin::compose::preprocess::shared_preprocessor().preprocess(MESH_VIEW_LIGHTS_WGSL, limits());
  ASSERT_TRUE(pre.is_ok());
  auto module = shader::wgsl::parse(pre.value().source);
  ASSERT_TRUE(module.is_ok()) << module.error().message;
  for (const gr::Record* r : {&record::CASCADE, &record::DIRECTIONAL_LIGHT, &record::LIGHTS}) {
    // Points into the parsed module's type list, so it is valid only while module is alive and
    // unchanged.
    const shader::ir::TypeInner* found = nullptr;
    for (const auto& type : module.value().types) {
      if (type.name == r->name && type.inner.kind == shader::ir::TypeKind::Struct) found = &type.inner;
    }
    ASSERT_NE(found, nullptr) << r->name;
    expect_layout_matches(module.value(), *found, *r);
  }
}

// Copies the bytes out instead of casting the pointer, which keeps the read free of alignment and
// aliasing trouble. The caller must leave sizeof(T) bytes after offset, as nothing checks it.
template <class T>
T at(const std::vector<std::byte>& b, std::size_t offset) {
  T v;
  std::memcpy(&v, &b[offset], sizeof v);
  return v;
}

// Light 1 and cascade 2 are filled rather than the first of each, so a wrong stride shows up as
// well as a wrong field offset. The values differ between neighbouring fields for the same reason.
TEST(LightsRecord, WriterPutsEachFieldAtItsOffset) {
  GpuLightsData d;
  d.directional_lights[1].cascades[2].texel_size = 0.5f;
  d.directional_lights[1].cascades[2].far_bound = 171.0f;
  d.directional_lights[1].color = {1, 2, 3, 4};
  d.directional_lights[1].direction_to_light = {0, 1, 0};
  d.directional_lights[1].flags = DIRECTIONAL_LIGHT_FLAGS_SHADOWS_ENABLED_BIT;
  d.directional_lights[1].depth_texture_base_index = 4;
  d.directional_lights[1].skip = 1;
  d.ambient_color = {0.5f, 0.5f, 0.5f, 80.0f};
  d.cluster_dimensions = {16, 9, 24, 3456};
  d.cluster_factors = {0.1f, 0.2f, 0.3f, 0.4f};
  d.n_directional_lights = 2;
  d.spot_light_shadowmap_offset = -3;
  // The buffer starts as 0xEE, not zero, so a byte the writer leaves out cannot pass for a written
  // zero. The last check, at 3896, depends on this.
  std::vector<std::byte> bytes(layout::LIGHTS_SIZE, std::byte{0xEE});
  d.write(std::span<std::byte, layout::LIGHTS_SIZE>(bytes.data(), layout::LIGHTS_SIZE));
  // One light takes 384 bytes: four cascades of 80 make 320, and the light's own fields follow.
  // Cascade 2 of light 1 thus starts at 384 + 160 = 544 and its texel_size, behind a 64-byte
  // matrix, at 608. Ten lights end at 3840, where ambient_color begins.
  const std::size_t light1 = 384;
  EXPECT_EQ(at<float>(bytes, 0), 1.0f) << "identity cascades of the unfilled lights";
  EXPECT_EQ(at<float>(bytes, light1 + 2 * 80 + 64), 0.5f);
  EXPECT_EQ(at<float>(bytes, light1 + 2 * 80 + 68), 171.0f);
  EXPECT_EQ(at<float>(bytes, light1 + 320 + 12), 4.0f);
  EXPECT_EQ(at<float>(bytes, light1 + 340), 1.0f);
  EXPECT_EQ(at<std::uint32_t>(bytes, light1 + 348), 1u);
  EXPECT_EQ(at<std::uint32_t>(bytes, light1 + 372), 4u);
  EXPECT_EQ(at<std::uint32_t>(bytes, light1 + 376), 1u);
  EXPECT_EQ(at<float>(bytes, 3840 + 12), 80.0f);
  EXPECT_EQ(at<std::uint32_t>(bytes, 3856 + 12), 3456u);
  EXPECT_EQ(at<float>(bytes, 3872 + 8), 0.3f);
  EXPECT_EQ(at<std::uint32_t>(bytes, 3888), 2u);
  EXPECT_EQ(at<std::int32_t>(bytes, 3892), -3);
  EXPECT_EQ(at<std::uint32_t>(bytes, 3896), 0u);
}

// For perspective the depth terms are logarithmic: z = (24 - 1) / ln(1000 / 0.1) = 23 / 9.2103 =
// 2.4972, and w = ln(0.1) * z = -5.75. For orthographic they are linear: z = -near = -0.1 and w =
// 24 / (0.1 - 100) = -0.2402.
TEST(LightsRecord, ClusterFactorsForPerspectiveAndOrthographicViews) {
  const Mat4 perspective = Mat4::perspective_infinite_reverse_rh(0.8f, 16.0f / 9.0f, 0.1f);
  const Vec4 p = cluster_factors(0.1f, 1000.0f, 16, 9, 24, perspective, 1280, 720);
  EXPECT_NEAR(p.x, 16.0f / 1280.0f, 1e-7f);
  EXPECT_NEAR(p.y, 9.0f / 720.0f, 1e-7f);
  EXPECT_NEAR(p.z, 2.4972f, 1e-4f);
  EXPECT_NEAR(p.w, -5.7501f, 1e-3f);
  const Mat4 ortho = Mat4::orthographic_rh(-1, 1, -1, 1, 0.1f, 100.0f);
  // cluster_factors is handed a matrix and no flag for the kind of projection. An orthographic
  // matrix has 1 in this entry where a perspective one has 0, so the linear expectations below
  // presuppose it.
  ASSERT_EQ(ortho.w_axis.w, 1.0f);
  const Vec4 o = cluster_factors(0.1f, 100.0f, 16, 9, 24, ortho, 1280, 720);
  EXPECT_NEAR(o.z, -0.1f, 1e-7f);
  EXPECT_NEAR(o.w, -0.2402f, 1e-4f);
  // The shaders slice with the depth terms the lights were assigned with, whatever the depths.
  const float inf = std::numeric_limits<float>::infinity();
  struct Depths {
    float near, far;
  };
  // These are the ranges where the plain formulas break down: equal depths give ln(1) = 0 as a
  // divisor, near 0 gives an infinite logarithm, and far may be infinite or lie before near. {5,
  // 15} is an ordinary range among them.
  for (const Depths d : {Depths{5, 5}, Depths{5, inf}, Depths{0, 10}, Depths{0, 0}, Depths{5, 15}, Depths{5, 3}}) {
    for (const Mat4* projection : {&perspective, &ortho}) {
      const bool orthographic = projection == &ortho;
      const Vec4 f = cluster_factors(d.near, d.far, 16, 9, 24, *projection, 1280, 720);
      const quorvel_math::Vec2 assigned = quorvel_pbr::cluster::assign::cluster_factors(d.near, d.far, 24, orthographic);
      EXPECT_TRUE(std::isfinite(f.z) && std::isfinite(f.w)) << d.near << " " << d.far << " " << orthographic;
      // Compared without a tolerance: lights are assigned to slices on one side and looked up on
      // the other, so even a rounding difference could send a fragment near a slice border to
      // another cluster.
      EXPECT_EQ(f.z, assigned.x) << d.near << " " << d.far << " " << orthographic;
      EXPECT_EQ(f.w, assigned.y) << d.near << " " << d.far << " " << orthographic;
    }
  }
}

// Reads every field and the slice function so that nothing is left out of the SPIR-V.
const char* kReader = R"(
#import quorvel_pbr::mesh_view_lights as l
@group(0) @binding(1) var<uniform> lights: l::Lights;
@group(0) @binding(2) var<storage, read_write> out: array<u32, 4>;
@compute @workgroup_size(1)
fn main() {
    let d = lights.directional_lights[lights.n_directional_lights % 10u];
    let c = d.cascades[d.num_cascades % 4u];
    out[0] = l::view_z_to_z_slice(-5.0, false, lights.cluster_factors, lights.cluster_dimensions.z);
    out[1] = l::view_z_to_z_slice(-5.0, true, lights.cluster_factors, lights.cluster_dimensions.z);
    out[2] = (d.flags & l::DIRECTIONAL_LIGHT_FLAGS_SHADOWS_ENABLED_BIT) + d.skip + d.depth_texture_base_index;
    out[3] = u32(c.texel_size + c.far_bound + c.clip_from_world[0].x + d.color.x + d.direction_to_light.y
                 + d.soft_shadow_size + d.shadow_depth_bias + d.shadow_normal_bias + d.cascades_overlap_proportion
                 + lights.ambient_color.x) + u32(lights.spot_light_shadowmap_offset);
}
)";

// The lights module is added before the reader, whose #import needs it to be registered. Both are
// given the same limits, and the SPIR-V writer needs the validator's info, so the steps cannot
// change places. The error texts are built only when an assertion fails, which is why error() may
// stand after the stream operator.
TEST(LightsModule, ComposesValidatesAndWritesSpirv) {
  kestrin::Composer c;
  auto r = c.add_module_definition({MESH_VIEW_LIGHTS_WGSL, "render/mesh_view_lights.wgsl", std::nullopt, {}, limits()});
  ASSERT_FALSE(r.is_err()) << r.error().render_diagnostic(c);
  auto m = c.make_final_module({kReader, "reader.wgsl", limits(), {}});
  ASSERT_FALSE(m.is_err()) << m.error().render_diagnostic(c);
  auto info = shader::valid::validate(m.value());
  ASSERT_TRUE(info.is_ok()) << info.error().message;
  auto words = shader::back::spv::write(m.value(), info.value(), {}, std::nullopt);
  ASSERT_TRUE(words.is_ok()) << words.error().message;
}

}  // namespace
}  // namespace light_records_test_local
