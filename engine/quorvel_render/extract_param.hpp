#pragma once
// `Extract<P>`: a read-only system parameter evaluated against the main world lent to the
// render world during the extract step. Each run sees main-world changes since its own
// previous extraction.
//
//   void extract_time(Commands commands, Extract<Res<Time>> time) { commands.insert_resource(**time); }
#include <optional>
#include <string_view>
#include <tuple>

#include "quorvel_ecs/system/query.hpp"
#include "quorvel_ecs/system/system_param.hpp"
#include "quorvel_ecs/system/system_state.hpp"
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
// The main world of the render world's `MainWorld`, which is marked changed: extraction takes
// it for writing. Without one the program stops with the missing-resource message.
quorvel_ecs::World& lent_main_world(quorvel_ecs::World& render_world);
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
    // Named after P; written by the check, which sees the state read-only, to report under
    // the system's name and policy.
    mutable SystemMetadata inner_meta;
    world::WorldId main_id{0};
  };
  static constexpr bool kHasCheck = true;

  static State init(World& world, SystemMetadata& meta) {
    namespace ep = quorvel_render::extract_param::detail;
    World& main_world = ep::lent_main_world(world);
    State s{0, std::nullopt, system_state::detail::new_metadata(main_world, quorvel_utils::type_path<P>()),
            main_world.id()};
    s.inner.emplace(Inner::init(main_world, s.inner_meta));
    s.main_world = MainRes::init(world, meta);
    return s;
  }
  static bool check(const State& s, const SystemMetadata& meta, SharedWorldView world) {
    const auto* main = world.world().get_resource<quorvel_render::MainWorld>();
    if (!main || !main->world) {
      // Reported as the `&World` parameter it stands for.
      report_unavailable(meta.param_warning_policy, meta.name, quorvel_utils::type_path<const World&>());
      return false;
    }
    if constexpr (Inner::kHasCheck) {
      const std::string_view own_name = s.inner_meta.name;
      s.inner_meta.name = meta.name;
      s.inner_meta.param_warning_policy = meta.param_warning_policy;
      const bool available = Inner::check(*s.inner, s.inner_meta, SharedWorldView(*main->world));
      s.inner_meta.name = own_name;
      return available;
    }
    return true;
  }
  static quorvel_render::extract_param::Extract<P> fetch(State& s, const SystemMetadata& meta, SharedWorldView world,
                                                         Tick this_run) {
    Res<quorvel_render::MainWorld> main = MainRes::fetch(s.main_world, meta, world, this_run);
    World& main_world = *main->world;
    if (!(main_world.id() == s.main_id)) system_state::detail::panic_mismatched_world(s.main_id, main_world.id());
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
