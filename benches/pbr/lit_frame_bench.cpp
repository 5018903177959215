// Lit standard-material frames in a 1280x720 X window (run under Xvfb) through PbrPlugin, the
// core 3D graph, Reinhard tonemapping and the window surface, on lavapipe.
// - BM_LitFrame64Spheres: the window test's scene with 64 spheres (argument: whether the point
//   light casts shadows). Per frame: the wall time, the main world's schedule, and extraction
//   plus the render world's schedule (wall, and CPU of the calling thread, which leaves out
//   waits for the GPU and the surface), and the GPU time of all passes and of the main opaque pass.
// - BM_PointShadows100Meshes: one shadow-casting point light over 100 cubes on the plane; from
//   GPU timestamps (frames of their own before the timed ones) the six cube-face passes'
//   time per frame and their share of all passes and of the frame.
// - BM_ShowLights64Spheres: the 64 spheres at 4x MSAA under the show's kinds of lights (argument:
//   an added spot light), a fixed count of frames for callgrind.
// - BM_BurstStars500: the nova's 500 burst stars, each with its own standard material, at 4x
//   MSAA under the show's lights (argument: the shadowed light beyond them), for callgrind
//   (started with --instr-atstart=no, only the timed frames count).
// - BM_NewMaterialFirstUse: the first frame that draws a material whose key is new (its own
//   shader definitions) against the frames around it, and, for that material's forward
//   shader, composition and translation to a device module on their own. Pipeline creation
//   is what the first frame costs beyond both.
// - BM_RecordMeshDraws: 10,000 unbatched cubes of 100 meshes; the CPU time of recording the
//   main opaque pass (its span), per draw.
#include <benchmark/benchmark.h>
#include <time.h>
#include <valgrind/callgrind.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "kestrin/kestrin.hpp"
#include "lit_scene.hpp"
#include "pbr_library_support.hpp"
#include "quorvel_app/world_ops.hpp"
#include "quorvel_pbr/light.hpp"
#include "quorvel_pbr/quorvel_pbr.hpp"
#include "quorvel_render/batching/no_automatic_batching.hpp"
#include "quorvel_render/diagnostic.hpp"
#include "quorvel_tasks/usages.hpp"
#include "quorvel_transform/plugins.hpp"
// Last: X11's macros (None, Always, ...) would break the headers above.
#include "quorvel_core_pipeline/tests/frame_app.hpp"

namespace {

using Clock = std::chrono::steady_clock;

void init_pools() {
  using namespace quorvel_tasks::usages;
  using quorvel_tasks::task_pool::TaskPoolBuilder;
  (void)ComputeTaskPool::get_or_init([] { return TaskPoolBuilder{}.build(); });
  (void)AsyncComputeTaskPool::get_or_init([] { return TaskPoolBuilder{}.build(); });
  (void)IoTaskPool::get_or_init([] { return TaskPoolBuilder{}.build(); });
}

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

Display* open_display() {
  Display* display = XOpenDisplay(nullptr);
  for (int attempt = 0; !display && attempt < 50; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    display = XOpenDisplay(nullptr);
  }
  return display;
}

// A 1280x720 window, the PBR plugin on the frame app, a 3D camera at the scene's viewpoint.
struct LitApp {
  Display* display;
  std::unique_ptr<frame_app::FrameApp> frame;
  frame_app::Scene window;

  explicit LitApp(Display* d, quorvel_render::view::Msaa msaa = quorvel_render::view::Msaa::Off) : display(d) {
    init_pools();
    quorvel_render::RenderPlugin render;
    render.compile_pipelines_synchronously = true;
    frame = std::make_unique<frame_app::FrameApp>(std::move(render), display);
    frame->app->add_plugins(quorvel_transform::plugins::TransformPlugin{});
    frame->app->add_plugins(quorvel_pbr::PbrPlugin{});
    while (frame->app->plugins_state() == quorvel_app::PluginsState::Adding) {
      quorvel_tasks::usages::tick_main_thread_task_executors();
    }
    frame->app->finish();
    frame->app->cleanup();
    window = frame->spawn(1280, 720, quorvel_color::color::LinearRgba{0.0f, 0.0f, 0.05f, 1}, true, msaa,
                          /*with_2d=*/false);
    frame->main().entity_mut(window.camera_3d).insert(std::tuple{lit_scene::kCamera});
  }
  void warm(int frames = 20) {
    for (int i = 0; i < frames; ++i) frame->app->update();
  }

  // Per-pass GPU and CPU times (ms) averaged over up to 30 frames that report them.
  std::map<std::string, double> pass_times(const std::string& suffix) {
    namespace diagnostic = quorvel_render::diagnostic;
    quorvel_ecs::World& rw = frame->rw();
    const auto& queue = rw.resource<quorvel_render::renderer::RenderQueue>();
    rw.insert_resource(diagnostic::DiagnosticsRecorder(rw.resource<quorvel_render::renderer::RenderDevice>(),
                                                       queue.gpu().get_timestamp_period()));
    rw.insert_resource(diagnostic::RenderDiagnosticsMutex{});
    std::map<std::string, double> sums;
    int frames = 0;
    for (int i = 0; i < 300 && frames < 30; ++i) {
      frame->app->update();
      auto values = rw.resource<diagnostic::RenderDiagnosticsMutex>().take();
      if (!values) continue;
      ++frames;
      for (const auto& v : *values) {
        const std::string& path = v.path.path;
        if (!path.ends_with(suffix)) continue;
        sums[path.substr(std::string("render/").size(), path.size() - 7 - suffix.size())] += v.value;
      }
    }
    rw.remove_resource<diagnostic::DiagnosticsRecorder>();
    rw.remove_resource<diagnostic::RenderDiagnosticsMutex>();
    for (auto& [name, sum] : sums) sum /= frames > 0 ? frames : 1;
    return sums;
  }
};

void BM_LitFrame64Spheres1280x720(benchmark::State& state) {
  Display* display = open_display();
  if (!display) {
    state.SkipWithError("no X display (start Xvfb and set DISPLAY)");
    return;
  }
  {
    LitApp lit(display);
    lit_scene::spawn(lit.frame->main(), 64, state.range(0) != 0);
    lit.warm();
    quorvel_app::App& app = *lit.frame->app;
    quorvel_app::SubApp& render = app.require_sub_app(quorvel_render::RenderApp{});
    double main_ms = 0, render_ms = 0, render_cpu_ms = 0;
    for (auto _ : state) {
      // App::update, with each half timed.
      const auto t0 = Clock::now();
      app.main().run_default_schedule();
      const auto t1 = Clock::now();
      const double cpu0 = thread_cpu_ms();
      render.extract(app.world());
      render.update();
      render_cpu_ms += thread_cpu_ms() - cpu0;
      const auto t2 = Clock::now();
      quorvel_app::world_ops::clear_trackers(app.world());
      main_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
      render_ms += std::chrono::duration<double, std::milli>(t2 - t1).count();
    }
    const double n = double(state.iterations());
    state.counters["fps"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
    state.counters["main_world_ms"] = main_ms / n;
    state.counters["render_world_ms"] = render_ms / n;
    state.counters["render_world_thread_cpu_ms"] = render_cpu_ms / n;
    double passes = 0;
    double opaque = 0;
    for (const auto& [name, ms] : lit.pass_times("/elapsed_gpu")) {
      passes += ms;
      if (name == "main_opaque_pass_3d") opaque = ms;
    }
    state.counters["passes_gpu_ms"] = passes;
    state.counters["opaque_pass_gpu_ms"] = opaque;
  }
  XCloseDisplay(display);
}
BENCHMARK(BM_LitFrame64Spheres1280x720)
    ->ArgName("point_shadows")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

// The show's lights over the 64-sphere scene at 4x MSAA: the shadowed point light, a second
// point light without shadows and the unshadowed sun; with `spot`, an unshadowed spot light
// too. A fixed count of frames, so that callgrind's totals of two builds compare.
void BM_ShowLights64Spheres1280x720(benchmark::State& state) {
  Display* display = open_display();
  if (!display) {
    state.SkipWithError("no X display (start Xvfb and set DISPLAY)");
    return;
  }
  {
    LitApp lit(display, quorvel_render::view::Msaa::Sample4);
    quorvel_ecs::World& world = lit.frame->main();
    lit_scene::spawn(world, 64, true);
    quorvel_pbr::light::point_light::PointLight warm;
    warm.intensity = 20000.0f;
    warm.range = 100.0f;
    world.spawn(std::tuple{warm, lit_scene::Transform::from_xyz(3, 2, 2)});
    if (state.range(0) != 0) {
      quorvel_pbr::light::spot_light::SpotLight spot;
      spot.intensity = 40000.0f;
      spot.outer_angle = 0.6f;
      world.spawn(std::tuple{spot, lit_scene::Transform::from_xyz(-3, 5, 3).looking_at({0, 0, 0}, {0, 1, 0})});
    }
    lit.warm(10);
    const auto t0 = Clock::now();
    for (auto _ : state) lit.frame->app->update();
    const double frame_ms =
        std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / double(state.iterations());
    state.counters["frame_ms"] = frame_ms;
  }
  XCloseDisplay(display);
}
BENCHMARK(BM_ShowLights64Spheres1280x720)
    ->ArgName("spot")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

// The show's nova after its burst: 500 small spheres of 2 subdivisions scattered in front of
// the camera, each with a standard material of its own (grey base and emissive), at 4x MSAA
// under the show's lights (the shadowed point light of range 20, the warm unshadowed one and
// the sun). Argument: whether the shadowed light stands beyond the spheres, so that the camera
// sees their unlit sides (as in the show's last sections), instead of beside the camera. A
// fixed count of frames, so that callgrind's totals of two builds compare.
void BM_BurstStars500_1280x720(benchmark::State& state) {
  Display* display = open_display();
  if (!display) {
    state.SkipWithError("no X display (start Xvfb and set DISPLAY)");
    return;
  }
  {
    LitApp lit(display, quorvel_render::view::Msaa::Sample4);
    quorvel_ecs::World& world = lit.frame->main();
    quorvel_pbr::light::point_light::PointLight key;
    key.intensity = 40000.0f;
    key.range = 20.0f;
    key.shadows_enabled = true;
    world.spawn(std::tuple{key, state.range(0) != 0 ? lit_scene::Transform::from_xyz(2, 5, -12)
                                                    : lit_scene::Transform::from_xyz(0, 4, 3)});
    quorvel_pbr::light::point_light::PointLight warm;
    warm.intensity = 20000.0f;
    warm.range = 100.0f;
    world.spawn(std::tuple{warm, lit_scene::Transform::from_xyz(3, 2, 2)});
    quorvel_pbr::light::directional_light::DirectionalLight sun;
    sun.illuminance = 1000.0f;
    world.spawn(std::tuple{sun, lit_scene::Transform::from_xyz(-2, 5, 4).looking_at({0, 0, 0}, {0, 1, 0})});
    using quorvel_pbr::material::MeshMaterial3d;
    using quorvel_pbr::pbr_material::StandardMaterial;
    auto star = world.resource<quorvel_asset::Assets<quorvel_mesh::mesh::Mesh>>().add(
        quorvel_mesh::primitives::ico_sphere_mesh(2).unwrap());
    auto& materials = world.resource<quorvel_asset::Assets<StandardMaterial>>();
    std::uint32_t seed = 12345u;
    const auto next = [&seed](float lo, float hi) {
      seed = seed * 1664525u + 1013904223u;
      return lo + (hi - lo) * float(seed >> 8) / float(1u << 24);
    };
    for (int i = 0; i < 500; ++i) {
      const float b = next(0.5f, 1.0f), size = next(0.05f, 0.25f);
      StandardMaterial m;
      m.base_color = quorvel_color::Color(quorvel_color::Srgba{b, b, b, 1.0f});
      m.emissive = quorvel_color::Color(quorvel_color::Srgba{b / 2, b / 2, b / 2, 1.0f}).to_linear();
      lit_scene::Transform t = lit_scene::Transform::from_xyz(next(-6, 6), next(0, 6), next(-8, 3));
      t.scale = {size, size, size};
      world.spawn(std::tuple{quorvel_render::mesh::Mesh3d{star}, MeshMaterial3d<StandardMaterial>{materials.add(m)}, t});
    }
    lit.warm(10);
    CALLGRIND_START_INSTRUMENTATION;
    const auto t0 = Clock::now();
    for (auto _ : state) lit.frame->app->update();
    const double frame_ms =
        std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / double(state.iterations());
    CALLGRIND_STOP_INSTRUMENTATION;
    state.counters["frame_ms"] = frame_ms;
  }
  XCloseDisplay(display);
}
BENCHMARK(BM_BurstStars500_1280x720)
    ->ArgName("light_beyond")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

void BM_PointShadows100Meshes1280x720(benchmark::State& state) {
  Display* display = open_display();
  if (!display) {
    state.SkipWithError("no X display (start Xvfb and set DISPLAY)");
    return;
  }
  {
    LitApp lit(display);
    lit.frame->app->insert_resource(quorvel_pbr::light::PointLightShadowMap{1024});
    // The scene's sphere, cube and plane, and 98 more cubes in a 14 x 7 grid around them.
    lit_scene::spawn(lit.frame->main(), 1, true);
    auto& meshes = lit.frame->main().resource<quorvel_asset::Assets<quorvel_mesh::mesh::Mesh>>();
    const auto cube = meshes.add(scene_meshes::cube(0.3f));
    const auto grey = lit_scene::material(lit.frame->main(), 0.7f, 0.7f, 0.7f);
    for (int i = 0; i < 98; ++i) {
      lit.frame->main().spawn(std::tuple{quorvel_render::mesh::Mesh3d{cube},
                                         quorvel_pbr::material::MeshMaterial3d<quorvel_pbr::pbr_material::StandardMaterial>{grey},
                                         lit_scene::Transform::from_xyz(float(i % 14) - 6.5f, 0.3f + float(i % 3) * 0.8f,
                                                                        -4.0f + float(i / 14) * 1.2f)});
    }
    lit.warm();
    const auto passes = lit.pass_times("/elapsed_gpu");
    double all = 0, shadows = 0;
    int shadow_passes = 0;
    for (const auto& [name, ms] : passes) {
      all += ms;
      if (name.starts_with("shadow pass point light")) {
        shadows += ms;
        ++shadow_passes;
      }
      state.counters["pass " + name] = ms;
    }
    const auto t0 = Clock::now();
    for (auto _ : state) lit.frame->app->update();
    const double frame_ms =
        std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / double(state.iterations());
    state.counters["shadow_share_of_frame"] = shadows / frame_ms;
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["shadow_passes"] = shadow_passes;
    state.counters["shadow_gpu_ms"] = shadows;
    state.counters["passes_gpu_ms"] = all;
    state.counters["shadow_share_of_passes"] = all > 0 ? shadows / all : 0;
  }
  XCloseDisplay(display);
}
BENCHMARK(BM_PointShadows100Meshes1280x720)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_NewMaterialFirstUse(benchmark::State& state) {
  Display* display = open_display();
  if (!display) {
    state.SkipWithError("no X display (start Xvfb and set DISPLAY)");
    return;
  }
  {
    LitApp lit(display);
    lit_scene::spawn(lit.frame->main(), 1, false);
    lit.warm();
    quorvel_app::App& app = *lit.frame->app;
    auto& materials = app.world().resource<quorvel_asset::Assets<quorvel_pbr::pbr_material::StandardMaterial>>();
    auto& meshes = app.world().resource<quorvel_asset::Assets<quorvel_mesh::mesh::Mesh>>();
    const auto cube = meshes.add(scene_meshes::cube(0.4f));
    double first_ms = 0, steady_ms = 0;
    int round = 0;
    for (auto _ : state) {
      // A key no earlier round used: each round's material flips a different set of switches.
      state.PauseTiming();
      quorvel_pbr::pbr_material::StandardMaterial m;
      ++round;
      m.unlit = (round & 1) != 0;
      m.double_sided = (round & 2) != 0;
      m.fog_enabled = (round & 4) == 0;
      m.alpha_mode = (round & 8) ? quorvel_render::alpha::AlphaMode::Blend() : quorvel_render::alpha::AlphaMode::Opaque();
      m.base_color = quorvel_color::Color(quorvel_color::LinearRgba{0.2f, 0.8f, 0.2f, 1});
      const auto e = app.world()
                         .spawn(std::tuple{quorvel_render::mesh::Mesh3d{cube},
                                           quorvel_pbr::material::MeshMaterial3d<quorvel_pbr::pbr_material::StandardMaterial>{
                                               materials.add(m)},
                                           lit_scene::Transform::from_xyz(0, 2, 0)})
                         .id();
      state.ResumeTiming();
      const auto t0 = Clock::now();
      app.update();
      const auto t1 = Clock::now();
      app.update();
      const auto t2 = Clock::now();
      first_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
      steady_ms += std::chrono::duration<double, std::milli>(t2 - t1).count();
      state.PauseTiming();
      app.world().despawn(e);
      app.update();
      state.ResumeTiming();
    }
    const double n = double(state.iterations());
    state.counters["first_frame_ms"] = first_ms / n;
    state.counters["next_frame_ms"] = steady_ms / n;
    state.counters["first_use_ms"] = (first_ms - steady_ms) / n;
    const gpu::Device& device = lit.frame->rw().resource<quorvel_render::renderer::RenderDevice>().gpu();
    // Composition and translation of the standard material's forward shader on their own.
    kestrin::ShaderDefs defs = pbr_library_support::defs_with(
        8, {{"VERTEX_POSITIONS", 0}, {"VERTEX_NORMALS", 0}, {"VERTEX_UVS", 0}, {"VERTEX_UVS_A", 0},
            {"MAX_CASCADES_PER_LIGHT", 4}, {"PBR_TRANSMISSION_TEXTURES_SUPPORTED", 0}, {"TONEMAP_IN_SHADER", 0}});
    kestrin::Composer c;
    const bool library = pbr_library_support::add_library(c, defs);
    if (!library) state.SkipWithError("the library did not compose");
    double compose_ms = 0, translate_ms = 0;
    const int rounds = 5;
    for (int i = 0; library && i < rounds; ++i) {
      const auto t0 = Clock::now();
      auto module = c.make_final_module({quorvel_pbr::render::shader_library::PBR_WGSL, "pbr.wgsl", defs, {}});
      const auto t1 = Clock::now();
      if (module.is_err()) {
        state.SkipWithError("pbr.wgsl did not compose");
        break;
      }
      benchmark::DoNotOptimize(shader_gpu::create_shader_module(device, "pbr.wgsl", std::move(module).unwrap(), {}));
      const auto t2 = Clock::now();
      compose_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
      translate_ms += std::chrono::duration<double, std::milli>(t2 - t1).count();
    }
    state.counters["compose_ms"] = compose_ms / rounds;
    state.counters["translate_ms"] = translate_ms / rounds;
  }
  XCloseDisplay(display);
}
BENCHMARK(BM_NewMaterialFirstUse)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(12);

void BM_RecordMeshDraws10k(benchmark::State& state) {
  Display* display = open_display();
  if (!display) {
    state.SkipWithError("no X display (start Xvfb and set DISPLAY)");
    return;
  }
  {
    LitApp lit(display);
    quorvel_ecs::World& main = lit.frame->main();
    auto& meshes = main.resource<quorvel_asset::Assets<quorvel_mesh::mesh::Mesh>>();
    std::vector<quorvel_asset::Handle<quorvel_mesh::mesh::Mesh>> cubes;
    for (int i = 0; i < 100; ++i) cubes.push_back(meshes.add(scene_meshes::cube(0.02f + 0.0002f * float(i))));
    const auto grey = lit_scene::material(main, 0.7f, 0.7f, 0.7f);
    const bool batched = state.range(0) != 0;
    for (int i = 0; i < 10000; ++i) {
      const auto e = main.spawn(std::tuple{
          quorvel_render::mesh::Mesh3d{cubes[i % 100]},
          quorvel_pbr::material::MeshMaterial3d<quorvel_pbr::pbr_material::StandardMaterial>{grey},
          lit_scene::Transform::from_xyz(float(i % 100) * 0.08f - 4.0f, 0.5f + float(i / 100) * 0.05f, 0.0f)});
      if (!batched) main.entity_mut(e.id()).insert(std::tuple{quorvel_render::batching::NoAutomaticBatching{}});
    }
    lit.warm(10);
    double cpu = 0;
    int frames = 0;
    for (auto _ : state) {
      const auto times = lit.pass_times("/elapsed_cpu");
      if (auto it = times.find("main_opaque_pass_3d"); it != times.end()) {
        cpu += it->second;
        ++frames;
      }
    }
    // The draws of the last frame: one per batch, one per unbatched entity.
    std::size_t draws = 0;
    const auto& phases =
        lit.frame->rw().resource<quorvel_render::render_phase::ViewBinnedRenderPhases<quorvel_core_pipeline::core_3d::Opaque3d>>();
    for (const auto& [view, phase] : phases.phases) {
      for (const auto& set : phase.bin_batches) draws += set.size();
      for (const auto& [key, bin] : phase.unbatchable_bins) draws += bin.entities.size();
    }
    if (frames == 0 || draws == 0) {
      state.SkipWithError("no main opaque pass span");
    } else {
      state.counters["draws"] = double(draws);
      state.counters["opaque_pass_cpu_ms"] = cpu / frames;
      state.counters["us_per_draw"] = cpu / frames * 1e3 / double(draws);
    }
  }
  XCloseDisplay(display);
}
BENCHMARK(BM_RecordMeshDraws10k)->ArgName("batched")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
