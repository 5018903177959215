// The Animation Tool window driven through scripted input: recording, selecting, deleting and
// playing snapshots, the snapshot editor's sections, and saving and loading through the file
// actions in a scratch folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include "panel_harness.hpp"
#include "quorvel_utils/testing.hpp"
#include "support.hpp"
#include "velmora/src/scene3d/animation_file.hpp"
#include "velmora/src/scene3d/animation_tool.hpp"
#include "velmora/src/scene3d/systems.hpp"
#include "velmora/src/startup.hpp"
#include "velmora/src/ui/animation_panel.hpp"
#include "velmora/src/ui/root.hpp"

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
  // What the closed saved-animations list reads in the last frame.
  bool list_reads(std::string_view text) const { return h.drawn("animation_list=" + std::string(text)); }
  // Plays the tool from 0 in steps of `dt` until it stops; the time it stopped at.
  float play_to_the_end(float dt) {
    velmora::nova::NovaConfig nova;
    velmora::scene3d::systems::ShowSettings live{s.configs, s.bloom, s.lighting, s.pixelate, s.stars, nova};
    velmora::scene3d::systems::Transform camera;
    s.tool.current_time = 0.0f;
    s.tool.is_playing = true;
    for (int i = 0; i < 100000 && s.tool.is_playing; ++i)
      velmora::scene3d::systems::playback_step(s.tool, live, &camera, dt);
    return s.tool.current_time;
  }
};

std::string format_header(int section, float timestamp) {
  return velmora::ui::widgets::format("📸 Snapshot %d - %.2fs", section, double(timestamp));
}

// An animation file of `snapshots` one-second snapshots under "animations/".
void save_file(const std::string& name, int snapshots) {
  velmora::scene3d::resources::AnimationTool tool;
  tool.animation.name = name;
  for (int i = 0; i < snapshots; ++i) ops::capture_snapshot(tool, {});
  ASSERT_TRUE(ops::save_animation(tool).is_ok());
}

// The panel as the show draws it: the tab row and the selected tab's window.
struct Shown {
  PanelHarness h;
  ShowState s;
  void operator()(gui::Ui& ui) { (void)velmora::ui::draw_tool_panel(ui, s.refs()); }
  void frame() { h.bare_frame(std::ref(*this)); }
  void click(std::string_view key, int nth = 0) { h.click(key, std::ref(*this), nth, false); }
};

// A start of the show in the current folder: the list and the auto-play load, in `list_first` order
// (the show runs them in no fixed order).
template <class P>
void start_show(P& p, bool list_first) {
  velmora::scene3d::resources::MasterTimeline timeline;
  ::testing::internal::CaptureStdout();
  if (list_first) velmora::load_available_animations(p.s.tool);
  velmora::auto_play_animation(p.s.tool, p.s.configs, timeline);
  if (!list_first) velmora::load_available_animations(p.s.tool);
  ::testing::internal::GetCapturedStdout();
  p.frame();
}

TEST(AnimationPanel, SnapshotPlayAndUndoButtons) {
  Panel p;
  p.frame();
  EXPECT_FALSE(p.h.drawn("scrub"));
  p.click("▶ Play");
  EXPECT_FALSE(p.s.tool.is_playing) << "nothing to play";
  p.s.configs.astronaut.position = {1, 2, 3};
  p.s.configs.tunnel.uv_rotation_z = 0.5f;
  // The loop is the Starfield tab's switch, whatever playback last applied.
  p.s.stars.timeline_loop = false;
  p.s.stars.animation.loop_enabled = true;
  // Bloom's on/off is the Bloom tab's preview switch, off at start.
  ASSERT_FALSE(p.s.bloom.enabled);
  p.click("📸 Snapshot");
  p.s.configs.astronaut.position = {4, 5, 6};
  p.s.stars.timeline_loop = true;
  p.s.stars.animation.loop_enabled = false;
  p.s.bloom.enabled = true;
  p.click("📸 Snapshot");
  ASSERT_EQ(p.count(), 2u);
  const auto& snaps = p.s.tool.animation.snapshots;
  EXPECT_FALSE(snaps[0].starfield_config.loop_enabled);
  EXPECT_TRUE(snaps[1].starfield_config.loop_enabled);
  EXPECT_FALSE(snaps[0].bloom_config.enabled);
  EXPECT_TRUE(snaps[1].bloom_config.enabled);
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

// A duration edited in a snapshot's own section moves what the durations list would move, the
// saved file holds the edited length, and a restart plays all of it.
TEST(AnimationPanel, ASectionsDurationRetimesTheListTheSavedFileAndThePlayback) {
  struct Case {
    int section;          // 1-based, as its header counts
    bool moves_the_last;  // the last snapshot starts after the edited one
  };
  const Case cases[] = {{3, false}, {2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    ScratchFolder folder;
    Panel p;
    p.s.tool.animation.name = "edit";
    for (int i = 0; i < 3; ++i) ops::capture_snapshot(p.s.tool, {});
    p.frame();
    p.click(format_header(c.section, p.s.tool.animation.snapshots[c.section - 1].timestamp));
    // Three "duration" sliders in the durations list, then the open section's.
    p.h.drag("duration", 0.0f, 1.0f, std::ref(p), 3);
    const auto& snaps = p.s.tool.animation.snapshots;
    const float d = snaps[c.section - 1].duration;
    ASSERT_GT(d, 30.0f);
    const float last_start = c.moves_the_last ? 1.0f + d : 2.0f;
    EXPECT_FLOAT_EQ(snaps[1].timestamp, 1.0f);
    EXPECT_FLOAT_EQ(snaps[2].timestamp, last_start);
    EXPECT_FLOAT_EQ(p.s.tool.animation.total_duration, 2.0f + d);
    p.click("Save");
    const auto text = ops::read_text_file("animations/edit.toml", ops::kAnimationFileLimit);
    ASSERT_TRUE(text.is_ok());
    const auto file = velmora::scene3d::animation_file::parse_animation_document(text.value());
    ASSERT_TRUE(file.is_ok());
    EXPECT_FLOAT_EQ(file.value().total_duration, 2.0f + d);
    EXPECT_FLOAT_EQ(file.value().snapshots.back().timestamp, last_start);

    Panel restarted;
    ASSERT_TRUE(ops::list_animation_files(restarted.s.tool).is_ok());
    restarted.frame();
    restarted.click("animation_list");
    restarted.click("edit");
    EXPECT_FLOAT_EQ(restarted.s.tool.animation.total_duration, 2.0f + d);
    EXPECT_FLOAT_EQ(restarted.play_to_the_end(0.05f), 2.0f + d);
  }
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

// The list names as loaded only what the tool holds, through a start, a failed pick, the
// Delete of the loaded animation, a save, and a start whose animation file is gone.
TEST(AnimationPanel, TheListReadsWhatIsLoaded) {
  ScratchFolder folder;
  save_file("A", 1);
  save_file("New Animation", 2);
  save_file("Z", 3);
  velmora_test::write_text("animations/broken.toml", "not an animation");
  {
    Panel p;
    start_show(p, false);
    ASSERT_TRUE(p.s.tool.is_playing);
    EXPECT_TRUE(p.list_reads("New Animation"));
    ::testing::internal::CaptureStdout();
    p.click("animation_list");
    p.click("broken");
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(p.count(), 2u);
    EXPECT_TRUE(p.list_reads("New Animation")) << "a failed load leaves the list on what is still loaded";
    p.click("Delete");
    EXPECT_FALSE(std::filesystem::exists("animations/New Animation.toml"));
    EXPECT_EQ(p.s.tool.animation.name, "default");
    EXPECT_EQ(p.count(), 0u);
    EXPECT_TRUE(p.list_reads("Select...")) << "the entry after the deleted one is not loaded";
    p.click("📸 Snapshot");
    p.click("Save");
    EXPECT_TRUE(p.list_reads("default"));
  }
  // The start finds no "New Animation": nothing plays, the list names nothing, the screen says why.
  Panel p;
  start_show(p, true);
  EXPECT_FALSE(p.s.tool.is_playing);
  EXPECT_EQ(p.count(), 0u);
  EXPECT_TRUE(p.list_reads("Select..."));
  p.click("Refresh");
  EXPECT_TRUE(p.list_reads("Select..."));
  const std::string reason = "Error cargando 'New Animation': Animation file not found: animations/New Animation.toml";
  EXPECT_EQ(p.s.tool.idle_reason, reason);
  p.h.bare_frame([&](gui::Ui& ui) { velmora::ui::draw_idle_notice(ui, p.s.tool); });
  EXPECT_TRUE(p.h.drawn(reason));
  p.click("animation_list");
  p.click("default");
  EXPECT_TRUE(p.list_reads("default"));
  EXPECT_EQ(p.count(), 1u);
  p.h.bare_frame([&](gui::Ui& ui) { velmora::ui::draw_idle_notice(ui, p.s.tool); });
  EXPECT_FALSE(p.h.drawn(reason));
  EXPECT_TRUE(p.s.tool.idle_reason.empty()) << "an animation to play ends the notice for good";
  // Delete of the loaded animation whose file went behind the panel's back: still listed, no
  // longer loaded.
  p.click("animation_list");
  p.click("Z");
  ASSERT_EQ(p.count(), 3u);
  std::filesystem::remove("animations/Z.toml");
  p.click("Delete");
  EXPECT_EQ(p.count(), 0u);
  EXPECT_TRUE(p.list_reads("Select..."));
}

// The lines where `got` differs from `want`, as "line: got | want" (empty when they are equal).
std::string differing_lines(const std::string& got, const std::string& want) {
  std::istringstream g(got), w(want);
  std::string a, b, out;
  for (int line = 1;; ++line) {
    const bool more_g = bool(std::getline(g, a)), more_w = bool(std::getline(w, b));
    if (!more_g && !more_w) break;
    if (!more_g) a = "<end>";
    if (!more_w) b = "<end>";
    if (a != b) out += std::to_string(line) + ": " + a + " | " + b + "\n";
  }
  return out;
}

// Opening the tool and saving rewrites nothing: not the shipped animation, whose finale lasts
// 0.0 s (below the durations list's range), nor one whose durations sum to 0, which shows no strip
// and no preview slider.
TEST(AnimationPanel, ASaveWithNoEditWritesTheFileItLoaded) {
  std::string zero_sum;
  {
    ScratchFolder folder;
    velmora::scene3d::resources::AnimationTool tool;
    tool.animation.name = "New Animation";
    for (int i = 0; i < 2; ++i) ops::capture_snapshot(tool, {});
    for (auto& snap : tool.animation.snapshots) {
      snap.timestamp = 0.0f;
      snap.duration = 0.0f;
    }
    tool.animation.total_duration = 0.0f;
    ASSERT_TRUE(ops::save_animation(tool).is_ok());
    zero_sum = read_text("animations/New Animation.toml");
  }
  struct Case {
    const char* name;
    std::string text;
    bool strip;
  };
  const Case cases[] = {
      {"shipped", read_text(source_path("animations/New Animation.toml")), true},
      {"zero sum", zero_sum, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = velmora::scene3d::animation_file::parse_animation_document(c.text);
    ASSERT_TRUE(file.is_ok());
    // The header reads the file's own total from the first frame on.
    const std::string summary = velmora::ui::widgets::format(
        "Snapshots: %zu | Duration: %.1fs", file.value().snapshots.size(), double(file.value().total_duration));
    ScratchFolder folder;
    write_text("animations/New Animation.toml", c.text);
    Shown p;
    start_show(p, true);
    ASSERT_FALSE(p.s.tool.animation.snapshots.empty());
    p.click("Animation");
    ASSERT_TRUE(p.h.drawn("📸 Snapshot"));
    EXPECT_TRUE(p.h.drawn(summary)) << summary;
    EXPECT_TRUE(p.h.drawn("Timeline:"));
    EXPECT_EQ(p.h.drawn("timeline_strip"), c.strip);
    EXPECT_EQ(p.h.drawn("scrub"), c.strip);
    p.click("Save");
    const std::string saved = read_text("animations/New Animation.toml");
    EXPECT_TRUE(saved == c.text) << differing_lines(saved, c.text);
  }
}

// Deleting the animation that plays stops it, Play All's chain included; deleting another one
// leaves it playing.
TEST(AnimationPanel, DeletingThePlayingAnimationStopsIt) {
  struct Case {
    const char* name;
    bool play_all;  // else the start's auto-play of "New Animation"
    const char* deleted;
    bool stops;
  };
  const Case cases[] = {
      {"auto-play", false, "New Animation", true},
      {"Play All", true, "A", true},  // "A" is listed first
      {"another file", false, "A", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    save_file("A", 1);
    save_file("New Animation", 2);
    Shown p;
    start_show(p, true);
    p.s.tab.tab = static_cast<std::uint8_t>(velmora::ui::GuiTab::Animation);
    p.frame();
    if (c.play_all) p.click("▶ Play All");
    ASSERT_TRUE(p.s.tool.is_playing);
    ASSERT_EQ(p.s.tool.play_all, c.play_all);
    ASSERT_EQ(p.s.tool.animation.name == c.deleted, c.stops);
    const auto& names = p.s.tool.available_animations;
    p.s.tool.selected_animation = std::size_t(std::find(names.begin(), names.end(), c.deleted) - names.begin());
    p.click("Delete");
    ASSERT_FALSE(std::filesystem::exists(std::string("animations/") + c.deleted + ".toml"));
    EXPECT_EQ(p.s.tool.is_playing, !c.stops);
    EXPECT_EQ(p.s.tool.play_all, c.play_all && !c.stops);
    EXPECT_EQ(p.h.drawn("▶ Play"), c.stops);
    EXPECT_EQ(p.h.drawn("⏸ Stop"), !c.stops);
    p.click("Astronaut");
    EXPECT_EQ(p.h.drawn(velmora::ui::widgets::kPlaybackBanner), !c.stops);
  }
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
  p.s.configs.astronaut.position = {1, 1, 1};
  p.frame();
  p.frame();
  const gui::Rect strip = p.h.rect("timeline_strip");
  const float y = (strip.min.y + strip.max.y) / 2;
  const auto at = [&](float f) { return gui::Vec2{strip.min.x + (strip.max.x - strip.min.x) * f, y}; };
  // Held down, the strip previews nothing yet; the click happens where the press began.
  p.h.move(at(0.75f));
  p.frame();
  p.h.press();
  for (int i = 0; i < 3; ++i) p.frame();
  p.h.move(at(0.25f));
  p.frame();
  EXPECT_FLOAT_EQ(p.s.tool.scrub_time, 0.0f);
  EXPECT_EQ(p.s.configs.astronaut.position, (quorvel_math::Vec3{1, 1, 1}));
  p.h.release();
  p.frame();
  p.frame();
  EXPECT_FLOAT_EQ(p.s.tool.scrub_time, 1.5f);
  EXPECT_EQ(p.s.configs.astronaut.position, (quorvel_math::Vec3{10, 0, 0})) << "past the last snapshot: its pose";
  // Its right end previews the whole length; while playing the pose is left alone.
  p.s.configs.astronaut.position = {1, 1, 1};
  p.s.tool.is_playing = true;
  p.h.move({strip.max.x - 0.001f, y});  // the last pixel: the pointer is taken to whole pixels
  p.h.press();
  p.frame();
  p.frame();
  p.h.release();
  p.frame();
  p.frame();
  EXPECT_NEAR(p.s.tool.scrub_time, 2.0f, 2.0f / (strip.max.x - strip.min.x) + 1e-4f);
  EXPECT_EQ(p.s.configs.astronaut.position, (quorvel_math::Vec3{1, 1, 1}));
}

// How far right of `area`'s left edge, and over what height, the vertices coloured `c` inside
// `area` lie: for text painted there, its width from the edge and its height.
gui::Vec2 text_reach(const gui::FrameOutput& out, std::array<std::uint8_t, 4> c, const gui::Rect& area) {
  float max_x = area.min.x, min_y = 1e9f, max_y = -1e9f;
  for (const gui::Vertex& v : out.vertices) {
    if (v.rgba != c || v.x < area.min.x || v.x >= area.max.x || v.y < area.min.y || v.y >= area.max.y) continue;
    max_x = std::max(max_x, v.x), min_y = std::min(min_y, v.y), max_y = std::max(max_y, v.y);
  }
  return {max_x - area.min.x, max_y > min_y ? max_y - min_y : 0.0f};
}

// Where the name and the duration are written in a strip: inside its one block, clear of the
// block's rounded outline (radius 2 at top + 10 and bottom - 10).
gui::Rect name_area(const gui::Rect& s) { return {{s.min.x + 3, s.min.y + 12.6f}, {s.max.x - 3, s.min.y + 36}}; }
gui::Rect duration_area(const gui::Rect& s) { return {{s.min.x + 3, s.min.y + 36}, {s.max.x - 3, s.max.y - 12.6f}}; }

TEST(AnimationPanel, TheStripWritesNamesAtTenPointsAndDurationsAtNine) {
  Panel p;
  ops::capture_snapshot(p.s.tool, {});
  p.s.tool.animation.snapshots[0].name = "Intro";
  p.frame();
  const gui::FrameOutput& out = p.h.frame(std::ref(p));
  const gui::Rect strip = p.h.rect("timeline_strip");
  const std::array<std::uint8_t, 4> light{220, 220, 220, 255};
  const gui::Vec2 name = text_reach(out, light, name_area(strip));
  const gui::Vec2 duration = text_reach(out, light, duration_area(strip));
  // The same texts painted at the sizes asked for, where the strip paints them.
  PanelHarness reference;
  gui::Rect at;
  const gui::FrameOutput& ref = reference.frame([&](gui::Ui& ui) {
    const gui::Painter painter = ui.painter(60);
    at = painter.rect();
    painter.text({at.min.x + 2, at.min.y + 12}, "Intro", gui::Color32::rgb(220, 220, 220), 10.0f);
    painter.text({at.min.x + 2, at.max.y - 22}, "1.0s", gui::Color32::rgb(220, 220, 220), 9.0f);
  });
  const gui::Vec2 ref_name = text_reach(ref, light, name_area(at));
  const gui::Vec2 ref_duration = text_reach(ref, light, duration_area(at));
  EXPECT_GT(name.y, 0.0f);
  EXPECT_GT(duration.y, 0.0f);
  EXPECT_NEAR(name.x, ref_name.x, 0.01f);
  EXPECT_NEAR(name.y, ref_name.y, 0.01f);
  EXPECT_NEAR(duration.x, ref_duration.x, 0.01f);
  EXPECT_NEAR(duration.y, ref_duration.y, 0.01f);
}

TEST(AnimationPanel, PlayAllLoadsTheFirstListedAnimationAndPlaysItFromTheStart) {
  ScratchFolder folder;
  Panel p;
  p.frame();
  {
    quorvel_utils::testing::ScopedLogCapture logs;
    p.click("▶ Play All");
    std::vector<std::string> lines;
    for (const auto& r : logs->records())
      if (r.target == "velmora::ui" && r.level == quorvel_utils::log::Level::Info) lines.push_back(r.message);
    EXPECT_EQ(lines, std::vector<std::string>{"Play All button clicked"});
    EXPECT_FALSE(p.s.tool.play_all || p.s.tool.is_playing) << "an empty list only logs";
  }
  p.s.tool.available_animations = {"ghost"};
  ::testing::internal::CaptureStdout();
  p.click("▶ Play All");
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed.rfind("Error loading first animation for Play All: ", 0), 0u) << printed;
  EXPECT_FALSE(p.s.tool.play_all || p.s.tool.is_playing);
  // A saved animation listed first is loaded and played from 0.
  p.s.tool.animation.name = "intro";
  for (int i = 0; i < 2; ++i) ops::capture_snapshot(p.s.tool, {});
  ASSERT_TRUE(ops::save_animation(p.s.tool).is_ok());
  ops::clear_snapshots(p.s.tool);
  p.s.tool.animation.name = "other";
  p.s.tool.available_animations = {"intro", "ghost"};
  p.s.tool.current_time = 1.5f;
  p.click("▶ Play All");
  EXPECT_TRUE(p.s.tool.play_all);
  EXPECT_EQ(p.s.tool.play_all_index, 0u);
  EXPECT_TRUE(p.s.tool.is_playing);
  EXPECT_EQ(p.s.tool.animation.name, "intro");
  EXPECT_EQ(p.count(), 2u);
  EXPECT_LT(p.s.tool.current_time, 0.5f) << "started from 0 (the frames after the click do not advance it)";
}

TEST(AnimationPanel, TheAudioFinaleSectionFillsAndEditsTheSnapshotsFinale) {
  Panel p;
  ops::capture_snapshot(p.s.tool, {});
  auto& finale = p.s.tool.animation.snapshots[0].audio_finale;
  finale.reset();
  p.frame();
  p.click("📸 Snapshot 1 - 0.00s");
  p.click("🎵 Audio Finale & Créditos");
  ASSERT_TRUE(finale.has_value());
  EXPECT_FALSE(finale->audio_file.has_value());
  EXPECT_FLOAT_EQ(finale->credits_duration, 7.0f);
  EXPECT_FALSE(finale->enabled || finale->credits_enabled || finale->audio_loop);
  p.click("Habilitar Audio Finale en este snapshot");
  p.click("Mostrar créditos al finalizar");
  p.click("Loop del Audio Finale");
  EXPECT_TRUE(finale->enabled && finale->credits_enabled && finale->audio_loop);
  p.click("finale_audio");
  p.click("morvek_final2.ogg");
  EXPECT_EQ(finale->audio_file, std::optional<std::string>{"morvek_final2.ogg"});
  p.click("finale_audio");
  p.click("Sin audio");
  EXPECT_FALSE(finale->audio_file.has_value());
  p.click("🎵 Audio Finale & Créditos");  // closing keeps the record
  EXPECT_TRUE(finale.has_value());
}

}  // namespace
}  // namespace velmora_test
