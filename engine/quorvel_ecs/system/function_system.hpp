/*
 * Turns a function into a system at compile time: the signature is split into an optional leading
 * input and the parameters, whose traits supply state, fetching and deferred work. `initialize`
 * binds the system to one world and builds the state. Before a run, `refresh_archetype_access`
 * shows that state the archetypes added since the last refresh. `run` refreshes, calls the
 * function and applies deferred work in that order, while `run_on_shared_world` just makes the
 * call and leaves the other two steps to its caller. State and metadata are shared by all these
 * steps.
 */
#pragma once
// Plain functions as systems. Parameters are deduced from the signature; the name is given
// once, beside the function:
//
//   void spin_system(Res<Time> time, Query<std::tuple<Mut<Transform>, const Spin&>> q);
//   QUORVEL_SYSTEM(velmora::scene3d::systems::spin_system);
//   std::unique_ptr<System> s = make_system<&velmora::scene3d::systems::spin_system>();
//
// A first parameter that is a system input (`In<T>`, an observer's `Trigger<E, B>`) is passed
// by the caller through `run_with_input`. A function whose first parameter is `World&` is an
// exclusive system (see exclusive_function_system.hpp).
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "quorvel_ecs/system/system.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_ecs::system::function_system {

using quorvel_ecs::query::access::Access;
using schedule::set::InternedSystemSet;
using system::System;
using system_param::SystemMetadata;
using system_param::SystemParamTraits;
using world::DeferredWorldView;
using world::SharedWorldView;
using world::World;

// The declared name of a system function; QUORVEL_SYSTEM or QUORVEL_SYSTEM_AS specialises it.
template <auto F>
struct SystemNameOf {};
// An undeclared name leaves `SystemNameOf` empty and this false, so the static_assert in the
// system class can explain what is missing.
template <auto F>
concept HasSystemName = requires {
  { SystemNameOf<F>::value } -> std::convertible_to<std::string_view>;
};

// An input value handed to a system by its caller.
template <class T>
struct In {
  T value;
  T& operator*() { return value; }
  T* operator->() { return &value; }
};
// False unless specialised, so another input type has to add its own specialisation, as `In<T>`
// does below.
template <class T>
struct IsSystemInput : std::false_type {};
template <class T>
struct IsSystemInput<In<T>> : std::true_type {};

// Defined just for plain function pointers. `Args_` holds decayed types, used to choose traits and
// store fetched values; `Raw` keeps the signature as written. For `const Res<T>&`, `Args_` has
// `Res<T>` and `Raw` has the reference.
template <class Fn>
struct FnTraits;
template <class R, class... Args>
struct FnTraits<R (*)(Args...)> {
  using Return = R;
  using Args_ = std::tuple<std::decay_t<Args>...>;
  using Raw = std::tuple<Args...>;
};

namespace detail {
template <class Tuple>
struct SplitInput;
template <>
struct SplitInput<std::tuple<>> {
  using Input = void;
  using Params = std::tuple<>;
};
// Just the first position can be an input. `<In<int>, Res<T>>` gives the input `In<int>` and one
// parameter, whereas `<Res<T>, In<int>>` gives no input and leaves `In<int>` among the parameters.
template <class First, class... Rest>
struct SplitInput<std::tuple<First, Rest...>> {
  static constexpr bool kHasInput = IsSystemInput<First>::value;
  using Input = std::conditional_t<kHasInput, First, void>;
  using Params = std::conditional_t<kHasInput, std::tuple<Rest...>, std::tuple<First, Rest...>>;
};

// Parameters are fetched as values, which a non-const lvalue reference cannot take.
template <class Tuple>
inline constexpr bool kNoMutableReferenceParams = true;
// `const Res<T>&` passes, since a const reference binds to a moved value, while `Commands&` fails.
// An empty list passes.
template <class... Ps>
inline constexpr bool kNoMutableReferenceParams<std::tuple<Ps...>> =
    (!(std::is_lvalue_reference_v<Ps> && !std::is_const_v<std::remove_reference_t<Ps>>)&&...);

template <class Tuple>
struct ParamPaths;
template <class... Ts>
struct ParamPaths<std::tuple<Ts...>> {
  static std::string make() {
    std::string out;
    ((out += (out.empty() ? "" : ", "), out += quorvel_utils::type_path<Ts>()), ...);
    return out;
  }
};
}  // namespace detail

template <auto F>
class FunctionSystem;

// "FunctionSystem<fn(<parameter paths>)[ -> bool], <function path>>"
template <auto F>
std::string function_system_type_path(std::string_view kind) {
  using T = FnTraits<decltype(F)>;
  // Return types other than bool are left out of the text, so such a function reads like one
  // returning void.
  std::string out = "quorvel_ecs::system::";
  out += kind;
  out += "<fn(" + detail::ParamPaths<typename T::Raw>::make() + ")";
  if constexpr (std::is_same_v<typename T::Return, bool>) out += " -> bool";
  out += ", ";
  out += SystemNameOf<F>::value;
  out += ">";
  return out;
}

// An instance goes through three stages: constructed with just a name, bound to a world with its
// state built, and refreshed against that world's archetypes. Most calls panic when made before
// the stage they need.
template <auto F>
class FunctionSystem final : public System {
  static_assert(HasSystemName<F>, "a system function needs its name: QUORVEL_SYSTEM(full::path::function) beside it");
  using Fn = FnTraits<decltype(F)>;
  using Split = detail::SplitInput<typename Fn::Args_>;
  static_assert(detail::kNoMutableReferenceParams<typename Fn::Raw>,
                "a system takes its parameters by value, `Commands commands`, `Res<T> res`, `Query<D> query`: a "
                "parameter such as `Commands&` is no parameter kind (only an exclusive system takes `World&`)");
  using Params = typename Split::Params;
  using Traits = SystemParamTraits<Params>;
  using Return = typename Fn::Return;

 public:
  using Input = typename Split::Input;
  using State = typename Traits::State;

  FunctionSystem() : meta_(SystemMetadata::with_name(SystemNameOf<F>::value)) {}

  std::string name() const override { return std::string(meta_.name); }
  component::TypeId type_identity() const override { return component::type_id_of<FunctionSystem>(); }
  const Access& declared_access() const override { return meta_.access_set.union_access; }
  const Access& archetype_access() const override { return meta_.archetype_access; }
  bool may_run_off_main_thread() const override { return meta_.may_run_off_main_thread; }
  bool is_exclusive() const override { return false; }
  // Parameters mark this during `initialize`, as `Commands` does, so the answer is meaningful
  // after that call.
  bool has_deferred_work() const override { return meta_.has_deferred_work; }

  bool run_on_shared_world(SharedWorldView world) override {
    if constexpr (std::is_void_v<Input>) {
      // The typed null pointer is a tag: `call` sees `std::nullptr_t` and leaves out the input
      // argument.
      return invoke(world, static_cast<std::nullptr_t*>(nullptr));
    } else {
      system::detail::panic_input_required(name());
    }
  }
  // Runs with the caller's input (observers, piped systems).
  template <class I = Input>
  requires(!std::is_void_v<I>) bool run_with_input(I input, SharedWorldView world) { return invoke(world, &input); }
  bool run(World& world) override {
    SharedWorldView view(world);
    // Without this step the parameters would miss entities in archetypes created since the last
    // refresh.
    refresh_archetype_access(view);
    bool result = run_on_shared_world(view);
    apply_deferred_work(world);
    return result;
  }
  void apply_deferred_work(World& world) override {
    if (!state_) system::detail::panic_missing_param_state();
    // The state is required even when this is compiled out because no parameter defers work.
    if constexpr (Traits::kHasDeferred) Traits::apply(*state_, meta_, world);
  }
  void queue_deferred_work(DeferredWorldView world) override {
    if (!state_) system::detail::panic_missing_param_state();
    // Hands the work on instead of applying it: for `Commands`, the system's queue is appended to
    // the world's own queue.
    if constexpr (Traits::kHasDeferred) Traits::queue(*state_, meta_, world);
  }
  bool validate_params_on_shared_world(SharedWorldView world) override {
    if (!state_) system::detail::panic_missing_param_state();
    if constexpr (Traits::kHasCheck) {
      if (!Traits::check(*state_, meta_, world)) {
        // From the first failed check on, the policy is silent, so a system that is skipped again
        // and again does not have to repeat its warning.
        meta_.param_warning_policy = system_param::ParamWarningPolicy::Silent;
        return false;
      }
    }
    return true;
  }
  bool validate_params(World& world) override {
    SharedWorldView view(world);
    // The check may look at state that depends on archetypes, so that state is brought up to date
    // first.
    refresh_archetype_access(view);
    return validate_params_on_shared_world(view);
  }
  void initialize(World& world) override {
    if (has_world_) {
      // Parameter state belongs to the world it was built from, so a second world is refused. A
      // repeated call with the same world keeps the state and just resets the last run.
      if (!(world_id_ == world.id())) system::detail::panic_built_with_other_world(world_id_, world.id());
    } else {
      // The binding is set before the state is built. If `init` throws, a later `initialize` with
      // this world does not build the state again, and the null tests elsewhere catch its absence.
      has_world_ = true;
      world_id_ = world.id();
      state_.emplace(Traits::init(world, meta_));
    }
    // Placing the last run this far back lets values written before the first run still count as
    // changed.
    meta_.last_run = Tick(world.change_tick().get() - component::MAX_TICK_AGE);
  }
  void refresh_archetype_access(SharedWorldView world) override {
    // Checked on each refresh, because archetype indices from one world mean nothing in another.
    if (!has_world_ || !(world_id_ == world.id())) {
      system::detail::panic_mismatched_world(has_world_ ? std::optional(world_id_) : std::nullopt, world.id());
    }
    const archetype::ArchetypeRegistry& archetypes = world::detail::WorldInternals::archetypes(world.world());
    // The generation serves as a count of archetypes. With `old` 3 and `count` 5, the loop visits
    // archetypes 3 and 4, and a further refresh with no new ones visits none.
    uint32_t old = archetype_generation_;
    uint32_t count = archetypes.generation();
    archetype_generation_ = count;
    // A set-up that ended half-way leaves the world bound and the state absent.
    if (count != old && !state_) quorvel_utils::panic(quorvel_utils::unwrap_none_text());
    // If no parameter looks at archetypes, just the counter moves.
    if constexpr (Traits::kSeesArchetypes) {
      for (uint32_t i = old; i < count; ++i) Traits::new_archetype(*state_, archetypes[i], meta_);
    }
  }
  void age_last_run(Tick now) override { system::check_system_change_tick(meta_.last_run, now, meta_.name); }
  std::vector<InternedSystemSet> default_sets() const override { return schedule::set::default_sets<FunctionSystem>(); }
  Tick last_run() const override { return meta_.last_run; }
  void set_last_run(Tick tick) override { meta_.last_run = tick; }

  const SystemMetadata& metadata() const { return meta_; }
  SystemMetadata& metadata_mut() { return meta_; }
  const std::optional<State>& param_state() const { return state_; }
  uint32_t archetype_generation() const { return archetype_generation_; }

 private:
  template <class I>
  bool invoke(SharedWorldView world, I* input) {
    Tick this_run = world.increment_change_tick();
    if (!state_) system::detail::panic_missing_param_state();
    bool result = call(world, this_run, input, std::make_index_sequence<std::tuple_size_v<Params>>{});
    // Written after the call, because `fetch` receives `meta_` and must still find the previous
    // run's tick there.
    meta_.last_run = this_run;
    return result;
  }
  template <class I, size_t... K>
  bool call([[maybe_unused]] SharedWorldView world, [[maybe_unused]] Tick this_run, I* input,
            std::index_sequence<K...>) {
    // Braces fetch in declaration order.
    Params args{
        SystemParamTraits<std::tuple_element_t<K, Params>>::fetch(std::get<K>(*state_), meta_, world, this_run)...};
    // The tag is tested at compile time, so a function without an input never has the null pointer
    // dereferenced.
    if constexpr (std::is_same_v<I, std::nullptr_t>) {
      if constexpr (std::is_same_v<Return, bool>) {
        return F(std::move(std::get<K>(args))...);
      } else {
        F(std::move(std::get<K>(args))...);
        return false;
      }
    } else {
      if constexpr (std::is_same_v<Return, bool>) {
        // The input is moved out of the copy held by `run_with_input`, so one input serves one
        // call.
        return F(std::move(*input), std::move(std::get<K>(args))...);
      } else {
        F(std::move(*input), std::move(std::get<K>(args))...);
        return false;
      }
    }
  }

  std::optional<State> state_;
  bool has_world_ = false;
  // Meaningful just while `has_world_` is true, which is why the flag is tested first.
  world::WorldId world_id_{0};
  SystemMetadata meta_;
  // How many archetypes the state has seen; starting at 0 makes the first refresh visit all that
  // exist.
  uint32_t archetype_generation_ = 0;
};

}  // namespace quorvel_ecs::system::function_system

template <auto F>
struct quorvel_utils::TypePathOf<quorvel_ecs::system::function_system::FunctionSystem<F>> {
  static std::string make() {
    return quorvel_ecs::system::function_system::function_system_type_path<F>("function_system::FunctionSystem");
  }
};
template <class T>
struct quorvel_utils::TypePathOf<quorvel_ecs::system::function_system::In<T>> {
  // The text says `input::In` although the type is declared in `function_system`, so the printed
  // path is not the C++ name.
  static std::string make() {
    return quorvel_utils::generic_type_path("quorvel_ecs::system::input::In", {quorvel_utils::type_path<T>()});
  }
};

// Declares a system function's name (its full path) once, at global scope.
#define QUORVEL_SYSTEM(...)                                                 \
  template <>                                                               \
  struct quorvel_ecs::system::function_system::SystemNameOf<&__VA_ARGS__> { \
    static constexpr std::string_view value = #__VA_ARGS__;                 \
  }
// The same with the path it is shown under when that is not where it is declared (a system
// re-exported by its module, a template instance named with its arguments).
#define QUORVEL_SYSTEM_AS(fn, path_text)                           \
  template <>                                                      \
  struct quorvel_ecs::system::function_system::SystemNameOf<&fn> { \
    static constexpr std::string_view value = path_text;           \
  }

namespace quorvel_ecs::system {
using function_system::FunctionSystem;
using function_system::In;
}  // namespace quorvel_ecs::system
