// The per-view records: their declarations against the translator's layout of the mesh view
// types, and the bytes each producer writes for a view with and without its feature.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kestrin/compose/preprocess.hpp"
#include "kestrin/kestrin.hpp"
#include "quorvel_core_pipeline/oit/oit.hpp"
#include "quorvel_pbr/light_probe/light_probe.hpp"
#include "quorvel_pbr/render/fog.hpp"
#include "quorvel_pbr/render/mesh_view_types.hpp"
#include "quorvel_pbr/ssr/ssr.hpp"
#include "shader/wgsl/parse.hpp"

namespace per_view_records_test {
namespace {

namespace gr = quorvel_render::render_resource::gpu_record;
using quorvel_math::Vec3;
using quorvel_math::Vec4;

// Walks the two layouts in step, field by field, and calls itself for arrays whose elements are
// records, so a nested record is checked at its own offsets too. The ASSERT checks leave just the
// current call: a mismatch inside a nested record is reported, and the outer record carries on.
void expect_layout_matches(const shader::ir::Module& module, const shader::ir::TypeInner& wgsl, const gr::Record& r) {
  SCOPED_TRACE(std::string(r.name));
  EXPECT_EQ(wgsl.span, gr::size_of(r, gr::Space::Uniform));
  ASSERT_EQ(wgsl.members.size(), r.fields.size());
  const std::vector<std::uint32_t> offsets = gr::offsets(r, gr::Space::Uniform);
  for (std::size_t i = 0; i < r.fields.size(); ++i) {
    const shader::ir::StructMember& m = wgsl.members[i];
    // Fields pair up by position, so swapping two members fails on their names even where both
    // have the same size. A member without a name compares as an empty string.
    EXPECT_EQ(m.name.value_or(""), r.fields[i].name);
    EXPECT_EQ(m.offset, offsets[i]) << r.fields[i].name;
    const shader::ir::TypeInner& mt = module.types[m.ty].inner;
    // A count of 0 marks a field that is not an array; for such a field the name and offset above
    // are the whole check, and its type is not compared.
    if (r.fields[i].count != 0) {
      ASSERT_EQ(mt.kind, shader::ir::TypeKind::Array) << r.fields[i].name;
      EXPECT_EQ(mt.count, r.fields[i].count) << r.fields[i].name;
      EXPECT_EQ(mt.stride, gr::array_stride(r.fields[i], gr::Space::Uniform)) << r.fields[i].name;
      if (r.fields[i].type == gr::Type::Record) {
        // Types refer to one another by index into the module's type list, which is why the module
        // is handed down the recursion.
        const shader::ir::TypeInner& element = module.types[mt.base].inner;
        ASSERT_EQ(element.kind, shader::ir::TypeKind::Struct);
        expect_layout_matches(module, element, *r.fields[i].record);
      }
    }
  }
}

TEST(PerViewRecords, DeclarationsLayOutAsTheMeshViewTypesDo) {
  const gr::Record* records[] = {
      &quorvel_pbr::render::fog::record::FOG,
      &quorvel_pbr::light_probe::record::LIGHT_PROBE,
      &quorvel_pbr::light_probe::record::LIGHT_PROBES,
      &quorvel_pbr::light_probe::record::ENVIRONMENT_MAP_UNIFORM,
      &quorvel_pbr::ssr::record::SSR_SETTINGS,
      &quorvel_core_pipeline::oit::record::OIT_SETTINGS,
  };
  // The parser gets the preprocessor's output, so the offsets compared are those that hold under
  // these three shader defs.
  auto pre = kestrin::compose::preprocess::shared_preprocessor().preprocess(
      quorvel_pbr::render::mesh_view_types::MESH_VIEW_TYPES_WGSL,
      kestrin::ShaderDefs{{"AVAILABLE_STORAGE_BUFFER_BINDINGS", kestrin::ShaderDefValue::UInt(3)}, {"MAX_DIRECTIONAL_LIGHTS", kestrin::ShaderDefValue::UInt(10)}, {"MAX_CASCADES_PER_LIGHT", kestrin::ShaderDefValue::UInt(4)}});
  ASSERT_TRUE(pre.is_ok());
  auto module = shader::wgsl::parse(pre.value().source);
  ASSERT_TRUE(module.is_ok()) << module.error().message;
  for (const gr::Record* r : records) {
    const shader::ir::TypeInner* found = nullptr;
    for (const auto& type : module.value().types) {
      // Both name and kind must match. A record with no struct of its name in the module leaves
      // the pointer null and stops the test below.
      if (type.name == r->name && type.inner.kind == shader::ir::TypeKind::Struct) found = &type.inner;
    }
    ASSERT_NE(found, nullptr) << r->name;
    expect_layout_matches(module.value(), *found, *r);
  }
}

// Copies the value out instead of casting the pointer, so the offset need not suit T's alignment.
// There is no bounds check: offset + sizeof(T) must lie within the vector.
template <class T>
T at(const std::vector<std::byte>& b, std::size_t offset) {
  T v;
  std::memcpy(&v, b.data() + offset, sizeof(T));
  return v;
}

TEST(FogRecord, ModeAndParametersFollowTheFalloffAndNoFogIsAllZero) {
  using quorvel_pbr::fog::DistanceFog;
  using quorvel_pbr::fog::FogFalloff;
  namespace f = quorvel_pbr::render::fog;
  // The expected be lands in bytes 32 to 43 and bi in bytes 48 to 59. The light exponent sits
  // between them at 44, and the mode closes the record at 60.
  struct Case {
    const char* name;
    FogFalloff falloff;
    std::uint32_t mode;
    Vec3 be, bi;
  };
  const Case cases[] = {
      {"linear", {FogFalloff::Linear{2, 30}}, f::FOG_MODE_LINEAR, {2, 30, 0}, {0, 0, 0}},
      {"exponential", {FogFalloff::Exponential{0.1f}}, f::FOG_MODE_EXPONENTIAL, {0.1f, 0, 0}, {0, 0, 0}},
      {"squared", {FogFalloff::ExponentialSquared{0.2f}}, f::FOG_MODE_EXPONENTIAL_SQUARED, {0.2f, 0, 0}, {0, 0, 0}},
      {"atmospheric", {FogFalloff::Atmospheric{{1, 2, 3}, {4, 5, 6}}}, f::FOG_MODE_ATMOSPHERIC, {1, 2, 3}, {4, 5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DistanceFog fog;
    fog.color = quorvel_color::color::Srgba{1, 0.5f, 0, 0.75f};
    fog.directional_light_exponent = 3;
    fog.falloff = c.falloff;
    // Filled with 0xAA so that a field the writer skips shows up as garbage instead of passing for
    // an expected zero.
    std::vector<std::byte> bytes(f::FOG_UNIFORM_SIZE, std::byte{0xAA});
    f::GpuFog::from(&fog).write(bytes);
    EXPECT_EQ(at<std::uint32_t>(bytes, 60), c.mode);
    for (int i = 0; i < 3; ++i) {
      EXPECT_FLOAT_EQ(at<float>(bytes, 32 + 4 * i), (&c.be.x)[i]);
      EXPECT_FLOAT_EQ(at<float>(bytes, 48 + 4 * i), (&c.bi.x)[i]);
    }
    EXPECT_FLOAT_EQ(at<float>(bytes, 44), 3.0f);
    // The colour is linear, not premultiplied: sRGB 0.5 decodes to about 0.214.
    EXPECT_NEAR(at<float>(bytes, 4), 0.214f, 1e-3f);
    // Alpha is not gamma-decoded, so 0.75 comes back unchanged. Had it been multiplied into the
    // colour, green would be about 0.16 and miss the tolerance above.
    EXPECT_FLOAT_EQ(at<float>(bytes, 12), 0.75f);
  }
  // The default fog: white, opaque, linear from 0 to 100, no scattering.
  std::vector<std::byte> bytes(f::FOG_UNIFORM_SIZE);
  const DistanceFog fog;
  f::GpuFog::from(&fog).write(bytes);
  EXPECT_EQ(at<Vec4>(bytes, 0), (Vec4{1, 1, 1, 1}));
  EXPECT_EQ(at<Vec4>(bytes, 16), (Vec4{0, 0, 0, 0}));
  // Byte 36 is the second falloff parameter, the end distance of a linear fog, as 30 is in the
  // linear case above.
  EXPECT_EQ(at<float>(bytes, 36), 100.0f);
  EXPECT_EQ(at<float>(bytes, 44), 8.0f);
  // A view without fog.
  std::vector<std::byte> off(f::FOG_UNIFORM_SIZE, std::byte{0xAA});
  // A null fog still has to write the full record: the 0xAA fill would survive in any byte left
  // alone.
  f::GpuFog::from(nullptr).write(off);
  EXPECT_EQ(off, std::vector<std::byte>(f::FOG_UNIFORM_SIZE));
}

TEST(ScreenSpaceReflectionsRecord, DefaultIsTheDocumentedTwentyFourBytes) {
  using quorvel_pbr::ssr::ScreenSpaceReflections;
  using quorvel_pbr::ssr::ScreenSpaceReflectionsUniform;
  std::vector<std::byte> bytes(24);
  ScreenSpaceReflectionsUniform::from(ScreenSpaceReflections{}).write(bytes);
  EXPECT_FLOAT_EQ(at<float>(bytes, 0), 0.1f);
  EXPECT_FLOAT_EQ(at<float>(bytes, 4), 0.25f);
  EXPECT_EQ(at<std::uint32_t>(bytes, 8), 16u);
  EXPECT_FLOAT_EQ(at<float>(bytes, 12), 1.0f);
  EXPECT_EQ(at<std::uint32_t>(bytes, 16), 4u);
  EXPECT_EQ(at<std::uint32_t>(bytes, 20), 1u);
  ScreenSpaceReflections no_secant;
  no_secant.use_secant = false;
  // The same buffer is written again, so the flag at byte 20 has to be overwritten from 1 to 0.
  ScreenSpaceReflectionsUniform::from(no_secant).write(bytes);
  EXPECT_EQ(at<std::uint32_t>(bytes, 20), 0u);
}

TEST(LightProbesRecord, AViewWithoutProbesHasNoneAndNoMapOfItsOwn) {
  using namespace quorvel_pbr::light_probe;
  // Two arrays of eight 64-byte entries come first, reflection probes at 0 and irradiance volumes
  // at 512. The two counts follow at 1024 and 1028, then the view's own map terms from 1032.
  std::vector<std::byte> bytes(LIGHT_PROBES_UNIFORM_SIZE, std::byte{0xAA});
  LightProbesUniform::from(nullptr, nullptr).write(bytes);
  EXPECT_EQ(at<std::int32_t>(bytes, 1024), 0);
  EXPECT_EQ(at<std::int32_t>(bytes, 1028), 0);
  // Index 0 is a valid map, as the second half of this test uses it, so having none is written as
  // -1.
  EXPECT_EQ(at<std::int32_t>(bytes, 1032), -1);
  EXPECT_EQ(at<std::uint32_t>(bytes, 1036), 0u);
  EXPECT_EQ(at<float>(bytes, 1040), 1.0f);
  EXPECT_EQ(std::vector<std::byte>(bytes.begin(), bytes.begin() + 1024), std::vector<std::byte>(1024));

  // Eight reflection probes and three volumes: the entries past each count stay zero.
  RenderViewLightProbes<EnvironmentMapLight> reflection;
  // These three values come out in the same order at bytes 1032, 1036 and 1040.
  reflection.view_info = {0, 8, 2.5f};
  for (int i = 0; i < 8; ++i) reflection.gpu_probes.push_back({{Vec4{float(i), 0, 0, 0}, Vec4{}, Vec4{}}, i, 1.0f});
  RenderViewLightProbes<IrradianceVolume> irradiance;
  for (int i = 0; i < 3; ++i) irradiance.gpu_probes.push_back({{Vec4{}, Vec4{0, float(i), 0, 0}, Vec4{}}, i, 0.5f});
  LightProbesUniform::from(&reflection, &irradiance).write(bytes);
  EXPECT_EQ(at<std::int32_t>(bytes, 1024), 8);
  EXPECT_EQ(at<std::int32_t>(bytes, 1028), 3);
  EXPECT_EQ(at<std::int32_t>(bytes, 1032), 0);
  EXPECT_EQ(at<std::uint32_t>(bytes, 1036), 8u);
  EXPECT_EQ(at<float>(bytes, 1040), 2.5f);
  EXPECT_EQ(at<float>(bytes, 7 * 64), 7.0f);
  EXPECT_EQ(at<std::int32_t>(bytes, 7 * 64 + 48), 7);
  // The last volume is entry 2, and its marker is the y of the second Vec4, 20 bytes in: 512 + 128
  // + 20 = 660.
  EXPECT_EQ(at<float>(bytes, 512 + 2 * 64 + 20), 2.0f);
  EXPECT_EQ(at<float>(bytes, 512 + 2 * 64 + 52), 0.5f);
  EXPECT_EQ(std::vector<std::byte>(bytes.begin() + 512 + 3 * 64, bytes.begin() + 1024),
            std::vector<std::byte>(5 * 64));
}

// With w set to 1 a translation would be added to the result, so this suits matrices that have
// none.
Vec3 transform_direction(const quorvel_math::Mat4& m, const Vec3& d) {
  const Vec4 r = m * Vec4{d.x, d.y, d.z, 1.0f};
  return {r.x, r.y, r.z};
}

TEST(EnvironmentMapRecord, TheInverseOfTheRotationAsStored) {
  using quorvel_pbr::light_probe::EnvironmentMapUniform;
  EXPECT_EQ(EnvironmentMapUniform{}.transform, quorvel_math::Mat4::IDENTITY);
  // A quarter turn about +Y maps +X to +Z.
  const auto quarter = EnvironmentMapUniform::from_rotation({0, 0.7071068f, 0, 0.7071068f});
  // The quaternion is 90 degrees about +Y, which by itself takes +X to -Z. The transform holds the
  // inverse, hence +Z here.
  const Vec3 x = transform_direction(quarter.transform, {1, 0, 0});
  EXPECT_NEAR(x.x, 0, 1e-5f);
  EXPECT_NEAR(x.z, 1, 1e-5f);
  // Length 2: the general inverse of the unnormalised matrix, not the conjugate rotation.
  const auto doubled = EnvironmentMapUniform::from_rotation({0, 0, 0, 2});
  // (0, 0, 0, 2) builds the identity; scaling a quaternion changes only the off-diagonal terms.
  EXPECT_EQ(doubled.transform, quorvel_math::Mat4::IDENTITY);
  const auto long_quarter = EnvironmentMapUniform::from_rotation({0, 1.4142136f, 0, 1.4142136f});
  // Columns of the built matrix: (1 - 2y^2, 0, -2wy) = (-3, 0, -4); its inverse maps +X elsewhere
  // than the conjugate rotation would.
  const Vec3 lx = transform_direction(long_quarter.transform, {1, 0, 0});
  // The built matrix has determinant 25 in its x and z part, so the inverse takes +X to about
  // (-0.12, 0, 0.16), whereas the conjugate of a unit quarter turn would give (0, 0, 1).
  EXPECT_FALSE(std::fabs(lx.z - 1.0f) < 1e-3f && std::fabs(lx.x) < 1e-3f);
  // Multiplying by the matrix worked out by hand must give the identity, which pins down the whole
  // inverse and not just the image of +X.
  const quorvel_math::Mat4 product = long_quarter.transform * quorvel_math::Mat4::from_cols(
                                                                   {-3, 0, -4, 0}, {0, 1, 0, 0}, {4, 0, -3, 0},
                                                                   {0, 0, 0, 1});
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) EXPECT_NEAR(product.row(r)[c], r == c ? 1.0f : 0.0f, 1e-5f) << r << "," << c;
}

}  // namespace
}  // namespace per_view_records_test
