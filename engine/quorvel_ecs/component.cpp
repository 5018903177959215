/*
 * Hands out component and resource ids and keeps the required-component graph consistent in both
 * directions. A registration appends to infos_, so an id is an index there, and then publishes the
 * id in a type map and a slot table. Requirements live in two mirrored places: a component's own
 * transitive list with depths, and the required_by set of what it requires. The functions that
 * extend a list also insert into the matching sets, because register_required_components walks
 * those sets to bring a late addition to earlier requirers. Type slots are shared by the whole
 * process, while ids belong to one Components.
 */
#include "quorvel_ecs/component.hpp"

#include <mutex>
#include <random>
#include <unordered_map>

#include "quorvel_ecs/storage/sparse_set.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_ecs::component {

// The static locals are built on first use, so this works while other statics are still being
// initialised, as type_slot_plus_one needs. A new type gets the current size as its slot, so slots
// run 0, 1, 2 without gaps, and try_emplace leaves a known type's slot unchanged.
uint32_t type_slot_of(TypeId type) {
  static std::mutex mutex;
  static std::unordered_map<TypeId, uint32_t, TypeIdHash> slots;
  std::lock_guard lock(mutex);
  return slots.try_emplace(type, uint32_t(slots.size())).first->second;
}

namespace detail {
uint32_t type_slot_of_tag(const void* type_tag) {
  // Must build the same TypeId as type_id_of, or one type would end up with two slots.
  uint64_t address = reinterpret_cast<uintptr_t>(type_tag);
  return type_slot_of(TypeId{address, mix64(address)});
}
}  // namespace detail

// Fallback of get_for when its slot lies past the table, either because the static still holds 0
// or because the type has no id here. The slot is worked out again from the tag's address.
size_t SlotIds::get_by_tag(const void* type_tag) const { return get(detail::type_slot_of_tag(type_tag)); }

std::string component_id_text(ComponentId id) { return "ComponentId(" + std::to_string(id) + ")"; }

size_t SeededIdHash::operator()(size_t v) const {
  // Drawn once per process: a seed that changed between calls would make stored entries impossible
  // to find.
  static const uint64_t seed = [] {
    std::random_device rd;
    return (uint64_t(rd()) << 32) ^ rd();
  }();
  return size_t(detail::mix64(v ^ seed));
}

LifecycleHooks& LifecycleHooks::on_add(ComponentHookFn hook) {
  // A slot takes one hook; here and in the setters below, a second one panics instead of replacing
  // the first.
  if (on_add_) quorvel_utils::panic("Component already has an on_add hook");
  on_add_ = hook;
  return *this;
}
LifecycleHooks& LifecycleHooks::on_insert(ComponentHookFn hook) {
  if (on_insert_) quorvel_utils::panic("Component already has an on_insert hook");
  on_insert_ = hook;
  return *this;
}
LifecycleHooks& LifecycleHooks::on_replace(ComponentHookFn hook) {
  if (on_replace_) quorvel_utils::panic("Component already has an on_replace hook");
  on_replace_ = hook;
  return *this;
}
LifecycleHooks& LifecycleHooks::on_remove(ComponentHookFn hook) {
  if (on_remove_) quorvel_utils::panic("Component already has an on_remove hook");
  on_remove_ = hook;
  return *this;
}

void RequiredComponents::register_by_id(ComponentId id, ComponentConstructor constructor, uint16_t depth) {
  auto it = entries_.find(id);
  if (it == entries_.end()) {
    entries_.emplace(id, RequirementEntry{std::move(constructor), depth});
  } else if (depth < it->second.depth) {
    // Constructor and depth change together, so the constructor kept is the one offered with the
    // smallest depth. With depth 2 stored, an offer of 1 replaces it and another offer of 2 is
    // dropped.
    it->second = RequirementEntry{std::move(constructor), depth};
  }
}

const RequirementEntry* RequiredComponents::get(ComponentId id) const {
  auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : &it->second;
}

std::string RequirementError::debug_format() const {
  if (kind == RequirementErrorKind::DuplicateRegistration) {
    return "DuplicateRegistration(" + component_id_text(requiring) + ", " + component_id_text(required) + ")";
  }
  return "ArchetypeExists(" + component_id_text(requiring) + ")";
}

ComponentId Components::register_component_with_descriptor(const ComponentDescriptor& descriptor,
                                                           storage::sparse_set::SparseSets& storages) {
  ComponentId id = infos_.size();
  ComponentInfo info(id, descriptor);
  // The sparse set is made from info before the next line moves it away.
  if (descriptor.storage_kind == StorageKind::SparseSet) storages.get_or_insert(info);
  // May reallocate infos_, so a ComponentInfo reference taken before a registration must not be
  // used after it.
  infos_.push_back(std::move(info));
  if (descriptor.type_id) {
    component_ids_by_type_.emplace(*descriptor.type_id, id);
    component_slots_.set_if_absent(type_slot_of(*descriptor.type_id), id);
  }
  return id;
}

ComponentId Components::register_resource_with_descriptor(const ComponentDescriptor& descriptor) {
  // Resources draw ids from the same sequence as components but enter their own maps: a type
  // registered as both has two ids.
  ComponentId id = infos_.size();
  infos_.emplace_back(id, descriptor);
  if (descriptor.type_id) {
    resource_ids_by_type_.emplace(*descriptor.type_id, id);
    resource_slots_.set_if_absent(type_slot_of(*descriptor.type_id), id);
  }
  return id;
}

void Components::enter_requirement_routine(ComponentId id) {
  for (ComponentId open : routine_stack_) {
    if (open == id) {
      std::string path;
      bool started = false;
      for (ComponentId step : routine_stack_) {
        // The path starts where the cycle does: with A, B and C open, entering B reports B -> C ->
        // B.
        if (step == id) started = true;
        if (started) path += infos_[step].name() + " -> ";
      }
      path += infos_[id].name();
      quorvel_utils::panic("Required components form a cycle: " + path);
    }
  }
  routine_stack_.push_back(id);
}

void Components::register_required_component(ComponentId requiring, ComponentId required, RequiredComponents& list,
                                             uint16_t depth, ComponentConstructor constructor) {
  if (required == requiring) return;
  list.register_by_id(required, std::move(constructor), depth);
  infos_[required].required_by_mut().insert(requiring);
  std::vector<std::pair<ComponentId, RequirementEntry>> inherited;
  inherited.reserve(std::max<size_t>(4, infos_[required].required_components().len()));
  // Copied first, so that the loop below never writes to a map it is iterating.
  for (const auto& [id, entry] : infos_[required].required_components()) inherited.emplace_back(id, entry);
  for (auto& [id, entry] : inherited) {
    list.register_by_id(id, entry.constructor, uint16_t(entry.depth + 1));
    QUORVEL_ASSERT(id < infos_.size());
    infos_[id].required_by_mut().insert(requiring);
  }
}

std::vector<std::pair<ComponentId, RequirementEntry>> Components::register_inherited_required_components(
    ComponentId requiring, ComponentId required) {
  std::vector<std::pair<ComponentId, RequirementEntry>> inherited;
  inherited.reserve(std::max<size_t>(4, infos_[required].required_components().len()));
  for (const auto& [id, entry] : infos_[required].required_components()) {
    // One step further away: what `required` needs at depth 0 is at depth 1 for `requiring`. The
    // caller gets these raised depths back to pass on to dependents.
    inherited.emplace_back(id, RequirementEntry{entry.constructor, uint16_t(entry.depth + 1)});
  }
  for (auto& [id, entry] : inherited) {
    infos_[requiring].required_components_mut().register_by_id(id, entry.constructor, entry.depth);
    infos_[id].required_by_mut().insert(requiring);
  }
  return inherited;
}

std::optional<RequirementError> Components::register_required_components(ComponentId requiring, ComponentId required,
                                                                         ComponentConstructor constructor) {
  // Depth 0 marks a direct requirement. An entry inherited at a larger depth is no duplicate, and
  // the direct one replaces it below.
  if (const RequirementEntry* e = infos_[requiring].required_components().get(required); e && e->depth == 0) {
    return RequirementError{RequirementErrorKind::DuplicateRegistration, requiring, required};
  }
  // A requirement on itself, directly or through the types it already requires, would
  // make every insertion of `required` construct `requiring` again: refuse the cycle.
  if (required == requiring || infos_[required].required_components().get(requiring)) {
    // The lists are transitive, so one look-up also finds longer cycles, and nothing has been
    // modified yet.
    quorvel_utils::panic("Required components form a cycle: " + infos_[requiring].name() + " -> " +
                         infos_[required].name() + " -> " + infos_[requiring].name());
  }
  infos_[requiring].required_components_mut().register_by_id(required, constructor, 0);
  infos_[required].required_by_mut().insert(requiring);
  auto inherited = register_inherited_required_components(requiring, required);
  // A snapshot, since the loop inserts into required_by sets while it walks the requirers.
  std::vector<ComponentId> dependents(infos_[requiring].required_by().begin(), infos_[requiring].required_by().end());
  for (ComponentId x : dependents) {
    const RequirementEntry* via = infos_[x].required_components().get(requiring);
    if (!via) {
      quorvel_utils::panic("requiree is required by required_by_id, so its required_components must include requiree");
    }
    // Depths add up along the chain. If x requires `requiring` directly, n is 0 and `required`
    // lands at depth 1; an inherited entry already raised to 1 lands at 0 + 1 + 1 = 2.
    uint16_t n = via->depth;
    infos_[x].required_components_mut().register_by_id(required, constructor, uint16_t(n + 1));
    // Types that require `requiring` now require `required` and what it requires: record
    // them as requirers too, so later additions further down reach them.
    infos_[required].required_by_mut().insert(x);
    for (auto& [id, entry] : inherited) {
      infos_[x].required_components_mut().register_by_id(id, entry.constructor, uint16_t(n + entry.depth + 1));
      infos_[id].required_by_mut().insert(x);
    }
  }
  return std::nullopt;
}

}  // namespace quorvel_ecs::component
