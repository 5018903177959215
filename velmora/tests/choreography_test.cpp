// The show's choreography: the files in the tree are what the tool's writers make of it, they
// read back as the same records, and the one animation uses every effect in its place.
#include <gtest/gtest.h>

#include <functional>

#include "support.hpp"
#include "velmora/src/scene3d/animation_file.hpp"
#include "velmora/tools/choreography.hpp"

namespace velmora_choreography_test {
namespace {

using velmora::scene3d::AnimationSnapshot;
namespace ch = velmora_choreography;

// Ties three things together: the records built in code, the text written from them and the files
// in the tree. Changing the choreography without regenerating the files, or editing a file by
// hand, fails here.
TEST(Choreography, FilesInTheTreeAreTheWritersTextAndReadBackExactly) {
  const auto texts = ch::show_texts();
  // The texts mean something only when the error is empty, so the test stops here otherwise.
  ASSERT_TRUE(texts.error.empty()) << texts.error;
  EXPECT_EQ(velmora_test::read_text(velmora_test::source_path(ch::kAnimationPath)), texts.animation);
  EXPECT_EQ(velmora_test::read_text(velmora_test::source_path(ch::kMasterTimelinePath)), texts.master_timeline);

  auto animation = velmora::scene3d::animation_file::parse_animation_document(texts.animation);
  ASSERT_TRUE(animation.is_ok()) << animation.error().message;
  // Exact equality, floats included: the text must carry enough digits for each value to come back
  // unchanged.
  EXPECT_EQ(animation.value(), ch::show_animation());
  auto timeline = velmora::scene3d::master_timeline::parse_master_timeline_document(texts.master_timeline);
  ASSERT_TRUE(timeline.is_ok()) << timeline.error().message;
  EXPECT_EQ(timeline.value(), ch::show_master_timeline());
}

TEST(Choreography, TheAnimationUsesEveryEffect) {
  const auto animation = ch::show_animation();
  const auto& s = animation.snapshots;
  // Guards the calls to back() below, which need a non-empty list.
  ASSERT_GE(s.size(), 2u);
  EXPECT_EQ(animation.name, "New Animation");
  EXPECT_GE(animation.total_duration, 40.0f);
  EXPECT_LE(animation.total_duration, 60.0f);
  // Timestamps follow the durations, as the tool retimes them; the last one is the total, so
  // it is entered only when playback has stopped.
  float t = 0.0f;
  // The running sum adds the durations in list order from zero, so the exact comparison holds only
  // if the timestamps were built by the same additions.
  for (const AnimationSnapshot& snap : s) {
    EXPECT_EQ(snap.timestamp, t) << snap.name;
    t += snap.duration;
  }
  // The last snapshot's own duration is left out of the total: durations 2, 2 and 1 would give
  // timestamps 0, 2, 4 and a total of 4, not 5.
  EXPECT_EQ(s.back().timestamp, animation.total_duration);
  ASSERT_TRUE(s.back().audio_finale.has_value());
  EXPECT_TRUE(s.back().audio_finale->enabled && s.back().audio_finale->credits_enabled);
  EXPECT_EQ(s.back().audio_finale->audio_file, "morvek_final1.ogg");

  using Uses = std::function<bool(const AnimationSnapshot&)>;
  // Pairs a label for the failure message with a test of one snapshot. An effect counts as used
  // when at least one snapshot passes.
  struct Case {
    const char* effect;
    Uses uses;
  };
  const Case cases[] = {
      {"bloom", [](const AnimationSnapshot& a) { return a.bloom_config.enabled && a.bloom_config.intensity > 0.3f; }},
      {"warp starfield behind the scene",
       [](const AnimationSnapshot& a) {
         return a.starfield_config.enabled && a.starfield_config.warp_enabled && a.starfield_config.position.z < 0.0f;
       }},
      {"tunnel", [](const AnimationSnapshot& a) { return a.tunnel_config.visible; }},
      {"tunnel's second texture",
       [](const AnimationSnapshot& a) { return a.tunnel_config.visible && a.tunnel_config.selected_texture_index == 1; }},
      {"overlay frames with a sound",
       [](const AnimationSnapshot& a) { return a.overlay_config.enabled && a.overlay_config.audio_file.has_value(); }},
      {"black hole", [](const AnimationSnapshot& a) { return a.blackhole_config.visible; }},
      {"flash", [](const AnimationSnapshot& a) { return a.flash_config.enabled && a.flash_config.intensity > 0.0f; }},
      {"nova with its sky",
       [](const AnimationSnapshot& a) { return a.nova_config && a.nova_config->enabled && a.nova_config->skybox_size > 0.0f; }},
      {"a camera with an explicit rotation",
       [](const AnimationSnapshot& a) { return a.camera_config.rotation.x != 0.0f || a.camera_config.rotation.y != 0.0f; }},
  };
  for (const Case& c : cases) {
    bool used = false;
    for (const AnimationSnapshot& snap : s) used = used || c.uses(snap);
    EXPECT_TRUE(used) << c.effect;
  }
  // The black hole grows while it is shown.
  float first = -1.0f, last = -1.0f;
  // A negative "first" means no visible snapshot has been met yet. If none is ever visible, both
  // values stay at -1 and the strict comparison below fails. Only the first and last visible
  // scales are compared, not the steps between them.
  for (const AnimationSnapshot& snap : s) {
    if (!snap.blackhole_config.visible) continue;
    if (first < 0.0f) first = snap.blackhole_config.scale;
    last = snap.blackhole_config.scale;
  }
  EXPECT_GT(last, first);
  // The starfield never sits in front of the camera.
  for (const AnimationSnapshot& snap : s) EXPECT_LT(snap.starfield_config.position.z, 0.0f) << snap.name;

  const auto timeline = ch::show_master_timeline();
  // Stops the test before entry 0 is read. The entry refers to the animation by name, so both must
  // carry the same text, and with a single entry the timeline lasts as long as the animation.
  ASSERT_EQ(timeline.entries.size(), 1u);
  EXPECT_EQ(timeline.entries[0].animation_name, "New Animation");
  EXPECT_EQ(timeline.total_duration, animation.total_duration);
}

TEST(Choreography, SectionsByShowTime) {
  const auto sections = ch::show_sections();
  ASSERT_FALSE(sections.empty());
  struct Case {
    float time;
    std::string_view name;
  };
  // A section includes its start time: 0.01 before the second start still gives the first section,
  // and the start itself gives the second. Times outside the show are clamped, so -1 gives the
  // first section and 1000, far beyond the 60 allowed for the animation, gives the last.
  const Case cases[] = {
      {-1.0f, sections.front().name},
      {0.0f, sections.front().name},
      {sections[1].start - 0.01f, sections.front().name},
      {sections[1].start, sections[1].name},
      {1000.0f, sections.back().name},
  };
  for (const Case& c : cases) EXPECT_EQ(ch::section_at(c.time), c.name) << c.time;
}

}  // namespace
}  // namespace velmora_choreography_test
