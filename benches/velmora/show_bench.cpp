// The whole show at the window's 1280x720 on the real clock, once per process (the default
// group installs process-wide logging and handlers): frame times per section of the
// timeline, the frame rate over it, the slowest frame after the first visible one, the time
// to the first frame and the resident memory at the end, the mean GPU time of each render
// pass over the visible frames ("pass <label>_ms") and the process CPU time per visible frame.
// VELMORA_SHOW_FRAMES=<file> also writes every frame's show time, section, wall and CPU time,
// monotonic clock and GPU times (all passes, main opaque, shadows) there, to find when the slow ones come (perf record -k CLOCK_MONOTONIC
// lines up with it). Needs an X display.
// Each section's CPU time per frame by thread (lavapipe's queue thread, which shades vertices
// and bins triangles for every pass, bounds the frame however many raster threads there are)
// is printed as a table on stdout. VELMORA_SHOW_STEP_MS=<ms> steps the show's clock by that
// much a frame instead of the real clock (the frame times are then the work alone), and
// VELMORA_SHOW_CALLGRIND=<from>,<to> (show seconds) counts only those frames under callgrind
// with --instr-atstart=no.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "process_cpu.hpp"
#include "thread_cpu.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/event/writer.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_input/keyboard.hpp"
#include "quorvel_render/diagnostic.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_render/view/window.hpp"
#include "quorvel_time/plugin.hpp"
#include "quorvel_time/update.hpp"
#include "quorvel_window/window.hpp"
#include "velmora/src/show_app.hpp"
#include "velmora/tools/choreography.hpp"

namespace show_bench {

struct Frame {
  float show_time;  // virtual seconds at the frame
  double real_ms;   // wall time since the frame before
  double cpu_ms;    // process CPU time at the frame, every thread counted
  double at_s;      // the monotonic clock at the frame, to line frames up with a profile
  // GPU times of the render frame whose diagnostics arrived with this one: all passes, the
  // main opaque pass, the shadow passes (0 when none arrived).
  double gpu_ms = 0, opaque_ms = 0, shadow_ms = 0;
  // CPU time of each thread since the frame before, by the thread's name without its number
  // ("llvmpipe-3" counts as "llvmpipe"), and the most any one thread took.
  std::map<std::string, double> thread_ms;
  double busiest_thread_ms = 0;
  std::map<std::string, double> pass_ms;  // each pass's GPU time, when diagnostics arrived
};

// The thread's name with trailing digits and separators cut ("llvmpipe-12" -> "llvmpipe").
std::string thread_class(int tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/comm", tid);
  std::string name;
  if (std::FILE* f = std::fopen(path, "r")) {
    char buf[64] = {};
    if (std::fgets(buf, sizeof buf, f)) name = buf;
    std::fclose(f);
  }
  while (!name.empty() && (name.back() == '\n' || std::isdigit(static_cast<unsigned char>(name.back())) ||
                           name.back() == '-' || name.back() == ':' || name.back() == '_'))
    name.pop_back();
  return name.empty() ? "?" : name;
}

struct RecordState {
  std::vector<Frame> frames;
  // Filled by the render thread: the diagnostics' hand-over slot and, per pass, the sum of
  // its GPU times and the frames it was met in from the end of the black opening on.
  quorvel_render::diagnostic::RenderDiagnosticsMutex diagnostics;
  std::map<std::string, double> pass_sums;
  int pass_frames = 0;
  std::chrono::steady_clock::time_point started;
  double first_frame_s = -1;
  bool quit_sent = false;
  // The render thread's view of the pipeline cache: what it took in after the opening, with the
  // show time the main world last stepped to.
  std::atomic<float> show_time{0.0f};
  std::size_t pipelines_seen = 0;
  std::vector<std::string> late_pipelines;
  std::map<int, double> thread_cpu;           // at the frame before
  std::map<int, std::string> thread_classes;  // named when first seen
  bool fixed_step = false;
  double last_at = 0;
  float callgrind_from = -1, callgrind_to = -1;
  bool callgrind_on = false;
  // Frames presented to a window through the driver's swapchain rather than shared memory.
  std::atomic<int> swapchain_frames{0};
};
// The window shell's loop drops the application when it ends; the state outlives it.
struct Record {
  std::shared_ptr<RecordState> state;
};

void record_frame(quorvel_ecs::Res<quorvel_time::Time<>> time,
                  quorvel_ecs::Res<quorvel_time::Time<quorvel_time::real::Real>> real,
                  quorvel_ecs::ResMut<Record> record,
                  quorvel_ecs::Query<quorvel_ecs::Entity, quorvel_ecs::With<quorvel_window::window::PrimaryWindow>> windows,
                  quorvel_ecs::event::EventWriter<quorvel_input::keyboard::KeyboardInput> keys) {
  RecordState& r = *record->state;
  if (r.first_frame_s < 0)
    r.first_frame_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - r.started).count();
  const float t = time->elapsed_secs();
  r.show_time.store(t);
  const double at = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  // On a fixed step the real clock steps with the show's: the frame's wall time is then the
  // steady clock's since the frame before.
  const double wall_ms = r.fixed_step && r.last_at > 0 ? (at - r.last_at) * 1000.0 : real->delta().as_secs_f64() * 1000.0;
  r.last_at = at;
  r.frames.push_back({t, wall_ms, bench_support::process_cpu_ms(), at});
  {
    Frame& f = r.frames.back();
    auto now = bench_support::thread_cpu_ms();
    for (const auto& [tid, ms] : now) {
      auto name = r.thread_classes.find(tid);
      if (name == r.thread_classes.end()) name = r.thread_classes.emplace(tid, show_bench::thread_class(tid)).first;
      const auto before = r.thread_cpu.find(tid);
      const double d = ms - (before == r.thread_cpu.end() ? 0.0 : before->second);
      f.thread_ms[name->second] += d;
    }
    f.busiest_thread_ms = bench_support::busiest_thread_ms(r.thread_cpu, now);
    r.thread_cpu = std::move(now);
  }
  if (r.callgrind_from >= 0) {
    if (!r.callgrind_on && t >= r.callgrind_from && t < r.callgrind_to) {
      CALLGRIND_START_INSTRUMENTATION;
      r.callgrind_on = true;
    } else if (r.callgrind_on && t >= r.callgrind_to) {
      CALLGRIND_STOP_INSTRUMENTATION;
      r.callgrind_on = false;
    }
  }
  if (auto values = r.diagnostics.take(); values && t >= velmora_choreography::kBlackUntil) {
    const std::string prefix = "render/", suffix = "/elapsed_gpu";
    std::map<std::string, int> seen;
    for (const auto& v : *values) {
      const std::string& path = v.path.path;
      if (path.size() <= prefix.size() + suffix.size() || path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0)
        continue;
      std::string name = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
      Frame& f = r.frames.back();
      f.gpu_ms += v.value;
      if (name.starts_with("main_opaque_pass")) f.opaque_ms += v.value;
      if (name.starts_with("shadow pass")) f.shadow_ms += v.value;
      if (const int n = ++seen[name]; n > 1) name += " " + std::to_string(n);
      r.pass_sums["pass " + name] += v.value;
      f.pass_ms[name] += v.value;
    }
    ++r.pass_frames;
  }
  const float end = velmora_choreography::show_animation().total_duration + 1.0f;
  if (t >= end && !r.quit_sent) {
    quorvel_input::keyboard::KeyboardInput press;
    press.key_code = quorvel_input::keyboard::KeyCode::KeyQ;
    press.state = quorvel_input::ButtonState::Pressed;
    if (auto w = windows.single(); w.is_ok()) press.window = w.value().get();
    keys.send(press);
    r.quit_sent = true;
  }
}

// Once, in the render world: the recorder the render system then times every pass with.
void start_pass_timing(quorvel_ecs::World& rw) {
  if (rw.contains_resource<quorvel_render::diagnostic::DiagnosticsRecorder>() ||
      !rw.contains_resource<quorvel_render::renderer::RenderDevice>())
    return;
  const auto& queue = rw.resource<quorvel_render::renderer::RenderQueue>();
  rw.insert_resource(quorvel_render::diagnostic::DiagnosticsRecorder(rw.resource<quorvel_render::renderer::RenderDevice>(),
                                                                     queue.gpu().get_timestamp_period()));
  rw.insert_resource(rw.resource<Record>().state->diagnostics);
}

// Every frame, in the render world once the queue was processed.
void watch_pipelines(quorvel_ecs::Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache,
                     quorvel_ecs::Res<quorvel_render::view::window::WindowSurfaces> surfaces,
                     quorvel_ecs::Res<Record> record) {
  RecordState& r = *record->state;
  // The swapchain's present waits for the frame and copies it through the X socket on the
  // render thread: a show on it runs much slower.
  for (const auto& [_, s] : surfaces->surfaces)
    if (!s.surface.presents_through_shared_memory()) ++r.swapchain_frames;
  const float t = r.show_time.load();
  for (; r.pipelines_seen < cache->pipeline_count(); ++r.pipelines_seen) {
    if (t < velmora_choreography::kBlackUntil) continue;
    std::string what = std::to_string(t) + " s: ";
    const auto* d = cache->get_render_pipeline_descriptor({r.pipelines_seen});
    if (d) {
      what += d->label.value_or("(no label)");
      if (d->fragment) {
        for (const auto& def : d->fragment->shader_defs) what += " " + def.name;
      } else {
        // A depth-only pipeline (a prepass or a shadow) is told apart by its vertex stage's.
        what += " (vertex)";
        for (const auto& def : d->vertex.shader_defs) what += " " + def.name;
      }
      what += " | cull " + std::string(d->primitive.cull_mode ? std::to_string(int(*d->primitive.cull_mode)) : "none") +
              ", topology " + std::to_string(int(d->primitive.topology)) + ", stride " +
              std::to_string(d->vertex.buffers.empty() ? 0 : d->vertex.buffers[0].array_stride) + ", depth bias " +
              std::to_string(d->depth_stencil ? d->depth_stencil->bias.constant : 0);
    } else {
      what += "a compute pipeline";
    }
    r.late_pipelines.push_back(std::move(what));
  }
}

}  // namespace show_bench

QUORVEL_TYPE(show_bench::Record);
QUORVEL_SYSTEM(show_bench::watch_pipelines);
QUORVEL_SYSTEM(show_bench::record_frame);
QUORVEL_SYSTEM(show_bench::start_pass_timing);

namespace {

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

void BM_FreshWholeShow(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no X display");
    return;
  }
  // The show reads its assets and choreography from its own folder.
  std::filesystem::current_path(VELMORA_SHOW_DIR);
  setenv("QUORVEL_ASSET_ROOT", VELMORA_SHOW_DIR, 1);
  std::shared_ptr<show_bench::RecordState> kept;
  for (auto _ : state) {
    quorvel_app::App app;
    auto record = std::make_shared<show_bench::RecordState>();
    record->started = std::chrono::steady_clock::now();
    if (const char* window = std::getenv("VELMORA_SHOW_CALLGRIND"))
      std::sscanf(window, "%f,%f", &record->callgrind_from, &record->callgrind_to);
    velmora::assemble_show(app);
    record->fixed_step = std::getenv("VELMORA_SHOW_STEP_MS") != nullptr;
    if (const char* step = std::getenv("VELMORA_SHOW_STEP_MS"))
      app.world().insert_resource(quorvel_time::TimeUpdateStrategy{quorvel_time::TimeUpdateStrategy::ByDuration{
          quorvel_utils::Duration::from_nanos(static_cast<std::uint64_t>(std::atof(step) * 1e6))}});
    app.world().insert_resource(show_bench::Record{record});
    app.add_systems(quorvel_app::Update{}, quorvel_ecs::system::make_system<&show_bench::record_frame>());
    if (quorvel_app::SubApp* render = app.sub_app_by_label(quorvel_render::RenderApp{})) {
      render->world().insert_resource(show_bench::Record{record});
      using Set = quorvel_render::RenderSystemSet;
      render->add_systems(quorvel_render::Render{},
                          quorvel_ecs::schedule::config::SystemConfigs(quorvel_ecs::system::make_system<&show_bench::start_pass_timing>())
                              .in_set(Set(Set::Value::Prepare)));
      render->add_systems(quorvel_render::Render{},
                          quorvel_ecs::schedule::config::SystemConfigs(quorvel_ecs::system::make_system<&show_bench::watch_pipelines>())
                              .in_set(Set(Set::Value::Render)));
    }
    (void)app.run();
    kept = record;
  }
  const show_bench::RecordState& result = *kept;
  // The first frames carry the start-up; frames from the end of the black opening on are the visible ones.
  std::map<std::string, std::vector<double>> by_section;
  std::vector<double> visible;
  double slowest_visible = 0;
  int visible_over_100 = 0;
  double visible_cpu_from = -1, visible_cpu_to = 0;
  for (std::size_t i = 1; i < result.frames.size(); ++i) {
    const auto& f = result.frames[i];
    by_section[std::string(velmora_choreography::section_at(f.show_time))].push_back(f.real_ms);
    if (f.show_time >= velmora_choreography::kBlackUntil) {
      visible.push_back(f.real_ms);
      slowest_visible = std::max(slowest_visible, f.real_ms);
      visible_over_100 += f.real_ms > 100.0;
      if (visible_cpu_from < 0) visible_cpu_from = result.frames[i - 1].cpu_ms;
      visible_cpu_to = f.cpu_ms;
    }
  }
  if (const char* path = std::getenv("VELMORA_SHOW_FRAMES")) {
    std::ofstream out(path);
    out << "frame show_s section real_ms cpu_ms at_s gpu_ms opaque_ms shadow_ms\n";
    out.precision(12);
    for (std::size_t i = 1; i < result.frames.size(); ++i) {
      const auto& f = result.frames[i];
      out << i << ' ' << f.show_time << ' ' << velmora_choreography::section_at(f.show_time) << ' ' << f.real_ms << ' '
          << f.cpu_ms - result.frames[i - 1].cpu_ms << ' ' << f.at_s << ' ' << f.gpu_ms << ' ' << f.opaque_ms << ' '
          << f.shadow_ms << '\n';
    }
  }
  {
    // Per section: frames, median and slowest wall time, process CPU, the busiest thread and
    // each thread class's CPU per frame.
    std::map<std::string, std::vector<const show_bench::Frame*>> frames_of;
    std::map<std::string, bool> classes;
    for (std::size_t i = 1; i < result.frames.size(); ++i) {
      const auto& f = result.frames[i];
      frames_of[std::string(velmora_choreography::section_at(f.show_time))].push_back(&f);
      for (const auto& [name, ms] : f.thread_ms)
        if (ms > 0) classes[name] = true;
    }
    std::printf("%-14s %6s %8s %8s %8s %8s %8s", "section", "frames", "med_ms", "max_ms", "cpu_ms", "busiest", "gpu_ms");
    for (const auto& [name, _] : classes) std::printf(" %14.14s", name.c_str());
    std::printf("\n");
    for (const auto& section : velmora_choreography::show_sections()) {
      const auto& fs = frames_of[std::string(section.name)];
      if (fs.empty()) continue;
      std::vector<double> wall;
      double cpu = 0, busiest = 0, gpu = 0;
      std::map<std::string, double> per;
      for (const auto* f : fs) {
        wall.push_back(f->real_ms);
        cpu += f->cpu_ms - (f - 1)->cpu_ms;
        busiest += f->busiest_thread_ms;
        gpu += f->gpu_ms;
        for (const auto& [name, ms] : f->thread_ms) per[name] += ms;
      }
      const double n = double(fs.size());
      std::printf("%-14s %6zu %8.1f %8.1f %8.1f %8.1f %8.1f", std::string(section.name).c_str(), fs.size(), median(wall),
                  *std::max_element(wall.begin(), wall.end()), cpu / n, busiest / n, gpu / n);
      for (const auto& [name, _] : classes) std::printf(" %14.1f", per[name] / n);
      std::printf("\n");
    }
    // Per section, each pass's mean GPU time over the frames its diagnostics arrived with and
    // the share of those frames that drew it.
    for (const auto& section : velmora_choreography::show_sections()) {
      const auto& fs = frames_of[std::string(section.name)];
      std::map<std::string, std::pair<double, int>> per;
      int timed = 0;
      for (const auto* f : fs) {
        timed += !f->pass_ms.empty();
        for (const auto& [name, ms] : f->pass_ms) {
          per[name].first += ms;
          ++per[name].second;
        }
      }
      if (timed == 0) continue;
      std::printf("%s passes (%d timed frames):", std::string(section.name).c_str(), timed);
      for (const auto& [name, v] : per) std::printf(" [%s %.2f ms x%.2f]", name.c_str(), v.first / timed, double(v.second) / timed);
      std::printf("\n");
    }
    std::fflush(stdout);
  }
  for (const auto& section : velmora_choreography::show_sections()) {
    const auto& v = by_section[std::string(section.name)];
    state.counters[std::string(section.name) + "_median_ms"] = median(v);
    state.counters[std::string(section.name) + "_max_ms"] = v.empty() ? 0 : *std::max_element(v.begin(), v.end());
  }
  const double med = median(visible);
  state.counters["median_fps"] = med > 0 ? 1000.0 / med : 0;
  state.counters["slowest_visible_ms"] = slowest_visible;
  state.counters["visible_over_100ms"] = visible_over_100;
  state.counters["pipelines_after_opening"] = double(result.late_pipelines.size());
  state.counters["swapchain_frames"] = double(result.swapchain_frames.load());
  for (const auto& p : result.late_pipelines) std::printf("pipeline after the opening at %s\n", p.c_str());
  // Steadier than the frame rate on a shared machine: waiting for a core costs no CPU time.
  state.counters["cpu_ms_per_visible_frame"] =
      visible.empty() ? 0 : (visible_cpu_to - visible_cpu_from) / double(visible.size());
  state.counters["first_frame_s"] = result.first_frame_s;
  state.counters["frames"] = double(result.frames.size());
  for (const auto& [name, sum] : result.pass_sums)
    if (result.pass_frames > 0) state.counters[name + "_ms"] = sum / result.pass_frames;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["max_rss_mb"] = double(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_FreshWholeShow)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
