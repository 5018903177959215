/*
 * Covers the master timeline from its JSON text to playback and startup. The file tests parse and
 * write documents, then save one to disk; the playback tests advance a timeline by fixed steps and
 * compare its fields and log lines. The startup tests place files in a scratch folder, run the
 * initialisation and check what reaches the timeline, the animation tool and the panel values. Two
 * flags must be kept apart: `auto_play` is the one stored in the file, `auto_play_mode` decides
 * whether the playback step advances.
 */
#include "velmora/src/scene3d/master_timeline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "quorvel_utils/testing.hpp"
#include "support.hpp"
#include "velmora/src/scene3d/animation_file.hpp"
#include "velmora/src/startup.hpp"

namespace velmora_test {
namespace {

using namespace velmora::scene3d::master_timeline;
using quorvel_utils::Duration;
using velmora::scene3d::resources::AnimationTool;

// Keeps the messages whose target matches exactly, in order. A record from a nested target such as
// `velmora::scene3d::master_timeline` is therefore left out when `velmora` is asked for.
std::vector<std::string> messages_of(const quorvel_utils::testing::CapturingSink& sink, std::string_view target) {
  std::vector<std::string> out;
  for (const auto& r : sink.records())
    if (r.target == target) out.push_back(r.message);
  return out;
}

TEST(MasterTimelineFile, ReadsObjectsAndArraysInAnyKeyOrder) {
  // An entry may be a pair or an object, both forms may share one list, and whole numbers are
  // accepted as floats. The unknown key `meaning` is skipped together with its nested value, null
  // included.
  auto r = parse_master_timeline_document(R"( {"total_duration": 3, "auto_play": true, "entries": [
      ["a", 1.5], {"duration": 1.5, "animation_name": "b", "meaning": [[1, {"x": null}], "y"]}]}
  )");
  ASSERT_TRUE(r.is_ok()) << r.error().message;
  EXPECT_EQ(r.value().entries, (std::vector<MasterTimelineEntry>{{"a", 1.5f}, {"b", 1.5f}}));
  EXPECT_EQ(r.value().total_duration, 3.0f);
  EXPECT_TRUE(r.value().auto_play);
  // The array form is positional: entries, total duration, auto-play. A total of 99 with no
  // entries shows that the total is taken as given and not checked against the entries.
  auto arr = parse_master_timeline_document(R"([[], 99, false])");
  ASSERT_TRUE(arr.is_ok());
  EXPECT_EQ(arr.value().total_duration, 99.0f);
}

TEST(MasterTimelineFile, RefusedDocuments) {
  struct Case {
    std::string text;
    std::string message;  // empty: any message
  };
  // Puts the nested arrays under an unknown key, so the depth limit is tested on a value the
  // reader otherwise skips. The outer object counts as one level: 127 arrays make 128 and are
  // refused, 126 make 127 and pass.
  const auto nested = [](std::size_t levels) {
    return R"({"entries": [], "total_duration": 1, "auto_play": false, "x": )" + std::string(levels, '[') +
           std::string(levels, ']') + "}";
  };
  // Duplicate keys are refused at every depth tried here, even inside the ignored `x`. A trailing
  // comma, a comment, a second value after the document and empty text fail too, with wording left
  // open because the message is empty. Numbers and flags are not converted from strings, null or
  // 0.
  const Case cases[] = {
      {R"({"entries": [], "total_duration": 1, "auto_play": false, "entries": []})", "duplicate key `entries`"},
      {R"({"entries": [{"animation_name": "a", "duration": 1, "duration": 2}], "total_duration": 1, "auto_play": false})",
       "duplicate key `duration`"},
      {R"({"entries": [], "total_duration": 1, "auto_play": false, "x": {"k": 1, "k": 2}})", "duplicate key `k`"},
      {R"({"entries": [], "total_duration": 1, "auto_play": false,})", ""},
      {R"({"entries": [], /* c */ "total_duration": 1, "auto_play": false})", ""},
      {R"({"entries": [], "total_duration": 1, "auto_play": false} {})", ""},
      {R"({"entries": [{"animation_name": "a", "duration": "1"}], "total_duration": 1, "auto_play": false})",
       "duration: expected a number"},
      {R"({"entries": [], "total_duration": 1})", "missing field `auto_play`"},
      {R"({"entries": [], "total_duration": null, "auto_play": false})", "total_duration: expected a number"},
      {R"({"entries": [], "total_duration": 1, "auto_play": 0})", "auto_play: expected true or false"},
      {R"([[], 1])", "the timeline given as an array needs exactly 3 elements"},
      {R"([[["a", 1, 2]], 1, false])", "an entry given as an array needs exactly 2 elements"},
      {nested(127), "nesting of 128 levels or more"},
      {"", ""},
  };
  for (const Case& c : cases) {
    auto r = parse_master_timeline_document(c.text);
    ASSERT_TRUE(r.is_err()) << c.text;
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message, c.message) << c.text;
    }
  }
  // 127 levels, the record's own included, are still read.
  auto ok = parse_master_timeline_document(nested(126));
  EXPECT_TRUE(ok.is_ok()) << ok.error().message;
}

TEST(MasterTimelineFile, WrittenText) {
  // The exact layout is pinned: two-space indent, fixed key order, and a whole number keeping its
  // `.0`.
  EXPECT_EQ(write_master_timeline_document({{{"New Animation", 5.0f}}, 5.0f, false}).value(),
            "{\n"
            "  \"entries\": [\n"
            "    {\n"
            "      \"animation_name\": \"New Animation\",\n"
            "      \"duration\": 5.0\n"
            "    }\n"
            "  ],\n"
            "  \"total_duration\": 5.0,\n"
            "  \"auto_play\": false\n"
            "}");
  // An empty list stays on one line, and negative zero keeps its sign.
  EXPECT_EQ(write_master_timeline_document({{}, -0.0f, true}).value(),
            "{\n  \"entries\": [],\n  \"total_duration\": -0.0,\n  \"auto_play\": true\n}");
  const MasterTimelineData odd{{{"say \"hi\"\nthen\t\x01", 0.1f}, {"b", 2.5f}}, 2.6f, false};
  const std::string text = write_master_timeline_document(odd).value();
  EXPECT_NE(text.find(R"("animation_name": "say \"hi\"\nthen\t\u0001")"), std::string::npos) << text;
  EXPECT_EQ(parse_master_timeline_document(text).value(), odd);
}

TEST(MasterTimelineFile, FloatForms) {
  struct Case {
    float value;
    std::string_view text;
  };
  // The text is the shortest that reads back as the same float; going through double would turn
  // 0.1 into 0.10000000149. Large values switch to exponent form between 1e12 and 1e13, small ones
  // somewhere between 1e-5 and 1e-7, and the exponent form takes no `.0`.
  const Case cases[] = {{5.0f, "5.0"},
                        {0.1f, "0.1"},
                        {1e20f, "1e20"},
                        {-0.0f, "-0.0"},
                        {1.5f, "1.5"},
                        {1234567.0f, "1234567.0"},
                        {1e-7f, "1e-7"},
                        {0.00001f, "0.00001"},
                        {3.4028235e38f, "3.4028235e38"},
                        {1e13f, "1e13"},
                        {1e12f, "1000000000000.0"}};
  for (const Case& c : cases) EXPECT_EQ(json_float(c.value), c.text);
}

TEST(MasterTimelineFile, NonFiniteDurationsAreRefusedNotWrittenAsNull) {
  // JSON has no infinity or NaN, and the reader refuses null for a duration, so a null written
  // here would produce a file that could not be loaded again. One field at a time is bad, so the
  // message must name the right one.
  for (float bad : {INFINITY, -INFINITY, NAN}) {
    auto total = write_master_timeline_document({{{"a", 1.0f}}, bad, false});
    ASSERT_TRUE(total.is_err());
    EXPECT_EQ(total.error().message, "total_duration is not a finite number");
    auto entry = write_master_timeline_document({{{"a", bad}}, 1.0f, false});
    ASSERT_TRUE(entry.is_err());
    EXPECT_EQ(entry.error().message, "the duration of 'a' is not a finite number");
  }
}

TEST(MasterTimelineFile, SavePrintsItsOutcomeAndKeepsTheOldFileOnFailure) {
  ScratchFolder folder;
  MasterTimeline tl;
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(save_master_timeline(tl).is_ok());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Linea de tiempo maestra guardada en  ---------> master_timeline.json\n");
  const std::string before = read_text("master_timeline.json");
  // A new timeline is saved with `auto_play` false.
  EXPECT_EQ(before, write_master_timeline_document({{}, 0.0f, false}).value());
  tl.entries = {{"x", 1.0f}};
  // The entry is valid and only the total cannot be written, so the failure has to be noticed
  // before the existing file is touched.
  tl.total_duration = INFINITY;
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(save_master_timeline(tl).is_err());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Error al guardar la línea de tiempo maestra: total_duration is not a finite number\n");
  EXPECT_EQ(read_text("master_timeline.json"), before);
}

TEST(MasterTimelinePlayback, AdvancesOnlyOutsideAutoPlay) {
  quorvel_utils::testing::ScopedLogCapture logs;
  MasterTimeline tl;
  tl.entries = {{"a", 1.0f}, {"b", 1.0f}};
  tl.is_playing = true;
  // `auto_play_mode` is on in a new timeline, so this step neither moves the clock nor logs,
  // although `is_playing` is set.
  master_timeline_playback_step(tl, Duration::from_millis(100));
  EXPECT_EQ(tl.current_time, 0.0f);
  EXPECT_TRUE(logs->messages().empty());

  tl.auto_play_mode = false;
  for (int i = 0; i < 11; ++i) master_timeline_playback_step(tl, Duration::from_millis(100));
  const auto lines = messages_of(logs.sink(), "velmora::scene3d::master_timeline");
  // Each step logs the time before adding its delta: ten lines for 'a' from 0.00 to 0.90, the end
  // message during the tenth step, then one line for 'b', 12 in all.
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0], "MASTER TIMELINE: Reproduciendo 'a' - Tiempo: 0.00/1.00");
  EXPECT_EQ(lines[9], "MASTER TIMELINE: Reproduciendo 'a' - Tiempo: 0.90/1.00");
  EXPECT_EQ(lines[10], "MASTER TIMELINE: Animación 'a' terminada, pasando a la siguiente");
  EXPECT_EQ(lines[11], "MASTER TIMELINE: Reproduciendo 'b' - Tiempo: 0.00/1.00");
  EXPECT_EQ(tl.current_index, 1u);
}

TEST(MasterTimelinePlayback, EntryEndsAndTheLastStops) {
  struct Case {
    const char* what;
    float speed;
    float left;
    Duration delta;
    std::size_t index_after;
    bool playing_after;
  };
  // The delta is multiplied by the speed. The first row goes from 0.9 to 0.9 + 3 * 0.25 = 1.65 and
  // ends the entry; the second goes from 0.5 to 0.75 and stays.
  const Case cases[] = {
      {"a large step finishes only the current entry", 3.0f, 0.1f, Duration::from_millis(250), 1, true},
      {"a small one does not", 1.0f, 0.5f, Duration::from_millis(250), 0, true},
  };
  for (const Case& c : cases) {
    MasterTimeline tl;
    tl.auto_play_mode = false;
    tl.entries = {{"a", 1.0f}, {"b", 1.0f}, {"c", 1.0f}};
    tl.is_playing = true;
    tl.playback_speed = c.speed;
    tl.current_time = 1.0f - c.left;
    master_timeline_playback_step(tl, c.delta);
    EXPECT_EQ(tl.current_index, c.index_after) << c.what;
    EXPECT_EQ(tl.is_playing, c.playing_after) << c.what;
    if (c.index_after == 1) {
      // The 0.65 s of overshoot is dropped, not carried into the next entry, so one step finishes
      // at most one entry.
      EXPECT_EQ(tl.current_time, 0.0f) << c.what;
    }
  }
  quorvel_utils::testing::ScopedLogCapture logs;
  MasterTimeline last;
  last.auto_play_mode = false;
  // A duration of zero is legal: the entry ends on its first step.
  last.entries = {{"only", 0.0f}};
  last.is_playing = true;
  master_timeline_playback_step(last, Duration::from_millis(1));
  EXPECT_FALSE(last.is_playing);
  EXPECT_EQ(last.current_index, 0u);
  EXPECT_EQ(last.current_time, 0.0f);
  EXPECT_EQ(logs->messages().back(), "MASTER TIMELINE: Todas las animaciones terminadas, deteniendo reproducción");

  // An index past the end: no entry line, the clock still runs, nothing finishes.
  MasterTimeline past;
  past.auto_play_mode = false;
  past.entries = {{"a", 1.0f}};
  past.current_index = 4;
  past.is_playing = true;
  logs->clear();
  master_timeline_playback_step(past, Duration::from_millis(2000));
  // The clock passes the only entry's 1 s without stopping, because no entry is current at index
  // 4.
  EXPECT_EQ(past.current_time, 2.0f);
  EXPECT_TRUE(past.is_playing);
  EXPECT_TRUE(logs->messages().empty());
}

// Fixture for the startup load. A test may call `run` several times on the same timeline, tool and
// panel values, so changes from one call are seen by the next. `run` returns the captured messages
// but does not clear them; call `logs->clear()` before running again, or the earlier lines come
// back too.
class Startup : public ::testing::Test {
 protected:
  ScratchFolder folder;
  MasterTimeline tl;
  AnimationTool tool;
  velmora::ui::UiConfigs ui;
  quorvel_utils::testing::ScopedLogCapture logs;

  std::vector<std::string> run() {
    velmora::initialize_master_timeline(tl, tool, ui);
    return messages_of(logs.sink(), "velmora");
  }
};

TEST_F(Startup, MissingOrMalformedFileKeepsTheInitialTimeline) {
  // The logged flag is `auto_play_mode`, which starts true, and not the stored `auto_play`, which
  // starts false.
  EXPECT_EQ(run(), (std::vector<std::string>{"inicializando master timeline", "auto-play: true",
                                             "master_timeline.json no encontrado"}));
  logs->clear();
  // Lacks `auto_play`, so parsing fails as a whole: the entry and the total it does contain must
  // not reach the timeline.
  write_text("master_timeline.json", R"({"entries": [["a", 1]], "total_duration": 1})");
  EXPECT_EQ(run(), (std::vector<std::string>{"inicializando master timeline", "auto-play: true",
                                             "archivo master_timeline.json encontrado",
                                             "error parseando master_timeline.json"}));
  EXPECT_TRUE(tl.entries.empty());
  EXPECT_EQ(tl.total_duration, 0.0f);
  // A folder in the file's place cannot be read: it is not an empty file.
  std::filesystem::remove("master_timeline.json");
  std::filesystem::create_directories("master_timeline.json");
  logs->clear();
  EXPECT_EQ(run(), (std::vector<std::string>{"inicializando master timeline", "auto-play: true",
                                             "error leyendo master_timeline.json: a folder, not a regular file"}));
}

TEST_F(Startup, AutoPlayHandsTheFirstAnimationToTheTool) {
  AnimationData first;
  first.name = "first";
  first.snapshots = {AnimationSnapshot{}};
  first.snapshots[0].position = {1, 2, 3};
  first.total_duration = 2.0f;
  // The file name, not the name inside the document, is what an entry refers to: 'one' loads this
  // file and the tool then shows 'first'.
  write_text("animations/one.toml", velmora::scene3d::animation_file::write_animation_document(first).value());
  // The second entry has no file, yet no warning is expected, since only the first animation is
  // loaded at startup. The total of 99 is kept although the entries add up to 5.
  write_text("master_timeline.json",
             R"({"entries": [["one", 2], ["two", 3]], "total_duration": 99, "auto_play": false})");
  // Both flags start opposite to what would hide a mistake: `auto_play` differs from the file's
  // value, and `is_playing` must be seen to turn off once the tool takes over.
  tl.auto_play = true;
  tl.is_playing = true;
  EXPECT_EQ(run(), (std::vector<std::string>{
                       "inicializando master timeline", "auto-play: true", "archivo master_timeline.json encontrado",
                       "json parseado: ok, 2 animaciones", "STARTUP: Activando Animation Tool con animación 'one'",
                       "STARTUP: Animation Tool activado y reproduciendo 'one'",
                       "STARTUP: Master timeline desactivado en modo auto-play"}));
  EXPECT_EQ(tl.entries.size(), 2u);
  EXPECT_EQ(tl.total_duration, 99.0f);
  EXPECT_TRUE(tl.auto_play);  // the file's flag is not applied
  EXPECT_FALSE(tl.is_playing);
  EXPECT_EQ(tool.animation.name, "first");
  EXPECT_TRUE(tool.is_playing);
  // The panel's astronaut takes the position of the first snapshot.
  EXPECT_EQ(ui.astronaut.position, (Vec3{1, 2, 3}));
}

TEST_F(Startup, AMissingFirstAnimationIsAWarning) {
  write_text("master_timeline.json",
             R"({"entries": [["gone", 2], ["b", 1], ["c", 1]], "total_duration": 4, "auto_play": true})");
  const auto lines = run();
  // Three lines up to the file being found, then the parse result, the activation, the warning and
  // the switch-off. A missing animation does not stop the sequence, and the entries stay loaded.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[5], "STARTUP: Error cargando animación 'gone': Animation file not found: animations/gone.toml");
  EXPECT_EQ(lines[6], "STARTUP: Master timeline desactivado en modo auto-play");
  // `records()` is unfiltered while `lines` is filtered, so index 5 means the same message only as
  // long as no other target logs before it.
  EXPECT_EQ(logs->records()[5].level, quorvel_utils::log::Level::Warn);
  EXPECT_EQ(tl.entries.size(), 3u);
  EXPECT_FALSE(tool.is_playing);

  // An entry naming a path outside the animations folder is refused like a missing file.
  logs->clear();
  // This file exists where `animations/../secret.toml` would lead, so the refusal must come from
  // the name and not from a failed lookup.
  write_text("secret.toml", "name = \"x\"\nsnapshots = []\ntotal_duration = 1.0\nloop_animation = false\n");
  write_text("master_timeline.json", R"({"entries": [["../secret", 2]], "total_duration": 2, "auto_play": true})");
  const auto refused = run();
  EXPECT_NE(refused[5].find("Invalid animation name"), std::string::npos) << refused[5];
  // The tool still has its initial animation; the 'x' from the file outside the folder was not
  // loaded.
  EXPECT_EQ(tool.animation.name, "New Animation");

  logs->clear();
  tl.auto_play_mode = false;
  write_text("master_timeline.json", R"({"entries": [], "total_duration": 0, "auto_play": true})");
  // With the mode off and no entry to hand over, the log ends at the parse result. The file's
  // `auto_play` of true does not bring the handover back.
  EXPECT_EQ(run().back(), "json parseado: ok, 0 animaciones");
}

}  // namespace
}  // namespace velmora_test
