// The whole show, end to end: the show assembled as the executable assembles it, run by the
// window shell's loop under the X display on lavapipe, with fixed time steps (50 ms near the
// chosen show times, 250 ms between them), SDL's
// disk audio driver and the Vulkan validation layer. A child process runs it (the default
// group installs process-wide logging and handlers); the parent reads the child's log and the
// report of its probes. The real executable is also started once and ended with its quit key.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_audio/audio.hpp"
#include "quorvel_core_pipeline/core_3d/camera_3d.hpp"
#include "quorvel_ecs/event/writer.hpp"
#include "quorvel_ecs/observer/runner.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_input/keyboard.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/view/window/screenshot.hpp"
#include "quorvel_time/plugin.hpp"
#include "quorvel_time/update.hpp"
#include "quorvel_utils/test_conditions.hpp"
#include "quorvel_utils/testing.hpp"
#include "quorvel_window/window.hpp"
#include "velmora/src/overlay/credits.hpp"
#include "velmora/src/scene3d/components.hpp"
#include "velmora/src/scene3d/resources.hpp"
#include "velmora/src/show_app.hpp"
#include "velmora/tests/show_e2e_support.hpp"
#include "velmora/tests/support.hpp"
#include "velmora/tools/choreography.hpp"

namespace show_e2e_child {

using show_e2e::Shot;
using quorvel_render::view::window::screenshot::Screenshot;
using quorvel_render::view::window::screenshot::ScreenshotCaptured;

// Fine steps just before each chosen time, coarse ones in between: the show's frames are slow
// under the validation layer, and the effects hold to any step.
constexpr float kStep = 0.05f;
constexpr float kCoarseStep = 0.25f;
// The timeline ends at 46 s; the finale track then plays out in real time before the credits,
// however fast the fixed steps run: the wait for them is counted in real seconds.
constexpr float kTimelineEnd = 46.0f;
constexpr std::chrono::seconds kGiveUpAfterTheTimeline{120};

inline constexpr Shot kShots[] = {
    {"black", 2.0f},          {"fade_a", 5.6f},       {"fade_b", 6.2f},     {"fade_c", 6.8f},
    {"astronaut", 10.0f},     {"warp", 12.0f},        {"tunnel_a", 15.0f},  {"tunnel_b", 15.2f},
    {"overlay", 24.0f},       {"flash_before", 27.6f}, {"flash_peak", 28.9f}, {"flash_after", 30.3f},
    {"nova", 31.5f},          {"nova_sky", 44.0f},    {"ending", 47.0f},
};

// Show times at which a track starts, stepped finely like the shots.
inline constexpr float kTrackStarts[] = {21.0f, 46.0f};

// What the render thread saw of the pipeline cache, against the show time the main world last
// stepped to: the show time of every frame that found a pipeline new or not ready yet.
struct PipelineWatchState {
  std::atomic<float> show_time{0.0f};
  std::mutex mutex;
  std::size_t pipelines = 0;
  float last_new_at = -1.0f;       // show time of the last frame that took in a new pipeline
  float last_pending_at = -1.0f;   // ... of the last frame with a pipeline still being created
  std::size_t new_after_opening = 0;
};
struct PipelineWatch {
  std::shared_ptr<PipelineWatchState> state;
};

struct ShotName {
  std::string name;
};

struct ProbeState {
  std::size_t next_shot = 0;
  std::size_t captured = 0;
  std::map<std::string, quorvel_image::image::Image> images;
  std::vector<std::string> lines;
  std::optional<float> credits_at;
  bool credits_requested = false;
  bool credits_captured = false;
  bool quit_sent = false;
  bool stand_in_camera = false;
  std::size_t sounds = 0;
  float last_time = 0.0f;
  std::optional<std::chrono::steady_clock::time_point> timeline_ended;
  std::shared_ptr<PipelineWatchState> pipelines = std::make_shared<PipelineWatchState>();
};
// The run hands the application to the window shell's loop, which drops it at the end: the
// state outlives it through the test's own reference.
struct Probe {
  std::shared_ptr<ProbeState> state;
};

void line(ProbeState& p, const std::string& key, const std::string& value) { p.lines.push_back(key + "=" + value); }
std::string num(double v) {
  std::ostringstream o;
  o << v;
  return o.str();
}

void request_shot(quorvel_ecs::Commands& commands, ProbeState& p, const std::string& name, float t) {
  commands.spawn(std::tuple{Screenshot::primary_window(), ShotName{name}});
  line(p, "shot." + name + ".time", num(t));
}

// Should the scene's set-up spawn no camera, a bare 3D camera marked as the scene's stands in,
// so the flash still has its camera and the 2D checks their frame; the 3D checks then fail.
void stand_in_scene_camera(quorvel_ecs::Query<quorvel_ecs::Entity, quorvel_ecs::With<velmora::scene3d::components::Scene3DCamera>> cameras,
                           quorvel_ecs::Commands commands, quorvel_ecs::ResMut<Probe> probe) {
  if (!cameras.is_empty()) return;
  commands.spawn(std::tuple{quorvel_core_pipeline::core_3d::camera_3d::Camera3d{},
                            velmora::scene3d::components::Scene3DCamera{}});
  probe->state->stand_in_camera = true;
}

quorvel_time::TimeUpdateStrategy step_of(float seconds) {
  return quorvel_time::TimeUpdateStrategy{quorvel_time::TimeUpdateStrategy::ByDuration{
      quorvel_utils::Duration::from_nanos(std::int64_t(double(seconds) * 1e9 + 0.5))}};
}

void probe_frame(quorvel_ecs::Res<quorvel_time::Time<>> time, quorvel_ecs::ResMut<Probe> probe,
                 quorvel_ecs::ResMut<quorvel_time::TimeUpdateStrategy> strategy,
                 quorvel_ecs::Res<velmora::overlay::credits::CreditsState> credits,
                 quorvel_ecs::Res<velmora::scene3d::resources::AnimationTool> tool,
                 quorvel_ecs::Query<const quorvel_audio::audio::AudioPlayer<>&,
                                    quorvel_ecs::Added<quorvel_audio::audio::AudioPlayer<>>>
                     players,
                 quorvel_ecs::Query<quorvel_ecs::Entity, quorvel_ecs::With<quorvel_window::window::PrimaryWindow>> windows,
                 quorvel_ecs::event::EventWriter<quorvel_input::keyboard::KeyboardInput> keys,
                 quorvel_ecs::Commands commands) {
  ProbeState& p = *probe->state;
  const float t = time->elapsed_secs();
  p.last_time = t;
  p.pipelines->show_time.store(t);
  for (const auto& player : players) {
    const auto* path = player.handle.path();
    line(p, "sound." + std::to_string(p.sounds++), (path ? path->display_format() : std::string("?")) + "@" + num(t));
  }
  if (t >= 1.0f && t < 1.0f + kStep) {
    line(p, "tool.animation", tool->animation.name);
    line(p, "tool.snapshots", std::to_string(tool->animation.snapshots.size()));
    line(p, "tool.playing", tool->is_playing ? "1" : "0");
  }
  while (p.next_shot < std::size(kShots) && t >= kShots[p.next_shot].time) {
    request_shot(commands, p, kShots[p.next_shot].name, t);
    ++p.next_shot;
  }
  bool near_shot = p.next_shot < std::size(kShots) && kShots[p.next_shot].time - t <= 0.3f;
  for (float start : kTrackStarts) near_shot = near_shot || (t >= start - 0.3f && t <= start + 0.3f);
  *strategy = step_of(near_shot ? kStep : kCoarseStep);
  if (credits->visible && !p.credits_at) {
    p.credits_at = t;
    line(p, "credits.visible_at", num(t));
  }
  // A few frames later the credits are drawn.
  if (p.credits_at && !p.credits_requested && t >= *p.credits_at + 0.3f) {
    request_shot(commands, p, "credits", t);
    p.credits_requested = true;
  }
  const bool done = p.captured >= std::size(kShots) && p.credits_captured;
  const auto now = std::chrono::steady_clock::now();
  if (t >= kTimelineEnd && !p.timeline_ended) p.timeline_ended = now;
  const bool give_up = p.timeline_ended && now - *p.timeline_ended >= kGiveUpAfterTheTimeline;
  if ((done || give_up) && !p.quit_sent) {
    auto window = windows.single();
    quorvel_input::keyboard::KeyboardInput press;
    press.key_code = quorvel_input::keyboard::KeyCode::KeyQ;
    press.state = quorvel_input::ButtonState::Pressed;
    if (window.is_ok()) press.window = window.value().get();
    keys.send(press);
    line(p, "quit.sent_at", num(t));
    line(p, "quit.gave_up", give_up && !done ? "1" : "0");
    // Whether the validation layer is loaded in this process, so "it reported nothing" means something.
    std::ifstream maps("/proc/self/maps");
    const std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    line(p, "validation_layer", mapped.find("VkLayer_khronos_validation") != std::string::npos ? "1" : "0");
    p.quit_sent = true;
  }
}

// Runs in the render world after the frame's pipelines were queued and processed.
void watch_pipelines(quorvel_ecs::Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache,
                     quorvel_ecs::Res<PipelineWatch> watch) {
  using Kind = quorvel_render::render_resource::pipeline_cache::CachedPipelineState::Kind;
  PipelineWatchState& w = *watch->state;
  const float t = w.show_time.load();
  std::lock_guard lock(w.mutex);
  const std::size_t count = cache->pipeline_count();
  if (count > w.pipelines) {
    w.last_new_at = t;
    if (t >= velmora_choreography::kBlackUntil) w.new_after_opening += count - w.pipelines;
    w.pipelines = count;
  }
  for (std::size_t id = 0; id < count; ++id) {
    const Kind kind = cache->get_state(id).kind;
    if (kind == Kind::Queued || kind == Kind::Creating) {
      w.last_pending_at = t;
      break;
    }
  }
}

void on_shot(quorvel_ecs::Trigger<ScreenshotCaptured> trigger, quorvel_ecs::Query<const ShotName&> names,
             quorvel_ecs::ResMut<Probe> probe) {
  auto name = names.get(trigger.target());
  if (name.is_err()) return;
  const std::string& n = name.value().get().name;
  const auto& image = trigger.event().image;
  ProbeState& p = *probe->state;
  for (const auto& region : show_e2e::kRegions) {
    const auto s = show_e2e::region_stats(image, region);
    const std::string key = "shot." + n + "." + region.name;
    line(p, key + ".mean", num(s.mean));
    line(p, key + ".stddev", num(s.stddev));
    line(p, key + ".white", num(s.white));
    line(p, key + ".levels", num(s.levels));
    line(p, key + ".warm", num(s.warm));
  }
  line(p, "shot." + n + ".halo", num(show_e2e::bright_halo(image)));
  // For a person to look at: VELMORA_SHOW_E2E_SHOTS=<folder> keeps every shot as a PNG.
  if (const char* folder = std::getenv("VELMORA_SHOW_E2E_SHOTS"))
    (void)quorvel_render::view::window::screenshot::save_png(image, std::string(folder) + "/" + n + ".png");
  p.images[n] = image;
  if (n == "credits") {
    p.credits_captured = true;
  } else {
    ++p.captured;
  }
}

}  // namespace show_e2e_child

QUORVEL_TYPE(show_e2e_child::ShotName);
QUORVEL_TYPE(show_e2e_child::Probe);
QUORVEL_SYSTEM(show_e2e_child::stand_in_scene_camera);
QUORVEL_SYSTEM(show_e2e_child::probe_frame);
QUORVEL_SYSTEM(show_e2e_child::on_shot);
QUORVEL_TYPE(show_e2e_child::PipelineWatch);
QUORVEL_SYSTEM(show_e2e_child::watch_pipelines);

namespace {

namespace fs = std::filesystem;
using show_e2e::read_report;

constexpr const char* kChildVariable = "VELMORA_SHOW_E2E_REPORT";

TEST(ShowEndToEndChild, Body) {
  const char* report_path = std::getenv(kChildVariable);
  if (!report_path) QUORVEL_SKIP_NOT_APPLICABLE() << "runs only as the child of ShowEndToEnd.PlaysTheWholeShow";
  using namespace show_e2e_child;
  quorvel_app::App app;
  velmora::assemble_show(app);
  app.world().insert_resource(step_of(kCoarseStep));
  const auto state = std::make_shared<ProbeState>();
  app.world().insert_resource(Probe{state});
  app.world().spawn(std::tuple{quorvel_ecs::Observer::make<&on_shot>()});
  app.add_systems(quorvel_app::PostStartup{}, quorvel_ecs::system::make_system<&stand_in_scene_camera>());
  app.add_systems(quorvel_app::Update{}, quorvel_ecs::system::make_system<&probe_frame>());
  if (quorvel_app::SubApp* render = app.sub_app_by_label(quorvel_render::RenderApp{})) {
    render->world().insert_resource(PipelineWatch{state->pipelines});
    using Set = quorvel_render::RenderSystemSet;
    render->add_systems(quorvel_render::Render{},
                        quorvel_ecs::schedule::config::SystemConfigs(quorvel_ecs::system::make_system<&watch_pipelines>())
                            .in_set(Set(Set::Value::Render)));
  }
  const bool tunnel_plugin = app.main().plugin_names().contains("velmora::scene3d::tunel::TunnelPlugin");
  const quorvel_app::AppExit exit = app.run();

  ProbeState& p = *state;
  line(p, "tunnel_plugin", tunnel_plugin ? "1" : "0");
  line(p, "exit", exit.is_success() ? "success" : "error");
  line(p, "scene3d", p.stand_in_camera ? "stand-in" : "real");
  line(p, "last_time", num(p.last_time));
  {
    std::lock_guard lock(p.pipelines->mutex);
    line(p, "pipelines.count", std::to_string(p.pipelines->pipelines));
    line(p, "pipelines.last_new_at", num(p.pipelines->last_new_at));
    line(p, "pipelines.last_pending_at", num(p.pipelines->last_pending_at));
    line(p, "pipelines.new_after_opening", std::to_string(p.pipelines->new_after_opening));
  }
  auto diff = [&](const char* a, const char* b, const char* region) {
    if (!p.images.contains(a) || !p.images.contains(b)) return;
    for (const auto& r : show_e2e::kRegions) {
      if (std::string(r.name) == region)
        line(p, std::string("diff.") + a + "." + b + "." + region, num(show_e2e::region_difference(p.images[a], p.images[b], r)));
    }
  };
  diff("tunnel_a", "tunnel_b", "center");
  diff("nova_sky", "flash_after", "sky");
  diff("credits", "ending", "whole");
  std::ofstream out(report_path);
  for (const auto& l : p.lines) out << l << "\n";
  out.close();
  // As the executable does: the run's end is the process's success, whatever the exit value.
  std::_Exit(0);
}

struct ChildRun {
  int status = -1;
  std::string output;  // standard output and error, interleaved
  std::map<std::string, std::string> report;
  std::uintmax_t audio_bytes = 0;
  std::uintmax_t audio_nonzero = 0;
};

std::string slurp_fd(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, std::size_t(n));
  return text;
}

ChildRun run_child() {
  ChildRun run;
  const fs::path dir = fs::temp_directory_path() / ("velmora_e2e_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string report = (dir / "report.txt").string();
  const std::string audio = (dir / "played.raw").string();
  int fds[2];
  if (pipe(fds) != 0) return run;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    setenv(kChildVariable, report.c_str(), 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", audio.c_str(), 1);
    setenv("GPU_VALIDATION", "1", 1);
    // The show reads its files from its own folder, as the executable does when started there.
    if (chdir(velmora_test::kSourceDir) != 0) _exit(97);
    setenv("QUORVEL_ASSET_ROOT", velmora_test::kSourceDir, 1);
    setenv("NO_COLOR", "1", 1);
    unsetenv("QUORVEL_LOG");
    execl("/proc/self/exe", "velmora_tests", "--gtest_filter=ShowEndToEndChild.Body", static_cast<char*>(nullptr));
    _exit(98);
  }
  close(fds[1]);
  run.output = slurp_fd(fds[0]);
  close(fds[0]);
  waitpid(pid, &run.status, 0);
  std::ifstream in(report);
  std::ostringstream text;
  text << in.rdbuf();
  run.report = read_report(text.str());
  std::ifstream raw(audio, std::ios::binary);
  char c;
  while (raw.get(c)) {
    ++run.audio_bytes;
    if (c != 0) ++run.audio_nonzero;
  }
  std::error_code ec;
  if (const char* keep = std::getenv("VELMORA_SHOW_E2E_SHOTS")) fs::copy_file(report, fs::path(keep) / "report.txt", fs::copy_options::overwrite_existing, ec);
  fs::remove_all(dir, ec);
  return run;
}

// One run per process, shared by the tests that judge it.
const ChildRun& run() {
  static const ChildRun shared = run_child();
  return shared;
}
double value(const std::string& key) {
  auto it = run().report.find(key);
  if (it == run().report.end()) {
    ADD_FAILURE() << "the child reported no " << key;
    return std::nan("");
  }
  return std::stod(it->second);
}
std::string text(const std::string& key) {
  auto it = run().report.find(key);
  return it == run().report.end() ? std::string() : it->second;
}

void check_quit_key_ends_the_run() {
  ASSERT_TRUE(WIFEXITED(run().status)) << run().output;
  EXPECT_EQ(WEXITSTATUS(run().status), 0) << run().output;
  EXPECT_EQ(text("exit"), "success");
  EXPECT_FALSE(text("quit.sent_at").empty());
  // The quit key came after the credits, not because the show gave up waiting for them.
  EXPECT_EQ(text("quit.gave_up"), "0");
  EXPECT_NE(run().output.find("=== AUTO PLAY ANIMATION STARTUP EJECUTANDOSE ===\n"), std::string::npos);
  EXPECT_EQ(text("tool.animation"), "New Animation");
  EXPECT_EQ(text("tool.snapshots"), std::to_string(velmora_choreography::show_animation().snapshots.size()));
  EXPECT_EQ(text("tool.playing"), "1");
}

void check_log_holds_no_error() {
  std::istringstream in(run().output);
  std::string l;
  std::vector<std::string> bad;
  while (std::getline(in, l)) {
    if (l.find(" ERROR ") != std::string::npos || l.rfind("gpu: ", 0) == 0 ||
        l.find("Validation Error") != std::string::npos || l.find("VUID-") != std::string::npos ||
        l.find("panicked") != std::string::npos)
      bad.push_back(l);
  }
  EXPECT_TRUE(bad.empty()) << bad.size() << " lines, the first: " << (bad.empty() ? "" : bad.front());
  if (fs::exists("/usr/share/vulkan/explicit_layer.d/VkLayer_khronos_validation.json")) {
    EXPECT_EQ(text("validation_layer"), "1") << "the validation layer is installed but was not loaded";
  }
}

void check_frames_at_the_chosen_times() {
  struct Case {
    const char* what;
    std::string key;
    double low, high;
  };
  const Case cases[] = {
      {"black before the fade-in", "shot.black.whole.mean", 0.0, 0.01},
      {"the flash's white covers the frame at its peak", "shot.flash_peak.whole.white", 0.9, 1.0},
      {"no white before the flash", "shot.flash_before.whole.white", 0.0, 0.05},
      {"no white after the flash", "shot.flash_after.whole.white", 0.0, 0.05},
      {"the overlay's frames stand at the right edge", "shot.overlay.right.stddev", 0.03, 1.0},
      {"the credits replace the last image", "diff.credits.ending.whole", 0.05, 1.0},
  };
  for (const Case& c : cases) {
    const double v = value(c.key);
    EXPECT_TRUE(v >= c.low && v <= c.high) << c.what << ": " << c.key << " = " << v;
  }
  // The fade brightens the scene step by step; what there is to brighten stands in the middle
  // (the astronaut on a black sky).
  EXPECT_LT(value("shot.fade_a.center.mean"), value("shot.fade_b.center.mean"));
  EXPECT_LT(value("shot.fade_b.center.mean"), value("shot.fade_c.center.mean"));
  EXPECT_GT(value("shot.fade_c.center.mean"), value("shot.black.center.mean") + 0.01);
  // Before its snapshot the overlay is hidden: the right edge looks like the rest.
  EXPECT_NEAR(value("shot.warp.right.mean"), value("shot.warp.left.mean"), 0.03);
  EXPECT_GT(std::abs(value("shot.overlay.right.mean") - value("shot.overlay.left.mean")) +
                value("shot.overlay.right.stddev"),
            0.05);
}

void check_tracks_start_with_their_snapshots() {
  // name, earliest and latest show time of the start
  struct Case {
    const char* path;
    double from, to;
  };
  const Case cases[] = {
      {"audio/morvek_uno.ogg", 0.0, 0.5},
      {"audio/asustado.ogg", 21.0, 21.5},
      {"audio/morvek_final1.ogg", 46.0, 47.0},
  };
  for (const Case& c : cases) {
    bool found = false;
    for (const auto& [key, v] : run().report) {
      if (key.rfind("sound.", 0) != 0) continue;
      const auto at = v.rfind('@');
      if (v.substr(0, at) != c.path) continue;
      const double t = std::stod(v.substr(at + 1));
      EXPECT_TRUE(t >= c.from && t <= c.to) << c.path << " started at " << t;
      found = true;
      break;
    }
    EXPECT_TRUE(found) << c.path << " never started";
  }
  // The disk driver wrote sound, not only silence.
  EXPECT_GT(run().audio_bytes, 0u);
  EXPECT_GT(run().audio_nonzero, run().audio_bytes / 100);
}

void check_astronaut_toon_shaded() {
  // A toon ramp: a few flat bands, not a smooth gradient, and the model stands out.
  EXPECT_GE(value("shot.astronaut.center.levels"), 2.0);
  EXPECT_LE(value("shot.astronaut.center.levels"), 16.0);
  EXPECT_GT(value("shot.astronaut.center.stddev"), 0.05);
}

void check_bloom_around_bright_pixels() {
  // The nova's core is brighter than the bloom's threshold of 1: the pixels a few steps from
  // it glow above the frame's mean, on a sky that is black elsewhere.
  EXPECT_GT(value("shot.nova.halo"), value("shot.nova.whole.mean") + 0.05);
}

void check_black_hole_drawn_by_its_materials() {
  struct Case {
    const char* what;
    std::string key;
    double low, high;
  };
  const Case cases[] = {
      {"none of the accretion disk's orange before the black hole appears", "shot.warp.hole.warm", 0.0, 0.005},
      {"the disk's orange emissive texture once it is shown", "shot.overlay.hole.warm", 0.015, 1.0},
      {"... and at its largest before the flash", "shot.flash_before.hole.warm", 0.05, 1.0},
      {"the bright disk and photon ring against the dark horizon and sky", "shot.flash_before.hole.stddev", 0.1, 1.0},
      {"the event horizon is near black", "shot.flash_before.hole_core.mean", 0.0, 0.1},
      {"... with none of the disk's orange across it", "shot.flash_before.hole_core.warm", 0.0, 0.01},
  };
  for (const Case& c : cases) {
    const double v = value(c.key);
    EXPECT_TRUE(v >= c.low && v <= c.high) << c.what << ": " << c.key << " = " << v;
  }
  // The snapshots grow it between the two shots.
  EXPECT_GT(value("shot.flash_before.hole.warm"), 1.5 * value("shot.overlay.hole.warm"));
}

void check_tunnel_texture_scrolls() {
  EXPECT_GT(value("shot.tunnel_a.center.stddev"), 0.05);
  EXPECT_GT(value("diff.tunnel_a.tunnel_b.center"), 0.01);
}

void check_nova_sky_replaces_the_background() {
  EXPECT_GT(value("diff.nova_sky.flash_after.sky"), 0.05);
  EXPECT_GT(value("shot.nova_sky.sky.stddev"), 0.02);
}

TEST(ShowEndToEnd, PlaysTheWholeShow) {
  if (!quorvel_utils::testing::x_display_answers()) QUORVEL_SKIP_MISSING() << "no X display (start Xvfb and set DISPLAY)";
  check_quit_key_ends_the_run();
  check_log_holds_no_error();
  check_frames_at_the_chosen_times();
  check_tracks_start_with_their_snapshots();
}

TEST(ShowEndToEnd, ThreeDSceneInItsFrames) {
  if (!quorvel_utils::testing::x_display_answers()) QUORVEL_SKIP_MISSING() << "no X display (start Xvfb and set DISPLAY)";
  ASSERT_EQ(text("scene3d"), "real") << "the scene's set-up spawned no scene camera";
  check_astronaut_toon_shaded();
  check_bloom_around_bright_pixels();
  check_black_hole_drawn_by_its_materials();
  check_tunnel_texture_scrolls();
  check_nova_sky_replaces_the_background();
  // How many pipelines the cache took in after the black opening, and the show time of the last
  // frame that found one new or still being created.
  std::printf("pipelines: %s, %s after the opening; the last new at %s s, the last pending at %s s\n",
              text("pipelines.count").c_str(), text("pipelines.new_after_opening").c_str(),
              text("pipelines.last_new_at").c_str(), text("pipelines.last_pending_at").c_str());
  // Every effect's first use is hidden under the opening's black, so none stalls a frame later.
  EXPECT_EQ(text("pipelines.new_after_opening"), "0");
}

// The executable itself: it starts, opens its window and ends with status 0 on Q, and also when
// another client destroys its window (`xdotool windowclose`) while the render thread presents.
TEST(ShowExecutableAlone, QuitKeyOrADestroyedWindowEndsItWithStatusZero) {
  if (!quorvel_utils::testing::x_display_answers()) QUORVEL_SKIP_MISSING() << "no X display (start Xvfb and set DISPLAY)";
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) QUORVEL_SKIP_MISSING() << "xdotool is not installed";
  struct Case {
    const char* name;
    const char* act;  // on the window "$w", once it exists; repeated until the show ends
    int from_attempt;  // of one every 200 ms
  };
  // The window is destroyed after some seconds of frames.
  for (const Case& c : {Case{"the quit key", "xdotool windowfocus \"$w\" key q", 0},
                        Case{"its window destroyed by another client", "xdotool windowclose \"$w\"", 15}}) {
    SCOPED_TRACE(c.name);
    // It moves the keyboard focus to its window again and again.
    quorvel_utils::testing::DisplayInputLock input;
    const fs::path exe = fs::read_symlink("/proc/self/exe").parent_path() / "velmora";
    ASSERT_TRUE(fs::exists(exe)) << exe;
    const fs::path audio = fs::temp_directory_path() / ("velmora_exe_" + std::to_string(getpid()) + ".raw");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      dup2(fds[1], 1);
      dup2(fds[1], 2);
      setenv("SDL_AUDIODRIVER", "disk", 1);
      setenv("SDL_DISKAUDIOFILE", audio.c_str(), 1);
      setenv("NO_COLOR", "1", 1);
      if (chdir(velmora_test::kSourceDir) != 0) _exit(97);
      setenv("QUORVEL_ASSET_ROOT", velmora_test::kSourceDir, 1);
      execl(exe.c_str(), "velmora", "--play", static_cast<char*>(nullptr));
      _exit(98);
    }
    close(fds[1]);
    std::string output;
    std::thread reader([&] { output = slurp_fd(fds[0]); });
    const std::string act = "w=$(xdotool search --pid " + std::to_string(pid) +
                            " 2>/dev/null | head -n 1); [ -n \"$w\" ] && " + c.act + " >/dev/null 2>&1";
    int status = 0;
    pid_t done = 0;
    for (int attempt = 0; attempt < 600 && done == 0; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      done = waitpid(pid, &status, WNOHANG);
      if (done == 0 && attempt >= c.from_attempt) (void)std::system(act.c_str());
    }
    if (done == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    reader.join();
    close(fds[0]);
    std::error_code ec;
    fs::remove(audio, ec);
    ASSERT_NE(done, 0) << "the show did not end:\n" << output;
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n" << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    EXPECT_NE(output.find("=== AUTO PLAY ANIMATION STARTUP EJECUTANDOSE ==="), std::string::npos) << output;
    EXPECT_EQ(output.find("X Error"), std::string::npos) << output;
  }
}

}  // namespace
