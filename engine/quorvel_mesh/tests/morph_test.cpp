#include <gtest/gtest.h>

#include "quorvel_asset/assets.hpp"
#include "quorvel_mesh/quorvel_mesh.hpp"

namespace {

using quorvel_mesh::MeshMorphWeights;
using quorvel_mesh::MorphLimitError;
using quorvel_mesh::MorphWeights;

TEST(Morph, AtMostSixtyFourWeights) {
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
  EXPECT_EQ(MorphLimitError::TooManyAttributes(1000000, 9).display_format(),
            "Too many vertex×components in morph target, max is 4194304, got 1000000×9 = 9000000");
  EXPECT_EQ(MorphLimitError::TooManyTargets(65).debug_format(), "TooManyTargets { target_count: 65 }");
}

TEST(Morph, WeightsAreWrittenInPlaceAndRefilled) {
  MorphWeights node = MorphWeights::create({0.0f, 1.0f}).unwrap();
  node.weights_mut()[0] = 0.25f;
  EXPECT_EQ(node.weights()[0], 0.25f);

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
  const long before = strong.strong_ref().use_count();
  {
    MorphWeights node = MorphWeights::create({0.5f, 0.5f}, strong).unwrap();
    ASSERT_TRUE(node.first_mesh().has_value());
    EXPECT_TRUE(node.first_mesh()->is_strong());
    EXPECT_EQ(node.first_mesh()->id(), strong.id());
    EXPECT_EQ(strong.strong_ref().use_count(), before + 1);
    MorphWeights weak = MorphWeights::create({}, strong.clone_weak()).unwrap();
    EXPECT_TRUE(weak.first_mesh()->is_weak());
    EXPECT_EQ(strong.strong_ref().use_count(), before + 1);
  }
  EXPECT_EQ(strong.strong_ref().use_count(), before);
  // The limit holds whatever the first mesh.
  EXPECT_EQ(MorphWeights::create(std::vector<float>(65), strong).error(), MorphLimitError::TooManyTargets(65));
}
