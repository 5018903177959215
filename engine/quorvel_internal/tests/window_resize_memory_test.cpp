// A window resized back and forth keeps its memory: the whole default group, with a lit HDR
// camera that blooms over standard-material spheres, in the shell's window on the X display,
// resized between two sizes 200 times with two frames at each. The views' targets, bloom chains
// and depth textures are made anew at every size, on whichever compute thread prepares them;
// the process's resident memory at every later cycle stays within a small bound of the first
// cycles' peak. A fresh process (exec of this binary) runs it: the group installs process-wide
// logging, pools and handlers, and the memory must be the run's alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_color/color.hpp"
#include "quorvel_core_pipeline/bloom/settings.hpp"
#include "quorvel_core_pipeline/core_3d/camera_3d.hpp"
#include "quorvel_ecs/event/writer.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_internal/default_plugins.hpp"
#include "quorvel_mesh/primitives.hpp"
#include "quorvel_pbr/light/directional_light.hpp"
#include "quorvel_pbr/material.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/view/window.hpp"
#include "quorvel_transform/components/transform.hpp"
#include "quorvel_utils/test_conditions.hpp"
#include "quorvel_utils/testing.hpp"
#include "quorvel_window/window.hpp"

namespace window_resize_memory_test {

using quorvel_transform::components::transform::Transform;

constexpr int kCycles = 200;
// Frames before the first resize: the pipelines are made and the first frames drawn.
constexpr std::uint64_t kWarmUpFrames = 20;
constexpr std::uint32_t kLarge[2] = {1280, 800}, kSmall[2] = {960, 600};
// The first cycles' peak is the reference (the first cycle still makes the small size's first
// textures); every later cycle stays within the bound of it.
constexpr int kReferenceFrom = 1, kReferenceTo = 6;
constexpr double kBoundMiB = 32;

struct Cycles {
  std::vector<double> resident_mib;  // after each cycle, back at the large size
  // Frames the render world drew into the window at each size, from its surface's textures.
  std::atomic<int> large_frames{0}, small_frames{0};
};
// The shell's loop drops the application when it ends; the cycles outlive it.
struct ResizeRun {
  std::shared_ptr<Cycles> cycles = std::make_shared<Cycles>();
  std::uint64_t frame = 0;
  int resizes = 0;
  bool exit_sent = false;
};

double resident_mib() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void spawn_scene(quorvel_ecs::Commands commands, quorvel_ecs::ResMut<quorvel_asset::Assets<quorvel_mesh::mesh::Mesh>> meshes,
                 quorvel_ecs::ResMut<quorvel_asset::Assets<quorvel_pbr::pbr_material::StandardMaterial>> materials) {
  using quorvel_pbr::pbr_material::StandardMaterial;
  const auto sphere = meshes->add(quorvel_mesh::primitives::ico_sphere_mesh(4).unwrap());
  const float colours[3][3] = {{0.9f, 0.1f, 0.1f}, {0.1f, 0.8f, 0.2f}, {0.1f, 0.2f, 0.9f}};
  for (int i = 0; i < 3; ++i) {
    StandardMaterial m;
    m.base_color = quorvel_color::Color(quorvel_color::LinearRgba{colours[i][0], colours[i][1], colours[i][2], 1});
    m.emissive = quorvel_color::LinearRgba{colours[i][0] * 4, colours[i][1] * 4, colours[i][2] * 4, 1};
    commands.spawn(std::tuple{quorvel_render::mesh::Mesh3d{sphere},
                              quorvel_pbr::material::MeshMaterial3d<StandardMaterial>{materials->add(m)},
                              Transform::from_xyz(float(i) * 1.5f - 1.5f, 0, 0)});
  }
  quorvel_pbr::light::directional_light::DirectionalLight sun;
  sun.illuminance = 2000.0f;
  commands.spawn(std::tuple{sun, Transform::from_xyz(-2, 5, 4).looking_at({0, 0, 0}, {0, 1, 0})});
  quorvel_render::camera::camera::Camera camera;
  camera.hdr = true;
  commands.spawn(std::tuple{quorvel_core_pipeline::core_3d::Camera3d{}, camera,
                            Transform::from_xyz(0, 1, 6).looking_at({0, 0, 0}, {0, 1, 0}),
                            quorvel_core_pipeline::bloom::settings::Bloom{}});
}

// Render world: the frames drawn into the window, by the size of its surface's texture, so that a
// resize that never reached the GPU cannot pass for memory kept.
struct SeenFrames {
  std::shared_ptr<Cycles> cycles;
};
void count_frames(quorvel_ecs::Res<quorvel_render::view::window::ExtractedWindows> windows,
                  quorvel_ecs::Res<SeenFrames> seen) {
  for (const auto& [entity, window] : windows->windows) {
    if (!window.swap_chain_texture) continue;
    const gpu::Extent3d size = window.swap_chain_texture->texture.size();
    if (size.width == kLarge[0] && size.height == kLarge[1]) ++seen->cycles->large_frames;
    if (size.width == kSmall[0] && size.height == kSmall[1]) ++seen->cycles->small_frames;
  }
}

// Two frames at each size; the memory is read each time the window is back at the large size.
void resize_window(quorvel_ecs::ResMut<ResizeRun> run,
                   quorvel_ecs::Query<quorvel_window::window::Window&,
                                      quorvel_ecs::With<quorvel_window::window::PrimaryWindow>>
                       windows,
                   quorvel_ecs::event::EventWriter<quorvel_app::AppExit> exits) {
  ResizeRun& r = *run;
  if (++r.frame < kWarmUpFrames || (r.frame - kWarmUpFrames) % 2 != 0) return;
  if (r.resizes == 2 * kCycles) {
    if (!r.exit_sent) exits.send(quorvel_app::AppExit::success());
    r.exit_sent = true;
    return;
  }
  const std::uint32_t* size = r.resizes % 2 == 0 ? kSmall : kLarge;
  for (auto&& window : windows) window->resolution.set_physical_size(size[0], size[1]);
  if (++r.resizes % 2 == 0) r.cycles->resident_mib.push_back(resident_mib());
}

}  // namespace window_resize_memory_test

QUORVEL_TYPE(window_resize_memory_test::ResizeRun);
QUORVEL_SYSTEM(window_resize_memory_test::spawn_scene);
QUORVEL_SYSTEM(window_resize_memory_test::resize_window);
QUORVEL_TYPE(window_resize_memory_test::SeenFrames);
QUORVEL_SYSTEM(window_resize_memory_test::count_frames);

namespace window_resize_memory_test {
namespace {

constexpr const char* kChildVariable = "QUORVEL_INTERNAL_RESIZE_MEMORY_CHILD";

TEST(WindowResizeMemoryChild, Body) {
  if (!std::getenv(kChildVariable))
    QUORVEL_SKIP_NOT_APPLICABLE() << "runs only as the child of WindowResizeMemoryAlone.StaysWithinTheFirstCyclesMemory";
  setenv("NO_COLOR", "1", 1);
  setenv("QUORVEL_LOG", "warn", 1);
  quorvel_app::App app;
  app.add_plugins(quorvel_internal::DefaultPlugins{});
  ResizeRun run;
  const std::shared_ptr<Cycles> cycles = run.cycles;
  app.world().insert_resource(std::move(run));
  app.add_systems(quorvel_app::Startup{}, quorvel_ecs::system::make_system<&spawn_scene>());
  app.add_systems(quorvel_app::Update{}, quorvel_ecs::system::make_system<&resize_window>());
  quorvel_app::SubApp& render = app.require_sub_app(quorvel_render::RenderApp{});
  render.world().insert_resource(SeenFrames{cycles});
  using Set = quorvel_render::RenderSystemSet;
  render.add_systems(quorvel_render::Render{},
                     quorvel_ecs::schedule::config::SystemConfigs(quorvel_ecs::system::make_system<&count_frames>())
                         .in_set(Set(Set::Value::Prepare)));
  const quorvel_app::AppExit exit = app.run();
  int status = 0;
  if (!exit.is_success() || cycles->resident_mib.size() != std::size_t(kCycles)) {
    std::fprintf(stderr, "the run ended after %zu of %d cycles\n", cycles->resident_mib.size(), kCycles);
    status = 2;
  } else if (cycles->large_frames < kCycles || cycles->small_frames < kCycles) {
    std::fprintf(stderr, "the window drew %d frames at the large size and %d at the small one\n",
                 cycles->large_frames.load(), cycles->small_frames.load());
    status = 2;
  } else {
    const auto& m = cycles->resident_mib;
    const double reference = *std::max_element(m.begin() + kReferenceFrom, m.begin() + kReferenceTo);
    const auto peak = std::max_element(m.begin() + kReferenceTo, m.end());
    if (*peak > reference + kBoundMiB) {
      std::string series;
      for (int i = 0; i < kCycles; i += 10) series += " " + std::to_string(int(m[std::size_t(i)]));
      std::fprintf(stderr,
                   "resident memory grew from %.1f MiB (cycles %d to %d) to %.1f MiB at cycle %d; every tenth cycle "
                   "(MiB):%s\n",
                   reference, kReferenceFrom, kReferenceTo - 1, *peak, int(peak - m.begin()), series.c_str());
      status = 1;
    }
  }
  std::fflush(stderr);
  std::_Exit(status);
}

TEST(WindowResizeMemoryAlone, StaysWithinTheFirstCyclesMemory) {
#if defined(QUORVEL_SANITIZED)
  // Their allocator keeps freed blocks in a quarantine that fills over the first hundreds of MiB;
  // what is never freed is LeakSanitizer's to report.
  QUORVEL_SKIP_NOT_APPLICABLE() << "the sanitizers own the allocator";
#endif
  if (!quorvel_utils::testing::x_display_answers()) QUORVEL_SKIP_MISSING() << "no X display (start Xvfb and set DISPLAY)";
  quorvel_utils::testing::lock_display_for_process();
  const quorvel_utils::testing::ChildRun run = quorvel_utils::testing::run_in_child([] {
    setenv(kChildVariable, "1", 1);
    execl("/proc/self/exe", "quorvel_internal_tests", "--gtest_filter=WindowResizeMemoryChild.Body",
          static_cast<char*>(nullptr));
    return 98;
  });
  ASSERT_EQ(run.signal, 0) << run.err;
  EXPECT_EQ(run.exit_code, 0) << run.err;
}

}  // namespace
}  // namespace window_resize_memory_test
