// Ambient occlusion without a GPU: the noise table, the quality levels and the occlusion
// pipeline's definitions they give, and the workgroup counts of the passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "quorvel_pbr/ssao/pipelines.hpp"
#include "quorvel_pbr/ssao/resources.hpp"
#include "quorvel_pbr/ssao/settings.hpp"

namespace ssao_test {
namespace {

using quorvel_pbr::ssao::ScreenSpaceAmbientOcclusionQualityLevel;
using Level = ScreenSpaceAmbientOcclusionQualityLevel;

// Compares returned values with literal expectations, looping over small case tables whose failure
// messages name the row, level or size that broke. The tests share no state and can run in any
// order. Within the quality test one pipelines object serves all cases: its quad flag is set on
// the object before specializing, while level and jitter travel in the key.
TEST(SsaoHilbertTable, HoldsEveryIndexOnceWithTheCurvesKnownValues) {
  const auto table = quorvel_pbr::ssao::generate_hilbert_index_lut();
  struct Known {
    int row, column;
    std::uint16_t value;
  };
  // Following the values shows the path: 0 at (0, 0), 1 at (1, 0), 2 at (1, 1), 3 at (0, 1), then
  // 4 at (0, 2). A table with rows and columns exchanged would fail here, though it would still
  // pass the distinctness check below.
  const Known known[] = {{0, 0, 0},  {0, 1, 3},  {0, 2, 4},     {0, 3, 5},     {0, 4, 58},    {0, 5, 59},   {0, 6, 60},
                         {0, 7, 63}, {1, 0, 1},  {1, 1, 2},     {1, 2, 7},     {1, 3, 6},     {1, 4, 57},   {1, 5, 56},
                         {1, 6, 61}, {1, 7, 62}, {63, 0, 4095}, {63, 1, 4092}, {63, 2, 4091}, {63, 3, 4090}};
  for (const Known& k : known) {
    EXPECT_EQ(table[k.row * 64 + k.column], k.value) << "row " << k.row << ", column " << k.column;
  }
  const std::set<std::uint16_t> distinct(table.begin(), table.end());
  // The set is sorted, so its last element is the largest. 4096 different unsigned values with a
  // maximum of 4095 leave no gap: each index from 0 to 4095 is present.
  EXPECT_EQ(distinct.size(), 4096u);
  EXPECT_EQ(*distinct.rbegin(), 4095);
}

TEST(SsaoQualityLevels, GiveTheirCountsKeysAndDefinitions) {
  struct Case {
    const char* name;
    Level level;
    std::uint32_t slices, samples, per_pixel;
  };
  // Samples are taken on both sides of a slice, so the last column is slices * samples * 2: high
  // gives 3 * 3 * 2 = 18.
  const Case cases[] = {
      {"low", Level::low(), 1, 2, 4},
      {"medium", Level::medium(), 2, 2, 8},
      {"high", Level::high(), 3, 3, 18},
      {"ultra", Level::ultra(), 9, 3, 54},
      {"custom", Level::custom(4, 5), 4, 5, 40},
      {"custom as high", Level::custom(3, 3), 3, 3, 18},
  };
  quorvel_pbr::ssao::SsaoPipelines pipelines;
  for (const bool quads : {false, true})
  for (const Case& c : cases) {
    pipelines.quad_swaps = quads;
    EXPECT_EQ(c.level.slice_count(), c.slices) << c.name;
    EXPECT_EQ(c.level.samples_per_slice_side(), c.samples) << c.name;
    EXPECT_EQ(c.level.samples_per_pixel(), c.per_pixel) << c.name;
    for (bool jitter : {false, true}) {
      const auto d = pipelines.specialize({c.level, jitter});
      EXPECT_EQ(d.label, "ssao_ssao_pipeline");
      EXPECT_EQ(d.entry_point, "ssao");
      EXPECT_EQ(d.layout.size(), 2u);
      // The vectors are compared element by element, so the order of the definitions counts too:
      // the two counts, then jitter, then quads. A switch that is off must add no entry, not one
      // with value 0.
      std::vector<std::string> want = {"SLICE_COUNT=" + std::to_string(c.slices),
                                       "SAMPLES_PER_SLICE_SIDE=" + std::to_string(c.samples)};
      if (jitter) want.push_back("TEMPORAL_JITTER=1");
      if (quads) want.push_back("QUAD_SWAP=1");
      std::vector<std::string> got;
      for (const auto& def : d.shader_defs) got.push_back(def.name + "=" + std::to_string(def.value));
      EXPECT_EQ(got, want) << c.name << (jitter ? " with jitter" : "") << (quads ? " in quads" : "");
    }
  }
  // Keys: a custom level with High's counts is a key of its own; jitter makes another.
  using Key = quorvel_pbr::ssao::SsaoSpecializationKey;
  const Key high{Level::high(), false};
  EXPECT_EQ(high, (Key{Level::high(), false}));
  EXPECT_EQ(high.hash(), (Key{Level::high(), false}).hash());
  EXPECT_NE(high, (Key{Level::custom(3, 3), false}));
  EXPECT_NE(high.hash(), (Key{Level::custom(3, 3), false}).hash());
  EXPECT_NE(high, (Key{Level::high(), true}));

  const quorvel_pbr::ssao::ScreenSpaceAmbientOcclusion defaults;
  EXPECT_EQ(defaults.quality_level, Level::high());
  EXPECT_EQ(defaults.constant_object_thickness, 0.25f);
}

TEST(SsaoDispatch, CoversTheViewportInWorkgroupsOfSixteenBySixteenPixels) {
  struct Case {
    std::uint32_t w, h;
    std::array<std::uint32_t, 3> depth, per_pixel;
  };
  // Partial workgroups round up: 1080 / 16 = 67.5 gives 68, and 17 pixels need 2 groups while 9
  // need 1.
  const Case cases[] = {
      {1920, 1080, {120, 68, 1}, {120, 68, 1}},
      {1280, 720, {80, 45, 1}, {80, 45, 1}},
      {1, 1, {1, 1, 1}, {1, 1, 1}},
      {17, 9, {2, 1, 1}, {2, 1, 1}},
  };
  for (const Case& c : cases) {
    const auto d = quorvel_pbr::ssao::ssao_dispatch(c.w, c.h);
    EXPECT_EQ(d.preprocess_depth, c.depth) << c.w << "x" << c.h;
    EXPECT_EQ(d.per_pixel, c.per_pixel) << c.w << "x" << c.h;
  }
}

}  // namespace
}  // namespace ssao_test
