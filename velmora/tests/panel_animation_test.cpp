// The Animation Tool window driven through scripted input: recording, selecting, deleting and
// playing snapshots, the snapshot editor's sections, and saving and loading through the file
// actions in a scratch folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "panel_harness.hpp"
#include "support.hpp"
#include "velmora/src/scene3d/animation_tool.hpp"
#include "velmora/src/ui/animation_panel.hpp"

namespace velmora_test {
namespace {

namespace ap = velmora::ui::animation_panel;
namespace ops = velmora::scene3d::animation_tool;

struct Panel {
  PanelHarness h;
  ShowState s;
  void operator()(gui::Ui& ui) {
    ap::animation_panel_ui(ui, {s.tool, s.configs, s.pixelate, s.stars, s.bloom, s.lighting});
  }
  void frame() { h.frame(std::ref(*this)); }
  void click(std::string_view key, int nth = 0) { h.click(key, std::ref(*this), nth); }
  std::size_t count() const { return s.tool.animation.snapshots.size(); }
};

TEST(AnimationPanel, SnapshotPlayAndUndoButtons) {
  Panel p;
  p.frame();
  EXPECT_FALSE(p.h.drawn("scrub"));
  p.click("▶ Play");
  EXPECT_FALSE(p.s.tool.is_playing) << "nothing to play";
  p.s.configs.astronaut.position = {1, 2, 3};
  p.s.configs.tunnel.uv_rotation_z = 0.5f;
  p.click("📸 Snapshot");
  p.s.configs.astronaut.position = {4, 5, 6};
  p.click("📸 Snapshot");
  ASSERT_EQ(p.count(), 2u);
  const auto& snaps = p.s.tool.animation.snapshots;
  EXPECT_EQ(snaps[0].position, (quorvel_math::Vec3{1, 2, 3}));
  EXPECT_EQ(snaps[1].name, "snap_2");
  EXPECT_FLOAT_EQ(snaps[0].tunnel_config.uv_rotation_z, 0.5f);
  EXPECT_FALSE(snaps[0].pixelate_config.enabled);
  EXPECT_FLOAT_EQ(p.s.tool.animation.total_duration, 2.0f);
  EXPECT_TRUE(p.h.drawn("scrub"));
  p.s.tool.scrub_time = 1.5f;
  p.click("▶ Play");
  EXPECT_TRUE(p.s.tool.is_playing);
  EXPECT_FLOAT_EQ(p.s.tool.current_time, 1.5f);
  p.click("⏸ Stop");
  EXPECT_FALSE(p.s.tool.is_playing);
  p.click("↶ Undo");
  EXPECT_EQ(p.count(), 1u);
}

TEST(AnimationPanel, TheDurationsListRetimesAndItsDeleteClosesTheGap) {
  Panel p;
  for (int i = 0; i < 3; ++i) ops::capture_snapshot(p.s.tool, {});
  p.frame();
  p.h.drag("duration", 0.0f, 1.0f, std::ref(p));  // the first snapshot's slider in the list
  const auto& snaps = p.s.tool.animation.snapshots;
  EXPECT_FLOAT_EQ(snaps[0].duration, 40.0f);
  EXPECT_FLOAT_EQ(snaps[1].timestamp, 40.0f);
  EXPECT_FLOAT_EQ(p.s.tool.animation.total_duration, 42.0f);
  p.click("Delete", 1);  // the first Delete is the saved-animation one
  ASSERT_EQ(p.count(), 2u);
  EXPECT_FLOAT_EQ(snaps[0].timestamp, 0.0f);
  EXPECT_FLOAT_EQ(snaps[1].timestamp, 1.0f);
  EXPECT_FLOAT_EQ(p.s.tool.animation.total_duration, 2.0f);
}

// A removal never leaves the selection naming a snapshot the author did not pick.
TEST(AnimationPanel, DeletingASnapshotKeepsTheSelectionOnItsSnapshotOrClearsIt) {
  struct Case {
    std::size_t selected;
    std::size_t removed;
    std::optional<std::size_t> after;
  };
  const Case cases[] = {{1, 1, std::nullopt}, {2, 0, 1}, {0, 2, 0}, {2, 2, std::nullopt}};
  for (const Case& c : cases) {
    Panel p;
    for (int i = 0; i < 3; ++i) ops::capture_snapshot(p.s.tool, {});
    const std::string kept = p.s.tool.animation.snapshots[c.selected].name;
    p.s.tool.selected_snapshot = c.selected;
    p.frame();
    p.click("Delete", int(c.removed) + 1);
    ASSERT_EQ(p.count(), 2u);
    EXPECT_EQ(p.s.tool.selected_snapshot, c.after) << c.selected << " " << c.removed;
    if (c.after) {
      EXPECT_EQ(p.s.tool.animation.snapshots[*c.after].name, kept);
    }
  }
  // Undo, then a fresh capture at the same index: the record buttons must not find it selected.
  velmora::scene3d::resources::AnimationTool tool;
  for (int i = 0; i < 2; ++i) ops::capture_snapshot(tool, {});
  tool.selected_snapshot = 1;
  ops::remove_last_snapshot(tool);
  ops::capture_snapshot(tool, {});
  EXPECT_EQ(tool.selected_snapshot, std::nullopt);
}

TEST(AnimationPanel, TheEditorSelectsEditsAndDeletesItsSnapshot) {
  Panel p;
  for (int i = 0; i < 3; ++i) ops::capture_snapshot(p.s.tool, {});
  auto& snaps = p.s.tool.animation.snapshots;
  snaps[1].camera_config.fov = 20.0f;
  snaps[1].camera_config.near = 0.001f;
  snaps[1].lighting_config.directional_illuminance = 12345.0f;
  snaps[1].nova_config.reset();
  p.frame();
  p.click("📸 Snapshot 2 - 1.00s");
  p.click("Usar este Snapshot");
  EXPECT_EQ(p.s.tool.selected_snapshot, std::optional<std::size_t>{1});
  p.click("📷 Camera Configuration");
  EXPECT_FLOAT_EQ(snaps[1].camera_config.fov, 30.0f);
  EXPECT_FLOAT_EQ(snaps[1].camera_config.near, 0.001f);
  p.click("💡 Lighting Configuration");
  EXPECT_FLOAT_EQ(snaps[1].lighting_config.directional_illuminance, 12000.0f);
  p.click("💥 Nova Configuration");
  ASSERT_TRUE(snaps[1].nova_config.has_value());
  EXPECT_FALSE(snaps[1].nova_config->enabled);
  EXPECT_FLOAT_EQ(snaps[1].nova_config->nova_size, 20.0f);
  p.click("Enable Nova in this snapshot");
  EXPECT_TRUE(snaps[1].nova_config->enabled);
  p.click("💥 Nova Configuration");  // closing keeps the record
  EXPECT_TRUE(snaps[1].nova_config.has_value());
  p.click("Usar este Snapshot");
  EXPECT_EQ(p.s.tool.selected_snapshot, std::nullopt);
  // The editor's Delete leaves the timestamps as they were.
  p.click("Delete", 4);  // after the file row and the three durations-list buttons
  ASSERT_EQ(p.count(), 2u);
  EXPECT_FLOAT_EQ(snaps[1].timestamp, 2.0f);
  EXPECT_FLOAT_EQ(p.s.tool.animation.total_duration, 3.0f);
}

TEST(AnimationPanel, SaveAndLoadThroughTheFileActions) {
  ScratchFolder folder;
  Panel p;
  p.s.tool.animation.name = "intro";
  for (int i = 0; i < 2; ++i) ops::capture_snapshot(p.s.tool, {});
  p.s.tool.animation.snapshots[1].duration = 3.0f;
  const auto saved = p.s.tool.animation;
  p.frame();
  p.click("Save");
  EXPECT_TRUE(std::filesystem::exists("animations/intro.toml"));
  EXPECT_EQ(p.s.tool.available_animations, std::vector<std::string>{"intro"});
  p.click("Clear All");
  EXPECT_EQ(p.count(), 0u);
  p.click("animation_list");
  p.click("intro");
  EXPECT_EQ(p.s.tool.animation, saved);
  // A name that would leave the folder is refused and writes nothing.
  p.s.tool.animation.name = "../escape";
  p.click("Save");
  EXPECT_FALSE(std::filesystem::exists("escape.toml"));
  p.s.tool.animation.name = "..";
  p.click("Save");
  EXPECT_FALSE(std::filesystem::exists("animations/...toml"));
  // Deleting the animation being edited clears it and names it "default".
  p.s.tool.animation.name = "intro";
  p.s.tool.selected_animation = 0;
  p.click("Delete");
  EXPECT_FALSE(std::filesystem::exists("animations/intro.toml"));
  EXPECT_EQ(p.s.tool.animation.name, "default");
  EXPECT_EQ(p.count(), 0u);
  EXPECT_TRUE(p.s.tool.available_animations.empty());
}

TEST(AnimationPanel, SaveAsOnlyProposesAName) {
  ScratchFolder folder;
  Panel p;
  p.frame();
  p.click("📁 Save As...");
  EXPECT_TRUE(p.s.tool.save_name.empty()) << "nothing to save";
  ops::capture_snapshot(p.s.tool, {});
  p.click("📁 Save As...");
  EXPECT_TRUE(p.s.tool.panel_saving);
  EXPECT_EQ(p.s.tool.save_name.rfind("animation_", 0), 0u);
  EXPECT_EQ(p.s.tool.save_name.size(), std::string("animation_20240131_235959").size());
  EXPECT_FALSE(std::filesystem::exists("animations"));
}

TEST(AnimationPanel, TheTimelineStripPreviewsWhereItIsClicked) {
  Panel p;
  for (int i = 0; i < 2; ++i) ops::capture_snapshot(p.s.tool, {});
  p.s.tool.animation.snapshots[1].position = {10, 0, 0};
  p.frame();
  // The scrub slider's right end poses the astronaut at the last snapshot.
  p.h.drag("scrub", 0.0f, 1.0f, std::ref(p));
  EXPECT_FLOAT_EQ(p.s.tool.scrub_time, 2.0f);
  EXPECT_FLOAT_EQ(p.s.configs.astronaut.position.x, 10.0f);
}

}  // namespace
}  // namespace velmora_test
