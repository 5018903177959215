// One frame of a 3D camera and a 2D camera drawn over it in a 1280x720 X window (run under
// Xvfb): the whole path from main-world cameras to presentation. Reported per frame: frames
// per second, the main world's time (its main schedule) and the render world's (extraction,
// the render schedule, submission and presentation), the process's CPU time (user, system
// and both; it holds llvmpipe's threads, whose count LP_NUM_THREADS fixes for comparisons),
// and the frame's render passes: their count and each one's GPU time from timestamps, taken
// in frames of their own before the timed ones (the timestamps would slow the timed frames).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include <sys/resource.h>

#include "quorvel_app/main_schedule.hpp"
#include "quorvel_tasks/usages.hpp"
#include "quorvel_render/diagnostic.hpp"
#include "frame_app.hpp"

namespace bench {

using Clock = std::chrono::steady_clock;
struct MainWorldClock {
  Clock::time_point start;
  double last_ms = 0;
};
inline void main_start(quorvel_ecs::ResMut<MainWorldClock> c) { c->start = Clock::now(); }
inline void main_end(quorvel_ecs::ResMut<MainWorldClock> c) {
  c->last_ms = std::chrono::duration<double, std::milli>(Clock::now() - c->start).count();
}

}  // namespace bench

QUORVEL_TYPE(bench::MainWorldClock);
QUORVEL_SYSTEM(bench::main_start);
QUORVEL_SYSTEM(bench::main_end);

namespace {

void init_pools() {
  using namespace quorvel_tasks::usages;
  using quorvel_tasks::task_pool::TaskPoolBuilder;
  (void)ComputeTaskPool::get_or_init([] { return TaskPoolBuilder{}.build(); });
  (void)AsyncComputeTaskPool::get_or_init([] { return TaskPoolBuilder{}.build(); });
  (void)IoTaskPool::get_or_init([] { return TaskPoolBuilder{}.build(); });
}

// Runs frames with the render diagnostics on and reports each pass's mean GPU time as the
// counter "pass <label>" (a label met twice in a frame is numbered), and the passes per frame.
void report_passes(frame_app::FrameApp& frame, benchmark::State& state) {
  namespace diagnostic = quorvel_render::diagnostic;
  quorvel_ecs::World& rw = frame.rw();
  const auto& queue = rw.resource<quorvel_render::renderer::RenderQueue>();
  rw.insert_resource(diagnostic::DiagnosticsRecorder(rw.resource<quorvel_render::renderer::RenderDevice>(),
                                                     queue.gpu().get_timestamp_period()));
  rw.insert_resource(diagnostic::RenderDiagnosticsMutex{});
  std::map<std::string, double> sums;
  std::size_t passes = 0;
  int frames = 0;
  for (int i = 0; i < 200 && frames < 20; ++i) {
    frame.app->update();
    auto values = rw.resource<diagnostic::RenderDiagnosticsMutex>().take();
    if (!values) continue;
    ++frames;
    std::map<std::string, int> seen;
    passes = 0;
    for (const auto& v : *values) {
      const std::string& path = v.path.path;
      const std::string suffix = "/elapsed_gpu";
      if (path.size() <= suffix.size() || path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0)
        continue;
      std::string name = path.substr(std::string("render/").size(), path.size() - 7 - suffix.size());
      const int n = ++seen[name];
      if (n > 1) name += " " + std::to_string(n);
      sums["pass " + name] += v.value;
      ++passes;
    }
  }
  rw.remove_resource<diagnostic::DiagnosticsRecorder>();
  rw.remove_resource<diagnostic::RenderDiagnosticsMutex>();
  if (frames == 0) return;
  double total = 0;
  for (const auto& [name, sum] : sums) {
    state.counters[name] = sum / frames;
    total += sum / frames;
  }
  state.counters["passes"] = double(passes);
  state.counters["passes_gpu_ms"] = total;
}

// The process's user and system CPU time so far, in ms: with llvmpipe's threads, the frame's
// whole CPU cost, which a machine others load leaves steadier than the wall clock.
std::pair<double, double> process_cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
  return {ms(usage.ru_utime), ms(usage.ru_stime)};
}

void BM_CombinedFrame1280x720(benchmark::State& state) {
  // Xvfb refuses a connection now and then under load; a few tries get one.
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
    // The warm-up frames then end with every pipeline made, however slow compilation is.
    render.compile_pipelines_synchronously = true;
    frame_app::FrameApp frame(std::move(render), display);
    frame.app->init_resource<bench::MainWorldClock>();
    frame.app->add_systems(quorvel_app::main_schedule::First{}, quorvel_ecs::system::make_system<&bench::main_start>());
    frame.app->add_systems(quorvel_app::main_schedule::Last{}, quorvel_ecs::system::make_system<&bench::main_end>());
    while (frame.app->plugins_state() == quorvel_app::PluginsState::Adding) {
      quorvel_tasks::usages::tick_main_thread_task_executors();
    }
    frame.app->finish();
    frame.app->cleanup();
    const auto msaa = state.range(0) == 4 ? quorvel_render::view::Msaa::Sample4 : quorvel_render::view::Msaa::Off;
    frame.spawn(1280, 720, quorvel_color::color::LinearRgba{1, 0, 0, 1}, true, msaa, state.range(1) != 0);
    // Pipelines compile in the first frames.
    for (int i = 0; i < 20; ++i) frame.app->update();
    report_passes(frame, state);

    double main_ms = 0, render_ms = 0;
    const auto [user_start, system_start] = process_cpu_ms();
    for (auto _ : state) {
      const auto start = bench::Clock::now();
      frame.app->update();
      const double total = std::chrono::duration<double, std::milli>(bench::Clock::now() - start).count();
      const double main = frame.main().resource<bench::MainWorldClock>().last_ms;
      main_ms += main;
      render_ms += total - main;
    }
    const double n = double(state.iterations());
    const auto [user_end, system_end] = process_cpu_ms();
    state.counters["cpu_user_ms"] = (user_end - user_start) / n;
    state.counters["cpu_system_ms"] = (system_end - system_start) / n;
    state.counters["cpu_ms"] = (user_end - user_start + system_end - system_start) / n;
    state.counters["fps"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
    state.counters["main_world_ms"] = main_ms / n;
    state.counters["render_world_ms"] = render_ms / n;
  }
  XCloseDisplay(display);
}
// The arguments: the sample count of the cameras, and whether the 2D camera is there (the
// frame the issue asks for has it; without it shows what the 2D camera adds).
BENCHMARK(BM_CombinedFrame1280x720)
    ->Args({1, 1})
    ->Args({4, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

}  // namespace
