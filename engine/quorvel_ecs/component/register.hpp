/*
 * Turns a component type's compile-time declarations into a registered id, a requirement list and
 * hooks. register_component first tries the slot table and enters register_component_slow for a
 * type without an id. That publishes the id, then RequirementList::run records the declared
 * requirements and descends into those with requirements of their own, calling register_component
 * again on the way. The stack of open routines in Components stops a cycle. Each requirement
 * carries construct_required as its constructor, which writes the value into a table row or a
 * sparse set when called.
 */
#pragma once
// Typed registration of component and resource types, with their requirement routines.
#include <new>
#include <type_traits>

#include "quorvel_ecs/component.hpp"
#include "quorvel_ecs/storage/sparse_set.hpp"
#include "quorvel_ecs/storage/table.hpp"

namespace quorvel_ecs::component {

template <class T>
constexpr StorageKind storage_kind_of() {
  if constexpr (requires { T::STORAGE; })
    return T::STORAGE;
  else
    return StorageKind::Table;
}
template <class T>
concept HasComponentHooks = requires(LifecycleHooks& hooks) {
  T::register_component_hooks(hooks);
};
template <class T>
concept HasRequirements = requires {
  typename T::Requires;
};

template <class T>
ComponentDescriptor descriptor_of(bool thread_safe = true) {
  static_assert(std::is_move_constructible_v<T> && std::is_destructible_v<T>);
  // The name is kept as a pointer, so the string behind it must outlive the registry.
  return ComponentDescriptor{&quorvel_utils::type_path<T>(),
                             storage_kind_of<T>(),
                             thread_safe,
                             type_id_of<T>(),
                             storage::layout_of<T>(),
                             storage::drop_fn_of<T>(),
                             storage::relocate_fn_of<T>()};
}

namespace detail {

template <class R>
struct RequirementOf {
  using type = R;
  static R make() { return R{}; }
};
template <class T, T (*F)()>
struct RequirementOf<WithValue<T, F>> {
  using type = T;
  static T make() { return F(); }
};

// The constructor of one requirement: writes the value into the row or the sparse set.
template <class Req>
void construct_required(ComponentId id, storage::table::Table& table, storage::sparse_set::SparseSets& sparse_sets,
                        Tick tick, entity::TableRow row, Entity entity) {
  using R = typename RequirementOf<Req>::type;
  if constexpr (storage_kind_of<R>() == StorageKind::Table) {
    // The table must have a column for this id, and the row must hold no live value: placement new
    // destroys nothing first.
    storage::table::TableColumn& column = table.column_unchecked(id);
    ::new (column.get(row)) R(RequirementOf<Req>::make());
    column.added_tick(row) = tick;
    column.changed_tick(row) = tick;
  } else {
    // A raw buffer runs no destructor, so the value built in it belongs to the sparse set once
    // inserted.
    alignas(R) unsigned char buffer[sizeof(R)];
    ::new (buffer) R(RequirementOf<Req>::make());
    // The set exists because registering a sparse-set component creates it.
    sparse_sets.get_mut(id)->insert(entity, buffer, tick);
  }
}

template <class T>
struct RequirementList;
// Only Requires<...> has a definition, so any other type named Requires in a component fails to
// compile.
template <class... Rs>
struct RequirementList<Requires<Rs...>> {
  template <class Owner>
  static void run(Components& components, storage::sparse_set::SparseSets& storages, RequiredComponents& list,
                  uint16_t depth);
};

template <class T>
void run_requirement_routine(Components& components, storage::sparse_set::SparseSets& storages,
                             RequiredComponents& list, uint16_t depth) {
  ComponentId self = components.template register_component<T>(storages);
  components.enter_requirement_routine(self);
  RequirementList<typename T::Requires>::template run<T>(components, storages, list, depth);
  components.leave_requirement_routine();
}

template <class... Rs>
template <class Owner>
void RequirementList<Requires<Rs...>>::run(Components& components, storage::sparse_set::SparseSets& storages,
                                           RequiredComponents& list, uint16_t depth) {
  // Registering R completes R's own list before register_required_component copies from it. Owner
  // already has its id by now, so registering it again just returns that id.
  auto record = [&]<class Req>() {
    using R = typename RequirementOf<Req>::type;
    ComponentId requiring = components.template register_component<Owner>(storages);
    ComponentId required = components.template register_component<R>(storages);
    components.register_required_component(requiring, required, list, depth,
                                           ComponentConstructor(&construct_required<Req>, required));
  };
  (record.template operator()<Rs>(), ...);
  // Descending waits until the direct requirements are recorded. If Owner lists B and C, and B
  // also requires C, Owner's C stands at depth 0 and the C met through B at depth 1 cannot replace
  // it.
  auto descend = [&]<class Req>() {
    using R = typename RequirementOf<Req>::type;
    if constexpr (HasRequirements<R>) run_requirement_routine<R>(components, storages, list, uint16_t(depth + 1));
  };
  (descend.template operator()<Rs>(), ...);
}

template <class T>
[[gnu::noinline]] ComponentId register_component_slow(Components& components,
                                                      storage::sparse_set::SparseSets& storages) {
  // The id must be published before the requirements run. When A requires B and B requires A, the
  // inner look-up then finds A's id, and entering A's routine again panics instead of recursing
  // without end.
  ComponentId id = components.register_component_with_descriptor(descriptor_of<T>(), storages);
  // Collected in a local list because nested registrations append to infos_ and may move its
  // elements; the info is fetched by id afterwards.
  RequiredComponents required;
  if constexpr (HasRequirements<T>) {
    components.enter_requirement_routine(id);
    RequirementList<typename T::Requires>::template run<T>(components, storages, required, 0);
    components.leave_requirement_routine();
  }
  if constexpr (HasComponentHooks<T>) T::register_component_hooks(components.get_info_mut(id).hooks_mut());
  components.get_info_mut(id).required_components_mut() = std::move(required);
  return id;
}

}  // namespace detail

template <class T>
ComponentId Components::register_component(storage::sparse_set::SparseSets& storages) {
  if (size_t id = component_slots_.get_for<T>(); id != SlotIds::kNone) return id;
  return detail::register_component_slow<T>(*this, storages);
}

template <class T>
ComponentId Components::register_resource() {
  // Shares its slots with register_non_send, so whichever of the two runs first for a type fixes
  // its thread_safe flag.
  if (size_t id = resource_slots_.get_for<T>(); id != SlotIds::kNone) return id;
  return register_resource_with_descriptor(descriptor_of<T>(true));
}

template <class T>
ComponentId Components::register_non_send() {
  if (size_t id = resource_slots_.get_for<T>(); id != SlotIds::kNone) return id;
  return register_resource_with_descriptor(descriptor_of<T>(false));
}

// A constructor for R made from R's default value (the run-time requirement form).
template <class R>
ComponentConstructor default_constructor(ComponentId id) {
  // The id must be R's own, as it selects the column or sparse set that receives an R, and R{}
  // must be valid.
  return ComponentConstructor(&detail::construct_required<R>, id);
}

}  // namespace quorvel_ecs::component
