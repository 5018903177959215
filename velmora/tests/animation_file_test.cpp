#include <gtest/gtest.h>

#include "velmora/src/scene3d/animation_file.hpp"

TEST(AnimationFileSmoke, Builds) {
  EXPECT_TRUE(velmora::scene3d::animation_file::parse_animation_document("").is_err());
}
