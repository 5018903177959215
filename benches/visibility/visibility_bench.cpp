// The per-view visibility check of 100,000 mesh entities with boxes against one perspective
// view, about half of them inside its frustum. The argument is the number of pool threads;
// 1 runs every test on the calling thread.
#include <benchmark/benchmark.h>

#include <memory>

#include "quorvel_ecs/query/iter.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_math/mat.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/view/visibility/check.hpp"
#include "quorvel_render/view/visibility/plugin.hpp"
#include "quorvel_tasks/quorvel_tasks.hpp"
#include "quorvel_tasks/usages.hpp"

namespace {

using namespace quorvel_render::view::visibility;
using quorvel_ecs::Entity;
using quorvel_ecs::World;
using quorvel_math::Mat4;
using quorvel_render::primitives::Aabb;
using quorvel_render::primitives::Frustum;
using quorvel_tasks::TaskPool;

// Times check_visibility over a fixed scene: one view entity and a grid of 100 columns, 100 rows
// and 10 depth layers, which this count fills exactly. Each iteration resets the visibility state
// untimed, then runs the check, either serially or through a batch runner installed globally for
// the duration of the benchmark.
constexpr int kEntities = 100'000;

// Built on the first call and shared afterwards. The pool has 8 threads whatever the benchmark
// argument, which only decides whether the pool is used.
const TaskPool& compute_pool() {
  return quorvel_tasks::usages::ComputeTaskPool::get_or_init([] {
    quorvel_tasks::TaskPoolBuilder builder;
    builder.num_threads = 8;
    return std::move(builder).build();
  });
}

// A 90° perspective view from the origin down -z, near 0.1, far 1000 (reversed depth).
Frustum view_frustum() {
  const float f = 1.0f;
  Mat4 clip_from_view;
  clip_from_view.x_axis = {f, 0, 0, 0};
  clip_from_view.y_axis = {0, f, 0, 0};
  clip_from_view.z_axis = {0, 0, 0, -1};
  // Clip w is -z and clip z is 0.1, so depth is 0.1 / -z: 1 at the near plane, 0.01 at z = -10. It
  // never reaches 0 at a finite distance, hence the far plane passed separately.
  clip_from_view.w_axis = {0, 0, 0.1f, 0};
  return Frustum::from_clip_from_world_custom_far(clip_from_view, {0, 0, 0}, {0, 0, 1}, 1000);
}

void BM_CheckVisibility(benchmark::State& state) {
  const TaskPool& pool = compute_pool();
  World world;
  Entity view = world
                    .spawn(std::tuple{quorvel_render::camera::camera::Camera{}, view_frustum(), VisibleEntities{},
                                      quorvel_transform::components::global_transform::GlobalTransform{}})
                    .id();
  for (int i = 0; i < kEntities; ++i) {
    // A grid round the view: x and y in [-200, 200), z in [-400, 0); rotated boxes.
    const float x = float(i % 100) * 4.0f - 200.0f;
    const float y = float((i / 100) % 100) * 4.0f - 200.0f;
    // For i = 12345, x is -20, y is -108 and z is -41: outside, as the 90° view reaches only 41
    // units up or down there.
    const float z = -float(i / 10000) * 40.0f - 1.0f;
    world.spawn(std::tuple{quorvel_render::mesh::Mesh3d{}, Visibility{}, InheritedVisibility{true},
                           quorvel_transform::components::global_transform::GlobalTransform(
                               quorvel_math::Affine3A::from_rotation_translation(
                                   quorvel_math::Quat::from_rotation_y(float(i) * 0.01f), {x, y, z})),
                           Aabb{{0, 0, 0}, {0.5f, 0.5f, 0.5f}}});
  }
  quorvel_ecs::query::iter::TaskPoolBatchRunner runner(pool);
  // A null runner selects the serial path.
  quorvel_ecs::query::iter::set_batch_runner(state.range(0) > 1 ? &runner : nullptr);
  quorvel_ecs::system::FunctionSystem<&reset_view_visibility> reset;
  quorvel_ecs::system::FunctionSystem<&check_visibility<quorvel_ecs::With<quorvel_render::mesh::Mesh3d>>> check;
  reset.initialize(world);
  check.initialize(world);
  // One untimed check first, so first-run costs are not measured.
  check.run(world);
  for (auto _ : state) {
    state.PauseTiming();
    reset.run(world);
    state.ResumeTiming();
    check.run(world);
  }
  // The runner is a local, so the global pointer must be cleared before it goes out of scope.
  quorvel_ecs::query::iter::set_batch_runner(nullptr);
  state.counters["entities"] = double(kEntities);
  state.counters["visible"] =
      double(world.get<VisibleEntities>(view)->get<quorvel_ecs::With<quorvel_render::mesh::Mesh3d>>().size());
}

// Wall time is measured because CPU time of the calling thread would miss work done on pool
// threads.
BENCHMARK(BM_CheckVisibility)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
