/*
 * Finds what a system has not seen by comparing its cursor, a position in the count of events
 * sent, with the ids at which the two buffered sequences begin. `read` turns the cursor into a
 * start position in each sequence, and stepping the iterator writes progress back through a
 * pointer. The parameter traits keep that cursor in the system's state and leave access to the
 * event collection to `Res`.
 */
#pragma once
// `EventReader<E>`: reads the events of `Events<E>` it has not read yet; its cursor lives in
// the system, so each system reads each event once.
#include <algorithm>
#include <optional>

#include "quorvel_ecs/event/collections.hpp"
#include "quorvel_ecs/system/system_param.hpp"

namespace quorvel_ecs::event::reader {

using collections::Events;
using collections::EventSequence;

template <class E>
class EventReader {
 public:
  EventReader(Res<Events<E>> events, size_t* cursor) : events_(events), cursor_(cursor) {}

  // The unread events, older sequence first; the cursor advances with each event yielded.
  class Range {
   public:
    class Iterator {
     public:
      Iterator(const EventSequence<E>* older, const EventSequence<E>* newer, size_t older_at, size_t newer_at,
               size_t* cursor)
          : older_(older), newer_(newer), older_at_(older_at), newer_at_(newer_at), cursor_(cursor) {}
      const E& operator*() const {
        // Newer events show only once the older ones run out, which keeps the order of sending.
        return older_at_ < older_->events.size() ? older_->events[older_at_].event : newer_->events[newer_at_].event;
      }
      Iterator& operator++() {
        if (older_at_ < older_->events.size())
          ++older_at_;
        else
          ++newer_at_;
        // The cursor moves on the step, not on the dereference: when a loop breaks out, the event
        // in hand still counts as unread.
        ++*cursor_;
        return *this;
      }
      bool operator!=(const Iterator& o) const { return older_at_ != o.older_at_ || newer_at_ != o.newer_at_; }

     private:
      const EventSequence<E>* older_;
      const EventSequence<E>* newer_;
      size_t older_at_, newer_at_;
      size_t* cursor_;
    };
    Iterator begin() const { return Iterator(older_, newer_, older_at_, newer_at_, cursor_); }
    Iterator end() const { return Iterator(older_, newer_, older_->events.size(), newer_->events.size(), cursor_); }
    size_t len() const { return older_->events.size() - older_at_ + newer_->events.size() - newer_at_; }
    bool is_empty() const { return len() == 0; }

   private:
    friend class EventReader;
    const EventSequence<E>* older_;
    const EventSequence<E>* newer_;
    size_t older_at_, newer_at_;
    size_t* cursor_;
  };

  Range read() {
    const Events<E>& ev = *events_;
    Range r;
    r.older_ = &ev.older_events;
    r.newer_ = &ev.newer_events;
    r.cursor_ = cursor_;
    size_t total = ev.older_events.events.size() + ev.newer_events.events.size();
    // A cursor at or past the count gives 0 instead of wrapping around.
    size_t behind = ev.event_count > *cursor_ ? ev.event_count - *cursor_ : 0;
    size_t unread = std::min(behind, total);
    // Both positions go to the end, so the range is empty, and the cursor keeps its value.
    if (unread == 0) {
      r.older_at_ = ev.older_events.events.size();
      r.newer_at_ = ev.newer_events.events.size();
      return r;
    }
    auto skip = [&](const EventSequence<E>& s) {
      size_t n = *cursor_ > s.first_id ? *cursor_ - s.first_id : 0;
      return std::min(n, s.events.size());
    };
    // With older ids 3 and 4, newer ids 5 to 7 and a cursor of 4, one older event is skipped and
    // four remain, so the cursor stays at 8 - 4 = 4. A cursor of 1 moves up to 3, past the dropped
    // events; one step per event then ends exactly at the count.
    r.older_at_ = skip(ev.older_events);
    r.newer_at_ = skip(ev.newer_events);
    *cursor_ = ev.event_count - r.len();
    return r;
  }
  // Same limits as `read`, but the cursor is left alone, so asking for the count consumes nothing.
  size_t len() const {
    const Events<E>& ev = *events_;
    size_t total = ev.len();
    size_t behind = ev.event_count > *cursor_ ? ev.event_count - *cursor_ : 0;
    return std::min(behind, total);
  }
  bool is_empty() const { return len() == 0; }
  // Marks every event read.
  void clear() { *cursor_ = events_->event_count; }

 private:
  Res<Events<E>> events_;
  size_t* cursor_;
};

}  // namespace quorvel_ecs::event::reader

namespace quorvel_ecs::system::system_param {
template <class E>
struct SystemParamTraits<event::reader::EventReader<E>> : ParamDefaults {
  using Inner = SystemParamTraits<Res<event::Events<E>>>;
  struct State {
    // Starting at 0 lets the first read take everything still buffered, including events sent
    // before the system was set up.
    size_t cursor = 0;
    ComponentId id;
  };
  static constexpr bool kHasCheck = true;
  static State init(World& world, SystemMetadata& meta) { return State{0, Inner::init(world, meta)}; }
  static bool check(const State& s, const SystemMetadata& meta, SharedWorldView world) {
    return Inner::check(s.id, meta, world);
  }
  static event::reader::EventReader<E> fetch(State& s, const SystemMetadata& meta, SharedWorldView world,
                                             Tick this_run) {
    // Progress outlasts the reader because it writes to the state's own cursor; the state must
    // stay in place while the reader is in use.
    return event::reader::EventReader<E>(Inner::fetch(s.id, meta, world, this_run), &s.cursor);
  }
  // For the optional form: none while the event collection is missing; the cursor stays.
  static std::optional<event::reader::EventReader<E>> try_fetch(State& s, SharedWorldView world, Tick last_run,
                                                                Tick this_run) {
    auto events = Inner::try_fetch(s.id, world, last_run, this_run);
    if (!events) return std::nullopt;
    return event::reader::EventReader<E>(*events, &s.cursor);
  }
};
}  // namespace quorvel_ecs::system::system_param

namespace quorvel_ecs::event {
using reader::EventReader;
}
QUORVEL_TYPE_TEMPLATE(quorvel_ecs::event::reader::EventReader);
