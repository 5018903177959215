// The show's own files (the saved animations and the master timeline) through each of its
// readers and writers, in the shapes that once crashed, hung or lost the show: each is an error
// naming the file or its sound behaviour, and nothing the show held is lost.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "quorvel_utils/file.hpp"
#include "quorvel_utils/testing.hpp"
#include "support.hpp"
#include "velmora/src/scene3d/animation_file.hpp"
#include "velmora/src/scene3d/animation_tool.hpp"
#include "velmora/src/scene3d/master_timeline.hpp"
#include "velmora/src/startup.hpp"

namespace velmora_test {
namespace {

namespace fs = std::filesystem;
namespace at = velmora::scene3d::animation_tool;
namespace mt = velmora::scene3d::master_timeline;
using velmora::scene3d::resources::AnimationTool;
using velmora::scene3d::resources::MasterTimeline;

// Uses lstat, so a link is measured itself and not through its target. The mask drops the file
// type and keeps the permission, set-id and sticky bits, so a regular file of mode 0440 gives
// 0440. The zeroed struct makes a path that can't be examined come back as 0.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// A process id no process has: a child's, once it has been reaped.
pid_t dead_pid() {
  const pid_t child = ::fork();
  // _exit skips the exit handlers and the stdio flush, so the child can't print the parent's
  // buffered test output a second time.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  // Returned only after the wait: an unreaped child is a zombie, and its id still counts as an
  // existing process.
  return child;
}

// The name also decides the file: "show" is saved as animations/show.toml. The UTF-8 test spoils
// snapshots[1] and the finale of snapshots[0], so the data from full_animation() must keep at
// least two snapshots and that finale.
AnimationData small_animation(std::string name) {
  AnimationData a = full_animation();
  a.name = std::move(name);
  return a;
}

// ---------------------------------------------------------------- reading

struct Unreadable {
  const char* what;
  // Puts the unreadable thing at a path relative to the scratch folder. An ASSERT inside returns
  // from this function only, so the reader still runs after a failed setup.
  void (*make)(const fs::path&);
  const char* says;  // in the reader's message, after the file's name
};

// The size message stops before the limit because animations and the timeline have different
// bounds and share this table.
const Unreadable kUnreadable[] = {
    {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, ": a FIFO, not a regular file"},
    {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
     ": a character device, not a regular file"},
    {"a sparse file of 8 GiB",
     [](const fs::path& p) {
       const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY, 0644);
       // ftruncate sets the length without writing data, so the file takes almost no disk space.
       // The cast comes before the shift because 8 << 30 = 8589934592 doesn't fit an int; the same
       // number stands in the expected message.
       ASSERT_EQ(::ftruncate(fd, off_t{8} << 30), 0);
       ::close(fd);
     },
     ": the file is 8589934592 bytes, more than the"},
    {"a folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }, ": a folder, not a regular file"},
    {"text that is not UTF-8", [](const fs::path& p) { write_text(p, "name = \"caf\xE9\"\n"); },
     ": stream did not contain valid UTF-8"},
};

// One way the show reads one of its files. The test puts something unreadable at `file`, calls
// `read`, and looks for `file` followed by the case's `says` in the returned text.
struct ShowReader {
  const char* name;
  std::string file;
  // Reads it as the show does, checks nothing it held was lost, and returns what it reported.
  std::function<std::string()> read;
  bool reports = true;  // the MASTER window has nowhere to: it shows the placeholder record
};

const std::string kShowAnimation = "animations/" + std::string(velmora::kAutoPlayAnimation) + ".toml";

// Each `read` captures nothing and builds its own tool, timeline and panels, so no state passes
// from one case to the next.
std::vector<ShowReader> show_readers() {
  return {
      {"the Animation Tool's load", kShowAnimation,
       [] {
         AnimationTool tool;
         // The tool gets a snapshot and is set playing before the load, so that a refused load
         // which wiped the animation or stopped playback would show in the two checks below.
         at::capture_snapshot(tool, {});
         tool.is_playing = true;
         const AnimationData held = tool.animation;
         velmora::ui::ModelPlacement astronaut;
         // The time limit matters for the cases that don't end by themselves: opening a FIFO for
         // reading waits for a writer, and /dev/zero never reaches an end of file.
         auto r = quorvel_utils::testing::within_seconds(
             5, [&] { return at::load_animation(tool, velmora::kAutoPlayAnimation, astronaut); });
         EXPECT_EQ(tool.animation, held);
         EXPECT_TRUE(tool.is_playing);
         // "loaded" matches none of the expected messages, so a load that wrongly succeeds fails
         // the test's search.
         return r.is_err() ? r.error().message : std::string("loaded");
       }},
      {"the auto-play start", kShowAnimation,
       [] {
         AnimationTool tool;
         velmora::ui::UiConfigs ui;
         MasterTimeline tl;
         // Without this mode the start skips the load altogether, and idle_reason would have no
         // message to return.
         tl.auto_play_mode = true;
         quorvel_utils::testing::ScopedLogCapture logs;
         quorvel_utils::testing::within_seconds(5, [&] { velmora::auto_play_animation(tool, ui, tl); });
         EXPECT_FALSE(tool.is_playing);
         return tool.idle_reason;
       }},
      {"the MASTER window's per-frame read", kShowAnimation,
       [] {
         const std::vector<std::string> names{std::string(velmora::kAutoPlayAnimation)};
         const auto records =
             quorvel_utils::testing::within_seconds(5, [&] { return mt::read_animation_records(names); });
         // One name in gives one record out even if its file can't be read: a placeholder with no
         // snapshots and zero duration, not a shorter list.
         EXPECT_EQ(records, (std::vector<AnimationData>{AnimationData{"New Animation", {}, 0.0f, false}}));
         return std::string();
       },
       false},
      {"the master timeline's start", std::string(mt::kMasterTimelineFile),
       [] {
         quorvel_utils::testing::ScopedLogCapture logs;
         MasterTimeline tl;
         tl.auto_play_mode = false;
         // Stands for what the timeline held before the start; a refused file must leave this
         // entry as it is.
         tl.entries = {{"held", 2.0f}};
         AnimationTool tool;
         velmora::ui::UiConfigs ui;
         quorvel_utils::testing::within_seconds(5, [&] { velmora::initialize_master_timeline(tl, tool, ui); });
         EXPECT_EQ(tl.entries, (std::vector<velmora::scene3d::resources::MasterTimelineEntry>{{"held", 2.0f}}));
         const auto records = logs->records();
         // The warning has to be the last thing logged, since the last record's message is what
         // the test searches.
         EXPECT_EQ(records.back().level, quorvel_utils::log::Level::Warn);
         return records.back().message;
       }},
  };
}

// Runs the four readers against the five unreadable things, 20 cases, each in a new scratch folder
// so that `make` finds its path free.
TEST(ShowFiles, ReadersRefuseWhatIsNotATextFileOfTheirSize) {
  for (const ShowReader& reader : show_readers()) {
    for (const Unreadable& c : kUnreadable) {
      SCOPED_TRACE(std::string(reader.name) + ", " + c.what);
      ScratchFolder folder;
      // mkfifo, open and create_symlink don't create missing parent folders, so animations/ must
      // exist before `make` runs.
      fs::create_directories("animations");
      c.make(reader.file);
      const std::string said = reader.read();
      if (reader.reports) {
        // A search and not a prefix check, because a reader may put its own words before the
        // file's name.
        EXPECT_NE(said.find(reader.file + c.says), std::string::npos) << said;
      }
    }
  }
}

TEST(ShowFiles, EachKindStatesItsOwnBound) {
  // Real files are far smaller than either bound: the show's own animation and timeline.
  EXPECT_LT(fs::file_size(source_path(kShowAnimation)) * 100, at::kAnimationFileLimit);
  EXPECT_LT(fs::file_size(source_path(mt::kMasterTimelineFile)) * 1000, mt::kMasterTimelineFileLimit);
  // One byte over is refused by its size alone, a file at the bound is read.
  ScratchFolder folder;
  // The file is filled with spaces, which are valid UTF-8 and not a valid document; that is enough
  // because read_text_file is tested here without a parser. Each limit is tried at exactly its
  // size and then at one byte more.
  for (const auto& [file, limit] : {std::pair{std::string("animations/big.toml"), at::kAnimationFileLimit},
                                    std::pair{std::string(mt::kMasterTimelineFile), mt::kMasterTimelineFileLimit}}) {
    write_text(file, std::string(limit, ' '));
    EXPECT_TRUE(at::read_text_file(file, limit).is_ok()) << file;
    write_text(file, std::string(limit + 1, ' '));
    auto over = at::read_text_file(file, limit);
    ASSERT_TRUE(over.is_err()) << file;
    // rfind with position 0 can match only at the start, so this is a "starts with" check.
    EXPECT_EQ(over.error().message.rfind(file + ": the file is ", 0), 0u) << over.error().message;
  }
}

// ---------------------------------------------------------------- writing

struct ShowWriter {
  const char* name;
  std::string file;
  // The save's text, and the save as the show makes it.
  std::function<std::string()> text;
  // Turns each writer's own error into its message, so that one loop can handle both writers.
  std::function<quorvel_utils::Result<void, std::string>()> save;
};

std::vector<ShowWriter> show_writers() {
  return {
      {"the Animation Tool's save", "animations/show.toml",
       [] { return velmora::scene3d::animation_file::write_animation_document(small_animation("show")).value(); },
       []() -> quorvel_utils::Result<void, std::string> {
         AnimationTool tool;
         tool.animation = small_animation("show");
         auto r = at::save_animation(tool);
         if (r.is_err()) return quorvel_utils::Err(r.error().message);
         return {};
       }},
      {"the master timeline's save", std::string(mt::kMasterTimelineFile),
       [] { return mt::write_master_timeline_document({{{"show", 2.0f}}, 2.0f, true}).value(); },
       []() -> quorvel_utils::Result<void, std::string> {
         MasterTimeline tl;
         tl.entries = {{"show", 2.0f}};
         // These values must stay equal to those in `text` above (one entry "show" of 2.0, total
         // 2.0, auto-play on), or the comparison of the saved file with `text` fails.
         tl.total_duration = 2.0f;
         tl.auto_play = true;
         ::testing::internal::CaptureStdout();
         ::testing::internal::CaptureStderr();
         // Both captures are closed before the error is examined: gtest allows one capture per
         // stream at a time, so a return in between would break the next one.
         auto r = mt::save_master_timeline(tl);
         ::testing::internal::GetCapturedStdout();
         ::testing::internal::GetCapturedStderr();
         if (r.is_err()) return quorvel_utils::Err(r.error().message);
         return {};
       }},
  };
}

struct Target {
  const char* what;
  void (*make)(const fs::path& file);
  // When true, the saved file must also equal the writer's `text`; when false, the error must
  // start with the file's name and ": ".
  bool saves;                            // or refuses, naming the file
  void (*after)(const fs::path& file);  // what must hold afterwards
};

const Target kTargets[] = {
    {"a folder in the file's place", [](const fs::path& p) { fs::create_directories(p / "inside"); }, false,
     [](const fs::path& p) { EXPECT_TRUE(fs::exists(p / "inside")); }},
    {"a link planted at the old predictable temporary name",
     [](const fs::path& p) {
       write_text("victim.txt", "victim");
       write_text(p, "old");
       // For animations/show.toml and process 1234 this is animations/.show.toml.tmp-1234. A save
       // that opened that name for writing would go through the link and overwrite victim.txt.
       const fs::path temp = p.parent_path() / ("." + p.filename().string() + ".tmp-" + std::to_string(::getpid()));
       // A relative link target is resolved from the link's own folder, so a plain "victim.txt"
       // inside animations/ would point at animations/victim.txt. Hence the absolute path.
       fs::create_symlink(fs::absolute("victim.txt"), temp);
     },
     true, [](const fs::path&) { EXPECT_EQ(read_text("victim.txt"), "victim"); }},
    {"a link at the file itself",
     [](const fs::path& p) {
       write_text("victim.txt", "victim");
       fs::create_symlink(fs::absolute("victim.txt"), p);
     },
     true,
     [](const fs::path& p) {
       EXPECT_EQ(read_text("victim.txt"), "victim");
       // The save must put a regular file in the link's place and not write through the link.
       EXPECT_FALSE(fs::is_symlink(p));
     }},
    {"a FIFO in the file's place", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, true,
     [](const fs::path& p) { EXPECT_TRUE(fs::is_regular_file(p)); }},
    {"a write-protected file",
     [](const fs::path& p) {
       write_text(p, "old");
       // owner_read is 0400 and group_read 0040, together 0440. The save has to replace the
       // content and still leave exactly this mode on the new file.
       fs::permissions(p, fs::perms::owner_read | fs::perms::group_read);
     },
     true, [](const fs::path& p) { EXPECT_EQ(mode_of(p), 0440u); }},
};

TEST(ShowFiles, WritersReplaceTheFileOrRefuseNamingIt) {
  for (const ShowWriter& writer : show_writers()) {
    for (const Target& c : kTargets) {
      SCOPED_TRACE(std::string(writer.name) + ", " + c.what);
      ScratchFolder folder;
      fs::create_directories("animations");
      c.make(writer.file);
      // A FIFO opened for writing waits for a reader, so a writer that opened the target itself
      // could hang here.
      const auto saved = quorvel_utils::testing::within_seconds(5, writer.save);
      if (c.saves) {
        ASSERT_TRUE(saved.is_ok()) << saved.error();
        EXPECT_EQ(read_text(writer.file), writer.text());
      } else {
        ASSERT_TRUE(saved.is_err());
        EXPECT_EQ(saved.error().rfind(writer.file + ": ", 0), 0u) << saved.error();
      }
      // Runs for saves and refusals alike: a refused save must also leave the folder's content in
      // place.
      c.after(writer.file);
      // No temporary of the new scheme is left beside the file.
      for (const auto& e : fs::directory_iterator(fs::path(writer.file).parent_path().empty()
                                                      ? fs::path(".")
                                                      : fs::path(writer.file).parent_path()))
        EXPECT_NE(e.path().filename().string().rfind(quorvel_utils::temporary_name_prefix(::getpid()), 0), 0u)
            << e.path();
    }
  }
}

TEST(ShowFiles, ANameOfTheLongestFileNameLoadsAndSavesAgain) {
  ScratchFolder folder;
  velmora::ui::ModelPlacement astronaut;
  // "<name>.toml" is 255 bytes, the most a file name may have.
  const std::string name(250, 'n');
  AnimationTool tool;
  tool.animation = small_animation(name);
  auto first = at::save_animation(tool);
  ASSERT_TRUE(first.is_ok()) << first.error().message;
  AnimationTool again;
  ASSERT_TRUE(at::load_animation(again, name, astronaut).is_ok());
  EXPECT_EQ(again.animation, tool.animation);
  // The second save goes over an existing file of that length, and the changed duration proves
  // that the reload reads the new content.
  again.animation.total_duration = 9.0f;
  auto second = at::save_animation(again);
  ASSERT_TRUE(second.is_ok()) << second.error().message;
  ASSERT_TRUE(at::load_animation(tool, name, astronaut).is_ok());
  EXPECT_EQ(tool.animation.total_duration, 9.0f);
}

TEST(ShowFiles, AStringThatIsNotUtf8IsRefusedAndTheOldFileKept) {
  // 0xE9 opens a three-byte UTF-8 sequence, and here the string ends before the two bytes that
  // must follow.
  const std::string bad = "caf\xE9";
  struct Case {
    const char* field;
    // A plain function pointer can't capture, so the bad string is handed in as an argument.
    void (*spoil)(AnimationData&, const std::string&);
    std::string says;
  };
  const Case cases[] = {
      {"a snapshot's name", [](AnimationData& a, const std::string& s) { a.snapshots[1].name = s; },
       "`snapshots[1].name` is not valid UTF-8"},
      {"an overlay's audio_file", [](AnimationData& a, const std::string& s) { a.snapshots[0].overlay_config.audio_file = s; },
       "`snapshots[0].overlay_config.audio_file` is not valid UTF-8"},
      {"the finale's audio_file", [](AnimationData& a, const std::string& s) { a.snapshots[0].audio_finale->audio_file = s; },
       "`snapshots[0].audio_finale.audio_file` is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    ScratchFolder folder;
    AnimationTool tool;
    tool.animation = small_animation("show");
    ASSERT_TRUE(at::save_animation(tool).is_ok());
    // Read after the good save and before the spoiling, so the last check compares the refused
    // save's file with the earlier one byte for byte.
    const std::string before = read_text("animations/show.toml");
    c.spoil(tool.animation, bad);
    auto r = at::save_animation(tool);
    const std::string said = r.is_err() ? r.error().message : "saved";
    EXPECT_EQ(said.rfind(c.says, 0), 0u) << said;
    EXPECT_EQ(read_text("animations/show.toml"), before);
  }
  {
    // The animation's own name: its file, which has that name too, is kept.
    ScratchFolder folder;
    // Linux file names are plain bytes, so a file with this name can exist although its name isn't
    // valid UTF-8.
    write_text("animations/" + bad + ".toml", "old");
    AnimationTool tool;
    tool.animation = small_animation(bad);
    auto r = at::save_animation(tool);
    const std::string said = r.is_err() ? r.error().message : "saved";
    EXPECT_EQ(said.rfind("`name` is not valid UTF-8", 0), 0u) << said;
    EXPECT_EQ(read_text("animations/" + bad + ".toml"), "old");
  }
  {
    // A master timeline entry's name: the next start still has every entry.
    ScratchFolder folder;
    MasterTimeline tl;
    tl.entries = {{"one", 1.0f}, {"two", 2.0f}};
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(mt::save_master_timeline(tl).is_ok());
    ::testing::internal::GetCapturedStdout();
    // Becomes the third entry, which the message counts from zero as entry 2.
    tl.entries.push_back({bad, 3.0f});
    ::testing::internal::CaptureStderr();
    auto r = mt::save_master_timeline(tl);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.is_err() ? r.error().message : "saved", "the animation_name of entry 2 is not valid UTF-8, which a JSON file must be");
    MasterTimeline next;
    next.auto_play_mode = false;
    AnimationTool tool;
    velmora::ui::UiConfigs ui;
    quorvel_utils::testing::ScopedLogCapture logs;
    velmora::initialize_master_timeline(next, tool, ui);
    // Two entries prove that the refused third one neither reached the file nor damaged it.
    EXPECT_EQ(next.entries.size(), 2u);
  }
}

TEST(ShowFiles, StartAndListingRemoveTheTemporariesOfKilledSaves) {
  ScratchFolder folder;
  const std::string dead = std::to_string(dead_pid());
  const std::string live = std::to_string(::getpid());
  // Both naming schemes, in both folders, each carrying the id of a process that has ended.
  const std::vector<std::string> removed = {
      "animations/.intro.toml.tmp-" + dead,  // earlier versions' names
      "animations/" + quorvel_utils::temporary_name_prefix(std::stol(dead)) + "abcdef",
      ".master_timeline.json.tmp-" + dead,
      quorvel_utils::temporary_name_prefix(std::stol(dead)) + "ghijkl",
  };
  // A leftover goes only if its process is gone, its name is that of a show file and the id ends
  // the name. Each of the first four breaks one of these conditions: a live id, a .txt file, a
  // trailing "x".
  const std::vector<std::string> kept = {
      "animations/.intro.toml.tmp-" + live,  // a save under way
      ".master_timeline.json.tmp-" + live,
      "animations/.notes.txt.tmp-" + dead,  // not a save of the show's
      "animations/.intro.toml.tmp-" + dead + "x",
      "animations/intro.toml",
  };
  for (const auto& f : removed) write_text(f, "partial");
  for (const auto& f : kept) write_text(f, "kept");
  AnimationTool tool;
  MasterTimeline tl;
  velmora::ui::UiConfigs ui;
  {
    quorvel_utils::testing::ScopedLogCapture logs;
    velmora::load_available_animations(tool);
    velmora::initialize_master_timeline(tl, tool, ui);
  }
  for (const auto& f : removed) EXPECT_FALSE(fs::exists(f)) << f;
  for (const auto& f : kept) EXPECT_TRUE(fs::exists(f)) << f;
  // The temporaries that are kept don't appear in the list: the extension of
  // ".intro.toml.tmp-<id>" is what follows its last dot, not ".toml".
  EXPECT_EQ(tool.available_animations, std::vector<std::string>{"intro"});
}

}  // namespace
}  // namespace velmora_test
