// Screen-space reflections at 1280x720 on lavapipe: a deferred view whose every pixel is a
// mirror (a floor and a back wall, both smooth) with three unlit quads standing on the floor,
// so every pixel marches its reflected ray. The same frame without the camera's reflections
// does everything else; the pass's cost is the difference, reported as `ssr_ms` (wall clock)
// and `ssr_cpu_ms` (process CPU time, all threads), for the default settings and for 32
// linear steps. `BM_SsrFrames` times frames of one setting alone: SSR_FRAMES=n fixes their
// count, and under callgrind (`--instr-atstart=no`) only they are counted, one dump each.
// SSR_DUMP_JIT=dir writes the driver's JIT code there; SSR_WGSL_DIR=dir draws with the two
// shaders found there instead of the built-in ones, to try forms of them without a build.
#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <numbers>
#include <string>
#include <utility>

#include "jit_dump.hpp"
#include "lit_scene_support.hpp"
#include "process_cpu.hpp"
#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_math/quat.hpp"
#include "quorvel_mesh/mesh.hpp"
#include "quorvel_pbr/material.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_pbr/ssr/pipeline.hpp"
#include "quorvel_pbr/ssr/ssr.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_transform/components/transform.hpp"

namespace {

using quorvel_mesh::mesh::Mesh;
using quorvel_pbr::pbr_material::StandardMaterial;
using quorvel_pbr::ssr::ScreenSpaceReflections;
using quorvel_transform::components::transform::Transform;
constexpr std::uint32_t kWidth = 1280, kHeight = 720;

struct Scene {
  lit_scene_support::LitScene lit;
  quorvel_app::App& app = lit.app;
  quorvel_ecs::Entity camera;

  Scene() {
    render_test::init_pools();
    lit.start(kWidth, kHeight, [](quorvel_app::App& a) {
      const char* dir = std::getenv("SSR_WGSL_DIR");
      if (!dir) return;
      using quorvel_render::render_resource::shader::internal_shader_id;
      // Shader assets keep a view of their text for the run.
      static std::string sources[2];
      const std::pair<std::uint64_t, const char*> shaders[] = {{quorvel_pbr::ssr::SSR_SHADER, "ssr.wgsl"},
                                                               {quorvel_pbr::ssr::RAYMARCH_SHADER, "raymarch.wgsl"}};
      for (int i = 0; i < 2; ++i) {
        std::ifstream in(std::string(dir) + "/" + shaders[i].second, std::ios::binary);
        sources[i].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        quorvel_render::render_resource::shader::load_internal_shader(
            a, internal_shader_id(shaders[i].first), "engine/quorvel_pbr/ssr/ssr.cpp", shaders[i].second, sources[i]);
      }
    });
    camera = lit.spawn_camera();
    app.world().entity_mut(camera).insert(std::tuple{quorvel_core_pipeline::prepass::DepthPrepass{},
                                                     quorvel_core_pipeline::prepass::DeferredPrepass{}});
    auto& meshes = app.world().resource<quorvel_asset::Assets<Mesh>>();
    auto& materials = app.world().resource<quorvel_asset::Assets<StandardMaterial>>();
    auto spawn = [&](const Mesh& mesh, const StandardMaterial& m, const Transform& t) {
      app.world().spawn(std::tuple{quorvel_render::mesh::Mesh3d{meshes.add(mesh)},
                                   quorvel_pbr::material::MeshMaterial3d<StandardMaterial>{materials.add(m)}, t});
    };
    StandardMaterial mirror;
    mirror.base_color = quorvel_color::Color(quorvel_color::LinearRgba{0.05f, 0.05f, 0.05f, 1});
    mirror.perceptual_roughness = 0.0f;
    mirror.opaque_render_method = quorvel_pbr::material::OpaqueRendererMethod::Deferred;
    spawn(lit_scene_support::facing_quad(20, 10), mirror,
          Transform::from_translation({0, -1, -10})
              .with_rotation(quorvel_math::Quat::from_rotation_x(-std::numbers::pi_v<float> / 2)));
    spawn(lit_scene_support::facing_quad(20, 20), mirror, Transform::from_translation({0, 0, -12}));
    StandardMaterial bright = mirror;
    bright.unlit = true;
    bright.perceptual_roughness = 1.0f;
    bright.base_color = quorvel_color::Color(quorvel_color::LinearRgba{1.0f, 0.6f, 0.3f, 1});
    for (int i = 0; i < 3; ++i) {
      spawn(lit_scene_support::facing_quad(0.6f, 0.8f), bright, Transform::from_translation({-2.5f + 2.5f * i, -0.2f, -6}));
    }
    for (int i = 0; i < 8; ++i) frame();
  }

  void frame() {
    app.update();
    core3d_test::gpu_context().resources.device.gpu().poll_wait();
  }
  void set_reflections(const ScreenSpaceReflections* settings) {
    if (settings) {
      app.world().entity_mut(camera).insert(std::tuple{*settings});
    } else {
      app.world().entity_mut(camera).remove<ScreenSpaceReflections>();
    }
    // The first frames of a new pipeline key render while it compiles.
    for (int i = 0; i < 8; ++i) frame();
  }
};

// One scene per process: the render tests' device is shared.
std::unique_ptr<Scene> g_scene;
Scene& scene() {
  if (!g_scene) g_scene = std::make_unique<Scene>();
  return *g_scene;
}

using bench_support::process_cpu_ms;

struct Timing {
  double wall_ms = 0, cpu_ms = 0;
};

Timing time_frames(Scene& s) {
  const double cpu = process_cpu_ms();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) s.frame();
  return {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / 5,
          (process_cpu_ms() - cpu) / 5};
}

// Argument: the linear steps of the march.
void BM_ScreenSpaceReflections(benchmark::State& state) {
  Scene& s = scene();
  ScreenSpaceReflections settings;
  settings.linear_steps = std::uint32_t(state.range(0));
  // Frames without and with the reflections in turns, so the machine's load falls on both alike.
  Timing plain, reflected;
  int rounds = 0;
  for (auto _ : state) {
    s.set_reflections(nullptr);
    const Timing a = time_frames(s);
    s.set_reflections(&settings);
    const Timing b = time_frames(s);
    plain.wall_ms += a.wall_ms;
    plain.cpu_ms += a.cpu_ms;
    reflected.wall_ms += b.wall_ms;
    reflected.cpu_ms += b.cpu_ms;
    ++rounds;
  }
  state.counters["frame_ms"] = reflected.wall_ms / rounds;
  state.counters["frame_without_ms"] = plain.wall_ms / rounds;
  state.counters["ssr_ms"] = (reflected.wall_ms - plain.wall_ms) / rounds;
  state.counters["ssr_cpu_ms"] = (reflected.cpu_ms - plain.cpu_ms) / rounds;
}
BENCHMARK(BM_ScreenSpaceReflections)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Argument: the linear steps of the march, or 0 for frames without reflections.
void BM_SsrFrames(benchmark::State& state) {
  Scene& s = scene();
  ScreenSpaceReflections settings;
  settings.linear_steps = std::uint32_t(state.range(0));
  s.set_reflections(state.range(0) > 0 ? &settings : nullptr);
  if (const char* dir = std::getenv("SSR_DUMP_JIT")) bench_support::dump_jit(dir, "steps" + std::to_string(state.range(0)));
  const double cpu_start = process_cpu_ms();
  const auto start = std::chrono::steady_clock::now();
  CALLGRIND_START_INSTRUMENTATION;
  for (auto _ : state) s.frame();
  CALLGRIND_STOP_INSTRUMENTATION;
  CALLGRIND_DUMP_STATS_AT(("steps " + std::to_string(state.range(0))).c_str());
  const double n = double(state.iterations());
  state.counters["frame_ms"] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / n;
  state.counters["cpu_ms"] = (process_cpu_ms() - cpu_start) / n;
}

const bool frames_registered = [] {
  auto* b = benchmark::RegisterBenchmark("BM_SsrFrames", BM_SsrFrames);
  b->Arg(0)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();
  if (const char* frames = std::getenv("SSR_FRAMES")) b->Iterations(std::atoi(frames));
  return true;
}();

}  // namespace
