// The composer's capability set, taken from the device's features and the adapter's downlevel
// flags.
#include <gtest/gtest.h>

#include <vector>

#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "render_app_util.hpp"
#include "shader/valid/validator.hpp"

namespace shader_capabilities_test_local {
namespace {

namespace v = shader::valid;
using quorvel_render::render_resource::pipeline_cache::PipelineCache;
using quorvel_render::render_resource::pipeline_cache::shader_capabilities;
using F = gpu::Features;
using D = gpu::DownlevelFlags;

// The table compares the whole returned mask with EXPECT_EQ, so an extra bit fails a row just as a
// missing one does. A new capability needs a row here that passes its flag alone.
TEST(ShaderCapabilities, EachFeatureTurnsOnItsCapabilityOnly) {
  struct Case {
    const char* name;
    F features;
    D downlevel;
    std::uint32_t expected;
  };
  // Most rows set one flag and expect one bit. SUBGROUP_VERTEX differs: passed without SUBGROUP,
  // it must still yield Subgroup along with SubgroupVertexStage. The last row ORs three features
  // with a downlevel flag and expects 0, so flags that have no matching capability must add
  // nothing.
  const std::vector<Case> cases = {
      {"nothing", F{}, D{}, 0},
      {"push constants", F::PUSH_CONSTANTS, D{}, v::PushConstant},
      {"f64", F::SHADER_F64, D{}, v::Float64},
      {"primitive index", F::SHADER_PRIMITIVE_INDEX, D{}, v::PrimitiveIndex},
      {"non-uniform sampled textures", F::SAMPLED_TEXTURE_AND_STORAGE_BUFFER_ARRAY_NON_UNIFORM_INDEXING, D{},
       v::SampledTextureAndStorageBufferArrayNonUniformIndexing},
      {"16-bit norm storage", F::TEXTURE_FORMAT_16BIT_NORM, D{}, v::StorageTexture16BitNormFormats},
      {"multiview", F::MULTIVIEW, D{}, v::Multiview},
      {"early depth test", F::SHADER_EARLY_DEPTH_TEST, D{}, v::EarlyDepthTest},
      {"int64", F::SHADER_INT64, D{}, v::Int64},
      {"dual-source blending", F::DUAL_SOURCE_BLENDING, D{}, v::DualSourceBlending},
      {"subgroups", F::SUBGROUP, D{}, v::Subgroup},
      {"subgroups in the vertex stage alone", F::SUBGROUP_VERTEX, D{}, v::Subgroup | v::SubgroupVertexStage},
      {"subgroup barrier", F::SUBGROUP_BARRIER, D{}, v::SubgroupBarrier},
      {"multisampled shading", F{}, D::MULTISAMPLED_SHADING, v::MultisampledShading},
      {"cube arrays", F{}, D::CUBE_ARRAY_TEXTURES, v::CubeArrayTextures},
      {"features without a capability", F::TIMESTAMP_QUERY | F::RAY_QUERY | F::POLYGON_MODE_LINE, D::COMPUTE_SHADERS,
       0},
  };
  // A mismatch is not fatal, so the remaining rows still run, and the streamed name tells which
  // row failed.
  for (const Case& c : cases) EXPECT_EQ(shader_capabilities(c.features, c.downlevel), c.expected) << c.name;
}

TEST(ShaderCapabilities, TheCacheComposesWithTheDeviceSet) {
  const auto& r = render_test::gpu_context().resources;
  PipelineCache cache(r.device, r.adapter, true);
  // The member function is checked against the free function of the same name, fed with the same
  // device features and adapter flags the cache was built from.
  EXPECT_EQ(cache.shader_capabilities(),
            shader_capabilities(r.device.features(), r.adapter.adapter.get_downlevel_capabilities().flags));
  // The equality above would also hold if both sides were 0; this bit shows that real device
  // features reach the cache.
  EXPECT_NE(cache.shader_capabilities() & v::PushConstant, 0u) << "lavapipe offers push constants";
}

}  // namespace
}  // namespace shader_capabilities_test_local
