// Ambient occlusion at 1280x720 on lavapipe: a floor meeting a wall, lit by ambient light, seen
// by a camera with depth and normal prepasses. Frames with the component (at each quality
// level) and without it are timed in turns, so the machine's load falls on both alike; the
// effect's cost is the difference, reported as `ssao_ms` (and as process CPU time of all
// threads, `ssao_cpu_ms`), beside `frame_ms` with it. Where the
// device has timestamp queries, each pass's GPU time too (`pass <label>`, and their sum as
// `ssao_gpu_ms`), from frames of their own before the timed ones. Lavapipe's timestamps show
// the depth and denoise passes at a fraction of their cost: under callgrind they run about an
// eighth and a seventh of the occlusion pass's instructions, so most of `ssao_ms` beyond
// `ssao_gpu_ms` is theirs (the main pass's own read of the result adds about 3% of the effect).
// BM_SsaoFrames1280x720 times plain frames at one level (argument 4: without the effect);
// SSAO_FRAMES=n fixes its frame count, for instruction counts under callgrind
// (--instr-atstart=no: only its frames are counted). SSAO_DUMP_JIT=dir writes the driver's
// anonymous executable pages after its first frame, for a disassembler. SSAO_SHADERS=dir takes
// each pass's shader from a file of the same name there when one exists, for experiments
// without a rebuild.
#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "jit_dump.hpp"
#include "process_cpu.hpp"
#include "lit_scene_support.hpp"
#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_math/quat.hpp"
#include "quorvel_mesh/mesh.hpp"
#include "quorvel_pbr/light/ambient_light.hpp"
#include "quorvel_pbr/material.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_pbr/ssao/pipelines.hpp"
#include "quorvel_pbr/ssao/settings.hpp"
#include "quorvel_render/diagnostic.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_transform/components/transform.hpp"

namespace {

using quorvel_pbr::ssao::ScreenSpaceAmbientOcclusion;
using quorvel_pbr::ssao::ScreenSpaceAmbientOcclusionQualityLevel;
using quorvel_transform::components::transform::Transform;
constexpr std::uint32_t kWidth = 1280, kHeight = 720;

void use_shader_files(quorvel_app::App& app) {
  const char* dir = std::getenv("SSAO_SHADERS");
  if (!dir) return;
  // Shader assets keep a view of their text for the run.
  static std::map<std::string, std::string> texts;
  const std::pair<std::uint64_t, const char*> shaders[] = {
      {quorvel_pbr::ssao::PREPROCESS_DEPTH_SHADER, "preprocess_depth.wgsl"},
      {quorvel_pbr::ssao::SSAO_SHADER, "ssao.wgsl"},
      {quorvel_pbr::ssao::SPATIAL_DENOISE_SHADER, "spatial_denoise.wgsl"}};
  for (const auto& [id, name] : shaders) {
    std::ifstream in(std::string(dir) + "/" + name, std::ios::binary);
    if (!in) continue;
    std::string& text = texts[name];
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "%s from %s\n", name, dir);
    quorvel_render::render_resource::shader::load_internal_shader(
        app, quorvel_render::render_resource::shader::internal_shader_id(id), "engine/quorvel_pbr/ssao/ssao.cpp", name,
        text);
  }
}

struct Scene {
  lit_scene_support::LitScene lit;
  quorvel_app::App& app = lit.app;
  quorvel_ecs::Entity camera;

  Scene() {
    render_test::init_pools();
    lit.start(kWidth, kHeight, use_shader_files);
    app.insert_resource(quorvel_pbr::light::ambient_light::AmbientLight{
        quorvel_color::Color(quorvel_color::LinearRgba{1, 1, 1, 1}), 1.0f});
    camera = lit.spawn_camera();
    app.world().entity_mut(camera).insert(
        std::tuple{quorvel_core_pipeline::prepass::DepthPrepass{}, quorvel_core_pipeline::prepass::NormalPrepass{}});
    quorvel_pbr::pbr_material::StandardMaterial m;
    m.base_color = quorvel_color::Color(quorvel_color::LinearRgba{0.5f, 0.5f, 0.5f, 1});
    const auto material =
        app.world().resource<quorvel_asset::Assets<quorvel_pbr::pbr_material::StandardMaterial>>().add(m);
    const auto mesh = app.world().resource<quorvel_asset::Assets<quorvel_mesh::mesh::Mesh>>().add(
        lit_scene_support::facing_quad(8, 8));
    for (const Transform& t :
         {Transform::from_translation({0, 1, -4}),
          Transform::from_translation({0, -1, -1}).with_rotation(quorvel_math::Quat::from_rotation_x(-1.5707964f))}) {
      app.world().spawn(
          std::tuple{quorvel_render::mesh::Mesh3d{mesh},
                     quorvel_pbr::material::MeshMaterial3d<quorvel_pbr::pbr_material::StandardMaterial>{material}, t});
    }
    for (int i = 0; i < 8; ++i) frame();
  }

  void frame() {
    app.update();
    core3d_test::gpu_context().resources.device.gpu().poll_wait();
  }
  void set(const ScreenSpaceAmbientOcclusionQualityLevel* level) {
    if (level) {
      app.world().entity_mut(camera).insert(std::tuple{ScreenSpaceAmbientOcclusion{*level, 0.25f}});
    } else {
      app.world().entity_mut(camera).remove<ScreenSpaceAmbientOcclusion>();
    }
    // Long enough for a new pipeline to compile.
    for (int i = 0; i < 4; ++i) frame();
  }
  double time_frames(int n) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) frame();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / n;
  }
  // Process CPU time per frame, lavapipe's threads included: on a loaded machine it moves far
  // less than the wall clock, since waiting for a core does not count.
  double cpu_frames(int n) {
    const double start = bench_support::process_cpu_ms();
    for (int i = 0; i < n; ++i) frame();
    return (bench_support::process_cpu_ms() - start) / n;
  }
};

void report_passes(Scene& s, benchmark::State& state) {
  namespace diagnostic = quorvel_render::diagnostic;
  quorvel_ecs::World& rw = s.lit.rw();
  const auto& queue = rw.resource<quorvel_render::renderer::RenderQueue>();
  rw.insert_resource(diagnostic::DiagnosticsRecorder(rw.resource<quorvel_render::renderer::RenderDevice>(),
                                                     queue.gpu().get_timestamp_period()));
  rw.insert_resource(diagnostic::RenderDiagnosticsMutex{});
  std::map<std::string, double> sums;
  double all = 0;
  int frames = 0;
  for (int i = 0; i < 100 && frames < 10; ++i) {
    s.frame();
    auto values = rw.resource<diagnostic::RenderDiagnosticsMutex>().take();
    if (!values) continue;
    ++frames;
    for (const auto& v : *values) {
      const std::string& path = v.path.path;
      const std::string suffix = "/elapsed_gpu";
      const auto at = path.find("ssao_");
      if (!path.ends_with(suffix) || at == std::string::npos) continue;
      sums["pass " + path.substr(at, path.size() - at - suffix.size())] += v.value;
      all += v.value;
    }
  }
  rw.remove_resource<diagnostic::DiagnosticsRecorder>();
  rw.remove_resource<diagnostic::RenderDiagnosticsMutex>();
  if (frames == 0 || sums.empty()) return;
  for (const auto& [name, sum] : sums) state.counters[name] = sum / frames;
  state.counters["ssao_gpu_ms"] = all / frames;
}

// One scene per process: the render tests' device is shared.
std::unique_ptr<Scene> g_scene;

// Argument: the quality level, Low to Ultra.
void BM_Ssao1280x720(benchmark::State& state) {
  if (!g_scene) g_scene = std::make_unique<Scene>();
  Scene& s = *g_scene;
  const ScreenSpaceAmbientOcclusionQualityLevel levels[] = {
      ScreenSpaceAmbientOcclusionQualityLevel::low(), ScreenSpaceAmbientOcclusionQualityLevel::medium(),
      ScreenSpaceAmbientOcclusionQualityLevel::high(), ScreenSpaceAmbientOcclusionQualityLevel::ultra()};
  const auto& level = levels[state.range(0)];
  s.set(&level);
  report_passes(s, state);
  double with = 0, without = 0, cpu_with = 0, cpu_without = 0;
  int rounds = 0;
  for (auto _ : state) {
    s.set(nullptr);
    without += s.time_frames(3);
    cpu_without += s.cpu_frames(3);
    s.set(&level);
    with += s.time_frames(3);
    cpu_with += s.cpu_frames(3);
    ++rounds;
  }
  state.counters["ssao_cpu_ms"] = (cpu_with - cpu_without) / rounds;
  state.counters["frame_ms"] = with / rounds;
  state.counters["frame_without_ms"] = without / rounds;
  state.counters["ssao_ms"] = (with - without) / rounds;
}
BENCHMARK(BM_Ssao1280x720)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

// Argument: the quality level, Low to Ultra, or 4 for frames without the effect.
void BM_SsaoFrames1280x720(benchmark::State& state) {
  if (!g_scene) g_scene = std::make_unique<Scene>();
  Scene& s = *g_scene;
  const ScreenSpaceAmbientOcclusionQualityLevel levels[] = {
      ScreenSpaceAmbientOcclusionQualityLevel::low(), ScreenSpaceAmbientOcclusionQualityLevel::medium(),
      ScreenSpaceAmbientOcclusionQualityLevel::high(), ScreenSpaceAmbientOcclusionQualityLevel::ultra()};
  s.set(state.range(0) < 4 ? &levels[state.range(0)] : nullptr);
  if (const char* dir = std::getenv("SSAO_DUMP_JIT")) bench_support::dump_jit(dir, "level" + std::to_string(state.range(0)));
  const double cpu_start = bench_support::process_cpu_ms();
  const auto start = std::chrono::steady_clock::now();
  CALLGRIND_START_INSTRUMENTATION;
  for (auto _ : state) s.frame();
  CALLGRIND_STOP_INSTRUMENTATION;
  const double n = double(state.iterations());
  state.counters["frame_ms"] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / n;
  state.counters["cpu_ms"] = (bench_support::process_cpu_ms() - cpu_start) / n;
}

const bool frames_registered = [] {
  auto* b = benchmark::RegisterBenchmark("BM_SsaoFrames1280x720", BM_SsaoFrames1280x720);
  b->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
  if (const char* frames = std::getenv("SSAO_FRAMES")) b->Iterations(std::atoi(frames));
  return true;
}();

}  // namespace
