#pragma once
// `Extract<P>`: a read-only system parameter evaluated against the main world lent to the
// render world during the extract step. Each run sees main-world changes since its own
// previous extraction.
//
//   void extract_time(Commands commands, Extract<Res<Time>> time) { commands.insert_resource(**time); }
#include <optional>
#include <tuple>

#include "quorvel_ecs/system/query.hpp"
#include "quorvel_ecs/system/system_param.hpp"
#include "quorvel_render/render_app.hpp"

namespace quorvel_render::extract_param {

template <class P>
class Extract {
 public:
  explicit Extract(P inner) : inner_(std::move(inner)) {}
  P& operator*() { return inner_; }
  P* operator->() { return &inner_; }
  const P& get() const { return inner_; }

 private:
  P inner_;
};

namespace detail {
// Matches archetypes the main world made since the last run.
template <class P, class S>
void refresh(S&, const quorvel_ecs::World&) {}
template <class P, class S>
requires requires(S& s, const quorvel_ecs::World& w) { s.refresh_archetypes(w); }
void refresh(S& state, const quorvel_ecs::World& world) { state.refresh_archetypes(world); }
template <class T>
struct TupleRefresh;
template <class... Ps>
struct TupleRefresh<std::tuple<Ps...>> {
  template <class S>
  static void run(S& state, const quorvel_ecs::World& world) {
    [&]<std::size_t... I>(std::index_sequence<I...>) { (refresh<Ps>(std::get<I>(state), world), ...); }
    (std::index_sequence_for<Ps...>{});
  }
};
[[noreturn]] void panic_main_world_missing(std::string_view system_name);
[[noreturn]] void panic_other_main_world();
}  // namespace detail

}  // namespace quorvel_render::extract_param

template <class P>
struct quorvel_utils::TypePathOf<quorvel_render::extract_param::Extract<P>> {
  static std::string make() {
    return quorvel_utils::generic_type_path("quorvel_render::extract_param::Extract", {quorvel_utils::type_path<P>()});
  }
};

namespace quorvel_ecs::system::system_param {
template <class P>
struct SystemParamTraits<quorvel_render::extract_param::Extract<P>> : ParamDefaults {
  using Inner = SystemParamTraits<P>;
  using MainRes = SystemParamTraits<Res<quorvel_render::MainWorld>>;
  struct State {
    typename MainRes::State main_world;
    std::optional<typename Inner::State> inner;
    // Written by the check, which sees the state read-only, to carry the system's policy.
    mutable SystemMetadata inner_meta;
    world::WorldId main_id{0};
  };
  static constexpr bool kHasCheck = true;

  static State init(World& world, SystemMetadata& meta) {
    State s{MainRes::init(world, meta), std::nullopt, SystemMetadata::with_name(meta.name), world::WorldId{0}};
    const auto* main = world.get_resource<quorvel_render::MainWorld>();
    if (!main || !main->world) quorvel_render::extract_param::detail::panic_main_world_missing(meta.name);
    s.inner.emplace(Inner::init(*main->world, s.inner_meta));
    s.main_id = main->world->id();
    s.inner_meta.last_run = Tick(main->world->change_tick().get() - component::MAX_TICK_AGE);
    return s;
  }
  static bool check(const State& s, const SystemMetadata& meta, SharedWorldView world) {
    if (!MainRes::check(s.main_world, meta, world)) return false;
    if constexpr (Inner::kHasCheck) {
      const auto* main = world.world().get_resource<quorvel_render::MainWorld>();
      // The inner parameter is reported under the system's own policy.
      s.inner_meta.param_warning_policy = meta.param_warning_policy;
      return Inner::check(*s.inner, s.inner_meta, SharedWorldView(*main->world));
    }
    return true;
  }
  static quorvel_render::extract_param::Extract<P> fetch(State& s, const SystemMetadata& meta, SharedWorldView world,
                                                         Tick this_run) {
    Res<quorvel_render::MainWorld> main = MainRes::fetch(s.main_world, meta, world, this_run);
    World& main_world = *main->world;
    if (!(main_world.id() == s.main_id)) quorvel_render::extract_param::detail::panic_other_main_world();
    if constexpr (requires { quorvel_render::extract_param::detail::TupleRefresh<P>::run(*s.inner, main_world); }) {
      quorvel_render::extract_param::detail::TupleRefresh<P>::run(*s.inner, main_world);
    } else {
      quorvel_render::extract_param::detail::refresh<P>(*s.inner, main_world);
    }
    Tick tick = main_world.increment_change_tick();
    P inner = Inner::fetch(*s.inner, s.inner_meta, SharedWorldView(main_world), tick);
    s.inner_meta.last_run = tick;
    return quorvel_render::extract_param::Extract<P>(std::move(inner));
  }
};
}  // namespace quorvel_ecs::system::system_param

namespace quorvel_render {
using extract_param::Extract;
}
