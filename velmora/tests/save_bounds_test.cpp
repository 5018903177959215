// What the show's saves write, its readers take back: a text past a reader's bound is refused
// at the save, the old file kept; a number past a 32-bit float's range is refused where read.
#include <gtest/gtest.h>

#include <limits>

#include "support.hpp"
#include "velmora/src/scene3d/animation_file.hpp"
#include "velmora/src/scene3d/animation_tool.hpp"
#include "velmora/src/scene3d/master_timeline.hpp"

namespace velmora_test {
namespace {

namespace at = velmora::scene3d::animation_tool;
namespace mt = velmora::scene3d::master_timeline;
using velmora::scene3d::resources::AnimationTool;

AnimationTool tool_with(std::size_t snapshots) {
  AnimationTool tool;
  tool.animation.name = "long";
  tool.animation.snapshots.resize(snapshots);
  for (std::size_t i = 0; i < snapshots; ++i) tool.animation.snapshots[i].name = "snap_" + std::to_string(i + 1);
  at::retime(tool.animation);
  return tool;
}

TEST(SaveBounds, AnAnimationSavesOnlyWhatItsReaderTakesBack) {
  ScratchFolder folder;
  velmora::ui::ModelPlacement placement;
  // Under the bound: saved, and read back whole.
  AnimationTool under = tool_with(4000);
  ASSERT_TRUE(at::save_animation(under).is_ok());
  AnimationTool back;
  auto loaded = at::load_animation(back, "long", placement);
  ASSERT_TRUE(loaded.is_ok()) << loaded.error().message;
  EXPECT_EQ(back.animation, under.animation);
  const std::string before = read_text("animations/long.toml");

  // Past it (about 2.9 KiB a snapshot): refused, naming the sizes, and the old file stays.
  AnimationTool over = tool_with(6000);
  auto saved = at::save_animation(over);
  ASSERT_TRUE(saved.is_err());
  EXPECT_NE(saved.error().message.find("6000 snapshots write"), std::string::npos) << saved.error().message;
  EXPECT_NE(saved.error().message.find("more than the 16777216 bytes"), std::string::npos) << saved.error().message;
  EXPECT_EQ(read_text("animations/long.toml"), before);
  EXPECT_TRUE(at::load_animation(back, "long", placement).is_ok());
}

TEST(SaveBounds, AMasterTimelineSavesOnlyWhatItsReaderTakesBack) {
  ScratchFolder folder;
  mt::MasterTimeline tl;
  tl.entries.assign(20000, {"a", 1.0f});
  tl.total_duration = 20000.0f;
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(mt::save_master_timeline(tl).is_ok());
  ::testing::internal::GetCapturedStdout();
  const std::string before = read_text(std::string(mt::kMasterTimelineFile));
  auto read = mt::parse_master_timeline_document(before);
  ASSERT_TRUE(read.is_ok()) << read.error().message;
  EXPECT_EQ(read.value().entries, tl.entries);

  // The reader takes 4 MiB of short entries ("[\"a\",1]" is 8 bytes), which the writer's
  // layout makes far longer.
  tl.entries.assign(100000, {"a", 1.0f});
  ::testing::internal::CaptureStderr();
  auto saved = mt::save_master_timeline(tl);
  const std::string said = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(saved.is_err());
  EXPECT_NE(said.find("100000 entries write"), std::string::npos) << said;
  EXPECT_NE(said.find("more than the 4194304 bytes its file may hold"), std::string::npos) << said;
  EXPECT_EQ(read_text(std::string(mt::kMasterTimelineFile)), before);
}

TEST(SaveBounds, NumbersPastAFloatsRangeAreRefusedWhereRead) {
  struct Case {
    std::string text;
    std::string message;  // empty: read
  };
  const Case cases[] = {
      {R"({"entries": [{"animation_name": "a", "duration": 1e39}], "total_duration": 1, "auto_play": false})",
       "the duration of 'a' is 1e+39, past the range of a 32-bit float"},
      {R"({"entries": [["b", -1e39]], "total_duration": 1, "auto_play": false})",
       "the duration of 'b' is -1e+39, past the range of a 32-bit float"},
      {R"({"entries": [], "total_duration": 3.5e38, "auto_play": false})",
       "total_duration is 3.5e+38, past the range of a 32-bit float"},
      // The largest float as the writer spells it, and a double that still rounds to it.
      {R"({"entries": [["a", 3.4028235e38]], "total_duration": 3.4028235e38, "auto_play": false})", ""},
      {R"({"entries": [], "total_duration": 3.40282356e38, "auto_play": false})", ""},
  };
  for (const Case& c : cases) {
    auto r = mt::parse_master_timeline_document(c.text);
    if (c.message.empty()) {
      ASSERT_TRUE(r.is_ok()) << c.text << ": " << r.error().message;
      EXPECT_EQ(r.value().total_duration, std::numeric_limits<float>::max());
      EXPECT_TRUE(mt::write_master_timeline_document(r.value()).is_ok());
    } else {
      ASSERT_TRUE(r.is_err()) << c.text;
      EXPECT_EQ(r.error().message, c.message);
    }
  }

  // The animation file, by both of its readers: the writer's layout and any other TOML.
  const std::string written =
      velmora::scene3d::animation_file::write_animation_document({"a", {}, 1.0f, false}).value();
  const std::string huge = "1" + std::string(39, '0') + ".0";
  for (const std::string& text : {std::string(written).replace(written.find("1.0"), 3, huge),
                                  std::string("name = \"a\"\nsnapshots = []\ntotal_duration = 1e39\n"
                                              "loop_animation = false\n")}) {
    auto r = velmora::scene3d::animation_file::parse_animation_document(text);
    ASSERT_TRUE(r.is_err()) << text;
    EXPECT_NE(r.error().message.find("invalid value: floating point `1e+39`, past the range of f32"),
              std::string::npos)
        << r.error().message;
    EXPECT_NE(r.error().message.find("line 3"), std::string::npos) << r.error().message;
  }
}

}  // namespace
}  // namespace velmora_test
