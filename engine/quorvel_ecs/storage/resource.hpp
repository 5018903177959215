#pragma once
// Storage of resources: at most one value per resource id, with its two change ticks.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "quorvel_ecs/component.hpp"
#include "quorvel_ecs/storage/blob_vec.hpp"

namespace quorvel_ecs::archetype {
class ArchetypeRegistry;
}

namespace quorvel_ecs::storage::resource {

// A small per-thread number, printed as ThreadId(n).
uint64_t current_thread_id();
std::string thread_id_text(uint64_t id);

struct ResourceTicksRef {
  void* value;
  Tick* added;
  Tick* changed;
};

class ResourceSlot {
 public:
  ResourceSlot(const component::ComponentInfo& info, size_t archetype_component_id, bool send);
  ResourceSlot(ResourceSlot&&) noexcept = default;
  ~ResourceSlot();

  bool is_present() const { return value_.len() != 0; }
  // Takes ownership of `src`; the thread rule applies to non-send slots.
  void insert(void* src, Tick tick);
  // The value with the addresses of its ticks, or none; non-send slots test the thread.
  std::optional<ResourceTicksRef> get_with_ticks();
  // Moves the value into `dst`; false when absent.
  bool remove_into(void* dst);
  // Drops the value in place; false when absent.
  bool remove_and_drop();
  void check_change_ticks(Tick now) {
    added_tick_.clamp(now);
    changed_tick_.clamp(now);
  }

  Tick added_tick() const { return added_tick_; }
  Tick changed_tick() const { return changed_tick_; }
  const std::string& name() const { return name_; }
  size_t archetype_component_id() const { return archetype_component_id_; }
  std::optional<uint64_t> origin_thread() const { return origin_thread_; }
  const BlobVec& value() const { return value_; }

 private:
  void validate_access() const;

  BlobVec value_;
  Tick added_tick_;
  Tick changed_tick_;
  std::string name_;
  size_t archetype_component_id_;
  std::optional<uint64_t> origin_thread_;
  bool send_;
};

// One kind of resource storage (shared, or bound to threads when `SEND` is false).
class Resources {
 public:
  explicit Resources(bool send) : send_(send) {}
  ResourceSlot& init_storage(ComponentId id, const component::Components& components,
                             archetype::ArchetypeRegistry& archetypes);
  ResourceSlot* get_mut(ComponentId id) {
    if (id >= sparse_.size() || sparse_[id] == 0) return nullptr;
    return &dense_[~sparse_[id]];
  }
  const ResourceSlot* get(ComponentId id) const {
    if (id >= sparse_.size() || sparse_[id] == 0) return nullptr;
    return &dense_[~sparse_[id]];
  }
  bool contains(ComponentId id) const {
    const ResourceSlot* s = get(id);
    return s && s->is_present();
  }
  size_t len() const { return dense_.size(); }
  size_t sparse_len() const { return sparse_.size(); }
  const std::vector<ComponentId>& ids() const { return ids_; }
  void check_change_ticks(Tick now) {
    for (ResourceSlot& s : dense_) s.check_change_ticks(now);
  }

 private:
  bool send_;
  std::deque<ResourceSlot> dense_;
  std::vector<ComponentId> ids_;
  std::vector<size_t> sparse_;
};

}  // namespace quorvel_ecs::storage::resource
