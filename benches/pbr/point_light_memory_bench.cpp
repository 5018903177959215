// What a point light without shadows costs in memory, at 1,000 and 100,000 lights: a 3D app with
// the PBR plugin drawing one 16x16 offscreen camera on lavapipe, the lights spread in front of
// it, a few frames drawn. Counters, per light and from just before the lights are spawned: the
// heap in use that operator new handed out (heap_count.cpp), and all of malloc's heap in use,
// which holds the entity tables (allocated without operator new) and the driver's buffers too.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include "quorvel_core_pipeline/core_3d/camera_3d.hpp"
#include "quorvel_core_pipeline/quorvel_core_pipeline.hpp"
#include "quorvel_core_pipeline/tests/core_3d_app.hpp"
#include "quorvel_pbr/light/point_light.hpp"
#include "quorvel_pbr/quorvel_pbr.hpp"
#include "quorvel_transform/components/transform.hpp"
#include "quorvel_transform/plugins.hpp"
#include "shader/heap_count.hpp"
#include "shader_gpu/shader_gpu.hpp"

namespace {

std::int64_t process_heap() {
  const struct mallinfo2 m = mallinfo2();
  return std::int64_t(m.uordblks + m.hblkhd);
}

void BM_PointLightBytes(benchmark::State& state) {
  const int lights = int(state.range(0));
  double allocated = 0, process = 0;
  for (auto _ : state) {
    quorvel_app::App app;
    shader_gpu::install_ir_translator();
    core3d_test::add_core_3d(app, false);
    app.add_plugins(quorvel_core_pipeline::CorePipelinePlugin{});
    app.add_plugins(quorvel_transform::plugins::TransformPlugin{});
    app.add_plugins(quorvel_pbr::PbrPlugin{});
    core3d_test::start(app);
    core3d_test::spawn_offscreen_camera(app, 16);
    for (int i = 0; i < 4; ++i) app.update();
    malloc_trim(0);
    const std::int64_t before = process_heap();
    shader_bench::heap_count_start();
    for (int i = 0; i < lights; ++i) {
      quorvel_pbr::light::point_light::PointLight light;
      light.intensity = 10.0f;
      light.range = 1.0f;
      const float x = float(i % 100) * 0.1f - 5.0f, y = float(i / 100 % 100) * 0.1f - 5.0f;
      app.world().spawn(std::tuple{
          light, quorvel_transform::components::transform::Transform::from_xyz(x, y, -10.0f - float(i / 10000))});
    }
    for (int i = 0; i < 4; ++i) app.update();
    allocated = double(shader_bench::heap_count_live()) / lights;
    shader_bench::heap_count_stop();
    process = double(process_heap() - before) / lights;
  }
  state.counters["new_bytes_per_light"] = allocated;
  state.counters["process_bytes_per_light"] = process;
}

}  // namespace

BENCHMARK(BM_PointLightBytes)->Arg(1000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
