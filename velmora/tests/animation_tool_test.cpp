/*
 * Checks the animation tool by calling its free functions on a plain AnimationTool value:
 * capturing and removing snapshots, setting up the play-times counter, converting camera angles,
 * and listing, loading and saving TOML files. The capture tests stay in memory and follow one rule
 * through several calls, that timestamps and total duration are rebuilt from the durations. The
 * file tests run through a fixture that uses relative paths under "animations/". They look at the
 * tool's state and at what is left on disk, since a failed load or save must change neither.
 */
#include "velmora/src/scene3d/animation_tool.hpp"

#include <gtest/gtest.h>

#include "quorvel_utils/testing.hpp"
#include "support.hpp"
#include "velmora/src/scene3d/animation_file.hpp"

namespace velmora_test {
namespace {

using namespace velmora::scene3d::animation_tool;
using velmora::scene3d::resources::AnimationTool;

// The default duration of 2 differs from the 1 that a capture assigns, so a total shows which
// snapshots were put in by hand and which were captured.
AnimationSnapshot named(std::string name, float timestamp = 0.0f, float duration = 2.0f) {
  AnimationSnapshot s;
  s.name = std::move(name);
  s.timestamp = timestamp;
  s.duration = duration;
  return s;
}

std::vector<std::string> names(const AnimationTool& tool) {
  std::vector<std::string> out;
  for (const auto& s : tool.animation.snapshots) out.push_back(s.name);
  return out;
}

// A name uses up a number only if everything after "snap_" reads as a 32-bit unsigned value. A
// leading plus is accepted, so "snap_+2" takes 2 and the next name after "snap_1" is "snap_3".
// 4294967296 is one past the 32-bit maximum and takes nothing.
TEST(Capture, NamesTakeTheSmallestFreeNumber) {
  struct Case {
    std::vector<std::string> existing;
    std::string next;
  };
  // Gaps are filled before the numbering grows: with 1 and 3 taken the answer is 2. The last case
  // holds the 32-bit maximum, where "highest plus one" would overflow, while the smallest free
  // number is simply 2.
  const Case cases[] = {
      {{}, "snap_1"},
      {{"snap_1", "snap_3"}, "snap_2"},
      {{"snap_2", "camera"}, "snap_1"},
      {{"snap_1", "snap_+2"}, "snap_3"},
      // Names that count for nothing.
      {{"snap_", "snap_+", "snap_-1", "snap_x", "snap_4294967296", "snap_1a"}, "snap_1"},
      {{"snap_1", "snap_4294967295"}, "snap_2"},
  };
  for (const Case& c : cases) {
    AnimationTool tool;
    for (const auto& n : c.existing) tool.animation.snapshots.push_back(named(n));
    capture_snapshot(tool, SnapshotValues{});
    EXPECT_EQ(tool.animation.snapshots.back().name, c.next) << c.existing.size();
  }
}

TEST(Capture, RetimesTheListAndKeepsHistory) {
  AnimationTool tool;
  for (int i = 0; i < 3; ++i) capture_snapshot(tool, SnapshotValues{});
  EXPECT_EQ(names(tool), (std::vector<std::string>{"snap_1", "snap_2", "snap_3"}));
  // Captured snapshots last 1 each, so number i starts at i. Small whole numbers are exact in a
  // float, which makes the plain equality checks reliable.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(tool.animation.snapshots[i].timestamp, static_cast<float>(i));
    EXPECT_EQ(tool.animation.snapshots[i].duration, 1.0f);
  }
  EXPECT_EQ(tool.animation.total_duration, 3.0f);
  EXPECT_EQ(tool.snapshot_history.size(), 2u);  // none for the capture into the empty list

  // A loaded list keeps its timestamps until the next capture re-times it.
  AnimationTool loaded;
  // "a" ends at 2 but "b" starts at 5. The capture packs the list from zero: 0, 0 + 2, 2 + 2, and
  // the new snapshot at 4 + 2 = 6.
  loaded.animation.snapshots = {named("a", 0, 2), named("b", 5, 2), named("c", 7, 2)};
  capture_snapshot(loaded, SnapshotValues{});
  std::vector<float> stamps;
  for (const auto& s : loaded.animation.snapshots) stamps.push_back(s.timestamp);
  EXPECT_EQ(stamps, (std::vector<float>{0, 2, 4, 6}));
  EXPECT_EQ(loaded.animation.total_duration, 7.0f);  // the sum of the durations: 2 + 2 + 2 + 1
}

// With no values supplied, the flash record is value-initialised while the other configs compared
// here use record_default(). Of the two optional records, nova is filled in and the audio finale
// stays empty.
TEST(Capture, AbsentRecordsTakeTheirDefaults) {
  AnimationTool tool;
  capture_snapshot(tool, SnapshotValues{});
  const AnimationSnapshot& s = tool.animation.snapshots[0];
  EXPECT_EQ(s.bloom_config, BloomConfig::record_default());
  EXPECT_EQ(s.overlay_config, OverlayConfig::record_default());
  EXPECT_EQ(s.tunnel_config, TunnelSnapshotConfig::record_default());
  EXPECT_EQ(s.flash_config, FlashConfig{});
  // Must stop the test on failure, because the next check dereferences the optional.
  ASSERT_TRUE(s.nova_config.has_value());
  EXPECT_EQ(*s.nova_config, NovaSnapshotConfig::record_default());
  EXPECT_FALSE(s.audio_finale.has_value());
}

TEST(Capture, RemovalAndClearing) {
  AnimationTool tool;
  // Removing from an empty list is allowed and changes nothing in it.
  remove_last_snapshot(tool);
  EXPECT_TRUE(tool.animation.snapshots.empty());
  tool.animation.snapshots = {named("a", 0, 2), named("b", 5, 3)};
  // A deliberately wrong total: the expected 2 can only come from adding up the remaining
  // durations, as subtracting the removed 3 would give 96.
  tool.animation.total_duration = 99.0f;
  remove_last_snapshot(tool);
  EXPECT_EQ(tool.animation.total_duration, 2.0f);
  EXPECT_EQ(tool.animation.snapshots[0].timestamp, 0.0f);
  remove_last_snapshot(tool);
  EXPECT_EQ(tool.animation.total_duration, 0.0f);
  // A gap before the last one (a loaded file's or a section's removal) closes: a bare sum
  // would end the animation before its new last snapshot starts.
  tool.animation.snapshots = {named("a", 0, 2), named("b", 5, 2), named("c", 7, 2)};
  // "b" moves from 5 to 2 and ends at 4, matching the total of 2 + 2. Left at 5 it would start
  // after the end.
  remove_last_snapshot(tool);
  EXPECT_EQ(tool.animation.snapshots[1].timestamp, 2.0f);
  EXPECT_EQ(tool.animation.total_duration, 4.0f);

  tool.animation.name = "keep";
  tool.animation.loop_animation = true;
  capture_snapshot(tool, {});
  // The second capture goes onto a non-empty list and so records history, which gives the later
  // check for an empty history something to detect.
  capture_snapshot(tool, {});
  tool.current_time = tool.scrub_time = 1.5f;
  // Clearing drops snapshots and history and rewinds both clocks, but the name and the loop flag
  // belong to the animation and survive.
  clear_snapshots(tool);
  EXPECT_TRUE(tool.animation.snapshots.empty());
  EXPECT_TRUE(tool.snapshot_history.empty());
  EXPECT_EQ(tool.current_time, 0.0f);
  EXPECT_EQ(tool.scrub_time, 0.0f);
  EXPECT_EQ(tool.animation.name, "keep");
  EXPECT_TRUE(tool.animation.loop_animation);
}

// The first snapshot with play_times_enabled decides, and later ones are ignored: (off, 5), (on,
// 3), (on, 7) gives 3. The target is at least 1, so an enabled count of 0 becomes 1, and with no
// counting snapshot the target is 1 but inactive.
TEST(Capture, PlayTimesComeFromTheFirstCountingSnapshot) {
  struct Case {
    std::vector<std::pair<bool, std::uint32_t>> overlays;
    bool active;
    std::uint32_t target;
  };
  const Case cases[] = {
      {{}, false, 1},
      {{{false, 5}, {true, 3}, {true, 7}}, true, 3},
      {{{true, 0}}, true, 1},
  };
  for (const Case& c : cases) {
    AnimationTool tool;
    // A count left over from an earlier run, which must be zeroed even when no snapshot counts.
    tool.play_times_count = 9;
    for (auto [on, times] : c.overlays) {
      AnimationSnapshot s;
      s.overlay_config.play_times_enabled = on;
      s.overlay_config.play_times = times;
      tool.animation.snapshots.push_back(s);
    }
    // Created fresh for each case, right before the call, so the comparison also proves the
    // message is logged exactly once, with or without a counting snapshot.
    quorvel_utils::testing::ScopedLogCapture logs;
    init_play_times(tool);
    EXPECT_EQ(tool.play_times_active, c.active);
    EXPECT_EQ(tool.play_times_target, c.target);
    EXPECT_EQ(tool.play_times_count, 0u);
    EXPECT_EQ(logs->messages(), (std::vector<std::string>{"Inicializando play times"}));
  }
}

// Angle triples are not unique, since 390 degrees turns the same way as 30, so the cases keep to
// angles expected back unchanged. The tolerance absorbs the rounding of the trigonometry in both
// directions.
TEST(Capture, CameraAnglesComeBackInDegrees) {
  struct Case {
    Vec3 degrees;
  };
  const Case cases[] = {{{0, 30, 0}}, {{0, 90, 0}}, {{-15, 30, 10}}, {{45, 0, 0}}};
  for (const Case& c : cases) {
    const Vec3 back = euler_degrees_from_quat(quat_from_euler_degrees(c.degrees));
    EXPECT_NEAR(back.x, c.degrees.x, 1e-3);
    EXPECT_NEAR(back.y, c.degrees.y, 1e-3);
    EXPECT_NEAR(back.z, c.degrees.z, 1e-3);
  }
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own folder
// helper, a default tool and a default model target.
class Files : public ::testing::Test {
 protected:
  ScratchFolder folder;
  AnimationTool tool;
  velmora::ui::ModelPlacement astronaut;

  void put(const std::string& name, std::string_view text) { write_text("animations/" + name, text); }
  // The snapshots text is pasted in raw so that a test can supply a malformed list. The total of 7
  // disagrees with the empty default list, which lets a test see whether loading recomputes it.
  static std::string minimal(std::string_view name, std::string_view snapshots = "[]") {
    return "name = \"" + std::string(name) + "\"\nsnapshots = " + std::string(snapshots) +
           "\ntotal_duration = 7.0\nloop_animation = false\n";
  }
};

// Only the exact lower-case extension counts, and a bare ".toml" has no extension, so neither it
// nor "c.TOML" is listed. Sorting is by character code, which puts "A" before "a". Entries are
// judged by name alone, so the folder "dir.toml" appears too.
TEST_F(Files, ListingKeepsTomlStemsSorted) {
  ASSERT_TRUE(list_animation_files(tool).is_ok());
  EXPECT_TRUE(tool.available_animations.empty());  // no folder: empty, no error
  for (const char* f : {"b.toml", "a.toml", "A.toml", "notes.txt", ".toml", "c.TOML", "d.toml.bak"}) put(f, "");
  std::filesystem::create_directories("animations/dir.toml");
  // Listing must replace the previous result, not append to it.
  tool.available_animations = {"stale"};
  ASSERT_TRUE(list_animation_files(tool).is_ok());
  EXPECT_EQ(tool.available_animations, (std::vector<std::string>{"A", "a", "b", "dir"}));
}

TEST_F(Files, LoadingReplacesTheAnimationAndStops) {
  AnimationData saved = full_animation();
  // The stored name differs from the file's stem, so the comparison after loading shows that the
  // name comes from the document.
  saved.name = "Intro 2";
  put("intro.toml", animation_file::write_animation_document(saved).value());
  tool.is_playing = true;
  tool.current_time = tool.scrub_time = 2.0f;
  // Loading neither adds to the history nor clears it: the one entry placed here is still the only
  // one afterwards.
  tool.snapshot_history.push_back({});
  ASSERT_TRUE(load_animation(tool, "intro", astronaut).is_ok());
  EXPECT_EQ(tool.animation, saved);
  EXPECT_FALSE(tool.is_playing);
  EXPECT_EQ(tool.current_time, 0.0f);
  EXPECT_EQ(tool.scrub_time, 0.0f);
  EXPECT_TRUE(tool.play_times_active);  // the fixture's first overlay counts passes
  EXPECT_EQ(tool.snapshot_history.size(), 1u);
  EXPECT_EQ(astronaut.position, saved.snapshots[0].position);
  EXPECT_EQ(astronaut.rotation, saved.snapshots[0].rotation);
  EXPECT_EQ(astronaut.model_animation_speed, saved.snapshots[0].model_animation_speed);
  EXPECT_EQ(astronaut.animation_speed, 1.0f);

  // An empty list leaves the model target alone and the stored total as it is.
  put("empty.toml", minimal("e"));
  astronaut.position = {9, 9, 9};
  ASSERT_TRUE(load_animation(tool, "empty", astronaut).is_ok());
  EXPECT_EQ(astronaut.position, (Vec3{9, 9, 9}));
  EXPECT_EQ(tool.animation.total_duration, 7.0f);
}

TEST_F(Files, AFailedLoadLeavesTheToolAsItWas) {
  put("bad.toml", minimal("b", "[1]"));
  // 0xE9 opens a three-byte sequence in UTF-8, but a quote follows it, so the text is not valid
  // UTF-8.
  put("latin1.toml", "name = \"caf\xE9\"\n");
  std::filesystem::create_directories("animations/folder.toml");
  // The message is a prefix of the expected last line, so a case may stop early. The name with an
  // embedded NUL needs its explicit length, because a C string would end at "a".
  struct Case {
    std::string name;
    std::string message;
  };
  const Case cases[] = {
      {"missing", "Animation file not found: animations/missing.toml"},
      {"bad", "invalid type: integer `1`, expected struct AnimationSnapshot"},
      {"latin1", "animations/latin1.toml: stream did not contain valid UTF-8"},
      // A folder where the file should be is a read failure, not an empty file.
      {"folder", "animations/folder.toml: a folder, not a regular file"},
      // Names that would reach outside the folder are refused before any file is touched.
      {"../x", "Invalid animation name \"../x\": a name must not contain a path separator"},
      {"/etc/passwd", "Invalid animation name \"/etc/passwd\": a name must not contain a path separator"},
      {"sub\\x", "Invalid animation name \"sub\\x\": a name must not contain a path separator"},
      {std::string("a\0b", 3), "Invalid animation name \"a"},
  };
  capture_snapshot(tool, {});
  tool.is_playing = true;
  tool.current_time = 0.5f;
  // Taken while playing, at 0.5 and with one snapshot, so that any partial reset by a failed load
  // would show.
  const AnimationTool before = tool;
  for (const Case& c : cases) {
    auto r = load_animation(tool, c.name, astronaut);
    ASSERT_TRUE(r.is_err()) << c.name;
    const std::string& m = r.error().message;
    // Compares the last line of the message. Without a newline rfind returns npos, and npos + 1
    // wraps to 0, so the whole message is used.
    EXPECT_EQ(m.substr(m.rfind('\n') + 1).substr(0, c.message.size()), c.message) << m;
    EXPECT_EQ(tool.animation, before.animation);
    EXPECT_TRUE(tool.is_playing);
    EXPECT_EQ(tool.current_time, 0.5f);
  }
  // A name taken from a file is checked the same way: a master timeline entry is one.
  write_text("outside.toml", minimal("o"));
  // The file exists one level above the folder, so the error comes from the name check and not
  // from a missing file.
  EXPECT_TRUE(load_animation(tool, "../outside", astronaut).is_err());
}

TEST_F(Files, SaveWritesTheNamedFileThroughATemporaryOne) {
  tool.animation = full_animation();
  tool.animation.name = "show";
  auto path = save_animation(tool);
  ASSERT_TRUE(path.is_ok()) << path.error().message;
  EXPECT_EQ(path.value(), "animations/show.toml");
  EXPECT_EQ(read_text("animations/show.toml"), animation_file::write_animation_document(tool.animation).value());
  // Nothing but the file itself is left in the folder.
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator("animations")) left.push_back(e.path().filename());
  EXPECT_EQ(left, (std::vector<std::string>{"show.toml"}));

  // An empty name falls back to a fixed file name instead of failing.
  tool.animation.name = "";
  EXPECT_EQ(save_animation(tool).value(), "animations/current_animation.toml");
  tool.animation.name = "../escape";
  EXPECT_TRUE(save_animation(tool).is_err());
  EXPECT_FALSE(std::filesystem::exists("escape.toml"));
}

TEST_F(Files, ANameLikeASavesTemporaryIsSavedListedAndKept) {
  // Pids past any running process: a killed save's leftover would carry one.
  const std::string names[] = {".qvtmp-4000000-x", ".qvtmp-3999999-abcdef", ".qvtmp-4000000-aB3dE9"};
  tool.animation = full_animation();
  for (const std::string& name : names) {
    tool.animation.name = name;
    auto saved = save_animation(tool);
    ASSERT_TRUE(saved.is_ok()) << saved.error().message;
    EXPECT_EQ(saved.value(), "animations/" + name + ".toml");
    // The listing that follows every save, start, Refresh and Delete.
    ASSERT_TRUE(list_animation_files(tool).is_ok());
    // A second listing would miss the file if the first had noted its name and then deleted it.
    ASSERT_TRUE(list_animation_files(tool).is_ok());
    EXPECT_TRUE(std::filesystem::exists("animations/" + name + ".toml")) << name;
    EXPECT_NE(std::find(tool.available_animations.begin(), tool.available_animations.end(), name),
              tool.available_animations.end())
        << name;
  }
  // Loading waits until all three are saved, which shows that later saves and listings leave the
  // earlier files alone.
  for (const std::string& name : names) {
    ASSERT_TRUE(load_animation(tool, name, astronaut).is_ok()) << name;
    EXPECT_EQ(tool.animation.name, name);
  }
}

TEST_F(Files, AFailedSaveKeepsThePreviousFile) {
  tool.animation = full_animation();
  tool.animation.name = "show";
  ASSERT_TRUE(save_animation(tool).is_ok());
  const std::string before = read_text("animations/show.toml");

  // The writer refuses the record: nothing is written.
  tool.animation.snapshots[0].starfield_config.spawn_seed = ~0ull;
  // The seed is now 2^64 - 1, above 2^63 - 1, the largest value of a signed 64-bit integer, so the
  // failure comes before any file is replaced.
  auto refused = save_animation(tool);
  ASSERT_TRUE(refused.is_err());
  EXPECT_EQ(refused.error().message, "out-of-range value for u64 type");
  EXPECT_EQ(read_text("animations/show.toml"), before);

  // The rename fails (the target is a folder): the temporary file is removed again.
  tool.animation.snapshots[0].starfield_config.spawn_seed = 1;
  // The seed is valid again so that the save gets past the writer and fails only at the rename.
  std::filesystem::create_directories("animations/dir.toml/inside");
  tool.animation.name = "dir";
  auto onto_folder = save_animation(tool);
  ASSERT_TRUE(onto_folder.is_err());
  EXPECT_EQ(onto_folder.error().message.rfind("animations/dir.toml: ", 0), 0u) << onto_folder.error().message;
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator("animations")) left.push_back(e.path().filename());
  // Directory iteration has no fixed order, so the names are sorted before comparing.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"dir.toml", "show.toml"}));
  EXPECT_EQ(read_text("animations/show.toml"), before);
}

}  // namespace
}  // namespace velmora_test
