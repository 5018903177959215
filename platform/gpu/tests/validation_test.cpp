// The descriptor and copy rules, without a device: each case breaks one rule (or none).

#include <gtest/gtest.h>

#include <tuple>

#include "gpu/validation.hpp"

using namespace gpu;
namespace v = gpu::validation;

namespace {

// An empty text means the descriptor passes.
std::string failure(const v::Check& r) { return r.is_err() ? r.error().message : std::string(); }

// Feeds descriptors and copy requests to the validation functions and compares the error text with
// the expected one. The tests share a pattern: a table pairs inputs with texts, often built by
// small lambdas that vary a few fields, and a loop runs it under SCOPED_TRACE so that a failure
// shows its case. Limits are set by hand where a case depends on their value. The helper here
// gives the capabilities that most texture cases run against, with 4 samples but not 2. Texture
// views that pass are also compared with the expected resolved view.
TextureFormatFeatures rgba8_caps() {
  using enum TextureUsages;
  return {COPY_SRC | COPY_DST | TEXTURE_BINDING | STORAGE_BINDING | RENDER_ATTACHMENT,
          TextureFormatFeatureFlags::FILTERABLE | TextureFormatFeatureFlags::MULTISAMPLE_X4};
}

}  // namespace

// g++ 12 at -O2 takes the strings in this test's case table for uninitialised (a false alarm).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
TEST(Validation, BufferDescriptors) {
  using enum BufferUsages;
  Limits limits;
  // 1 << 20 is 1048576: a buffer of that size passes, and one byte more gives the text with
  // 1048577.
  limits.max_buffer_size = 1 << 20;
  struct Case {
    BufferDescriptor desc;
    Features features;
    std::string expect;
  };
  const Case cases[] = {
      {{.size = 0, .usage = VERTEX}, {}, ""},  // zero-sized buffers are legal
      {{.size = 1 << 20, .usage = MAP_READ | COPY_DST}, {}, ""},
      {{.size = 16, .usage = {}}, {}, "usage must not be empty"},
      {{.size = 16, .usage = static_cast<BufferUsages>(0x400)}, {}, "usage has unknown bits"},
      {{.size = 16, .usage = MAP_READ | MAP_WRITE}, {}, "usage cannot contain both MAP_READ and MAP_WRITE"},
      {{.size = 16, .usage = MAP_READ | VERTEX}, {}, "MAP_READ may only be combined with COPY_DST"},
      {{.size = 16, .usage = MAP_WRITE | COPY_DST}, {}, "MAP_WRITE may only be combined with COPY_SRC"},
      {{.size = 16, .usage = MAP_READ | VERTEX}, Features::MAPPABLE_PRIMARY_BUFFERS, ""},
      {{.size = (1 << 20) + 1, .usage = STORAGE}, {}, "size 1048577 exceeds the limit max_buffer_size 1048576"},
      {{.size = 6, .usage = VERTEX, .mapped_at_creation = true},
       {},
       "a buffer mapped at creation must have a size that is a multiple of 4, not 6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expect);
    EXPECT_EQ(failure(v::buffer_descriptor(c.desc, c.features, limits)), c.expect);
  }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

TEST(Validation, TextureDescriptors) {
  using enum TextureUsages;
  Limits limits;
  // Small limits let the failing sizes sit one past the edge: 4097 for the dimension and 9 for the
  // layers.
  limits.max_texture_dimension_2d = 4096;
  limits.max_texture_array_layers = 8;
  // The defaults describe a plain 2d texture with one level and one sample. The format stays at
  // the descriptor's default, which the expected texts show to be Rgba8Unorm.
  auto tex = [](Extent3d size, TextureUsages usage, uint32_t mips = 1, uint32_t samples = 1,
                TextureDimension dim = TextureDimension::D2) {
    TextureDescriptor d;
    d.size = size;
    d.usage = usage;
    d.mip_level_count = mips;
    d.sample_count = samples;
    d.dimension = dim;
    return d;
  };
  // Declares one extra view format on a sampled texture. The sRGB twin of the texture's format
  // passes, while Bgra8Unorm has the same texel size and still fails.
  auto with_view = [&](TextureFormat vf) {
    auto d = tex({4, 4, 1}, TEXTURE_BINDING);
    d.view_formats = {vf};
    return d;
  };
  struct Case {
    TextureDescriptor desc;
    std::string expect;
  };
  // The level ranges come from the largest side: 256 halves down to 1 in 9 levels, so 9 passes and
  // 10 fails, and a 4x4 texture has 3. The failing cases with 4 samples start from the passing
  // render attachment and change one thing: a second level, added storage usage, or sampling in
  // place of the attachment usage.
  const Case cases[] = {
      {tex({256, 256, 1}, TEXTURE_BINDING, 9), ""},
      {tex({4, 4, 1}, RENDER_ATTACHMENT, 1, 4), ""},
      {with_view(TextureFormat::Rgba8UnormSrgb), ""},
      {tex({4, 4, 1}, {}), "usage must not be empty"},
      {tex({0, 4, 1}, TEXTURE_BINDING), "size must not be zero"},
      {tex({4, 2, 1}, TEXTURE_BINDING, 1, 1, TextureDimension::D1), "a 1d texture must have height and depth 1"},
      {tex({4097, 4, 1}, TEXTURE_BINDING), "size exceeds the texture dimension limit 4096"},
      {tex({4, 4, 9}, TEXTURE_BINDING), "array layers exceed the limit 8"},
      {tex({256, 256, 1}, TEXTURE_BINDING, 10), "mip level count 10 is out of range 1..9"},
      {tex({4, 4, 1}, TEXTURE_BINDING, 0), "mip level count 0 is out of range 1..3"},
      {tex({4, 4, 1}, RENDER_ATTACHMENT, 1, 2), "sample count 2 is not supported for format Rgba8Unorm"},
      {tex({4, 4, 1}, RENDER_ATTACHMENT, 2, 4), "a multisampled texture must be 2d with one mip level and one layer"},
      {tex({4, 4, 1}, RENDER_ATTACHMENT | STORAGE_BINDING, 1, 4), "a multisampled texture cannot be a storage texture"},
      {tex({4, 4, 1}, TEXTURE_BINDING, 1, 4), "a multisampled texture must be a render attachment"},
      {with_view(TextureFormat::Bgra8Unorm), "view format Bgra8Unorm is not compatible with Rgba8Unorm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expect);
    EXPECT_EQ(failure(v::texture_descriptor(c.desc, rgba8_caps(), {}, limits)), c.expect);
  }

  // Format against device: features, support and usages.
  auto d = tex({4, 4, 1}, TEXTURE_BINDING);
  // One descriptor is refused three times for different reasons: without the feature, then with
  // the feature but empty capabilities, then with both but a bad size. The first call does pass
  // capabilities, so support alone does not open a format.
  d.format = TextureFormat::Bc1RgbaUnorm;
  EXPECT_EQ(failure(v::texture_descriptor(d, rgba8_caps(), {}, limits)),
            "format Bc1RgbaUnorm needs a feature the device was not created with");
  EXPECT_EQ(failure(v::texture_descriptor(d, {}, Features::TEXTURE_COMPRESSION_BC, limits)),
            "format Bc1RgbaUnorm is not supported by the device");
  // Bc1 blocks are 4x4 texels, so a width of 6 covers one and a half blocks.
  d.size = {6, 4, 1};
  EXPECT_EQ(failure(v::texture_descriptor(d, rgba8_caps(), Features::TEXTURE_COMPRESSION_BC, limits)),
            "size is not a multiple of the format's block size");
  // The new descriptor also puts the format back to the default, so the compressed format plays no
  // further part.
  d = tex({4, 4, 1}, STORAGE_BINDING);
  EXPECT_EQ(failure(v::texture_descriptor(d, {TEXTURE_BINDING, {}}, {}, limits)),
            "format Rgba8Unorm does not support the requested usage");

  // Where a device allows sizes of 2^31 and more, their mip chains have 32 levels.
  Limits huge;
  huge.max_texture_dimension_2d = UINT32_MAX;
  // Both widths have bit 31 as their highest set bit, which gives 32 levels: 2^31 halves 31 times
  // to reach 1, and UINT32_MAX, rounding down at each halving, takes as many.
  for (uint32_t width : {1u << 31, UINT32_MAX}) {
    EXPECT_EQ(failure(v::texture_descriptor(tex({width, 1, 1}, TEXTURE_BINDING, 32), rgba8_caps(), {}, huge)), "");
    EXPECT_EQ(failure(v::texture_descriptor(tex({width, 1, 1}, TEXTURE_BINDING, 33), rgba8_caps(), {}, huge)),
              "mip level count 33 is out of range 1..32");
  }
}

// g++ 12 at -O2 takes the strings in this test's case table for uninitialised (a false alarm).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
TEST(Validation, SamplerDescriptors) {
  auto linear = [] {
    SamplerDescriptor s;
    s.mag_filter = s.min_filter = s.mipmap_filter = FilterMode::Linear;
    return s;
  };
  SamplerDescriptor lod, aniso_zero, aniso_nearest, border;
  lod.lod_min_clamp = 4;
  lod.lod_max_clamp = 2;
  aniso_zero.anisotropy_clamp = 0;
  // Leaves the filters at their defaults, so 16 is refused here for the filters and accepted for
  // aniso_linear below, which differs from it in nothing else.
  aniso_nearest.anisotropy_clamp = 16;
  // One axis is enough to need a feature. The table shows that ADDRESS_MODE_CLAMP_TO_ZERO
  // satisfies the rule for this sampler, although the error text names
  // ADDRESS_MODE_CLAMP_TO_BORDER.
  border.address_mode_v = AddressMode::ClampToBorder;
  auto aniso_linear = linear();
  aniso_linear.anisotropy_clamp = 16;
  struct Case {
    SamplerDescriptor desc;
    Features features;
    std::string expect;
  };
  const Case cases[] = {
      {{}, {}, ""},
      {aniso_linear, {}, ""},
      {border, Features::ADDRESS_MODE_CLAMP_TO_ZERO, ""},
      {lod, {}, "the LOD clamp range is invalid"},
      {aniso_zero, {}, "anisotropy clamp must be at least 1"},
      {aniso_nearest, {}, "anisotropic filtering needs linear filters"},
      {border, {}, "clamp-to-border needs the ADDRESS_MODE_CLAMP_TO_BORDER feature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expect);
    EXPECT_EQ(failure(v::sampler_descriptor(c.desc, c.features)), c.expect);
  }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

TEST(Validation, QuerySetDescriptors) {
  auto stats = [](std::vector<PipelineStatisticName> names) {
    return QuerySetDescriptor{.type = QueryType::PipelineStatistics, .count = 2, .pipeline_statistics = names};
  };
  struct Case {
    QuerySetDescriptor desc;
    Features features;
    std::string expect;
  };
  // Counts are tried at both edges: 4096 passes, 0 and 4097 fail. The repeated statistic stands at
  // positions 0 and 2 with another between them, so comparing neighbours would miss it. The last
  // case has the statistics feature and is still refused, because its type is Occlusion.
  const Case cases[] = {
      {{.type = QueryType::Occlusion, .count = 4096}, {}, ""},
      {{.type = QueryType::Timestamp, .count = 2}, Features::TIMESTAMP_QUERY, ""},
      {{.type = QueryType::Occlusion, .count = 0}, {}, "count 0 is out of range 1..4096"},
      {{.type = QueryType::Occlusion, .count = 4097}, {}, "count 4097 is out of range 1..4096"},
      {{.type = QueryType::Timestamp, .count = 2}, {}, "timestamp queries need the TIMESTAMP_QUERY feature"},
      {stats({PipelineStatisticName::VertexShaderInvocations, PipelineStatisticName::ComputeShaderInvocations}),
       Features::PIPELINE_STATISTICS_QUERY, ""},
      {stats({PipelineStatisticName::VertexShaderInvocations}),
       {},
       "pipeline statistics queries need the PIPELINE_STATISTICS_QUERY feature"},
      {stats({}), Features::PIPELINE_STATISTICS_QUERY, "a pipeline statistics query set counts no statistic"},
      {stats({PipelineStatisticName::ClipperInvocations, PipelineStatisticName::FragmentShaderInvocations,
              PipelineStatisticName::ClipperInvocations}),
       Features::PIPELINE_STATISTICS_QUERY, "pipeline statistic 1 is counted twice"},
      {{.type = QueryType::Occlusion, .count = 1, .pipeline_statistics = {PipelineStatisticName::ClipperPrimitivesOut}},
       Features::PIPELINE_STATISTICS_QUERY,
       "only pipeline statistics query sets count pipeline statistics"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expect);
    EXPECT_EQ(failure(v::query_set_descriptor(c.desc, c.features)), c.expect);
  }
}

TEST(Validation, BufferCopies) {
  using enum BufferUsages;
  // The facts are label, size and usage, so no real buffer is needed. plain has neither copy
  // usage, which lets it fail on either side, and its empty label shows as (unlabelled).
  const v::BufferFacts src{"src", 64, COPY_SRC}, dst{"dst", 32, COPY_DST}, plain{"", 64, VERTEX};
  struct Case {
    v::BufferFacts from;
    uint64_t from_offset;
    v::BufferFacts to;
    uint64_t to_offset, size;
    std::string expect;
  };
  // Ranges end at offset plus size: 32 + 32 = 64 and 0 + 32 = 32 are exactly the ends of src and
  // dst, so the first case passes. 48 + 20 = 68 goes past src, and 16 + 20 = 36 past dst. An
  // offset of 2 or a size of 6 is enough to break the multiple-of-4 rule.
  const Case cases[] = {
      {src, 32, dst, 0, 32, ""},
      {src, 64, dst, 32, 0, ""},  // empty copies at the very end are legal
      {plain, 0, dst, 0, 4, "source buffer (unlabelled) lacks the COPY_SRC usage"},
      {src, 0, plain, 0, 4, "destination buffer (unlabelled) lacks the COPY_DST usage"},
      {src, 2, dst, 0, 4, "offsets and size must be multiples of 4"},
      {src, 0, dst, 0, 6, "offsets and size must be multiples of 4"},
      {src, 48, dst, 0, 20, "the source range 48..68 is past the end of buffer \"src\" of size 64"},
      {src, 0, dst, 16, 20, "the destination range 16..36 is past the end of buffer \"dst\" of size 32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expect);
    EXPECT_EQ(failure(v::buffer_copy(c.from, c.from_offset, c.to, c.to_offset, c.size)), c.expect);
  }
}

// g++ 12 at -O2 takes the strings in this test's case table for uninitialised (a false alarm).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
TEST(Validation, TextureViews) {
  using D = TextureViewDimension;
  using F = TextureFormat;
  auto tex = [](Extent3d size, uint32_t mips = 1, TextureDimension dim = TextureDimension::D2) {
    TextureDescriptor d;
    d.size = size;
    d.mip_level_count = mips;
    d.dimension = dim;
    d.view_formats = {F::Rgba8UnormSrgb};
    return d;
  };
  // The shapes differ in the views they admit: 12 layers hold two cubes, wide has six layers but
  // is not square, and volume keeps its 8 as depth and so counts as one layer.
  const auto plain = tex({8, 8, 1}, 4), layered = tex({8, 8, 12}), wide = tex({16, 8, 6}),
             volume = tex({8, 8, 8}, 1, TextureDimension::D3), line = tex({8, 1, 1}, 1, TextureDimension::D1);
  // An empty optional leaves the choice to the rules, which fill it from the texture and the base.
  // The local v hides the namespace alias v inside these lambdas.
  auto view = [](std::optional<D> dim = {}, uint32_t base_layer = 0, std::optional<uint32_t> layers = {}) {
    TextureViewDescriptor v;
    v.dimension = dim;
    v.base_array_layer = base_layer;
    v.array_layer_count = layers;
    return v;
  };
  auto mips = [](uint32_t base, std::optional<uint32_t> count) {
    TextureViewDescriptor v;
    v.base_mip_level = base;
    v.mip_level_count = count;
    return v;
  };
  auto as = [](F f) {
    TextureViewDescriptor v;
    v.format = f;
    return v;
  };
  struct Case {
    // A reference, so the textures named above have to outlive the table.
    const TextureDescriptor& texture;
    TextureViewDescriptor desc;
    std::string expect;
    // Compared for passing cases and left empty in the others. The order is format, dimension,
    // base level, level count, base layer, layer count.
    v::ResolvedView resolved = {};
  };
  // Base 4 with a count of UINT32_MAX - 3 adds up to 2^32, which is 0 in 32 bits and would look in
  // range if the sum were compared. A cube view without a count takes 6 layers, so from layer 8 it
  // would end at 14, past the 12 there are.
  const Case cases[] = {
      {plain, {}, "", {F::Rgba8Unorm, D::D2, 0, 4, 0, 1}},
      {plain, mips(1, {}), "", {F::Rgba8Unorm, D::D2, 1, 3, 0, 1}},
      {plain, as(F::Rgba8UnormSrgb), "", {F::Rgba8UnormSrgb, D::D2, 0, 4, 0, 1}},
      {layered, {}, "", {F::Rgba8Unorm, D::D2Array, 0, 1, 0, 12}},
      {layered, view({}, 11), "", {F::Rgba8Unorm, D::D2, 0, 1, 11, 1}},  // one layer left: 2d
      {layered, view(D::Cube, 6), "", {F::Rgba8Unorm, D::Cube, 0, 1, 6, 6}},
      {layered, view(D::CubeArray), "", {F::Rgba8Unorm, D::CubeArray, 0, 1, 0, 12}},
      {volume, {}, "", {F::Rgba8Unorm, D::D3, 0, 1, 0, 1}},
      {line, {}, "", {F::Rgba8Unorm, D::D1, 0, 1, 0, 1}},
      {plain, as(F::Bgra8Unorm), "format Bgra8Unorm is not among the texture's view formats"},
      {plain, mips(4, {}), "base mip level is out of range"},
      {plain, mips(1, 4), "mip level range is out of range"},
      {plain, mips(0, 0), "mip level range is out of range"},
      {plain, mips(1, UINT32_MAX), "mip level range is out of range"},  // 1 + count wraps to 0
      {layered, view({}, 12), "base array layer is out of range"},
      {layered, view({}, 4, 9), "array layer range is out of range"},
      {layered, view(D::D2Array, 0, 0), "array layer range is out of range"},
      {layered, view(D::D2Array, 4, UINT32_MAX - 3), "array layer range is out of range"},  // wraps to 0
      {layered, view(D::Cube, 8), "array layer range is out of range"},
      {layered, view(D::D2, 0, 2), "dimension D2 does not fit the texture (2 layers)"},
      {wide, view(D::Cube), "dimension Cube does not fit the texture (6 layers)"},  // not square
      {layered, view(D::CubeArray, 0, 8), "dimension CubeArray does not fit the texture (8 layers)"},
      {volume, view(D::D2), "dimension D2 does not fit the texture (1 layers)"},
      {plain, view(D::D3), "dimension D3 does not fit the texture (1 layers)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expect);
    auto r = v::texture_view(c.texture, c.desc);
    // Written out because failure() takes a v::Check, while this result also carries the resolved
    // view.
    EXPECT_EQ(r.is_err() ? r.error().message : std::string(), c.expect);
    if (!r.is_ok()) continue;
    const auto &got = r.value(), &want = c.resolved;
    EXPECT_EQ(got.format, want.format);
    EXPECT_EQ(got.dimension, want.dimension);
    EXPECT_EQ(std::tuple(got.base_mip, got.mip_count, got.base_layer, got.layer_count),
              std::tuple(want.base_mip, want.mip_count, want.base_layer, want.layer_count));
  }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
