#pragma once
// The cached state of a fixed tuple of resource parameters, for code outside a schedule that
// fetches them from a world as a system would (the render world's draw functions). The tuple
// holds `Res<T>`, `std::optional<Res<T>>` and nested tuples of them.
#include <atomic>
#include <optional>
#include <tuple>
#include <utility>

#include "quorvel_ecs/system/system_param.hpp"
#include "quorvel_ecs/world.hpp"

namespace quorvel_ecs::system::system_state {

namespace detail {
// Empty access records, the name, and a last run as old as a tick may be.
SystemMetadata new_metadata(const World& world, std::string_view name);
[[noreturn]] void panic_mismatched_world(world::WorldId state, world::WorldId given);

// Fetching with the last run passed in, so that the metadata is only read while fetching.
template <class P>
struct ReadOnlyFetch;  // not a read-only resource parameter

template <class T>
struct ReadOnlyFetch<Res<T>> {
  static Res<T> fetch(ComponentId id, const SystemMetadata& meta, world::SharedWorldView world, Tick last_run,
                      Tick this_run) {
    std::optional<Res<T>> r = SystemParamTraits<Res<T>>::try_fetch(id, world, last_run, this_run);
    if (!r) system_param::detail::panic_missing_resource(meta, quorvel_utils::type_path<T>());
    return *r;
  }
};
template <class T>
struct ReadOnlyFetch<std::optional<Res<T>>> {
  static std::optional<Res<T>> fetch(ComponentId id, const SystemMetadata&, world::SharedWorldView world, Tick last_run,
                                     Tick this_run) {
    return SystemParamTraits<Res<T>>::try_fetch(id, world, last_run, this_run);
  }
};
template <class... Ps>
struct ReadOnlyFetch<std::tuple<Ps...>> {
  using State = typename SystemParamTraits<std::tuple<Ps...>>::State;
  static std::tuple<Ps...> fetch(const State& state, const SystemMetadata& meta, world::SharedWorldView world,
                                 Tick last_run, Tick this_run) {
    return [&]<size_t... I>(std::index_sequence<I...>) {
      // Braces keep the order: the first missing resource is the one reported.
      return std::tuple<Ps...>{ReadOnlyFetch<Ps>::fetch(std::get<I>(state), meta, world, last_run, this_run)...};
    }
    (std::index_sequence_for<Ps...>{});
  }
};
}  // namespace detail

template <class Param>
class SystemState {
 public:
  using ParamState = typename SystemParamTraits<Param>::State;

  // Registers the resources (they need not exist yet) and records their reads, in order.
  explicit SystemState(World& world)
      : meta_(detail::new_metadata(world, quorvel_utils::type_path<Param>())),
        param_state_(SystemParamTraits<Param>::init(world, meta_)),
        world_id_(world.id()) {}

  // Every parameter from `world`, which must be the one the state was made from; a missing
  // resource stops the program. Passes drawing at once may fetch through one state: they
  // read the same world tick, and it is stored atomically.
  Param fetch_readonly(const World& world) {
    if (!(world.id() == world_id_)) detail::panic_mismatched_world(world_id_, world.id());
    const Tick this_run = world.change_tick();
    std::atomic_ref<Tick> last_run(meta_.last_run);
    Param fetched = detail::ReadOnlyFetch<Param>::fetch(param_state_, meta_,
                                                        quorvel_ecs::world::SharedWorldView(const_cast<World&>(world)),
                                                        last_run.load(std::memory_order_relaxed), this_run);
    last_run.store(this_run, std::memory_order_relaxed);
    return fetched;
  }

  const SystemMetadata& meta() const { return meta_; }
  const ParamState& param_state() const { return param_state_; }
  world::WorldId world_id() const { return world_id_; }
  uint32_t archetype_generation() const { return archetype_generation_; }

 private:
  SystemMetadata meta_;
  ParamState param_state_;
  world::WorldId world_id_;
  // No query is among the parameters, so no archetype is ever seen.
  uint32_t archetype_generation_ = 0;
};

}  // namespace quorvel_ecs::system::system_state

namespace quorvel_ecs::system {
using system_state::SystemState;
}
