// The show's start-up steps: listing the saved animations and the auto-play start of
// "New Animation", each in a scratch working folder, with their messages.
#include <gtest/gtest.h>

#include "quorvel_utils/testing.hpp"
#include "support.hpp"
#include "velmora/src/scene3d/animation_file.hpp"
#include "velmora/src/startup.hpp"

namespace velmora_startup_test {
namespace {

using velmora::scene3d::AnimationData;
using velmora::scene3d::AnimationSnapshot;
using velmora::scene3d::resources::AnimationTool;
using velmora::scene3d::resources::MasterTimeline;

// Keeps the messages whose target is exactly "velmora", in logging order, so lines from the
// engine's own modules don't disturb the exact comparisons.
std::vector<std::string> velmora_messages(const quorvel_utils::testing::CapturingSink& sink) {
  std::vector<std::string> out;
  for (const auto& r : sink.records())
    if (r.target == "velmora") out.push_back(r.message);
  return out;
}

TEST(StartupList, NamesOfTomlEntriesInByteOrder) {
  velmora_test::ScratchFolder folder;
  quorvel_utils::testing::ScopedLogCapture logs;
  AnimationTool tool;
  // Must be gone after the listing, which replaces the names and doesn't append to them. The
  // scratch folder has no saved animations yet, and that counts as zero, not as an error.
  tool.available_animations = {"stale"};
  velmora::load_available_animations(tool);
  EXPECT_TRUE(tool.available_animations.empty());
  EXPECT_EQ(velmora_messages(logs.sink()), (std::vector<std::string>{"animaciones cargadas: 0"}));

  for (const char* name : {"b.toml", "a.toml", "B.toml", "notes.txt", ".toml", "x.TOML"})
    velmora_test::write_text(std::filesystem::path("animations") / name, "");
  // Entries are chosen by name and not by type, so this folder is listed as "set" and makes the
  // count 4.
  std::filesystem::create_directories("animations/set.toml");
  // The next check compares the whole list of messages, so the line from the first listing has to
  // go.
  logs->clear();
  velmora::load_available_animations(tool);
  // Byte order puts "B" (0x42) before "a" (0x61). The match is case-sensitive, which leaves out
  // x.TOML, and ".toml" is left out because a leading dot alone starts a file name, not an
  // extension.
  EXPECT_EQ(tool.available_animations, (std::vector<std::string>{"B", "a", "b", "set"}));
  EXPECT_EQ(velmora_messages(logs.sink()), (std::vector<std::string>{"animaciones cargadas: 4"}));
}

TEST(StartupAutoPlay, LoadsNewAnimationOnlyInAutoPlayMode) {
  struct Case {
    const char* what;
    bool auto_play_mode;
    bool file;
    std::vector<std::string> messages;
    bool playing;
  };
  // Printed to standard output and not logged, and expected in all three cases, even with
  // auto-play off.
  const std::string banner = "=== AUTO PLAY ANIMATION STARTUP EJECUTANDOSE ===\n";
  const Case cases[] = {
      {"auto-play with the file",
       true,
       true,
       {"auto_play_animation_on_startup ejecutándose", "master_timeline.auto_play_mode: true",
        "Modo --play detectado, cargando 'New Animation' en Animation Tool", "Inicializando play times",
        "'New Animation' cargada exitosamente en Animation Tool", "Snapshots cargados: 2", "Inicializando play times",
        "Reproducción automática iniciada en Animation Tool - is_playing: true"},
       true},
      {"auto-play without the file",
       true,
       false,
       {"auto_play_animation_on_startup ejecutándose", "master_timeline.auto_play_mode: true",
        "Modo --play detectado, cargando 'New Animation' en Animation Tool",
        "Error cargando 'New Animation': Animation file not found: animations/New Animation.toml"},
       false},
      {"auto-play off",
       false,
       true,
       {"auto_play_animation_on_startup ejecutándose", "master_timeline.auto_play_mode: false",
        "Modo --play NO detectado, saltando carga automática"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    velmora_test::ScratchFolder folder;
    quorvel_utils::testing::ScopedLogCapture logs;
    if (c.file) {
      AnimationData data{"New Animation", {AnimationSnapshot{}, AnimationSnapshot{}}, 4.0f, false};
      // The first snapshot's position differs from the default, so finding it in ui.astronaut
      // afterwards proves that the start moved the model there.
      data.snapshots[0].position = {3, 2, 1};
      data.snapshots[1].timestamp = 2.0f;
      velmora_test::write_text("animations/New Animation.toml",
                               velmora::scene3d::animation_file::write_animation_document(data).value());
    }
    AnimationTool tool;
    // A mark to tell the outcomes apart: a successful start resets it to 0, while a failed or
    // skipped one must leave 1.5.
    tool.current_time = 1.5f;
    velmora::ui::UiConfigs ui;
    MasterTimeline timeline;
    timeline.auto_play_mode = c.auto_play_mode;
    ::testing::internal::CaptureStdout();
    velmora::auto_play_animation(tool, ui, timeline);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, banner);
    std::vector<std::string> got;
    // "Inicializando play times" is let through whatever its target. It is expected twice when the
    // file loads: once before the message that the load succeeded, and once before the one that
    // playback began.
    for (const auto& r : logs->records())
      if (r.target == "velmora" || r.message == "Inicializando play times") got.push_back(r.message);
    EXPECT_EQ(got, c.messages);
    EXPECT_EQ(tool.is_playing, c.playing);
    // Only the start that failed to find something to play leaves a reason for the screen.
    EXPECT_EQ(tool.idle_reason, c.auto_play_mode && !c.file ? c.messages.back() : "");
    if (c.playing) {
      EXPECT_EQ(tool.current_time, 0.0f);
      EXPECT_EQ(tool.animation.snapshots.size(), 2u);
      EXPECT_EQ(ui.astronaut.position, (quorvel_math::Vec3{3, 2, 1}));
    } else {
      EXPECT_EQ(tool.current_time, 1.5f);
      // Neither a missing file nor auto-play off may leave the tool with a partly loaded
      // animation.
      EXPECT_TRUE(tool.animation.snapshots.empty());
    }
  }
}

}  // namespace
}  // namespace velmora_startup_test
