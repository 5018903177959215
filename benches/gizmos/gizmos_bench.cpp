// One frame of immediate lines on the main world: a system records N segments through
// `Gizmos`, its apply moves them into the frame storage, and `update_gizmo_meshes` turns them
// into the group's asset. Reported per segment.
#include <benchmark/benchmark.h>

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
}  // namespace gizmos_bench
QUORVEL_TYPE(gizmos_bench::SegmentCount);
QUORVEL_SYSTEM(gizmos_bench::draw_segments);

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

}  // namespace
