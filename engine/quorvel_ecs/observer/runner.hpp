#pragma once
// Observer entities: an `Observer` component carries a callback system and extra watch
// entries. Spawning it sets the observer up at the next flush (`ObserverState` is inserted,
// then the observer is attached to the world's registry); removing `ObserverState` (despawn)
// detaches it.
//
//   void on_hit(Trigger<Hit, Health> trigger, Query<Health&> health, Commands commands);
//   QUORVEL_SYSTEM(game::on_hit);
//   world.spawn(std::tuple{Observer::make<&game::on_hit>().watch_entity(target)});
//
// The callback's first parameter is the trigger: its event type E (a lifecycle trigger such
// as OnAdd or any event type) and the components B it watches (a component, a std::tuple of
// them, or std::tuple<> for none).
#include <memory>
#include <utility>
#include <vector>

#include "quorvel_ecs/entity_cycle.hpp"
#include "quorvel_ecs/observer/entity_observer.hpp"
#include "quorvel_ecs/observer/registry.hpp"
#include "quorvel_ecs/system/function_system.hpp"

namespace quorvel_ecs::observer {

// What an observer callback receives as its input.
template <class E, class B = std::tuple<>>
class Trigger {
 public:
  Trigger(E* event, bool* propagate, const TriggerContext* context)
      : event_(event), propagate_(propagate), context_(context) {}
  const E& event() const { return *event_; }
  E& event_mut() { return *event_; }
  // PLACEHOLDER when the trigger has no target entity.
  Entity target() const { return context_->target; }
  Entity observer() const { return context_->observer; }
  const std::vector<ComponentId>& components() const { return context_->components; }
  // For events that travel along a chain of entities: false stops at this target.
  void propagate(bool go_on) { *propagate_ = go_on; }
  bool get_propagate() const { return *propagate_; }

 private:
  E* event_;
  bool* propagate_;
  const TriggerContext* context_;
};

}  // namespace quorvel_ecs::observer

template <class E, class B>
struct quorvel_ecs::system::function_system::IsSystemInput<quorvel_ecs::observer::Trigger<E, B>> : std::true_type {};
template <class E, class B>
struct quorvel_utils::TypePathOf<quorvel_ecs::observer::Trigger<E, B>> {
  static std::string make() {
    return quorvel_utils::generic_type_path("quorvel_ecs::observer::Trigger",
                                            {quorvel_utils::type_path<E>(), quorvel_utils::type_path<B>()});
  }
};

namespace quorvel_ecs::observer::runner {

// The owned, type-erased callback system of an observer.
class ObserverCallback {
 public:
  virtual ~ObserverCallback() = default;
  virtual system::System& system() = 0;
};

struct Observer {
  static constexpr StorageKind STORAGE = StorageKind::SparseSet;
  std::unique_ptr<ObserverCallback> callback;
  ObserverWatchSet watch;
  component::ComponentHookFn add_fn = nullptr;

  template <auto F>
  static Observer make();
  Observer&& watch_entity(Entity entity) && {
    watch.entities.push_back(entity);
    return std::move(*this);
  }
  Observer&& with_component(ComponentId id) && {
    watch.components.push_back(id);
    return std::move(*this);
  }
  Observer&& with_trigger(ComponentId trigger) && {
    watch.trigger_kinds.push_back(trigger);
    return std::move(*this);
  }
  static void register_component_hooks(component::LifecycleHooks& hooks);
};

struct ObserverState {
  static constexpr StorageKind STORAGE = StorageKind::SparseSet;
  ObserverWatchSet watch;
  ObserverRunFn run_fn = nullptr;
  uint64_t last_run_trigger = 0;
  uint32_t despawned_watched = 0;
  static void register_component_hooks(component::LifecycleHooks& hooks);
};

// The two registry commands (queued by ObserverState's hooks).
void attach_observer(World& world, Entity observer);
void detach_observer(World& world, Entity observer, const ObserverWatchSet& watch);

namespace detail {
template <auto F>
struct CallbackOf final : ObserverCallback {
  system::FunctionSystem<F> sys;
  system::System& system() override { return sys; }
};

template <class B>
struct BundleIds {
  static void collect(World& world, std::vector<ComponentId>& out) { out.push_back(world.register_component<B>()); }
};
template <class... Cs>
struct BundleIds<std::tuple<Cs...>> {
  static void collect(World& world, std::vector<ComponentId>& out) { (BundleIds<Cs>::collect(world, out), ...); }
};

template <auto F>
using InputOf = typename system::FunctionSystem<F>::Input;
template <class T>
struct TriggerParts;
template <class E, class B>
struct TriggerParts<Trigger<E, B>> {
  using Event = E;
  using Bundle = B;
};

// Runs the callback at most once per invoke; its commands go to the world's queue.
template <auto F>
void run_observer(DeferredWorldView view, TriggerContext context, void* event, bool* propagate) {
  using Parts = TriggerParts<InputOf<F>>;
  World& world = view.world_mut_unchecked();
  const ObserverState* seen = world.get<ObserverState>(context.observer);
  if (!seen || seen->last_run_trigger == world.trigger_counter()) return;
  world.get_mut<ObserverState>(context.observer)->last_run_trigger = world.trigger_counter();
  Observer* observer = world.get_mut<Observer>(context.observer);
  if (!observer || !observer->callback) return;
  auto& sys = static_cast<CallbackOf<F>&>(*observer->callback).sys;
  world::SharedWorldView shared(world);
  sys.refresh_archetype_access(shared);
  if (!sys.validate_params_on_shared_world(shared)) return;
  sys.run_with_input(Trigger<typename Parts::Event, typename Parts::Bundle>(static_cast<typename Parts::Event*>(event),
                                                                            propagate, &context),
                     shared);
  sys.queue_deferred_work(view);
}

// The set-up of a concrete observer type, queued by the Observer add hook.
template <auto F>
void set_up_observer(DeferredWorldView view, Entity entity, ComponentId) {
  view.push_command([entity](World& world) {
    using Parts = TriggerParts<InputOf<F>>;
    ObserverWatchSet watch;
    watch.trigger_kinds.push_back(world.register_component<typename Parts::Event>());
    BundleIds<typename Parts::Bundle>::collect(world, watch.components);
    Observer* observer = world.get_mut<Observer>(entity);
    if (!observer) return;
    watch.merge(observer->watch);
    observer->callback->system().initialize(world);
    if (!world.get<ObserverState>(entity)) {
      world.entity_mut(entity).insert(std::tuple{ObserverState{std::move(watch), &run_observer<F>, 0, 0}});
    }
  });
}
}  // namespace detail

template <auto F>
Observer Observer::make() {
  static_assert(!std::is_void_v<detail::InputOf<F>>, "an observer callback takes a Trigger<E, B> first");
  Observer o;
  o.callback = std::make_unique<detail::CallbackOf<F>>();
  o.add_fn = &detail::set_up_observer<F>;
  return o;
}

// Runs the observers of event `event` for `target` (PLACEHOLDER: no target). An event type
// that declares `using Traversal = C;` and `static Entity traverse(const C&)` travels on to
// the entity its target's C names, until an observer stops it or the chain ends; it starts
// with propagation on unless it declares `static constexpr bool AUTO_PROPAGATE = false`.
template <class E>
void trigger(World& world, E event, Entity target = PLACEHOLDER) {
  ComponentId id = world.register_component<E>();
  DeferredWorldView view(world);
  if constexpr (requires { typename E::Traversal; }) {
    bool propagate = true;
    if constexpr (requires { E::AUTO_PROPAGATE; }) propagate = E::AUTO_PROPAGATE;
    // A link that leads back to an entity already visited ends the walk, each entity's
    // observers having run once.
    entity_cycle::ChainVisits visited;
    visited.visit(target);
    for (;;) {
      Observers::invoke(view, id, target, {}, &event, &propagate);
      if (!propagate || target == PLACEHOLDER || !world.contains_entity(target)) break;
      const typename E::Traversal* link = world.get<typename E::Traversal>(target);
      if (!link) break;
      target = E::traverse(*link);
      if (std::vector<Entity> cycle = visited.visit(target); !cycle.empty()) {
        entity_cycle::report_cycle(world.id(), "An event's propagation", cycle);
        break;
      }
    }
  } else {
    bool propagate = false;
    Observers::invoke(view, id, target, {}, &event, &propagate);
  }
  world.flush();
}

}  // namespace quorvel_ecs::observer::runner

namespace quorvel_ecs::observer {
using entity_observer::ObservedBy;
using runner::Observer;
using runner::ObserverState;
using runner::trigger;
}  // namespace quorvel_ecs::observer
namespace quorvel_ecs {
using observer::Observer;
using observer::Trigger;
}  // namespace quorvel_ecs

QUORVEL_TYPE(quorvel_ecs::observer::runner::Observer);
QUORVEL_TYPE(quorvel_ecs::observer::runner::ObserverState);
