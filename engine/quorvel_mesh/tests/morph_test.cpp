/*
 * Builds morph weights and morph target textures and compares them with values worked out by hand.
 * The weight tests cover the shared limit of 64, writing in place, refilling one weight type from
 * the other, and the reference count of the optional mesh handle. The image tests go from a
 * component count to the size of one slice, then to where a given target, vertex and component
 * lands in the float data, and end at the limits. Results come back as a value or an error, so
 * refused input is compared as an error value, not caught as an exception.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "quorvel_asset/assets.hpp"
#include "quorvel_mesh/quorvel_mesh.hpp"

namespace {

using quorvel_mesh::MeshMorphWeights;
using quorvel_mesh::MorphLimitError;
using quorvel_mesh::MorphWeights;

TEST(Morph, AtMostSixtyFourWeights) {
  // The limit is inclusive: 64 weights pass and 65 are refused, and the error carries the count
  // that was asked for.
  EXPECT_EQ(MorphWeights::create(std::vector<float>(64, 0.5f)).value().weights().size(), 64u);
  EXPECT_EQ(MeshMorphWeights::create(std::vector<float>(64, 0.5f)).value().weights().size(), 64u);
  EXPECT_EQ(MorphWeights::create(std::vector<float>(65)).error(), MorphLimitError::TooManyTargets(65));
  EXPECT_EQ(MeshMorphWeights::create(std::vector<float>(65)).error(), MorphLimitError::TooManyTargets(65));
  EXPECT_TRUE(MorphWeights().weights().empty());
}

TEST(Morph, LimitMessages) {
  EXPECT_EQ(MorphLimitError::TooManyTargets(65).display_format(),
            "Quorvel only supports up to 64 morph targets (individual poses), tried to create a model with 65 morph "
            "targets");
  // The error is built from the two factors, and the message works out the product, 1000000 × 9 =
  // 9000000. The maximum it names, 4194304, is 2048 × 2048, one full slice.
  EXPECT_EQ(MorphLimitError::TooManyAttributes(1000000, 9).display_format(),
            "Too many vertex×components in morph target, max is 4194304, got 1000000×9 = 9000000");
  EXPECT_EQ(MorphLimitError::TooManyTargets(65).debug_format(), "TooManyTargets { target_count: 65 }");
}

TEST(Morph, WeightsAreWrittenInPlaceAndRefilled) {
  MorphWeights node = MorphWeights::create({0.0f, 1.0f}).unwrap();
  node.weights_mut()[0] = 0.25f;
  EXPECT_EQ(node.weights()[0], 0.25f);

  // Three old weights against two new ones, so a leftover would show in the length as well as in
  // the values.
  MeshMorphWeights primitive = MeshMorphWeights::create({9, 9, 9}).unwrap();
  primitive.clear_weights();
  EXPECT_TRUE(primitive.weights().empty());
  primitive.extend_weights(node.weights());
  EXPECT_EQ(std::vector<float>(primitive.weights().begin(), primitive.weights().end()),
            (std::vector<float>{0.25f, 1.0f}));
}

}  // namespace

TEST(Morph, FirstMeshIsKeptAsGivenAndReleasedWithTheWeights) {
  EXPECT_FALSE(MorphWeights().first_mesh().has_value());
  EXPECT_FALSE(MorphWeights::create({1.0f}).unwrap().first_mesh().has_value());

  quorvel_asset::Assets<quorvel_mesh::Mesh> meshes;
  quorvel_asset::Handle<quorvel_mesh::Mesh> strong = meshes.add(
      quorvel_mesh::Mesh(gpu::PrimitiveTopology::TriangleList, quorvel_mesh::mesh::RenderAssetUsages::all()));
  // Only the change from this count matters, since the asset store may hold references of its own.
  const long before = strong.strong_ref().use_count();
  {
    MorphWeights node = MorphWeights::create({0.5f, 0.5f}, strong).unwrap();
    ASSERT_TRUE(node.first_mesh().has_value());
    EXPECT_TRUE(node.first_mesh()->is_strong());
    EXPECT_EQ(node.first_mesh()->id(), strong.id());
    EXPECT_EQ(strong.strong_ref().use_count(), before + 1);
    // A weak handle is stored as weak and leaves the strong count alone. An empty weight list is
    // accepted too.
    MorphWeights weak = MorphWeights::create({}, strong.clone_weak()).unwrap();
    EXPECT_TRUE(weak.first_mesh()->is_weak());
    EXPECT_EQ(strong.strong_ref().use_count(), before + 1);
  }
  // Leaving the block destroyed node, and its strong reference went with it.
  EXPECT_EQ(strong.strong_ref().use_count(), before);
  // The limit holds whatever the first mesh.
  EXPECT_EQ(MorphWeights::create(std::vector<float>(65), strong).error(), MorphLimitError::TooManyTargets(65));
}

namespace {
using quorvel_mesh::MorphAttributes;
using quorvel_mesh::MorphTargetImage;

// Copies the raw image bytes into floats. The division drops a trailing partial float, so tests
// that care about the exact length check the size as well.
std::vector<float> floats_of(const quorvel_image::image::Image& image) {
  std::vector<float> out(image.data.size() / sizeof(float));
  std::memcpy(out.data(), image.data.data(), out.size() * sizeof(float));
  return out;
}
}  // namespace

// A row fills up to 2048 floats before a new one starts: 2049 components need a second row, and
// 2700 (300 vertices × 9) still fit in two. Zero components give a 1×1 slice, not an empty one.
TEST(MorphTargetImage, SlicesAreAtMost2048FloatsWide) {
  struct Case {
    std::uint64_t components;
    gpu::Extent3d extent;
  } cases[] = {
      {0, {1, 1, 1}},       {9, {9, 1, 1}},       {2048, {2048, 1, 1}},
      {2049, {2048, 2, 1}}, {2700, {2048, 2, 1}}, {4194304, {2048, 2048, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(MorphTargetImage::slice_extent(c.components), c.extent) << c.components;
}

TEST(MorphTargetImage, OneSlicePerTargetVertexAfterVertex) {
  using quorvel_math::Vec3;
  std::vector<std::vector<MorphAttributes>> targets = {
      {{Vec3{1, 2, 3}, Vec3{4, 5, 6}, Vec3{7, 8, 9}}, {Vec3{10, 11, 12}, Vec3{13, 14, 15}, Vec3{16, 17, 18}}},
      // Short by one vertex, then one surplus attribute beyond the vertex count.
      {{Vec3{-1, -2, -3}, Vec3::ZERO, Vec3{0.5f, 0, 0}}},
  };
  auto built = MorphTargetImage::create(targets, 2, quorvel_mesh::mesh::RenderAssetUsages::RENDER_WORLD).unwrap();
  const auto& desc = built.image.texture_descriptor;
  EXPECT_EQ(desc.format, gpu::TextureFormat::R32Float);
  EXPECT_EQ(desc.dimension, gpu::TextureDimension::D3);
  // Width is 2 vertices × 9 components = 18 in one row; depth is one slice for each of the 2
  // targets.
  EXPECT_EQ(desc.size, (gpu::Extent3d{18, 1, 2}));
  EXPECT_EQ(built.image.asset_usage, quorvel_mesh::mesh::RenderAssetUsages::RENDER_WORLD);
  // Each vertex is written as position, normal, tangent. The second target has no attributes for
  // vertex 1, so the last nine floats of its slice are zero.
  std::vector<float> expected = {1,  2,  3,  4, 5, 6, 7,   8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18,
                                 -1, -2, -3, 0, 0, 0, 0.5, 0, 0, 0,  0,  0,  0,  0,  0,  0,  0,  0};
  EXPECT_EQ(floats_of(built.image), expected);

  // The second target now has three entries for two vertices. Index 18 + 9 is slice 1, vertex 1,
  // first component, which reads 9; the total stays at 2 × 18 = 36 floats, so the third entry was
  // dropped.
  targets[1].resize(3, MorphAttributes{Vec3{9, 9, 9}});
  EXPECT_EQ(floats_of(MorphTargetImage::create(targets, 2, {}).unwrap().image)[18 + 9], 9.0f);
  EXPECT_EQ(floats_of(MorphTargetImage::create(targets, 2, {}).unwrap().image).size(), 36u);
}

TEST(MorphTargetImage, RowsArePaddedWithZeros) {
  std::vector<std::vector<MorphAttributes>> targets(1, std::vector<MorphAttributes>(300));
  // Setting the tangent alone puts each vertex's number into its components 6 to 8 and leaves the
  // other six at zero.
  for (std::size_t v = 0; v < 300; ++v) targets[0][v].tangent = {float(v), float(v), float(v)};
  auto built = MorphTargetImage::create(targets, 300, {}).unwrap();
  EXPECT_EQ(built.image.texture_descriptor.size, (gpu::Extent3d{2048, 2, 1}));
  std::vector<float> f = floats_of(built.image);
  ASSERT_EQ(f.size(), 4096u);
  // 299 × 9 + 8 = 2699, the last float before the padding. Vertices are packed without regard to
  // row ends: vertex 227 starts at 2043 and runs across the row boundary at 2048.
  EXPECT_EQ(f[299 * 9 + 8], 299.0f);  // the last vertex's last component
  EXPECT_TRUE(std::all_of(f.begin() + 2700, f.end(), [](float x) { return x == 0.0f; }));
}

TEST(MorphTargetImage, Limits) {
  std::vector<std::vector<MorphAttributes>> sixty_four(64, std::vector<MorphAttributes>(1));
  EXPECT_EQ(MorphTargetImage::create(sixty_four, 1, {}).unwrap().image.texture_descriptor.size.depth_or_array_layers,
            64u);
  // The added target holds no attributes, yet it counts towards the limit.
  sixty_four.emplace_back();
  EXPECT_EQ(MorphTargetImage::create(sixty_four, 1, {}).error(), MorphLimitError::TooManyTargets(65));

  // Without targets the vertex count alone decides the slice size, and the depth is still 1.
  const std::vector<std::vector<MorphAttributes>> none;
  // 466,033 × 9 = 4,194,297 components fit; one vertex more does not.
  EXPECT_EQ(MorphTargetImage::create(none, 466033, {}).unwrap().image.texture_descriptor.size,
            (gpu::Extent3d{2048, 2048, 1}));
  EXPECT_EQ(MorphTargetImage::create(none, 466034, {}).error(), MorphLimitError::TooManyAttributes(466034, 9));
  // 9 × 2^62 does not fit in 64 bits; the input must still be refused, with both factors reported
  // as given.
  EXPECT_EQ(MorphTargetImage::create(none, std::size_t(1) << 62, {}).error(),
            MorphLimitError::TooManyAttributes(std::uint64_t(1) << 62, 9));
  // No vertices leave a 1×1×1 image, which is one float or 4 bytes.
  EXPECT_EQ(MorphTargetImage::create(none, 0, {}).unwrap().image.data.size(), 4u);
}
