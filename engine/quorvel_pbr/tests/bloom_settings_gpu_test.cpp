// Bloom's numbers on a camera, through extraction to the picture read back on lavapipe: a
// high-pass frequency of 0 cuts nothing, and settings holding a number that is not finite, or a
// weight far out of range, are refused for the camera's last good ones, with one warning naming
// the camera however many frames they stay. The fixture fails a test on any message of the GPU
// layer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "offscreen_draw_support.hpp"
#include "quorvel_core_pipeline/bloom/settings.hpp"
#include "quorvel_pbr/material.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_transform/components/transform.hpp"
#include "quorvel_utils/testing.hpp"

namespace bloom_settings_gpu_test {
namespace {

using quorvel_core_pipeline::bloom::Bloom;
using quorvel_pbr::pbr_material::StandardMaterial;
using quorvel_transform::components::transform::Transform;
using quorvel_utils::log::Level;
using quorvel_utils::log::LevelFilter;

// g++ 12 at -O2 takes the material's empty texture handles for uninitialised (a false alarm).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// An HDR camera seeing a small unlit red quad on black, which bloom spreads into a halo.
class BloomOnACamera : public offscreen_draw::OffscreenDraw {
 protected:
  void SetUp() override {
    OffscreenDraw::SetUp();
    start_app(16);
    StandardMaterial red;
    red.base_color = quorvel_color::Color(quorvel_color::LinearRgba{4, 0, 0, 1});
    red.unlit = true;
    app.world().spawn(std::tuple{quorvel_render::mesh::Mesh3d{add(offscreen_draw::facing_quad(0.4f))},
                                 quorvel_pbr::material::MeshMaterial3d<StandardMaterial>{add(red)},
                                 Transform::from_translation({0, 0, -5})});
    app.world().get_mut<quorvel_render::camera::Camera>(camera)->hdr = true;
  }
  std::vector<std::uint8_t> with(const Bloom& bloom, int updates = 4) {
    if (Bloom* b = app.world().get_mut<Bloom>(camera)) {
      *b = bloom;
    } else {
      app.world().entity_mut(camera).insert(std::tuple{bloom});
    }
    return frame(updates);
  }
  static Bloom good() {
    Bloom b;
    b.intensity = 0.3f;
    return b;
  }
};
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

TEST_F(BloomOnACamera, AHighPassFrequencyOfZeroCutsNothing) {
  Bloom off = good();
  off.intensity = 0.0f;
  const auto unbloomed = with(off);
  const auto default_frequency = with(good());
  Bloom zero = good();
  zero.high_pass_frequency = 0.0f;
  const auto cut_nothing = with(zero);
  EXPECT_EQ(texel(cut_nothing, 8, 8)[0], 255);
  // The halo reaches the corner, where the quad is not.
  EXPECT_EQ(texel(unbloomed, 0, 0), (offscreen_draw::Rgba{0, 0, 0, 255}));
  EXPECT_GT(texel(cut_nothing, 0, 0)[0], 0);
  EXPECT_EQ(cut_nothing, default_frequency);
}

TEST_F(BloomOnACamera, NumbersThatAreNotFiniteKeepTheLastGoodSettingsWithOneWarning) {
  const float nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* fault;
    std::function<void(Bloom&)> spoil;
  };
  const std::vector<Case> cases = {
      {"its intensity is NaN", [&](Bloom& b) { b.intensity = nan; }},
      {"its intensity is infinite", [&](Bloom& b) { b.intensity = inf; }},
      {"its intensity is -infinite", [&](Bloom& b) { b.intensity = -inf; }},
      {"its high_pass_frequency is infinite", [&](Bloom& b) { b.high_pass_frequency = inf; }},
      {"its low_frequency_boost is NaN", [&](Bloom& b) { b.low_frequency_boost = nan; }},
      {"its prefilter threshold is NaN", [&](Bloom& b) { b.prefilter.threshold = nan; }},
      {"its uv_offset is infinite", [&](Bloom& b) { b.uv_offset = inf; }},
      // Finite but far out of range, the blend weighs the picture past any number.
      {"its intensity is -1e+38, outside [0, 100]", [&](Bloom& b) { b.intensity = -1e38f; }},
      {"its intensity is 1e+38, outside [0, 100]",
       [&](Bloom& b) {
         b.intensity = 1e38f;
         b.composite_mode = quorvel_core_pipeline::bloom::BloomCompositeMode::Additive;
       }},
      {"its intensity is -1e+38, outside [0, 100]",
       [&](Bloom& b) {
         b.intensity = -1e38f;
         b.composite_mode = quorvel_core_pipeline::bloom::BloomCompositeMode::Additive;
       }},
      {"its low_frequency_boost is -1e+38, outside [0, 100]", [&](Bloom& b) { b.low_frequency_boost = -1e38f; }},
  };
  Bloom off = good();
  off.intensity = 0.0f;
  const auto unbloomed = with(off);
  const auto last_good = with(good());
  ASSERT_NE(last_good, unbloomed);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    EXPECT_EQ(with(good()), last_good);
    quorvel_utils::testing::ScopedLogCapture logs(LevelFilter::Warn);
    Bloom bad = good();
    c.spoil(bad);
    EXPECT_EQ(with(bad, 6), last_good);
    const auto records = logs->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, Level::Warn);
    EXPECT_NE(records[0].message.find(camera.to_string()), std::string::npos) << records[0].message;
    EXPECT_NE(records[0].message.find(c.fault), std::string::npos) << records[0].message;
  }
  // A camera whose bloom was never good has none, and is told once.
  app.world().entity_mut(camera).remove<Bloom>();
  frame(2);
  quorvel_utils::testing::ScopedLogCapture logs(LevelFilter::Warn);
  Bloom bad = good();
  bad.intensity = nan;
  EXPECT_EQ(with(bad, 6), unbloomed);
  EXPECT_EQ(logs->records().size(), 1u);
}

}  // namespace
}  // namespace bloom_settings_gpu_test
