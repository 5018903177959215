// The nova's burst in the show's 1280x720 window, on a fixed 50 ms step: the 3D scene with the
// nova, burst once to make every pipeline, reset, then burst again; the frames from the second
// burst's on (the burst frame and kFrames - 1 after it) are measured: process CPU and wall time,
// and, under callgrind with --instr-atstart=no, only they are counted, on every thread. Needs
// an X display. Also reported: the CPU time of the busiest thread over those frames (lavapipe's
// queue thread, which shades the vertices and sets up the triangles of every draw, the stars'
// 500 among them).
#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "process_cpu.hpp"
#include "thread_cpu.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/event/writer.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_gui/quorvel_gui.hpp"
#include "quorvel_internal/default_plugins.hpp"
#include "quorvel_log/log_plugin.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_time/time.hpp"
#include "quorvel_time/update.hpp"
#include "velmora/src/nova_effect.hpp"
#include "velmora/src/scene3d/schedule.hpp"
#include "velmora/src/scene3d/tunel_systems.hpp"
#include "velmora/src/show_resources.hpp"
#include "velmora/src/ui.hpp"

namespace nova_burst_bench {

constexpr int kFrames = 6;

struct RecordState {
  std::atomic<bool> pipelines_ready{false};  // set by the render world
  int stable_frames = 0;
  std::size_t pipelines_seen = 0;
  int phase = 0, wait = 0, measured = -1;
  double cpu_from = 0, cpu_ms = 0, wall_ms = 0, busiest_ms = 0;
  std::map<int, double> threads_from;
  std::chrono::steady_clock::time_point wall_from;
};
struct Record {
  std::shared_ptr<RecordState> state;
};

// Render world: every pipeline made and none new for 20 frames.
void watch_pipelines(quorvel_ecs::Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache,
                     quorvel_ecs::Res<Record> record) {
  RecordState& r = *record->state;
  using State = quorvel_render::render_resource::pipeline_cache::CachedPipelineState;
  bool all_ok = true;
  for (std::size_t i = 0; i < cache->pipeline_count(); ++i) all_ok = all_ok && cache->get_state(i).kind == State::Kind::Ok;
  r.stable_frames = (all_ok && cache->pipeline_count() == r.pipelines_seen) ? r.stable_frames + 1 : 0;
  r.pipelines_seen = cache->pipeline_count();
  r.pipelines_ready.store(r.stable_frames >= 20);
}

// The burst's update runs in this frame once the shrink is a step from its end.
void start_measuring(quorvel_ecs::ResMut<Record> record,
                     quorvel_ecs::Query<const velmora::nova::CentralStar&> centrals) {
  RecordState& r = *record->state;
  if (r.phase != 3 || r.measured >= 0) return;
  for (const auto& star : centrals) {
    if (star.exploded || star.shrink_elapsed + 0.05f + 1e-4f < star.shrink_duration) continue;
    r.measured = 0;
    r.cpu_from = bench_support::process_cpu_ms();
    r.threads_from = bench_support::thread_cpu_ms();
    r.wall_from = std::chrono::steady_clock::now();
    CALLGRIND_START_INSTRUMENTATION;
  }
}

void drive(quorvel_ecs::ResMut<Record> record, quorvel_ecs::ResMut<velmora::ui::UiConfigs> ui,
           quorvel_ecs::ResMut<velmora::nova::NovaResetRequest> reset,
           quorvel_ecs::Query<const velmora::nova::NovaEffect&> effects,
           quorvel_ecs::event::EventWriter<quorvel_app::AppExit> exits) {
  RecordState& r = *record->state;
  const bool ready = r.pipelines_ready.load();
  const auto exploding = [&] {
    for (const auto& e : effects)
      if (e.state == velmora::nova::NovaState::Exploding || e.state == velmora::nova::NovaState::Finished) return true;
    return false;
  };
  switch (r.phase) {
    case 0:  // the scene's pipelines, then the first burst
      if (!ready) break;
      ui->nova.enabled = ui->nova.running = true;
      ui->nova.explosion_countdown = 0.5f;
      r.phase = 1;
      break;
    case 1:
      if (!exploding() || ++r.wait < 30) break;
      reset->requested = true;
      r.phase = 2;
      r.wait = 0;
      break;
    case 2:  // off for a while, its pipelines all made, then on again
      if (++r.wait < 10 || !ready) break;
      ui->nova.enabled = ui->nova.running = true;
      r.phase = 3;
      break;
    case 3:
      if (r.measured < 0) break;
      if (++r.measured < kFrames) break;
      CALLGRIND_STOP_INSTRUMENTATION;
      r.cpu_ms = bench_support::process_cpu_ms() - r.cpu_from;
      r.busiest_ms = bench_support::busiest_thread_ms(r.threads_from, bench_support::thread_cpu_ms());
      r.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - r.wall_from).count();
      exits.send(quorvel_app::AppExit::success());
      r.phase = 4;
      break;
    default: break;
  }
}

}  // namespace nova_burst_bench

QUORVEL_TYPE(nova_burst_bench::Record);
QUORVEL_SYSTEM(nova_burst_bench::watch_pipelines);
QUORVEL_SYSTEM(nova_burst_bench::start_measuring);
QUORVEL_SYSTEM(nova_burst_bench::drive);

namespace {

void BM_FreshNovaBurstFrames(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no X display");
    return;
  }
  std::filesystem::current_path(VELMORA_SHOW_DIR);
  setenv("QUORVEL_ASSET_ROOT", VELMORA_SHOW_DIR, 1);
  std::shared_ptr<nova_burst_bench::RecordState> kept;
  for (auto _ : state) {
    auto record = std::make_shared<nova_burst_bench::RecordState>();
    {
      quorvel_app::App app;
      quorvel_log::LogPlugin log;
      log.level = quorvel_utils::log::Level::Warn;
      app.add_plugins(quorvel_internal::DefaultPlugins{}.build().set(std::move(log)));
      app.add_plugins(quorvel_gui::GuiPlugin{});
      app.add_plugins(velmora::scene3d::tunel::TunnelPlugin{});
      velmora::insert_show_resources(app.world());
      namespace schedule = velmora::scene3d::schedule;
      schedule::add_scene_setup_systems(app);
      schedule::add_model_loading_systems(app);
      schedule::add_nova_systems(app);
      app.world().insert_resource(quorvel_time::TimeUpdateStrategy{quorvel_time::TimeUpdateStrategy::ByDuration{
          quorvel_utils::Duration::from_nanos(50'000'000)}});
      app.world().insert_resource(nova_burst_bench::Record{record});
      app.add_systems(quorvel_app::main_schedule::First{},
                      quorvel_ecs::system::make_system<&nova_burst_bench::start_measuring>());
      app.add_systems(quorvel_app::main_schedule::Update{}, quorvel_ecs::system::make_system<&nova_burst_bench::drive>());
      if (quorvel_app::SubApp* render = app.sub_app_by_label(quorvel_render::RenderApp{})) {
        render->world().insert_resource(nova_burst_bench::Record{record});
        using Set = quorvel_render::RenderSystemSet;
        render->add_systems(quorvel_render::Render{},
                            quorvel_ecs::schedule::config::SystemConfigs(
                                quorvel_ecs::system::make_system<&nova_burst_bench::watch_pipelines>())
                                .in_set(Set(Set::Value::Render)));
      }
      (void)app.run();
    }
    kept = record;
  }
  state.counters["cpu_ms"] = kept->cpu_ms;
  state.counters["wall_ms"] = kept->wall_ms;
  state.counters["busiest_thread_ms"] = kept->busiest_ms;
  state.counters["frames"] = nova_burst_bench::kFrames;
}
BENCHMARK(BM_FreshNovaBurstFrames)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
