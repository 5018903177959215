#pragma once
// `Single<D, F>`: a system parameter holding the one entity's item of `Query<D, F>`. It is
// valid only while exactly one entity matches; otherwise the system does not run and its
// parameter policy decides what happens (by default the program stops naming the parameter).
//
//   void follow(Single<const Transform&, With<Player>> player) { aim_at(player->translation); }
#include <string>
#include <tuple>

#include "quorvel_ecs/system/query.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_ecs::system::single {

template <class D, class F = std::tuple<>>
class Single {
 public:
  using Item = typename query::Query<D, F>::Item;

  explicit Single(query::QueryItem<Item> item) : item_(std::move(item)) {}

  decltype(auto) get() { return item_.get(); }
  decltype(auto) operator*() { return item_.get(); }
  auto* operator->() requires std::is_reference_v<Item> { return item_.held; }

 private:
  query::QueryItem<Item> item_;
};

}  // namespace quorvel_ecs::system::single

template <class D, class F>
struct quorvel_utils::TypePathOf<quorvel_ecs::system::single::Single<D, F>> {
  static std::string make() {
    std::string out = "quorvel_ecs::system::single::Single<" + quorvel_ecs::query::fetch::DataTerm<D>::name();
    if constexpr (!std::is_same_v<F, std::tuple<>>) out += ", " + quorvel_ecs::query::filter::FilterTerm<F>::name();
    return out + ">";
  }
};

namespace quorvel_ecs::system::system_param {
template <class D, class F>
struct SystemParamTraits<single::Single<D, F>> : SystemParamTraits<query::Query<D, F>> {
  using QueryTraits = SystemParamTraits<query::Query<D, F>>;
  using State = typename QueryTraits::State;
  static constexpr bool kHasCheck = true;

  static bool check(const State& s, const SystemMetadata& meta, SharedWorldView world) {
    const query::Query<D, F> q(world.world_unchecked(), s, meta.last_run, world.change_tick());
    if (q.single().is_ok()) return true;
    report_unavailable(meta.param_warning_policy, meta.name, quorvel_utils::type_path<single::Single<D, F>>());
    return false;
  }
  static single::Single<D, F> fetch(State& s, const SystemMetadata& meta, SharedWorldView world, Tick this_run) {
    auto item = QueryTraits::fetch(s, meta, world, this_run).single();
    if (item.is_err()) {
      quorvel_utils::panic(std::string(meta.name) + " ran without its one entity for " +
                           quorvel_utils::type_path<single::Single<D, F>>());
    }
    return single::Single<D, F>(std::move(item).value());
  }
};
}  // namespace quorvel_ecs::system::system_param

namespace quorvel_ecs {
using system::single::Single;
}  // namespace quorvel_ecs
