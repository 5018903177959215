// Assigning 256 point lights and 10,000 mesh bounding spheres to the default cluster grid of
// a 1280x720 perspective view, per frame, on one thread and spread over 8.
#include <benchmark/benchmark.h>

#include <random>

#include "quorvel_pbr/cluster.hpp"
#include "quorvel_pbr/cluster/assign.hpp"
#include "quorvel_tasks/task_pool.hpp"

namespace {

using namespace quorvel_pbr::cluster;
using namespace quorvel_pbr::cluster::assign;

struct Scene {
  ViewInput view;
  std::vector<ClusterableObjectAssignmentData> records;
};

// The fixed seed gives the same scene on every run. Lights are drawn before spheres, so a scene
// without spheres has the same 256 lights as the full one.
Scene scene(int lights, int spheres) {
  Scene s;
  s.view.clip_from_view = Mat4::perspective_infinite_reverse_rh(0.7853982f, 1280.0f / 720.0f, 0.1f);
  s.view.frustum = Frustum::from_clip_from_world_custom_far(s.view.clip_from_view, {0, 0, 0}, {0, 0, 1}, 1000.0f);
  s.view.screen_size = {1280, 720};
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> ux(-1, 1), uy(-1, 1), uz(-120, -1);
  std::uniform_real_distribution<float> light_range(4, 16), sphere_radius(0.2f, 2.0f);
  std::uint32_t next = 1;
  auto place = [&](float range) {
    // Depth is drawn first because the sideways spread grows with it. At z = -100, x reaches 75
    // and y reaches 42, against view half-extents of about 73.6 and 41.4, so a few centres fall
    // just outside.
    const float z = uz(rng);
    // Inside the view's cone at that depth, give or take a little.
    const float x = ux(rng) * -z * 0.75f, y = uy(rng) * -z * 0.42f;
    ClusterableObjectAssignmentData r;
    // The counter runs on through lights and spheres, so no two records share an entity.
    r.entity = quorvel_ecs::Entity::from_raw_parts(next++, 1);
    r.world_transform = GlobalTransform::from_xyz(x, y, z);
    r.range = range;
    s.records.push_back(r);
  };
  for (int i = 0; i < lights; ++i) place(light_range(rng));
  for (int i = 0; i < spheres; ++i) place(sphere_radius(rng));
  return s;
}

// Created on the first call and then kept. The threaded benchmark makes that call before its timed
// loop, so starting the threads is not measured.
const quorvel_tasks::task_pool::TaskPool& pool8() {
  static const quorvel_tasks::task_pool::TaskPool pool = [] {
    quorvel_tasks::task_pool::TaskPoolBuilder b;
    b.num_threads = 8;
    return std::move(b).build();
  }();
  return pool;
}

// Clusters and scratch outlive the passes, so storage they hold can be used again. A null pool
// selects the single-threaded runs.
void assign(benchmark::State& state, int lights, int spheres, bool threaded) {
  const Scene s = scene(lights, spheres);
  Clusters clusters;
  std::vector<quorvel_ecs::Entity> visible;
  GlobalVisibleClusterableObjects global;
  AssignScratch scratch;
  const quorvel_tasks::task_pool::TaskPool* pool = threaded ? &pool8() : nullptr;
  std::size_t listed = 0;
  for (auto _ : state) {
    // Emptied before each pass, so the visible counter read after the loop covers the last pass
    // only.
    visible.clear();
    global.entities.clear();
    assign_view(s.view, s.records, clusters, visible, global, scratch, pool);
    benchmark::DoNotOptimize(clusters.cluster_lists.data());
  }
  // Sums the list lengths over all clusters, so an object listed in three clusters counts three
  // times and listed can exceed visible.
  for (const auto& l : clusters.cluster_lists) listed += l.object_entities.size();
  state.counters["clusters"] = double(clusters.cluster_count());
  state.counters["listed"] = double(listed);
  state.counters["visible"] = double(visible.size());
}

void BM_AssignLightsAndSpheres_8Threads(benchmark::State& state) { assign(state, 256, 10000, true); }
void BM_AssignLightsAndSpheres_1Thread(benchmark::State& state) { assign(state, 256, 10000, false); }
void BM_AssignLightsOnly_1Thread(benchmark::State& state) { assign(state, 256, 0, false); }

}  // namespace

// Work done on pool threads is missing from the calling thread's CPU time, so wall time is used,
// and for all three so that they compare.
BENCHMARK(BM_AssignLightsAndSpheres_8Threads)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_AssignLightsAndSpheres_1Thread)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_AssignLightsOnly_1Thread)->Unit(benchmark::kMicrosecond)->UseRealTime();
