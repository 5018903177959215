#pragma once
// `Assets<A>`: the storage of one asset type. Index ids live in a dense vector of slots
// guarded by generations, UUID ids in a map. Every change queues an `AssetEvent<A>`; the
// type's `asset_events` system publishes the queue once per update.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quorvel_asset/detail/channel.hpp"
#include "quorvel_asset/event.hpp"
#include "quorvel_asset/handle.hpp"
#include "quorvel_asset/id.hpp"
#include "quorvel_utils/panic.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_asset::assets {

using event::AssetEvent;
using handle::Handle;
using handle::HandleDropEvent;
using handle::HandleProvider;
using handle::UntypedHandle;
using id::AssetId;
using id::AssetIndex;
using id::AssetKey;
using id::Uuid;

namespace detail {

// Shared by a storage and its handle provider; reserving and recycling need no access to
// the storage.
class IndexAllocator {
 public:
  AssetIndex reserve() {
    if (std::optional<AssetIndex> recycled = recycled_.try_recv()) {
      AssetIndex next{recycled->generation + 1, recycled->index};
      reissued_sender_.send(next);
      return next;
    }
    return AssetIndex{0, next_index_.fetch_add(1, std::memory_order_relaxed)};
  }
  void recycle(AssetIndex index) { recycled_sender_.send(index); }
  std::uint32_t next_index() const { return next_index_.load(std::memory_order_relaxed); }
  std::optional<AssetIndex> take_reissued() { return reissued_.try_recv(); }

 private:
  std::atomic<std::uint32_t> next_index_{0};
  quorvel_asset::detail::Receiver<AssetIndex> recycled_;
  quorvel_asset::detail::Sender<AssetIndex> recycled_sender_ = recycled_.sender();
  quorvel_asset::detail::Receiver<AssetIndex> reissued_;
  quorvel_asset::detail::Sender<AssetIndex> reissued_sender_ = reissued_.sender();
};

[[noreturn]] void panic_free_slot();
[[noreturn]] void panic_invalid_generation(AssetIndex index, std::uint32_t current_generation);

}  // namespace detail

template <class A>
struct AssetSlot {
  bool live = true;
  std::uint32_t generation = 0;
  std::optional<A> value;
};

template <class A>
class DenseStorage {
 public:
  explicit DenseStorage(std::shared_ptr<detail::IndexAllocator> allocator) : allocator_(std::move(allocator)) {}

  void sync() {
    std::uint32_t n = allocator_->next_index();
    if (slots_.size() < n) slots_.resize(n);
    while (std::optional<AssetIndex> reissued = allocator_->take_reissued()) {
      AssetSlot<A>& slot = slots_[reissued->index];
      if (slot.live && slot.value) --len_;
      slot.live = true;
      slot.generation = reissued->generation;
      slot.value.reset();
    }
  }
  const A* get(AssetIndex index) const {
    if (index.index >= slots_.size()) return nullptr;
    const AssetSlot<A>& slot = slots_[index.index];
    if (!slot.live || slot.generation != index.generation || !slot.value) return nullptr;
    return &*slot.value;
  }
  A* get_mut(AssetIndex index) { return const_cast<A*>(static_cast<const DenseStorage&>(*this).get(index)); }
  // True when the value is new in its slot.
  bool insert(AssetIndex index, A value) {
    sync();
    // An index this storage never issued has no slot even after the sync.
    if (index.index >= slots_.size()) detail::panic_free_slot();
    AssetSlot<A>& slot = slots_[index.index];
    if (!slot.live) detail::panic_free_slot();
    if (slot.generation != index.generation) {
      { [[maybe_unused]] A dropped = std::move(value); }
      detail::panic_invalid_generation(index, slot.generation);
    }
    bool added = !slot.value;
    if (added) ++len_;
    slot.value.reset();
    slot.value.emplace(std::move(value));
    return added;
  }
  // Takes the value; the slot stays live (or is freed and its index recycled with `free`).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
  // g++ 12's optimiser takes the moved-from value's members for uninitialised here (a false alarm).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  std::optional<A> remove(AssetIndex index, bool free) {
    sync();
    if (index.index >= slots_.size()) return std::nullopt;
    AssetSlot<A>& slot = slots_[index.index];
    if (!slot.live || slot.generation != index.generation) return std::nullopt;
    std::optional<A> value = std::move(slot.value);
    slot.value.reset();
    if (value) --len_;
    if (free) {
      slot.live = false;
      allocator_->recycle(index);
    }
    return value;
  }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  std::uint32_t len() const { return len_; }
  std::size_t slot_count() const { return slots_.size(); }
  const std::vector<AssetSlot<A>>& slots() const { return slots_; }
  std::vector<AssetSlot<A>>& slots_mut() { return slots_; }
  const std::shared_ptr<detail::IndexAllocator>& allocator() const { return allocator_; }

 private:
  std::vector<AssetSlot<A>> slots_;
  std::uint32_t len_ = 0;
  std::shared_ptr<detail::IndexAllocator> allocator_;
};

struct UuidHash {
  std::size_t operator()(const Uuid& u) const { return id::hash_uuid(u); }
};

template <class A>
class Assets {
 public:
  Assets()
      : dense_(std::make_shared<detail::IndexAllocator>()),
        provider_(quorvel_ecs::component::type_id_of<A>(), dense_.allocator()) {}
  Assets(Assets&&) noexcept = default;
  Assets& operator=(Assets&&) noexcept = default;

  HandleProvider handle_provider() const { return provider_; }

  Handle<A> add(A value) {
    AssetIndex index = provider_.reserve_index();
    insert(AssetId<A>(index), std::move(value));
    return Handle<A>(provider_.make_strong(AssetKey::of_index(index), false, std::nullopt, nullptr));
  }
  // A new strong handle for a stored asset added in code; nothing for a missing or UUID id.
  std::optional<Handle<A>> get_strong_handle(AssetId<A> id) {
    if (!contains(id)) return std::nullopt;
    if (!id.is_index()) return std::nullopt;
    ++duplicate_handle_counts_[id];
    return Handle<A>(provider_.make_strong(id.key, false, std::nullopt, nullptr));
  }
  void insert(AssetId<A> id, A value) {
    if (id.is_index()) {
      bool added = dense_.insert(id.key.index, std::move(value));
      queued_events_.push_back(added ? AssetEvent<A>::added(id) : AssetEvent<A>::modified(id));
    } else {
      auto [it, inserted] = by_uuid_.try_emplace(id.key.uuid, std::move(value));
      if (!inserted) {
        it->second = std::move(value);
        queued_events_.push_back(AssetEvent<A>::modified(id));
      } else {
        queued_events_.push_back(AssetEvent<A>::added(id));
      }
    }
  }
  bool contains(AssetId<A> id) const { return get(id) != nullptr; }
  const A* get(AssetId<A> id) const {
    if (id.is_index()) return dense_.get(id.key.index);
    if (by_uuid_.empty()) return nullptr;
    auto it = by_uuid_.find(id.key.uuid);
    return it == by_uuid_.end() ? nullptr : &it->second;
  }
  // Queues `Modified` when found.
  A* get_mut(AssetId<A> id) {
    A* value = id.is_index() ? dense_.get_mut(id.key.index) : uuid_get_mut(id.key.uuid);
    if (value) queued_events_.push_back(AssetEvent<A>::modified(id));
    return value;
  }
  std::optional<A> remove(AssetId<A> id) {
    std::optional<A> value = remove_untracked(id);
    if (value) queued_events_.push_back(AssetEvent<A>::removed(id));
    return value;
  }
  std::optional<A> remove_untracked(AssetId<A> id) {
    if (!duplicate_handle_counts_.empty()) duplicate_handle_counts_.erase(id);
    if (!id.is_index()) {
      auto it = by_uuid_.find(id.key.uuid);
      if (it == by_uuid_.end()) return std::nullopt;
      std::optional<A> value(std::move(it->second));
      by_uuid_.erase(it);
      return value;
    }
    return dense_.remove(id.key.index, false);
  }
  // After the drop of the asset's last strong handle was accepted (`Unreferenced` queued).
  void remove_dropped(AssetId<A> id) {
    if (!duplicate_handle_counts_.empty()) {
      auto it = duplicate_handle_counts_.find(id);
      if (it != duplicate_handle_counts_.end() && it->second > 0) {
        --it->second;
        return;
      }
    }
    std::optional<A> value;
    if (id.is_index()) {
      value = dense_.remove(id.key.index, true);
    } else {
      auto it = by_uuid_.find(id.key.uuid);
      if (it != by_uuid_.end()) {
        value.emplace(std::move(it->second));
        by_uuid_.erase(it);
      }
    }
    if (value) queued_events_.push_back(AssetEvent<A>::removed(id));
  }

  // Drains the drop channel. `should_remove` decides for server-managed drops (the server's
  // records, under their lock held by the caller).
  template <class F>
  void handle_drops(F&& should_remove) {
    while (std::optional<HandleDropEvent> drop = provider_.drop_receiver().try_recv()) {
      AssetId<A> id(drop->key);
      if (drop->server_managed && !should_remove(id.untyped())) continue;
      queued_events_.push_back(AssetEvent<A>::unreferenced(id));
      remove_dropped(id);
    }
  }

  std::size_t len() const { return dense_.len() + by_uuid_.size(); }
  bool is_empty() const { return len() == 0; }
  // Calls `f(AssetId<A>, const A&)` for every stored asset: dense slots first, then UUIDs.
  template <class F>
  void for_each(F&& f) const {
    const auto& slots = dense_.slots();
    for (std::uint32_t i = 0; i < slots.size(); ++i) {
      if (slots[i].live && slots[i].value) f(AssetId<A>(AssetIndex{slots[i].generation, i}), *slots[i].value);
    }
    for (const auto& [uuid, value] : by_uuid_) f(AssetId<A>(uuid), value);
  }

  std::vector<AssetEvent<A>>& queued_events() { return queued_events_; }
  const std::vector<AssetEvent<A>>& queued_events() const { return queued_events_; }
  std::unordered_map<AssetId<A>, std::uint16_t>& duplicate_handle_counts() { return duplicate_handle_counts_; }
  const DenseStorage<A>& dense() const { return dense_; }

 private:
  A* uuid_get_mut(const Uuid& uuid) {
    if (by_uuid_.empty()) return nullptr;
    auto it = by_uuid_.find(uuid);
    return it == by_uuid_.end() ? nullptr : &it->second;
  }

  DenseStorage<A> dense_;
  HandleProvider provider_;
  std::unordered_map<Uuid, A, UuidHash> by_uuid_;
  std::vector<AssetEvent<A>> queued_events_;
  std::unordered_map<AssetId<A>, std::uint16_t> duplicate_handle_counts_;
};

// The result type of untyped loads; the asset plugin registers it.
struct LoadedUntypedAsset {
  UntypedHandle handle;
};

}  // namespace quorvel_asset::assets

QUORVEL_TYPE_TEMPLATE(quorvel_asset::assets::Assets);
QUORVEL_TYPE(quorvel_asset::assets::LoadedUntypedAsset);

namespace quorvel_asset {
using assets::Assets;
using assets::LoadedUntypedAsset;
}  // namespace quorvel_asset
