#pragma once
// What systems receive for resources and components, with the ticks change detection needs:
// `Res<T>` and `Ref<T>` read, `ResMut<T>` and `Mut<T>` write and mark the value changed on
// every mutable access (`->`, `*`, `get_mut`), never on a plain read (`get`).
#include "quorvel_ecs/component.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_ecs::change_detection {

// Ticks of one value as seen by one run, read where tested: an item whose ticks are never
// tested costs no tick loads.
struct TicksView {
  const Tick* added;
  const Tick* changed;
  RunTicks run;
  bool is_added() const { return run.is_newer(*added); }
  bool is_changed() const { return run.is_newer(*changed); }
};

// A read-only value with its ticks: the shared body of `Res` and `Ref`.
template <class T>
class ReadTicked {
 public:
  ReadTicked(const T* value, TicksView ticks) : value_(value), ticks_(ticks) {}
  const T& get() const { return *value_; }
  const T& operator*() const { return *value_; }
  const T* operator->() const { return value_; }
  bool is_added() const { return ticks_.is_added(); }
  bool is_changed() const { return ticks_.is_changed(); }
  Tick last_changed() const { return *ticks_.changed; }

 private:
  const T* value_;
  TicksView ticks_;
};

template <class T>
class Res : public ReadTicked<T> {
 public:
  using ReadTicked<T>::ReadTicked;
};

// A writable value: its changed tick lives in the storage.
template <class T>
class Mut {
 public:
  Mut(T* value, Tick* added, Tick* changed, RunTicks run) : value_(value), added_(added), changed_(changed), run_(run) {}
  Mut(T* value, Tick* added, Tick* changed, Tick last_run, Tick this_run)
      : Mut(value, added, changed, RunTicks(last_run, this_run)) {}
  const T& get() const { return *value_; }
  T& get_mut() {
    *changed_ = run_.this_run();
    return *value_;
  }
  T& operator*() { return get_mut(); }
  T* operator->() { return &get_mut(); }
  const T& operator*() const { return *value_; }
  const T* operator->() const { return value_; }
  // Marks nothing; for writes that must not count as changes.
  T& bypass_change_detection() { return *value_; }
  void set_changed() { *changed_ = run_.this_run(); }
  bool is_added() const { return run_.is_newer(*added_); }
  bool is_changed() const { return run_.is_newer(*changed_); }
  Tick last_changed() const { return *changed_; }

 private:
  T* value_;
  Tick* added_;
  Tick* changed_;
  RunTicks run_;
};

template <class T>
class ResMut : public Mut<T> {
 public:
  using Mut<T>::Mut;
};

// A read-only component with its ticks.
template <class T>
class Ref : public ReadTicked<T> {
 public:
  using ReadTicked<T>::ReadTicked;
};

}  // namespace quorvel_ecs::change_detection

namespace quorvel_ecs {
using change_detection::Mut;
using change_detection::Ref;
using change_detection::Res;
using change_detection::ResMut;
}  // namespace quorvel_ecs

QUORVEL_TYPE_TEMPLATE(quorvel_ecs::change_detection::Res);
QUORVEL_TYPE_TEMPLATE(quorvel_ecs::change_detection::ResMut);
QUORVEL_TYPE_TEMPLATE(quorvel_ecs::change_detection::Mut);
QUORVEL_TYPE_TEMPLATE(quorvel_ecs::change_detection::Ref);
