#pragma once
// A world holding what the animation systems read, with helpers to build clips and graphs.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quorvel_animation/animation_curves.hpp"
#include "quorvel_animation/gltf_curves.hpp"
#include "quorvel_animation/graph.hpp"
#include "quorvel_animation/player.hpp"
#include "quorvel_animation/systems.hpp"
#include "quorvel_animation/transition.hpp"
#include "quorvel_ecs/query/iter.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_math/curve.hpp"
#include "quorvel_tasks/quorvel_tasks.hpp"
#include "quorvel_time/time.hpp"

namespace anim_test {

using namespace quorvel_animation;
using animation_curves::Transform;
using quorvel_asset::handle::Handle;
using quorvel_ecs::World;
using quorvel_math::Quat;
using quorvel_math::Vec3;
using quorvel_math::curve::Interval;

inline AnimationTargetId target_id(std::uint64_t n) { return {Uuid::from_u128(0x1234, n)}; }

// A translation that is `value` at every time.
inline std::unique_ptr<animation_curves::ClipCurve> constant_translation(Vec3 value) {
  return animation_curves::animatable_curve(animation_curves::translation_field(),
                                            quorvel_math::curve::ConstantCurve<Vec3>{Interval::UNBOUNDED, value});
}
inline std::unique_ptr<animation_curves::ClipCurve> constant_rotation(Quat value) {
  return animation_curves::animatable_curve(animation_curves::rotation_field(),
                                            quorvel_math::curve::ConstantCurve<Quat>{Interval::UNBOUNDED, value});
}
// x goes from 0 at time 0 to `duration` at `duration`.
inline std::unique_ptr<animation_curves::ClipCurve> ramp_translation(float duration) {
  using namespace gltf_curves;
  return animation_curves::animatable_curve(
      animation_curves::translation_field(),
      UnevenSampleAutoCurve<Vec3>{
          UnevenCore<Vec3>::create({{0.0f, Vec3{0, 0, 0}}, {duration, Vec3{duration, 0, 0}}}).unwrap()});
}

// A graph file of three nodes: 65,536 edges from node 0 (the root) to node 1 and 16,384 from node
// 1 to itself. Threaded, each of the 65,536 visits of node 1 would list its 16,384 children.
inline std::string self_loop_graph_file() {
  std::string text = "(graph: (nodes: [";
  for (int i = 0; i < 3; ++i) text += "(node_type: Blend, mask: 0, weight: 1.0),";
  text += "], edge_property: directed, edges: [";
  for (int i = 0; i < 65536; ++i) text += "Some((0, 1, ())),";
  for (int i = 0; i < 16384; ++i) text += "Some((1, 1, ())),";
  return text + "]), root: 0, mask_groups: {})";
}

// Runs `f` with the evaluation's access to the components of `entity`.
template <class F>
void with_access(World& world, quorvel_ecs::Entity entity, F&& f) {
  using Access = animation_curves::AnimationEntityMut;
  auto state = quorvel_ecs::system::query::make_query_state<Access>(world);
  auto item = quorvel_ecs::system::query::query_view<Access>(state, world).get(entity).unwrap();
  f(item.get());
}

inline const quorvel_tasks::TaskPool& pool_of(std::size_t threads) {
  static quorvel_tasks::TaskPool one([] {
    quorvel_tasks::TaskPoolBuilder b;
    b.num_threads = 1;
    return b;
  }());
  static quorvel_tasks::TaskPool eight([] {
    quorvel_tasks::TaskPoolBuilder b;
    b.num_threads = 8;
    return b;
  }());
  return threads == 1 ? one : eight;
}

struct AnimWorld {
  World world;
  quorvel_ecs::system::FunctionSystem<&advance_animations> advance;
  quorvel_ecs::system::FunctionSystem<&animate_targets> animate;
  quorvel_ecs::system::FunctionSystem<&trigger_untargeted_animation_events> untargeted;
  quorvel_ecs::system::FunctionSystem<&transition::advance_transitions> transitions;
  quorvel_ecs::system::FunctionSystem<&transition::expire_completed_transitions> expire;
  bool initialized = false;

  AnimWorld() {
    world.insert_resource(quorvel_time::Time<>{});
    world.insert_resource(quorvel_asset::Assets<AnimationClip>{});
    world.insert_resource(quorvel_asset::Assets<AnimationGraph>{});
    world.insert_resource(ThreadedAnimationGraphs{});
  }
  quorvel_asset::Assets<AnimationClip>& clips() { return world.resource<quorvel_asset::Assets<AnimationClip>>(); }
  quorvel_asset::Assets<AnimationGraph>& graphs() { return world.resource<quorvel_asset::Assets<AnimationGraph>>(); }

  Handle<AnimationClip> add_clip(AnimationClip clip) { return clips().add(std::move(clip)); }
  // Stored and threaded at once, as the threading system would on its `Added` event.
  Handle<AnimationGraph> add_graph(AnimationGraph graph) {
    Handle<AnimationGraph> h = graphs().add(std::move(graph));
    world.resource<ThreadedAnimationGraphs>().graphs[h.id()].rebuild(*graphs().get(h.id()));
    return h;
  }
  void set_delta(float secs) {
    world.resource<quorvel_time::Time<>>().advance_by(quorvel_utils::Duration::from_secs_f32(secs));
  }
  void init() {
    if (initialized) return;
    advance.initialize(world);
    animate.initialize(world);
    untargeted.initialize(world);
    transitions.initialize(world);
    expire.initialize(world);
    initialized = true;
  }
  // One frame of the chain, on a pool of `threads` threads.
  void frame(std::size_t threads = 1) {
    init();
    quorvel_ecs::query::iter::TaskPoolBatchRunner runner(pool_of(threads));
    quorvel_ecs::query::iter::set_batch_runner(&runner);
    transitions.run(world);
    advance.run(world);
    animate.run(world);
    animate.apply_deferred_work(world);
    untargeted.run(world);
    untargeted.apply_deferred_work(world);
    expire.run(world);
    quorvel_ecs::query::iter::set_batch_runner(nullptr);
  }
  // Only the evaluation, at the players' current seek times.
  void evaluate(std::size_t threads = 1) {
    init();
    quorvel_ecs::query::iter::TaskPoolBatchRunner runner(pool_of(threads));
    quorvel_ecs::query::iter::set_batch_runner(&runner);
    animate.run(world);
    animate.apply_deferred_work(world);
    quorvel_ecs::query::iter::set_batch_runner(nullptr);
  }
};

}  // namespace anim_test
