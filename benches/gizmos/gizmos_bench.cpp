// Immediate lines, reported per segment.
//   BM_RecordAndUpdateMeshes: the main world alone: a system records N segments through
//     `Gizmos`, its apply moves them into the frame storage, and `update_gizmo_meshes` turns
//     them into the group's asset.
//   BM_ImmediateLinesFrame: whole frames of 100,000 segments 2 pixels wide recorded, extracted,
//     uploaded and drawn by a 3D camera into a 1280 x 720 texture on lavapipe, GPU finished;
//     counters: frames per second, the process CPU time per frame and per segment, and the CPU
//     time per frame of the busiest thread (lavapipe's submitting thread).
#include <benchmark/benchmark.h>

#include <future>
#include <memory>

#include "process_cpu.hpp"
#include "thread_cpu.hpp"
#include "gizmo_draw_app.hpp"
#include "shader_gpu/shader_gpu.hpp"

#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_gizmos/quorvel_gizmos.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_tasks/quorvel_tasks.hpp"

namespace gizmos_bench {
struct SegmentCount {
  int n = 0;
};
void draw_segments(quorvel_ecs::Res<SegmentCount> count, quorvel_gizmos::Gizmos<> gizmos) {
  const quorvel_color::Color color{quorvel_color::color::LinearRgba{1, 0.5f, 0, 1}};
  for (int i = 0; i < count->n; ++i) {
    const float x = float(i % 1000), y = float(i / 1000);
    gizmos.draw_line({x, y, 0}, {x + 1, y + 1, 0}, color);
  }
}
// Short diagonal segments in a grid over the whole 1280 x 720 view, one world unit a pixel.
void draw_screen_segments(quorvel_ecs::Res<SegmentCount> count, quorvel_gizmos::Gizmos<> gizmos) {
  const quorvel_color::Color color{quorvel_color::color::LinearRgba{0.2f, 1, 0.4f, 1}};
  constexpr int kColumns = 400;
  for (int i = 0; i < count->n; ++i) {
    const float x = float(i % kColumns) * 3.2f - 640.0f, y = float(i / kColumns) * 2.88f - 360.0f;
    gizmos.draw_line({x, y, -5}, {x + 6, y + 2, -5}, color);
  }
}
}  // namespace gizmos_bench
QUORVEL_TYPE(gizmos_bench::SegmentCount);
QUORVEL_SYSTEM(gizmos_bench::draw_segments);
QUORVEL_SYSTEM(gizmos_bench::draw_screen_segments);

namespace {

void BM_RecordAndUpdateMeshes(benchmark::State& state) {
  quorvel_tasks::IoTaskPool::get_or_init([] {
    quorvel_tasks::TaskPoolBuilder builder;
    builder.num_threads = 1;
    builder.thread_name = "IO Task Pool";
    return std::move(builder).build();
  });
  // The parallel executor runs its systems on the compute pool.
  (void)quorvel_tasks::ComputeTaskPool::get_or_init([] {
    quorvel_tasks::TaskPoolBuilder builder;
    builder.num_threads = 2;
    return std::move(builder).build();
  });
  quorvel_app::App app;
  app.add_plugins(quorvel_asset::AssetPlugin{});
  quorvel_asset::init_asset<quorvel_render::render_resource::shader::Shader>(app);
  app.add_plugins(quorvel_gizmos::GizmoPlugin{});
  app.insert_resource(gizmos_bench::SegmentCount{int(state.range(0))});
  app.add_systems(quorvel_app::main_schedule::Update{},
                  quorvel_ecs::schedule::config::SystemConfigs(
                      quorvel_ecs::system::make_system<&gizmos_bench::draw_segments>()));
  app.update();
  for (auto _ : state) app.update();
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["seconds_per_segment"] = benchmark::Counter(double(state.iterations() * state.range(0)),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RecordAndUpdateMeshes)->Arg(100000)->Unit(benchmark::kMillisecond);

using bench_support::process_cpu_ms;

void BM_ImmediateLinesFrame(benchmark::State& state) {
  shader_gpu::install_ir_translator();
  using gizmo_draw_test::GizmoDrawApp;
  auto a = std::make_unique<GizmoDrawApp>(1280, 720, quorvel_color::color::LinearRgba{0, 0, 0, 1}, true,
                                          GizmoDrawApp::View::ThreeD);
  const int n = int(state.range(0));
  a->main().insert_resource(gizmos_bench::SegmentCount{n});
  a->app.add_systems(quorvel_app::main_schedule::Update{},
                     quorvel_ecs::schedule::config::SystemConfigs(
                         quorvel_ecs::system::make_system<&gizmos_bench::draw_screen_segments>()));
  const gpu::Device& device = render_test::gpu_context().resources.device.gpu();
  // Pipelines compile, the GPU driver compiles their shader variants and the buffers reach
  // their size in the first frames.
  for (int i = 0; i < 24; ++i) a->app.update();
  device.poll_wait();
  const double cpu0 = process_cpu_ms();
  const auto threads0 = bench_support::thread_cpu_ms();
  if (state.range(1) == 0) {
    for (auto _ : state) {
      a->app.update();
      device.poll_wait();
    }
  } else {
    // One frame in flight, as a windowed app runs: the next frame is recorded while the GPU
    // draws the last, and waits for it only before submitting its own.
    std::shared_ptr<std::promise<void>> previous;
    for (auto _ : state) {
      a->app.update();
      if (previous) previous->get_future().wait();
      previous = std::make_shared<std::promise<void>>();
      device.queue().on_submitted_work_done([done = previous] { done->set_value(); });
    }
    device.poll_wait();
  }
  const double frames = double(state.iterations());
  const double cpu_per_frame = (process_cpu_ms() - cpu0) / frames;
  state.counters["busiest_thread_ms"] =
      bench_support::busiest_thread_ms(threads0, bench_support::thread_cpu_ms()) / frames;
  state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["process_cpu_ms"] = cpu_per_frame;
  state.counters["cpu_ns_per_segment"] = cpu_per_frame * 1e6 / double(n);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ImmediateLinesFrame)->Args({100000, 0})->Args({100000, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
