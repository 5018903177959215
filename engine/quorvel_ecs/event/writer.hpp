#pragma once
// `EventWriter<E>`: sends events of type E into the newer sequence of `Events<E>`.
#include <iterator>

#include "quorvel_ecs/event/collections.hpp"
#include "quorvel_ecs/system/system_param.hpp"

namespace quorvel_ecs::event::writer {

using collections::Events;

template <class E>
class EventWriter {
 public:
  explicit EventWriter(ResMut<Events<E>> events) : events_(events) {}
  // The event's id.
  size_t send(E event) { return events_->send(std::move(event)); }
  // Marks the queue changed even for an empty batch; room for the batch is made once.
  template <class Range>
  void send_batch(Range&& batch) {
    Events<E>& ev = *events_;
    if constexpr (requires { std::size(batch); }) {
      ev.newer_events.events.reserve(ev.newer_events.events.size() + std::size(batch));
    }
    for (auto&& e : batch) ev.send(E(std::forward<decltype(e)>(e)));
  }
  size_t send_default() requires std::default_initializable<E> { return send(E{}); }

 private:
  ResMut<Events<E>> events_;
};

}  // namespace quorvel_ecs::event::writer

namespace quorvel_ecs::system::system_param {
template <class E>
struct SystemParamTraits<event::writer::EventWriter<E>> : ParamDefaults {
  using Inner = SystemParamTraits<ResMut<event::Events<E>>>;
  using State = ComponentId;
  static constexpr bool kHasCheck = true;
  static State init(World& world, SystemMetadata& meta) { return Inner::init(world, meta); }
  static bool check(const State& s, const SystemMetadata& meta, SharedWorldView world) {
    return Inner::check(s, meta, world);
  }
  static event::writer::EventWriter<E> fetch(State& s, const SystemMetadata& meta, SharedWorldView world,
                                             Tick this_run) {
    return event::writer::EventWriter<E>(Inner::fetch(s, meta, world, this_run));
  }
};
}  // namespace quorvel_ecs::system::system_param

namespace quorvel_ecs::event {
using writer::EventWriter;
}
QUORVEL_TYPE_TEMPLATE(quorvel_ecs::event::writer::EventWriter);
