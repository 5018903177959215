#pragma once
// `Time<T>`: the times every clock carries (its last advance, the total it has advanced,
// that total wrapped by a period, each also in f32 and f64 seconds) plus a context record
// `T` with what makes the clock specific. `Time<>` is the generic clock ordinary systems
// read; `Time<real::Real>`, `Time<virt::Virtual>` and `Time<fixed::Fixed>` are the real,
// virtual and fixed clocks (their headers add the context and its operations).
#include <concepts>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <variant>

#include "quorvel_utils/duration.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_time {

using quorvel_utils::Duration;
using quorvel_utils::Instant;

namespace real {
struct Real;
}
namespace virt {
struct Virtual;
}
namespace fixed {
struct Fixed;
}

namespace time {

template <class T>
class Time;

// Every f32 and f64 time is computed once per advance, as whole seconds converted plus
// nanoseconds converted and divided by 1e9, in that float type.
class Times {
 public:
  Duration wrap_period() const { return wrap_period_; }
  Duration delta() const { return delta_; }
  float delta_secs() const { return delta_secs_; }
  double delta_secs_f64() const { return delta_secs_f64_; }
  Duration elapsed() const { return elapsed_; }
  float elapsed_secs() const { return elapsed_secs_; }
  double elapsed_secs_f64() const { return elapsed_secs_f64_; }
  Duration elapsed_wrapped() const { return elapsed_wrapped_; }
  float elapsed_secs_wrapped() const { return elapsed_secs_wrapped_; }
  double elapsed_secs_wrapped_f64() const { return elapsed_secs_wrapped_f64_; }

  // delta := d, elapsed += d (panics "overflow when adding durations"), elapsed_wrapped :=
  // elapsed mod wrap_period in whole nanoseconds (panics "attempt to divide by zero").
  void advance_by(Duration d);
  // Panics on a zero period, which would make every later advance fail.
  void set_wrap_period(Duration period);

  friend bool operator==(const Times&, const Times&) = default;

 protected:
  // The ten times in declaration order as (name, reference), for reflection.
  template <class Self, class F>
  static void visit_times(Self& self, F& f) {
    f("wrap_period", self.wrap_period_);
    f("delta", self.delta_);
    f("delta_secs", self.delta_secs_);
    f("delta_secs_f64", self.delta_secs_f64_);
    f("elapsed", self.elapsed_);
    f("elapsed_secs", self.elapsed_secs_);
    f("elapsed_secs_f64", self.elapsed_secs_f64_);
    f("elapsed_wrapped", self.elapsed_wrapped_);
    f("elapsed_secs_wrapped", self.elapsed_secs_wrapped_);
    f("elapsed_secs_wrapped_f64", self.elapsed_secs_wrapped_f64_);
  }

 private:
  template <class>
  friend struct quorvel_utils::TypePathOf;
  Duration wrap_period_ = Duration::from_secs(3600);
  Duration delta_;
  float delta_secs_ = 0.0f;
  double delta_secs_f64_ = 0.0;
  Duration elapsed_;
  float elapsed_secs_ = 0.0f;
  double elapsed_secs_f64_ = 0.0;
  Duration elapsed_wrapped_;
  float elapsed_secs_wrapped_ = 0.0f;
  double elapsed_secs_wrapped_f64_ = 0.0;
};

// The context-specific operations, defined with their contexts.
namespace detail {
void update_to_instant(Time<real::Real>& time, Instant instant);
void update_by_duration(Time<real::Real>& time, Duration duration);
void advance_with_real_delta(Time<virt::Virtual>& time, Duration raw_delta);
void set_relative_speed(Time<virt::Virtual>& time, double speed);
void set_timestep(Time<fixed::Fixed>& time, Duration timestep);
void accumulate(Time<fixed::Fixed>& time, Duration delta);
bool consume_step(Time<fixed::Fixed>& time);
std::uint64_t plan_fixed_steps(const Time<virt::Virtual>& virtual_time, Time<fixed::Fixed>& fixed_time);
// A context handed to a constructor is checked as its setters check it.
void check_context(const fixed::Fixed& context);
template <class C>
void check_context(const C&) {}
}  // namespace detail

// `T` is the context; std::monostate (the default) makes the generic clock.
template <class T = std::monostate>
class Time : public Times {
 public:
  using Context = T;

  Time() = default;
  explicit Time(T context) : context_(std::move(context)) { detail::check_context(context_); }

  const T& context() const { return context_; }

  // A generic clock with the same ten times, copied unchanged; the context is dropped.
  Time<> to_generic() const {
    Time<> generic;
    static_cast<Times&>(generic) = *this;
    return generic;
  }

  // ---- Time<Real> ----
  // The first update only records the instant; later ones advance by the time since the
  // last update (zero when the instant is earlier) and move the last update to it.
  void update_to_instant(Instant instant) requires std::same_as<T, real::Real> {
    detail::update_to_instant(*this, instant);
  }
  // Advances to the last update (or the startup) plus `duration`; panics with "overflow
  // when adding duration to instant" past the instant's range.
  void update_by_duration(Duration duration) requires std::same_as<T, real::Real> {
    detail::update_by_duration(*this, duration);
  }

  // ---- Time<Virtual> ----
  // Clamps to max_delta (logged at debug level), scales by the effective speed (0 while
  // paused; exactly unchanged at 1.0) and advances. A scaled delta past Duration's range
  // saturates, and elapsed stops at Duration::MAX; a speed written through reflection that
  // is NaN or negative advances by zero, with one warning until the speed is good again.
  void advance_with_real_delta(Duration raw_delta) requires std::same_as<T, virt::Virtual> {
    detail::advance_with_real_delta(*this, raw_delta);
  }
  void pause() requires std::same_as<T, virt::Virtual> { context_.paused = true; }
  void unpause() requires std::same_as<T, virt::Virtual> { context_.paused = false; }
  void set_max_delta(Duration max_delta) requires std::same_as<T, virt::Virtual> { context_.max_delta = max_delta; }
  // Panics unless `speed` is finite and not negative.
  void set_relative_speed(double speed) requires std::same_as<T, virt::Virtual> {
    detail::set_relative_speed(*this, speed);
  }

  // ---- Time<Fixed> ----
  // Panics on a zero timestep, which would never let the step loop end.
  void set_timestep(Duration timestep) requires std::same_as<T, fixed::Fixed> { detail::set_timestep(*this, timestep); }
  // overstep += delta (panics "overflow when adding durations").
  void accumulate(Duration delta) requires std::same_as<T, fixed::Fixed> { detail::accumulate(*this, delta); }
  // Takes one timestep out of the overstep and advances by it, if there is enough; never
  // with a zero timestep (one written through reflection).
  bool consume_step() requires std::same_as<T, fixed::Fixed> { return detail::consume_step(*this); }

  // Every field in declaration order (context first) as (name, reference), for reflection;
  // writes through it bypass the clock's own rules, as reflected writes do.
  template <class F>
  void visit_fields(F&& f) {
    f("context", context_);
    visit_times(static_cast<Times&>(*this), f);
  }
  template <class F>
  void visit_fields(F&& f) const {
    f("context", context_);
    visit_times(static_cast<const Times&>(*this), f);
  }

  friend bool operator==(const Time&, const Time&) = default;

 private:
  template <class>
  friend struct quorvel_utils::TypePathOf;
  friend void detail::update_to_instant(Time<real::Real>&, Instant);
  friend void detail::update_by_duration(Time<real::Real>&, Duration);
  friend void detail::advance_with_real_delta(Time<virt::Virtual>&, Duration);
  friend void detail::set_relative_speed(Time<virt::Virtual>&, double);
  friend void detail::set_timestep(Time<fixed::Fixed>&, Duration);
  friend void detail::accumulate(Time<fixed::Fixed>&, Duration);
  friend bool detail::consume_step(Time<fixed::Fixed>&);
  friend std::uint64_t detail::plan_fixed_steps(const Time<virt::Virtual>&, Time<fixed::Fixed>&);

  T context_{};
};

}  // namespace time

using time::Time;

}  // namespace quorvel_time

// "quorvel_time::time::Time" for the generic clock, "quorvel_time::time::Time<C>" otherwise.
// Reflected as a struct of the context and the times; reflected construction starts from the
// clock's default.
template <class T>
struct quorvel_utils::TypePathOf<quorvel_time::time::Time<T>> {
  using Self = quorvel_time::time::Time<T>;
  static std::string make() {
    if constexpr (std::is_same_v<T, std::monostate>) {
      return "quorvel_time::time::Time";
    } else {
      return ::quorvel_utils::generic_type_path("quorvel_time::time::Time", {::quorvel_utils::type_path<T>()});
    }
  }
  static constexpr ReflectShape reflect_shape = ReflectShape::Struct;
  static constexpr std::string_view reflect_names[] = {"",
                                                       "context",
                                                       "wrap_period",
                                                       "delta",
                                                       "delta_secs",
                                                       "delta_secs_f64",
                                                       "elapsed",
                                                       "elapsed_secs",
                                                       "elapsed_secs_f64",
                                                       "elapsed_wrapped",
                                                       "elapsed_secs_wrapped",
                                                       "elapsed_secs_wrapped_f64"};
  static constexpr auto reflect_members() {
    return std::tuple{&Self::context_,
                      &Self::wrap_period_,
                      &Self::delta_,
                      &Self::delta_secs_,
                      &Self::delta_secs_f64_,
                      &Self::elapsed_,
                      &Self::elapsed_secs_,
                      &Self::elapsed_secs_f64_,
                      &Self::elapsed_wrapped_,
                      &Self::elapsed_secs_wrapped_,
                      &Self::elapsed_secs_wrapped_f64_};
  }
};
template <class T>
struct quorvel_utils::ReflectFromDefault<quorvel_time::time::Time<T>> {
  static constexpr bool value = true;
};
