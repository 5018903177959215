// Transform propagation over about 100,000 entities: 1,000 trees, each a root with chains
// hanging from it, the chains 1, 4 or 16 deep (99, 25 or 6 chains, so every tree holds about
// 100 entities). "changed" moves every root each iteration, so every entity is recomputed;
// "unchanged" only walks the trees. The argument pairs are (depth, pool threads).
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <vector>

#include "quorvel_ecs/query/iter.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_hierarchy/quorvel_hierarchy.hpp"
#include "quorvel_tasks/quorvel_tasks.hpp"
#include "quorvel_transform/quorvel_transform.hpp"

namespace {

using namespace quorvel_transform;
using quorvel_ecs::Entity;
using quorvel_ecs::World;
using quorvel_tasks::TaskPool;

const TaskPool& pool(size_t threads) {
  static std::map<size_t, std::unique_ptr<TaskPool>> pools;
  auto& slot = pools[threads];
  if (!slot) {
    quorvel_tasks::TaskPoolBuilder builder;
    builder.num_threads = threads;
    slot = std::make_unique<TaskPool>(std::move(builder));
  }
  return *slot;
}

struct Forest {
  World world;
  std::vector<Entity> roots;
  size_t entities = 0;

  explicit Forest(int depth) {
    const int chains = depth == 1 ? 99 : depth == 4 ? 25 : 6;
    for (int t = 0; t < 1000; ++t) {
      Entity root = world.spawn(Transform::from_xyz(float(t), 0, 0)).id();
      roots.push_back(root);
      ++entities;
      for (int c = 0; c < chains; ++c) {
        Entity parent = root;
        for (int d = 0; d < depth; ++d) {
          parent = quorvel_hierarchy::child_builder::spawn_child(
              world, parent, Transform{{0.5f, 1, 0}, quorvel_math::Quat::from_rotation_y(0.1f), {1, 1, 1}});
          ++entities;
        }
      }
    }
  }
};

void run(benchmark::State& state, bool move_roots) {
  Forest forest(int(state.range(0)));
  const TaskPool& p = pool(size_t(state.range(1)));
  quorvel_ecs::query::iter::TaskPoolBatchRunner runner(p);
  quorvel_ecs::query::iter::set_batch_runner(&runner);
  quorvel_ecs::system::FunctionSystem<&systems::propagate_transforms> propagate;
  propagate.initialize(forest.world);
  propagate.run(forest.world);  // the first run computes everything
  float x = 0;
  for (auto _ : state) {
    if (move_roots) {
      x += 1;
      for (Entity r : forest.roots) forest.world.get_mut<Transform>(r)->translation.y = x;
    }
    propagate.run(forest.world);
  }
  quorvel_ecs::query::iter::set_batch_runner(nullptr);
  state.counters["entities"] = double(forest.entities);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(forest.entities));
}

void BM_PropagateChanged(benchmark::State& state) { run(state, true); }
void BM_PropagateUnchanged(benchmark::State& state) { run(state, false); }

void shapes(benchmark::internal::Benchmark* b) {
  for (int depth : {1, 4, 16}) {
    for (int threads : {1, 2}) b->Args({depth, threads});
  }
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_PropagateChanged)->Apply(shapes);
BENCHMARK(BM_PropagateUnchanged)->Apply(shapes);

}  // namespace
