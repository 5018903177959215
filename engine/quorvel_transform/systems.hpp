#pragma once
// The two transform systems in their world-level form: each takes its state, the run's
// ticks and the compute pool; the function-system wrappers add nothing but parameters.
//  - sync_simple_transforms: entities outside any hierarchy (no Parent, no Children).
//  - propagate_transforms: trees, from the roots (Children, no Parent) down, in parallel
//    over the roots, change-driven.
#include <vector>

#include "quorvel_ecs/query/state.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/system_param.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_hierarchy/detail/system_ticks.hpp"
#include "quorvel_tasks/task_pool.hpp"
#include "quorvel_transform/detail/world_scan.hpp"

namespace quorvel_transform::systems {

using quorvel_ecs::Entity;
using quorvel_ecs::Tick;
using quorvel_ecs::World;
using quorvel_tasks::task_pool::TaskPool;

struct SyncSimpleTransformsState {
  quorvel_ecs::world::WorldId world{0};
  detail::TransformIds ids;
  detail::TableMatcher changed;  // (Transform, GlobalTransform) without Parent, Children
  detail::ColumnCache columns;
  detail::RemovedReader parent_removals;
  void init(World& world);
};

struct PropagateTransformsState {
  quorvel_ecs::world::WorldId world{0};
  detail::TransformIds ids;
  detail::TableMatcher roots;  // (Children, Transform, GlobalTransform) without Parent
  detail::ColumnCache columns;
  detail::RemovedReader parent_removals;
  std::vector<Entity> orphans;  // storage reused between runs
  void init(World& world);
};

void run_sync_simple_transforms(World& world, SyncSimpleTransformsState& state, Tick last_run, Tick this_run,
                                const TaskPool& pool);
void run_propagate_transforms(World& world, PropagateTransformsState& state, Tick last_run, Tick this_run,
                              const TaskPool& pool);

// A system instance: its state and last-run tick, initialised with its world. `run` uses
// the global compute pool (a missing pool stops the program with the pool's message).
template <class State, void (*Run)(World&, State&, Tick, Tick, const TaskPool&)>
class TransformSystem {
 public:
  explicit TransformSystem(World& world) {
    state_.init(world);
    ticks_.init(world);
  }
  void run(World& world);
  void run_with_pool(World& world, const TaskPool& pool) {
    Tick this_run = quorvel_hierarchy::detail::SystemTicks::begin(world);
    Run(world, state_, ticks_.last_run, this_run, pool);
    ticks_.last_run = this_run;
  }
  Tick last_run() const { return ticks_.last_run; }

 private:
  State state_;
  quorvel_hierarchy::detail::SystemTicks ticks_;
};

const TaskPool& compute_task_pool();

template <class State, void (*Run)(World&, State&, Tick, Tick, const TaskPool&)>
void TransformSystem<State, Run>::run(World& world) {
  run_with_pool(world, compute_task_pool());
}

using SyncSimpleTransforms = TransformSystem<SyncSimpleTransformsState, &run_sync_simple_transforms>;
using PropagateTransforms = TransformSystem<PropagateTransformsState, &run_propagate_transforms>;

// ---- the system forms ---------------------------------------------------------------------
// Each system takes one parameter that declares the access of the queries it stands for
// (checked for conflicts like any query) and hands the world-level form its state and ticks.
//  sync_simple_transforms: (&Transform, &mut GlobalTransform) without Parent and Children,
//    and the removed Parents.
//  propagate_transforms: roots (Entity, &Children, Ref<Transform>, &mut GlobalTransform)
//    without Parent; descendants (Ref<Transform>, &mut GlobalTransform, Option<&Children>)
//    with Parent; links (Entity, Ref<Parent>) with GlobalTransform; the removed Parents.

template <class Core>
struct TransformSystemParam {
  World* world;
  Core* state;
  Tick last_run;
  Tick this_run;
};
using SyncSimpleTransformsParam = TransformSystemParam<SyncSimpleTransformsState>;
using PropagateTransformsParam = TransformSystemParam<PropagateTransformsState>;

template <class Core>
struct TransformSystemParamState {
  std::vector<quorvel_ecs::query::QueryState> queries;
  Core core;
};

// Fetch the global compute pool (a missing pool stops the program) and run.
void sync_simple_transforms(SyncSimpleTransformsParam param);
void propagate_transforms(PropagateTransformsParam param);

}  // namespace quorvel_transform::systems

namespace quorvel_ecs::system::system_param {
template <class Core>
struct SystemParamTraits<quorvel_transform::systems::TransformSystemParam<Core>> : ParamDefaults {
  using Param = quorvel_transform::systems::TransformSystemParam<Core>;
  using State = quorvel_transform::systems::TransformSystemParamState<Core>;
  static constexpr bool kSeesArchetypes = true;
  static State init(World& world, SystemMetadata& meta);
  static void new_archetype(State& state, const Archetype& archetype, SystemMetadata& meta) {
    for (auto& q : state.queries) q.note_new_archetype(archetype, meta.archetype_access);
  }
  static Param fetch(State& state, const SystemMetadata& meta, SharedWorldView world, Tick this_run) {
    return Param{&world.world_unchecked(), &state.core, meta.last_run, this_run};
  }
};
}  // namespace quorvel_ecs::system::system_param

QUORVEL_TYPE_AS(quorvel_transform::systems::SyncSimpleTransformsParam,
                "quorvel_transform::systems::SyncSimpleTransformsParam");
QUORVEL_TYPE_AS(quorvel_transform::systems::PropagateTransformsParam,
                "quorvel_transform::systems::PropagateTransformsParam");
QUORVEL_SYSTEM(quorvel_transform::systems::sync_simple_transforms);
QUORVEL_SYSTEM(quorvel_transform::systems::propagate_transforms);
