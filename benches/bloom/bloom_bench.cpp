// A 3D camera in a 1280x720 X window (run under Xvfb) with TonyMcMapface tonemapping, with and
// without the default `Bloom`. Reported per frame: the wall time, and from GPU timestamps (in
// frames of their own before the timed ones) each pass's time, the whole bloom chain's
// ("bloom_gpu_ms") and the tonemapping pass's ("tonemapping_gpu_ms").
// On lavapipe the split between passes is rough: the final upsampling pass reads far below its
// share of the pixel work, and the figures swing with the machine's load. The frame times of
// the two arguments, run side by side, are the firmer measure of what bloom costs; on a loaded
// machine the process CPU time per frame ("cpu_ms", every thread) moves less than the wall time.
#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "frame_app.hpp"
#include "jit_dump.hpp"
#include "process_cpu.hpp"
#include "quorvel_core_pipeline/bloom/bloom.hpp"
#include "quorvel_render/diagnostic.hpp"
#include "quorvel_tasks/usages.hpp"

namespace {

void init_pools() {
  using namespace quorvel_tasks::usages;
  using quorvel_tasks::task_pool::TaskPoolBuilder;
  (void)ComputeTaskPool::get_or_init([] { return TaskPoolBuilder{}.build(); });
  (void)AsyncComputeTaskPool::get_or_init([] { return TaskPoolBuilder{}.build(); });
  (void)IoTaskPool::get_or_init([] { return TaskPoolBuilder{}.build(); });
}

void report_passes(frame_app::FrameApp& frame, benchmark::State& state) {
  namespace diagnostic = quorvel_render::diagnostic;
  quorvel_ecs::World& rw = frame.rw();
  const auto& queue = rw.resource<quorvel_render::renderer::RenderQueue>();
  rw.insert_resource(diagnostic::DiagnosticsRecorder(rw.resource<quorvel_render::renderer::RenderDevice>(),
                                                     queue.gpu().get_timestamp_period()));
  rw.insert_resource(diagnostic::RenderDiagnosticsMutex{});
  std::map<std::string, double> sums;
  double bloom = 0, tonemapping = 0, all = 0;
  int frames = 0;
  for (int i = 0; i < 300 && frames < 30; ++i) {
    frame.app->update();
    auto values = rw.resource<diagnostic::RenderDiagnosticsMutex>().take();
    if (!values) continue;
    ++frames;
    for (const auto& v : *values) {
      const std::string& path = v.path.path;
      const std::string suffix = "/elapsed_gpu";
      if (!path.ends_with(suffix)) continue;
      const std::string name = path.substr(std::string("render/").size(), path.size() - 7 - suffix.size());
      sums["pass " + name] += v.value;
      all += v.value;
      if (name.starts_with("bloom/")) bloom += v.value;
      if (name.starts_with("tonemapping")) tonemapping += v.value;
    }
  }
  rw.remove_resource<diagnostic::DiagnosticsRecorder>();
  rw.remove_resource<diagnostic::RenderDiagnosticsMutex>();
  if (frames == 0) return;
  for (const auto& [name, sum] : sums) state.counters[name] = sum / frames;
  state.counters["bloom_gpu_ms"] = bloom / frames;
  state.counters["tonemapping_gpu_ms"] = tonemapping / frames;
  state.counters["passes_gpu_ms"] = all / frames;
}

void BM_BloomFrame1280x720(benchmark::State& state) {
  Display* display = XOpenDisplay(nullptr);
  for (int attempt = 0; !display && attempt < 50; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    display = XOpenDisplay(nullptr);
  }
  if (!display) {
    state.SkipWithError("no X display (start Xvfb and set DISPLAY)");
    return;
  }
  init_pools();
  {
    quorvel_render::RenderPlugin render;
    render.compile_pipelines_synchronously = true;
    frame_app::FrameApp frame(std::move(render), display);
    while (frame.app->plugins_state() == quorvel_app::PluginsState::Adding) {
      quorvel_tasks::usages::tick_main_thread_task_executors();
    }
    frame.app->finish();
    frame.app->cleanup();
    // 2: bloom with the final tent in one nine-tap pass, as on a GPU.
    if (state.range(0) == 2) {
      frame.rw().get_resource_mut<quorvel_core_pipeline::bloom::BloomUpsamplingPipeline>()->split_final_tent = false;
    }
    // 3: bloom with the final tent's columns in a pass of their own instead of in tonemapping's.
    if (state.range(0) == 3) {
      frame.rw().get_resource_mut<quorvel_core_pipeline::bloom::BloomUpsamplingPipeline>()->fold_final_columns = false;
    }
    const frame_app::Scene scene = frame.spawn(1280, 720, quorvel_color::color::LinearRgba{1, 0, 0, 1}, true,
                                               quorvel_render::view::Msaa::Off, false);
    // BLOOM_TONEMAPPING=aces: the show's tonemapper instead.
    const char* method = std::getenv("BLOOM_TONEMAPPING");
    const bool aces = method && std::string(method) == "aces";
    frame.main().entity_mut(scene.camera_3d).insert(std::tuple{aces ? quorvel_core_pipeline::tonemapping::Tonemapping::AcesFitted
                                                                     : quorvel_core_pipeline::tonemapping::Tonemapping::TonyMcMapface});
    if (state.range(0) != 0) frame.main().entity_mut(scene.camera_3d).insert(std::tuple{quorvel_core_pipeline::bloom::Bloom{}});
    for (int i = 0; i < 20; ++i) frame.app->update();
    if (!std::getenv("BLOOM_FRAMES")) report_passes(frame, state);
    if (const char* dir = std::getenv("BLOOM_DUMP_JIT")) bench_support::dump_jit(dir, "arg" + std::to_string(state.range(0)));
    const double cpu_before = bench_support::process_cpu_ms();
    CALLGRIND_START_INSTRUMENTATION;
    for (auto _ : state) frame.app->update();
    CALLGRIND_STOP_INSTRUMENTATION;
    CALLGRIND_DUMP_STATS_AT(("arg" + std::to_string(state.range(0))).c_str());
    state.counters["cpu_ms"] = (bench_support::process_cpu_ms() - cpu_before) / double(state.iterations());
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  }
  XCloseDisplay(display);
}
// The argument: whether the camera has `Bloom` (2 and 3: with it, in the forms above).
// BLOOM_FRAMES=N times N frames without the pass timestamps, for callgrind with
// --instr-atstart=no: only the timed frames are counted, on every thread, and each argument's
// counts are dumped apart (lavapipe runs a frame's passes behind the frame loop, so divide the
// shaders' counts by the pixels they covered rather than by the frames). BLOOM_DUMP_JIT=DIR
// writes the driver's compiled shaders there after the warm-up frames. BLOOM_TONEMAPPING=aces
// tonemaps with `AcesFitted`, as the show does.
const bool registered = [] {
  auto* b = benchmark::RegisterBenchmark("BM_BloomFrame1280x720", BM_BloomFrame1280x720);
  b->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();
  if (const char* frames = std::getenv("BLOOM_FRAMES")) {
    b->Iterations(std::atoi(frames));
  } else {
    b->MinTime(2.0);
  }
  return true;
}();

}  // namespace
