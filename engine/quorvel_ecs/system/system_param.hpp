#pragma once
// The system-parameter contract. Each parameter kind P has `SystemParamTraits<P>` with:
//   using State;                                          // kept by the system
//   static State init(World&, SystemMetadata&);           // set-up: access, conflicts
//   static void new_archetype(State&, const Archetype&, SystemMetadata&);
//   static bool check(const State&, const SystemMetadata&, SharedWorldView);
//   static P fetch(State&, const SystemMetadata&, SharedWorldView, Tick this_run);
//   static void apply(State&, const SystemMetadata&, World&);
//   static void queue(State&, const SystemMetadata&, DeferredWorldView);
// and the flags kHasCheck, kHasDeferred, kSeesArchetypes so that kinds without a step cost
// nothing. Kinds here: Res, ResMut (plain and std::optional), Local, parameter groups
// (std::tuple) and StaticSystemParam. Queries, commands and events have their own headers.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/query/access.hpp"
#include "quorvel_ecs/world/shared_world_view.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_ecs::system::system_param {

using archetype::Archetype;
using quorvel_ecs::query::access::Access;
using quorvel_ecs::query::access::FilteredAccessSet;
using world::DeferredWorldView;
using world::SharedWorldView;
using world::World;

// What an unavailable parameter leads to; one byte per system.
enum class ParamWarningPolicy : uint8_t { Fatal = 0, Silent = 1, WarnOnce = 2 };

// Applies the policy to one unavailable parameter; does not return under Fatal.
void report_unavailable(ParamWarningPolicy policy, std::string_view system_name, std::string_view param_type_name);

struct SystemMetadata {
  // Static text; `owned_name` keeps it alive when the name was built at run time.
  std::string_view name;
  std::shared_ptr<const std::string> owned_name;
  FilteredAccessSet access_set;
  // Over archetype-component ids (resource slots and archetype columns).
  Access archetype_access;
  Tick last_run{0};
  bool may_run_off_main_thread = true;
  bool has_deferred_work = false;
  ParamWarningPolicy param_warning_policy = ParamWarningPolicy::Fatal;

  static SystemMetadata with_name(std::string_view static_name) {
    SystemMetadata m;
    m.name = static_name;
    return m;
  }
  static SystemMetadata with_owned_name(std::string name) {
    SystemMetadata m;
    m.owned_name = std::make_shared<const std::string>(std::move(name));
    m.name = *m.owned_name;
    return m;
  }
  void mark_deferred_work() { has_deferred_work = true; }
  void mark_main_thread_only() { may_run_off_main_thread = false; }
};

template <class P>
struct SystemParamTraits;  // no such parameter kind

template <class P>
concept SystemParam = requires {
  typename SystemParamTraits<P>::State;
};

// Defaults for kinds that do nothing at a step.
struct ParamDefaults {
  static constexpr bool kHasCheck = false;
  static constexpr bool kHasDeferred = false;
  static constexpr bool kSeesArchetypes = false;
  template <class S>
  static void new_archetype(S&, const Archetype&, SystemMetadata&) {}
  template <class S>
  static bool check(const S&, const SystemMetadata&, SharedWorldView) {
    return true;
  }
  template <class S>
  static void apply(S&, const SystemMetadata&, World&) {}
  template <class S>
  static void queue(S&, const SystemMetadata&, DeferredWorldView) {}
};

// ---- resources --------------------------------------------------------------------------

namespace detail {
// Registration, storage slot, the B0002 checks and the recorded access; the resource's id.
ComponentId init_res(World& world, SystemMetadata& meta, ComponentId id, const std::string& type_name, bool write);
// True when the resource holds a value; reports through the policy otherwise.
bool check_res(ComponentId id, const SystemMetadata& meta, SharedWorldView world, const std::string& param_type_name);
// The value with its ticks, or nothing when the resource is missing.
std::optional<world::ResourceHandle> fetch_res(ComponentId id, SharedWorldView world);
[[noreturn]] void panic_missing_resource(const SystemMetadata& meta, const std::string& type_name);
}  // namespace detail

template <class T>
struct SystemParamTraits<Res<T>> : ParamDefaults {
  using State = ComponentId;
  static constexpr bool kHasCheck = true;
  static State init(World& world, SystemMetadata& meta) {
    return detail::init_res(world, meta, world.components().register_resource<T>(), quorvel_utils::type_path<T>(),
                            false);
  }
  static bool check(const State& id, const SystemMetadata& meta, SharedWorldView world) {
    return detail::check_res(id, meta, world, quorvel_utils::type_path<Res<T>>());
  }
  static std::optional<Res<T>> try_fetch(State id, SharedWorldView world, Tick last_run, Tick this_run) {
    auto h = detail::fetch_res(id, world);
    if (!h) return std::nullopt;
    return Res<T>(static_cast<const T*>(h->value), {h->added, h->changed, RunTicks(last_run, this_run)});
  }
  static Res<T> fetch(State& id, const SystemMetadata& meta, SharedWorldView world, Tick this_run) {
    auto r = try_fetch(id, world, meta.last_run, this_run);
    if (!r) detail::panic_missing_resource(meta, quorvel_utils::type_path<T>());
    return *r;
  }
};

template <class T>
struct SystemParamTraits<ResMut<T>> : ParamDefaults {
  using State = ComponentId;
  static constexpr bool kHasCheck = true;
  static State init(World& world, SystemMetadata& meta) {
    return detail::init_res(world, meta, world.components().register_resource<T>(), quorvel_utils::type_path<T>(),
                            true);
  }
  static bool check(const State& id, const SystemMetadata& meta, SharedWorldView world) {
    return detail::check_res(id, meta, world, quorvel_utils::type_path<ResMut<T>>());
  }
  static std::optional<ResMut<T>> try_fetch(State id, SharedWorldView world, Tick last_run, Tick this_run) {
    auto h = detail::fetch_res(id, world);
    if (!h) return std::nullopt;
    return ResMut<T>(static_cast<T*>(h->value), h->added, h->changed, last_run, this_run);
  }
  static ResMut<T> fetch(State& id, const SystemMetadata& meta, SharedWorldView world, Tick this_run) {
    auto r = try_fetch(id, world, meta.last_run, this_run);
    if (!r) detail::panic_missing_resource(meta, quorvel_utils::type_path<T>());
    return *r;
  }
};

// The optional forms: the same set-up and messages; none when missing, and no check.
template <class T>
requires(
    requires { typename SystemParamTraits<T>::State; } &&
    requires { &SystemParamTraits<T>::try_fetch; }) struct SystemParamTraits<std::optional<T>> : ParamDefaults {
  using Inner = SystemParamTraits<T>;
  using State = typename Inner::State;
  static State init(World& world, SystemMetadata& meta) { return Inner::init(world, meta); }
  static std::optional<T> fetch(State& s, const SystemMetadata& meta, SharedWorldView world, Tick this_run) {
    return Inner::try_fetch(s, world, meta.last_run, this_run);
  }
};

// ---- locals -----------------------------------------------------------------------------

// A value owned by the system that survives from run to run.
template <class T>
class Local {
 public:
  explicit Local(T* value) : value_(value) {}
  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }
  T& get() const { return *value_; }

 private:
  T* value_;
};

template <class T>
struct SystemParamTraits<Local<T>> : ParamDefaults {
  using State = T;
  static State init(World&, SystemMetadata&) { return T{}; }
  static Local<T> fetch(State& s, const SystemMetadata&, SharedWorldView, Tick) { return Local<T>(&s); }
};

// ---- groups -----------------------------------------------------------------------------

// Every step passes to the members in order.
template <class... Ps>
struct SystemParamTraits<std::tuple<Ps...>> {
  using State = std::tuple<typename SystemParamTraits<Ps>::State...>;
  static constexpr bool kHasCheck = (SystemParamTraits<Ps>::kHasCheck || ...);
  static constexpr bool kHasDeferred = (SystemParamTraits<Ps>::kHasDeferred || ...);
  static constexpr bool kSeesArchetypes = (SystemParamTraits<Ps>::kSeesArchetypes || ...);

  static State init(World& world, SystemMetadata& meta) {
    return State{SystemParamTraits<Ps>::init(world, meta)...};  // braces keep the order
  }
  static void new_archetype(State& s, const Archetype& a, SystemMetadata& meta) {
    each(s, [&]<class P>(auto& member) { SystemParamTraits<P>::new_archetype(member, a, meta); });
  }
  static bool check(const State& s, const SystemMetadata& meta, SharedWorldView world) {
    return check_from<0>(s, meta, world);
  }
  static std::tuple<Ps...> fetch(State& s, const SystemMetadata& meta, SharedWorldView world, Tick tick) {
    return fetch_all(s, meta, world, tick, std::index_sequence_for<Ps...>{});
  }
  static void apply(State& s, const SystemMetadata& meta, World& world) {
    each(s, [&]<class P>(auto& member) { SystemParamTraits<P>::apply(member, meta, world); });
  }
  static void queue(State& s, const SystemMetadata& meta, DeferredWorldView world) {
    each(s, [&]<class P>(auto& member) { SystemParamTraits<P>::queue(member, meta, world); });
  }

 private:
  template <class F>
  static void each(State& s, F&& f) {
    [&]<size_t... I>(std::index_sequence<I...>) { (f.template operator()<Ps>(std::get<I>(s)), ...); }
    (std::index_sequence_for<Ps...>{});
  }
  template <size_t I>
  static bool check_from(const State& s, const SystemMetadata& meta, SharedWorldView world) {
    if constexpr (I == sizeof...(Ps)) {
      return true;
    } else {
      using P = std::tuple_element_t<I, std::tuple<Ps...>>;
      if constexpr (SystemParamTraits<P>::kHasCheck) {
        if (!SystemParamTraits<P>::check(std::get<I>(s), meta, world)) return false;
      }
      return check_from<I + 1>(s, meta, world);
    }
  }
  template <size_t... I>
  static std::tuple<Ps...> fetch_all(State& s, const SystemMetadata& meta, SharedWorldView world, Tick tick,
                                     std::index_sequence<I...>) {
    return std::tuple<Ps...>{SystemParamTraits<Ps>::fetch(std::get<I>(s), meta, world, tick)...};
  }
};

// The parameter P itself, for parameters whose type is computed.
template <class P>
class StaticSystemParam {
 public:
  explicit StaticSystemParam(P inner) : inner_(std::move(inner)) {}
  P& operator*() { return inner_; }
  P* operator->() { return &inner_; }
  P& get() { return inner_; }

 private:
  P inner_;
};

template <class P>
struct SystemParamTraits<StaticSystemParam<P>> {
  using Inner = SystemParamTraits<P>;
  using State = typename Inner::State;
  static constexpr bool kHasCheck = Inner::kHasCheck;
  static constexpr bool kHasDeferred = Inner::kHasDeferred;
  static constexpr bool kSeesArchetypes = Inner::kSeesArchetypes;
  static State init(World& w, SystemMetadata& m) { return Inner::init(w, m); }
  static void new_archetype(State& s, const Archetype& a, SystemMetadata& m) { Inner::new_archetype(s, a, m); }
  static bool check(const State& s, const SystemMetadata& m, SharedWorldView w) { return Inner::check(s, m, w); }
  static StaticSystemParam<P> fetch(State& s, const SystemMetadata& m, SharedWorldView w, Tick t) {
    return StaticSystemParam<P>(Inner::fetch(s, m, w, t));
  }
  static void apply(State& s, const SystemMetadata& m, World& w) { Inner::apply(s, m, w); }
  static void queue(State& s, const SystemMetadata& m, DeferredWorldView w) { Inner::queue(s, m, w); }
};

}  // namespace quorvel_ecs::system::system_param

namespace quorvel_ecs::system {
using system_param::Local;
using system_param::ParamWarningPolicy;
using system_param::StaticSystemParam;
using system_param::SystemMetadata;
using system_param::SystemParamTraits;
}  // namespace quorvel_ecs::system
namespace quorvel_ecs {
using system::Local;
using system::StaticSystemParam;
}  // namespace quorvel_ecs

QUORVEL_TYPE_TEMPLATE(quorvel_ecs::system::system_param::Local);
QUORVEL_TYPE_TEMPLATE(quorvel_ecs::system::system_param::StaticSystemParam);
