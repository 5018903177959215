#pragma once
// ParamSet<Ps...>: parameters that may conflict with one another (two queries writing the same
// component), handed out one at a time. Each is checked against the system's other parameters
// as if it stood alone, and never against the set's other members.
#include <cstddef>
#include <tuple>
#include <utility>

#include "quorvel_ecs/system/system_param.hpp"

namespace quorvel_ecs::system::system_param {

using quorvel_ecs::query::access::FilteredAccess;

template <class... Ps>
class ParamSet {
 public:
  using States = std::tuple<typename SystemParamTraits<Ps>::State...>;
  ParamSet(States& states, const SystemMetadata& meta, SharedWorldView world, Tick this_run)
      : states_(&states), meta_(&meta), world_(world), this_run_(this_run) {}

  // Member I, built for this run. Members may alias one another: use the one handed out last,
  // and ask again for the next rather than keeping two.
  template <size_t I>
  std::tuple_element_t<I, std::tuple<Ps...>> get() {
    using P = std::tuple_element_t<I, std::tuple<Ps...>>;
    return SystemParamTraits<P>::fetch(std::get<I>(*states_), *meta_, world_, this_run_);
  }

 private:
  States* states_;
  const SystemMetadata* meta_;
  SharedWorldView world_;
  Tick this_run_;
};

template <class... Ps>
struct SystemParamTraits<ParamSet<Ps...>> {
  using State = typename ParamSet<Ps...>::States;
  static constexpr bool kHasCheck = (SystemParamTraits<Ps>::kHasCheck || ...);
  static constexpr bool kHasDeferred = (SystemParamTraits<Ps>::kHasDeferred || ...);
  static constexpr bool kSeesArchetypes = (SystemParamTraits<Ps>::kSeesArchetypes || ...);

  static State init(World& world, SystemMetadata& meta) {
    const SystemMetadata before = meta;
    SystemMetadata alone = before;
    alone.access_set = FilteredAccessSet{};
    alone.archetype_access = Access{};
    // Braces keep the members' order; each is set up on its own record and tested against
    // the parameters before the set only.
    State state{init_member<Ps>(world, before, alone)...};
    for (FilteredAccess& entry : alone.access_set.parameter_accesses) meta.access_set.add(std::move(entry));
    meta.archetype_access.extend(alone.archetype_access);
    if (!alone.may_run_off_main_thread) meta.mark_main_thread_only();
    if (alone.has_deferred_work) meta.mark_deferred_work();
    return state;
  }
  static void new_archetype(State& s, const Archetype& a, SystemMetadata& meta) {
    each(s, [&]<class P>(auto& member) { SystemParamTraits<P>::new_archetype(member, a, meta); });
  }
  static bool check(const State& s, const SystemMetadata& meta, SharedWorldView world) {
    bool ok = true;
    [&]<size_t... I>(std::index_sequence<I...>) {
      ((ok = ok && check_member<Ps>(std::get<I>(s), meta, world)), ...);
    }(std::index_sequence_for<Ps...>{});
    return ok;
  }
  static ParamSet<Ps...> fetch(State& s, const SystemMetadata& meta, SharedWorldView world, Tick this_run) {
    return ParamSet<Ps...>(s, meta, world, this_run);
  }
  static void apply(State& s, const SystemMetadata& meta, World& world) {
    each(s, [&]<class P>(auto& member) { SystemParamTraits<P>::apply(member, meta, world); });
  }
  static void queue(State& s, const SystemMetadata& meta, DeferredWorldView world) {
    each(s, [&]<class P>(auto& member) { SystemParamTraits<P>::queue(member, meta, world); });
  }

 private:
  template <class P>
  static typename SystemParamTraits<P>::State init_member(World& world, const SystemMetadata& before,
                                                          SystemMetadata& alone) {
    // Reports a conflict with the system's other parameters (B0001, B0002); its record goes.
    SystemMetadata against_others = before;
    (void)SystemParamTraits<P>::init(world, against_others);
    // Records this member's own access next to the set's other members, untested against them.
    SystemMetadata own = alone;
    own.access_set = FilteredAccessSet{};
    typename SystemParamTraits<P>::State state = SystemParamTraits<P>::init(world, own);
    for (FilteredAccess& entry : own.access_set.parameter_accesses) alone.access_set.add(std::move(entry));
    alone.archetype_access = std::move(own.archetype_access);
    alone.may_run_off_main_thread = own.may_run_off_main_thread;
    alone.has_deferred_work = own.has_deferred_work;
    return state;
  }
  template <class P>
  static bool check_member(const typename SystemParamTraits<P>::State& s, const SystemMetadata& meta,
                           SharedWorldView world) {
    if constexpr (SystemParamTraits<P>::kHasCheck)
      return SystemParamTraits<P>::check(s, meta, world);
    else
      return true;
  }
  template <class F>
  static void each(State& s, F&& f) {
    [&]<size_t... I>(std::index_sequence<I...>) { (f.template operator()<Ps>(std::get<I>(s)), ...); }
    (std::index_sequence_for<Ps...>{});
  }
};

}  // namespace quorvel_ecs::system::system_param

namespace quorvel_ecs::system {
using system_param::ParamSet;
}  // namespace quorvel_ecs::system
namespace quorvel_ecs {
using system::ParamSet;
}  // namespace quorvel_ecs

QUORVEL_TYPE_TEMPLATE(quorvel_ecs::system::system_param::ParamSet);
