/*
 * Wraps a function whose first parameter is the world as a system that runs alone on the main
 * thread. `initialize` has to come before `run`, as it builds the state from which the further
 * parameters are fetched. `run` calls the function, flushes the world and moves the change tick
 * on, so the hooks for deferred work are empty. The code at the end chooses between this class and
 * `FunctionSystem` from the signature, and `make_system` builds the chosen one.
 */
#pragma once
// Functions that take the whole world exclusively, possibly with further parameters whose
// state the system keeps (`Local`s):
//   void apply_everything(World& world, Local<uint32_t> runs);
//   QUORVEL_SYSTEM(my::apply_everything);
#include "quorvel_ecs/system/function_system.hpp"

namespace quorvel_ecs::system::exclusive_function_system {

using function_system::FnTraits;
using function_system::SystemNameOf;
using quorvel_ecs::query::access::Access;
using schedule::set::InternedSystemSet;
using system::System;
using system_param::SystemMetadata;
using system_param::SystemParamTraits;
using world::DeferredWorldView;
using world::SharedWorldView;
using world::World;

template <auto F>
class ExclusiveFunctionSystem final : public System {
  static_assert(function_system::HasSystemName<F>,
                "a system function needs its name: QUORVEL_SYSTEM(full::path::function) beside it");
  using Fn = FnTraits<decltype(F)>;
  // Strips the leading world argument, which `call` passes directly, so just the remaining types
  // need parameter traits.
  template <class T>
  struct Rest;
  template <class W, class... Ps>
  struct Rest<std::tuple<W, Ps...>> {
    using type = std::tuple<Ps...>;
  };
  using Params = typename Rest<typename Fn::Args_>::type;
  using Traits = SystemParamTraits<Params>;
  using Return = typename Fn::Return;

 public:
  using State = typename Traits::State;

  ExclusiveFunctionSystem() : meta_(SystemMetadata::with_name(SystemNameOf<F>::value)) {}

  std::string name() const override { return std::string(meta_.name); }
  component::TypeId type_identity() const override { return component::type_id_of<ExclusiveFunctionSystem>(); }
  const Access& declared_access() const override { return meta_.access_set.union_access; }
  const Access& archetype_access() const override { return meta_.archetype_access; }
  bool may_run_off_main_thread() const override { return false; }
  bool is_exclusive() const override { return true; }
  bool has_deferred_work() const override { return false; }
  bool run_on_shared_world(SharedWorldView) override { system::detail::panic_exclusive_on_shared_world(); }
  bool run(World& world) override {
    Tick saved = world.last_change_tick();
    // While the function runs, the world's reference tick for change detection is this system's
    // previous run; the old value is put back at the end, so an exclusive system that runs another
    // one gets its own reference back.
    world.set_last_change_tick(meta_.last_run);
    if (!state_) system::detail::panic_missing_param_state();
    bool result = call(world, std::make_index_sequence<std::tuple_size_v<Params>>{});
    // Flushing before the tick is read lets the flushed changes count as part of this run.
    world.flush();
    Tick now = world.change_tick();
    meta_.last_run = now;
    // If the tick is 41 after the flush, `last_run` becomes 41 and the world goes on to 42, so
    // later writes carry a newer tick than this run.
    world.set_change_tick(Tick(now.get() + 1u));
    world.set_last_change_tick(saved);
    return result;
  }
  void apply_deferred_work(World&) override {}
  void queue_deferred_work(DeferredWorldView) override {}
  bool validate_params_on_shared_world(SharedWorldView) override { return true; }
  bool validate_params(World&) override { return true; }
  void initialize(World& world) override {
    meta_.last_run = Tick(world.change_tick().get() - component::MAX_TICK_AGE);
    // A second `initialize` keeps the existing state, so `Local` values survive it, but the last
    // run is reset above.
    if (!state_) state_.emplace(Traits::init(world, meta_));
  }
  void refresh_archetype_access(SharedWorldView) override {}
  void age_last_run(Tick now) override { system::check_system_change_tick(meta_.last_run, now, meta_.name); }
  std::vector<InternedSystemSet> default_sets() const override {
    return schedule::set::default_sets<ExclusiveFunctionSystem>();
  }
  Tick last_run() const override { return meta_.last_run; }
  void set_last_run(Tick tick) override { meta_.last_run = tick; }
  const SystemMetadata& metadata() const { return meta_; }

 private:
  template <size_t... K>
  bool call(World& world, std::index_sequence<K...>) {
    [[maybe_unused]] SharedWorldView view(world);
    // The tick is read without advancing it, because `run` does that after the flush;
    // `FunctionSystem::invoke` advances it before the call instead.
    [[maybe_unused]] Tick tick = world.change_tick();
    Params args{SystemParamTraits<std::tuple_element_t<K, Params>>::fetch(std::get<K>(*state_), meta_, view, tick)...};
    if constexpr (std::is_same_v<Return, bool>) {
      return F(world, std::move(std::get<K>(args))...);
    } else {
      // A result of a type other than bool is discarded and reported as false.
      F(world, std::move(std::get<K>(args))...);
      return false;
    }
  }

  // Empty until `initialize`; `run` panics if it still is.
  std::optional<State> state_;
  SystemMetadata meta_;
};

}  // namespace quorvel_ecs::system::exclusive_function_system

template <auto F>
struct quorvel_utils::TypePathOf<quorvel_ecs::system::exclusive_function_system::ExclusiveFunctionSystem<F>> {
  static std::string make() {
    // The shared helper prints the parameters as written, so the leading `World&` appears in the
    // path too.
    return quorvel_ecs::system::function_system::function_system_type_path<F>(
        "exclusive_function_system::ExclusiveFunctionSystem");
  }
};

namespace quorvel_ecs::system {
using exclusive_function_system::ExclusiveFunctionSystem;

namespace detail {
template <auto F>
constexpr bool takes_world_first() {
  using Args = typename function_system::FnTraits<decltype(F)>::Args_;
  // The empty case needs its own branch, because asking for element 0 of an empty tuple does not
  // compile.
  if constexpr (std::tuple_size_v<Args> == 0) {
    return false;
  } else {
    // The argument types are decayed, so `const World&` selects the exclusive system as well as
    // `World&`.
    return std::is_same_v<std::tuple_element_t<0, Args>, world::World>;
  }
}
}  // namespace detail

// The system type of a function: exclusive when it takes `World&` first.
template <auto F>
using SystemOf = std::conditional_t<detail::takes_world_first<F>(), ExclusiveFunctionSystem<F>, FunctionSystem<F>>;

template <auto F>
std::unique_ptr<System> make_system() {
  return std::make_unique<SystemOf<F>>();
}
}  // namespace quorvel_ecs::system
