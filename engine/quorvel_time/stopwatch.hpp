#pragma once
// A stopwatch counts time while it is not paused; systems tick it themselves, usually by
// the generic clock's delta.
#include "quorvel_utils/duration.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_time::stopwatch {

using quorvel_utils::Duration;

class Stopwatch {
 public:
  Duration elapsed() const { return elapsed_; }
  // Whole seconds converted plus nanoseconds / 1e9, in f32.
  float elapsed_secs() const { return elapsed_.as_secs_f32(); }
  double elapsed_secs_f64() const { return elapsed_.as_secs_f64(); }
  bool is_paused() const { return is_paused_; }

  // Adds `delta` unless paused, saturating at the largest duration.
  Stopwatch& tick(Duration delta) {
    if (!is_paused_) elapsed_ = elapsed_.saturating_add(delta);
    return *this;
  }
  void pause() { is_paused_ = true; }
  void unpause() { is_paused_ = false; }
  // Zero elapsed time; the pause flag stays.
  void reset() { elapsed_ = Duration::ZERO; }
  void set_elapsed(Duration elapsed) { elapsed_ = elapsed; }

  // The fields in declaration order as (name, reference), for reflection.
  template <class F>
  void visit_fields(F&& f) {
    f("elapsed", elapsed_);
    f("is_paused", is_paused_);
  }
  template <class F>
  void visit_fields(F&& f) const {
    f("elapsed", elapsed_);
    f("is_paused", is_paused_);
  }

  friend bool operator==(const Stopwatch&, const Stopwatch&) = default;

 private:
  template <class>
  friend struct quorvel_utils::TypePathOf;
  Duration elapsed_;
  bool is_paused_ = false;
};

}  // namespace quorvel_time::stopwatch

QUORVEL_REFLECT(quorvel_time::stopwatch::Stopwatch, (elapsed, elapsed_), (is_paused, is_paused_));
QUORVEL_REFLECT_DEFAULT(quorvel_time::stopwatch::Stopwatch);
