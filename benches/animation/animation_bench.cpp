// One frame of animation evaluation for 10,000 targets: 100 players, each playing its own
// one-clip graph whose clip animates 100 targets, every target with translation, rotation and
// scale curves of 100 linear keyframes. "Frame" advances the players and evaluates every
// target. The arguments are the pool's thread count and whether the 100 players share one
// clip: 100 distinct clips hold about 50 MB of keyframes, read cold every frame; one shared
// clip stays in the caches.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <vector>

#include "quorvel_animation/animation_curves.hpp"
#include "quorvel_animation/gltf_curves.hpp"
#include "quorvel_animation/graph.hpp"
#include "quorvel_animation/player.hpp"
#include "quorvel_animation/systems.hpp"
#include "quorvel_ecs/query/iter.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_tasks/quorvel_tasks.hpp"
#include "quorvel_time/time.hpp"

namespace {

using namespace quorvel_animation;
using namespace quorvel_animation::gltf_curves;
using animation_curves::Transform;
using quorvel_tasks::TaskPool;

// Builds a whole animated world once in Scene, then times two systems and the deferred work of the
// second, over and over. Clips and target entities meet only through ids: make_clip files each
// curve under id_of(player, target), and Scene gives the matching entity the same id. The pools
// live until the program ends, while the batch runner is installed for a single benchmark run and
// taken out again afterwards.
constexpr int kPlayers = 100;
constexpr int kTargetsPerPlayer = 100;
constexpr int kKeys = 100;

// One pool per thread count, built on first request and kept in the static map, so a later run
// with the same count starts no new threads and the returned reference outlives the run.
const TaskPool& pool(std::size_t threads) {
  static std::map<std::size_t, std::unique_ptr<TaskPool>> pools;
  // operator[] adds a null pointer for a count not seen before, which is how the next test knows
  // to build.
  auto& slot = pools[threads];
  if (!slot) {
    quorvel_tasks::TaskPoolBuilder builder;
    builder.num_threads = threads;
    slot = std::make_unique<TaskPool>(std::move(builder));
  }
  return *slot;
}

// Depends on the two numbers alone, so clip and entity can each work out the id without passing it
// along.
AnimationTargetId id_of(int player, int target) {
  return {quorvel_asset::id::Uuid::from_u128(std::uint64_t(player), std::uint64_t(target))};
}

AnimationClip make_clip(int player) {
  AnimationClip clip;
  for (int t = 0; t < kTargetsPerPlayer; ++t) {
    std::vector<std::pair<float, Vec3>> translations, scales;
    std::vector<std::pair<float, Quat>> rotations;
    for (int k = 0; k < kKeys; ++k) {
      const float time = 0.1f * float(k);
      const float f = float(k + t + player);
      translations.push_back({time, Vec3{f, 0.5f * f, -f}});
      scales.push_back({time, Vec3{1.0f + 0.01f * f, 1.0f, 1.0f}});
      rotations.push_back({time, Quat::from_rotation_y(0.05f * f)});
    }
    const AnimationTargetId id = id_of(player, t);
    clip.add_curve_to_target(id, animation_curves::animatable_curve(
                                     animation_curves::translation_field(),
                                     UnevenSampleAutoCurve<Vec3>{UnevenCore<Vec3>::create(translations).unwrap()}));
    clip.add_curve_to_target(id, animation_curves::animatable_curve(
                                     animation_curves::rotation_field(),
                                     UnevenSampleAutoCurve<Quat>{UnevenCore<Quat>::create(rotations).unwrap()}));
    clip.add_curve_to_target(
        id, animation_curves::animatable_curve(animation_curves::scale_field(),
                                               UnevenSampleAutoCurve<Vec3>{UnevenCore<Vec3>::create(scales).unwrap()}));
  }
  return clip;
}

struct Scene {
  quorvel_ecs::World world;
  quorvel_ecs::system::FunctionSystem<&advance_animations> advance;
  quorvel_ecs::system::FunctionSystem<&animate_targets> animate;

  explicit Scene(bool shared) {
    quorvel_time::Time<> time;
    // Advanced once here and not in the timed loop, so each iteration sees the same 1/60 s step.
    time.advance_by(quorvel_utils::Duration::from_secs_f32(1.0f / 60.0f));
    world.insert_resource(std::move(time));
    world.insert_resource(quorvel_asset::Assets<AnimationClip>{});
    world.insert_resource(quorvel_asset::Assets<AnimationGraph>{});
    world.insert_resource(ThreadedAnimationGraphs{});
    auto& clips = world.resource<quorvel_asset::Assets<AnimationClip>>();
    auto& graphs = world.resource<quorvel_asset::Assets<AnimationGraph>>();
    quorvel_asset::handle::Handle<AnimationClip> one;
    if (shared) one = clips.add(make_clip(0));
    for (int p = 0; p < kPlayers; ++p) {
      AnimationGraph graph;
      // Target ids must name the player the clip was made for. A shared clip comes from
      // make_clip(0), so player 7's targets carry id_of(0, t); with id_of(7, t) they would match
      // no curve.
      const int clip = shared ? 0 : p;
      const AnimationNodeIndex node = graph.add_clip(shared ? one : clips.add(make_clip(p)), 0);
      auto handle = graphs.add(std::move(graph));
      // Rebuilt by hand, as the benchmark runs just the two animation systems and neither is
      // preceded by a step that fills this entry.
      world.resource<ThreadedAnimationGraphs>().graphs[handle.id()].rebuild(*graphs.get(handle.id()));
      AnimationPlayer player;
      ActiveAnimation& a = player.active_animation_entry(node);
      // 594 steps of 1/60 s already cover 9.9 s, so without repeating, a long run could end up
      // timing finished animations.
      a.repeat = RepeatAnimation::forever();
      // Staggers the players: player 99 starts at 3.663 s, so even with a shared clip they read
      // different keyframes.
      a.seek_time = 0.037f * float(p);
      // Spawned before its targets because each AnimationTarget stores this entity.
      const quorvel_ecs::Entity pe = world.spawn(std::tuple{player, AnimationGraphHandle{handle}}).id();
      for (int t = 0; t < kTargetsPerPlayer; ++t)
        world.spawn(std::tuple{AnimationTarget{id_of(clip, t), pe}, Transform{}});
    }
    advance.initialize(world);
    animate.initialize(world);
  }
};

void BM_AnimationFrame(benchmark::State& state) {
  Scene scene(state.range(1) != 0);
  quorvel_ecs::query::iter::TaskPoolBatchRunner runner(pool(std::size_t(state.range(0))));
  // Installs a pointer to a local object, so it has to be reset before the function returns.
  quorvel_ecs::query::iter::set_batch_runner(&runner);
  for (auto _ : state) {
    scene.advance.run(scene.world);
    scene.animate.run(scene.world);
    scene.animate.apply_deferred_work(scene.world);
  }
  quorvel_ecs::query::iter::set_batch_runner(nullptr);
  state.counters["targets"] = double(kPlayers * kTargetsPerPlayer);
  state.SetItemsProcessed(int64_t(state.iterations()) * kPlayers * kTargetsPerPlayer);
}

}  // namespace

// Gives four runs, each thread count with and without sharing. Real time is used because work done
// on pool threads does not show in the main thread's CPU time.
BENCHMARK(BM_AnimationFrame)
    ->ArgsProduct({{1, 8}, {0, 1}})
    ->ArgNames({"threads", "shared"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
