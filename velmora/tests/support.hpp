/*
 * Builds a densely filled animation record, moves whole files to and from strings, and gives a
 * test a temporary working folder. ScratchFolder changes the working directory of the whole
 * process, so relative paths passed to write_text or read_text land inside it while one is alive.
 * source_path goes the other way: it starts from kSourceDir, which the test program has to define.
 */
#pragma once
// Shared pieces of the show's tests: a full animation record, the package folder's files and a
// scratch working folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "velmora/src/scene3d/snapshot_records.hpp"

namespace velmora_test {

using namespace velmora::scene3d;
using quorvel_math::Vec3;

// Every field away from its defaults, both optional records present, texts that need escapes.
inline AnimationData full_animation() {
  AnimationData a;
  a.name = "Intro \"uno\"";
  a.total_duration = 3.5f;
  a.loop_animation = true;
  AnimationSnapshot s;
  s.name = "snap_1";
  s.position = {0.0f, 1.5f, -3.0f};
  // Minus zero compares equal to plus zero, so a lost sign shows in written text, not in a float
  // comparison.
  s.rotation = {10.0f, 0.1f, -0.0f};
  s.model_animation_speed = 1.25f;
  s.astronaut_config = {2.0f, true, 0.5f, true, true, 5.0f, true, 0.25f, 2.0f, 0.75f, 2, 0.2f};
  s.blackhole_position = {4.0f, 5.0f, 6.0f};
  s.blackhole_rotation = {0.0f, 90.0f, 0.0f};
  s.blackhole_config = {3.0f, true, 2.0f, true};
  s.camera_config = {{5.0f, 2.0f, 5.0f}, {-15.0f, 30.0f, 0.0f}, 60.0f, 0.5f, 2000.0f};
  s.lighting_config = {0.5f, 4000.0f, 7000.0f, true};
  s.pixelate_config = {true, 4.0f};
  // The seed below is 2^63 - 1, which a double can't hold: passed through one it would become
  // 2^63.
  s.starfield_config = {true,
                        3.0f,
                        0.75f,
                        true,
                        true,
                        1.5f,
                        {1.0f, 2.0f, 3.0f},
                        {0.0f, 45.0f, 0.0f},
                        2.0f,
                        3.0f,
                        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()),
                        50.0f,
                        2000,
                        0.25f,
                        25.0f,
                        true};
  s.timestamp = 0.0f;
  s.duration = 2.0f;
  OverlayConfig o;
  o.enabled = true;
  // The frames run from 9 down to 0, in step with the Backward direction below.
  o.start_frame = 9;
  o.end_frame = 0;
  o.duration_per_frame = 0.05f;
  o.direction = OverlayDirection::Backward;
  o.shake_intensity = 0.5f;
  o.loop_sequence = true;
  o.play_times_enabled = true;
  o.play_times = 3;
  // One backslash in memory, which JSON text has to write as two.
  o.audio_file = "over\\lay.ogg";
  o.audio_loop = true;
  o.starfield_spawn_seed = 7;
  s.overlay_config = o;
  s.bloom_config = {false, 0.5f, 1.5f, 0.5f, 2.0f};
  TunnelSnapshotConfig t = TunnelSnapshotConfig::record_default();
  t.position = {0.0f, 0.0f, -15.0f};
  t.selected_texture_index = 3;
  t.uv_direction = -1;
  t.tunnel_material_base_color = {0.5f, 0.25f, 1.0f, 1.0f};
  t.tunnel_material_uv_offset = {0.5f, -0.5f};
  s.tunnel_config = t;
  s.flash_config = {true, 0.5f, false, 2.0f, true};
  NovaSnapshotConfig n;
  n.star_count = 800;
  n.enabled = true;
  s.nova_config = n;
  s.audio_finale = AudioFinaleConfig{true, true, std::string("morvek_final1.ogg\n"), false, 4.0f};
  a.snapshots.push_back(s);
  // Copied after the first snapshot is complete, so the two differ just in the fields set below.
  // It starts at 2.0, where the first ends, and lasts 1.5, which gives the record's total of 3.5.
  AnimationSnapshot second = s;
  second.name = "snap_2";
  second.timestamp = 2.0f;
  second.duration = 1.5f;
  // The first snapshot holds both optional records and this one neither, so one animation covers
  // both forms.
  second.nova_config.reset();
  second.audio_finale.reset();
  second.overlay_config = OverlayConfig::record_default();
  a.snapshots.push_back(second);
  return a;
}

// The package folder, which holds "assets", "animations", "master_timeline.json" and
// "tests/data": the tests find their files there whatever the working folder.
extern const char kSourceDir[];
inline std::filesystem::path source_path(const std::filesystem::path& relative) {
  // An absolute argument would replace the package folder instead of being joined to it.
  return std::filesystem::path(kSourceDir) / relative;
}

inline std::string read_text(const std::filesystem::path& p) {
  // Binary mode keeps line ends as they are. A file that can't be opened reads as an empty string,
  // the same as an empty file.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
inline void write_text(const std::filesystem::path& p, std::string_view text) {
  // A bare file name has an empty parent path, which names no folder to create, so "." stands in.
  std::filesystem::create_directories(p.parent_path().empty() ? "." : p.parent_path());
  // The temporary stream closes at the end of this statement, so the text can be read back at
  // once. Earlier content is replaced.
  std::ofstream(p, std::ios::binary) << text;
}

// Runs the test inside a fresh empty working folder, then returns to the old one.
class ScratchFolder {
 public:
  ScratchFolder() : old_(std::filesystem::current_path()) {
    // The process id keeps parallel test programs apart and the counter keeps folders within one
    // program apart: velmora_4242_0, then velmora_4242_1.
    static int counter = 0;
    root_ = std::filesystem::path(::testing::TempDir()) /
            ("velmora_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    // A process id can come round again, so leftovers under the same name are cleared first.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    std::filesystem::current_path(root_);
  }
  ~ScratchFolder() {
    // Step out before deleting, so the process isn't left in a removed folder. The error_code
    // overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::current_path(old_);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  const std::filesystem::path& old() const { return old_; }

 private:
  std::filesystem::path old_;
  std::filesystem::path root_;
};

}  // namespace velmora_test
