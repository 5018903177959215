/*
 * Keeps single resource values in type-erased slots, together with the ticks of their insertion
 * and last change. Resources creates a slot per id on demand, and the slot then stays while its
 * value comes and goes. Slots that are not send remember the thread that filled them and refuse
 * access to the value from another one.
 */
#include "quorvel_ecs/storage/resource.hpp"

#include <atomic>
#include <exception>

#include "quorvel_ecs/archetype.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_ecs::storage::resource {

// Numbers are given out from 1 in the order threads first ask. Relaxed ordering is enough because
// only uniqueness matters.
uint64_t current_thread_id() {
  static std::atomic<uint64_t> next{1};
  thread_local uint64_t id = next.fetch_add(1, std::memory_order_relaxed);
  return id;
}

std::string thread_id_text(uint64_t id) { return "ThreadId(" + std::to_string(id) + ")"; }

ResourceSlot::ResourceSlot(const component::ComponentInfo& info, size_t archetype_component_id, bool send)
    : value_(info.layout(), info.drop_fn(), info.relocate_fn(), 1),
      name_(info.name()),
      archetype_component_id_(archetype_component_id),
      send_(send) {}

ResourceSlot::~ResourceSlot() {
  if (!send_ && is_present()) {
    // A thread already unwinding from an error leaks the value instead of testing.
    if (std::uncaught_exceptions() > 0) {
      // Only the value's destructor is skipped; the vector still frees its block.
      value_.forget_all();
      return;
    }
    validate_access();
  }
}

void ResourceSlot::validate_access() const {
  if (send_) return;
  uint64_t current = current_thread_id();
  // An empty origin never compares equal to a number, so a slot without an origin fails the test
  // too.
  if (origin_thread_ != current) {
    std::string origin = origin_thread_ ? "Some(" + thread_id_text(*origin_thread_) + ")" : "None";
    quorvel_utils::panic("Attempted to access or drop non-send resource " + name_ + " from thread " + origin +
                         " on a thread " + thread_id_text(current) + ". This is not allowed. Aborting.");
  }
}

// Overwriting keeps the added tick and moves only the changed tick. Filling an empty slot sets
// both and binds a non-send slot to the calling thread, even if another thread filled it earlier.
void ResourceSlot::insert(void* src, Tick tick) {
  if (is_present()) {
    validate_access();
    value_.replace(0, src);
    changed_tick_ = tick;
    return;
  }
  if (!send_) origin_thread_ = current_thread_id();
  value_.reserve(1);
  relocate_bytes(value_.relocate_fn(), value_.layout().size, value_.get(0), src);
  value_.set_len(1);
  added_tick_ = tick;
  changed_tick_ = tick;
}

std::optional<ResourceTicksRef> ResourceSlot::get_with_ticks() {
  if (!is_present()) return std::nullopt;
  validate_access();
  return ResourceTicksRef{value_.get(0), &added_tick_, &changed_tick_};
}

bool ResourceSlot::remove_into(void* dst) {
  if (!is_present()) return false;
  validate_access();
  value_.swap_remove_and_forget_into(0, dst);
  return true;
}

bool ResourceSlot::remove_and_drop() {
  if (!is_present()) return false;
  validate_access();
  value_.swap_remove_and_drop(0);
  return true;
}

ResourceSlot& Resources::init_storage(ComponentId id, const component::Components& components,
                                      archetype::ArchetypeRegistry& archetypes) {
  // Repeated calls return the existing slot, so an id uses up only one archetype component id
  // here.
  if (ResourceSlot* slot = get_mut(id)) return *slot;
  const component::ComponentInfo* info = components.try_get_info(id);
  QUORVEL_ASSERT(info != nullptr);
  if (send_ && !info->thread_safe()) {
    quorvel_utils::panic("Send + Sync resource " + info->name() +
                         " initialized as non_send. It may have been inserted via "
                         "World::insert_non_send_resource by accident. Try using "
                         "World::insert_resource instead.");
  }
  size_t archetype_component_id = archetypes.allocate_archetype_component_id();
  if (id >= sparse_.size()) sparse_.resize(id + 1, 0);
  // Stores the complement of the dense index so that 0 can mean "no slot": index 0 is stored as
  // the largest size_t, and lookups invert it again. It must be computed before the slot is
  // appended.
  sparse_[id] = ~dense_.size();
  ids_.push_back(id);
  // Appending to a deque leaves references to earlier slots valid.
  return dense_.emplace_back(*info, archetype_component_id, send_);
}

}  // namespace quorvel_ecs::storage::resource
