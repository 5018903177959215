#pragma once
// Per component, the entities that lost it, for the readers of removed components.
#include <atomic>
#include <cstddef>
#include <iterator>
#include <span>
#include <vector>

#include "quorvel_ecs/component.hpp"
#include "quorvel_ecs/event/collections.hpp"
#include "quorvel_ecs/storage/sparse_set.hpp"

namespace quorvel_ecs::removal_detection {

struct RemovedComponentEntity {
  Entity entity;
  bool operator==(const RemovedComponentEntity&) const = default;
};

// One buffer of a component's removal records, read like a vector of event instances. Only
// the entities are stored, in blocks that never move: the ids are consecutive from the
// first, and growing copies nothing.
class RemovalRecords {
 public:
  using value_type = event::collections::EventInstance<RemovedComponentEntity>;

  RemovalRecords() = default;
  RemovalRecords(RemovalRecords&& other) noexcept { swap(other); }
  RemovalRecords& operator=(RemovalRecords&& other) noexcept {
    swap(other);
    return *this;
  }
  RemovalRecords(const RemovalRecords& other);
  RemovalRecords& operator=(const RemovalRecords& other);
  ~RemovalRecords();

  void push_back(const value_type& record) {
    // An empty buffer has no room either, so the first record also takes the slow path.
    if (tail_ == block_end_) [[unlikely]]
      next_block(record.id);
    *tail_++ = record.event.entity;
    ++size_;
  }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Keeps the blocks.
  void clear() {
    size_ = 0;
    current_ = size_t(-1);
    tail_ = nullptr;
    block_end_ = nullptr;
  }
  // Appends `count` of `source`'s records from its record `from` on; the first gets id `first_id`.
  void append_from(const RemovalRecords& source, size_t from, size_t count, size_t first_id);
  value_type operator[](size_t i) const;
  value_type front() const { return (*this)[0]; }
  value_type back() const { return (*this)[size_ - 1]; }

  class const_iterator {
   public:
    using value_type = RemovalRecords::value_type;
    using reference = const value_type&;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::input_iterator_tag;
    const_iterator(const RemovalRecords* records, size_t index) : records_(records), index_(index) { load(); }
    // The instance lives in the iterator, valid until it moves on.
    const value_type& operator*() const { return current_; }
    const value_type* operator->() const { return &current_; }
    const_iterator& operator++() {
      ++index_;
      if (++at_ == block_end_) {
        load();
      } else {
        current_ = value_type{records_->first_id_ + index_, {*at_}};
      }
      return *this;
    }
    bool operator==(const const_iterator& other) const { return index_ == other.index_; }

   private:
    void load();
    const RemovalRecords* records_;
    size_t index_;
    const Entity* at_ = nullptr;
    const Entity* block_end_ = nullptr;
    value_type current_{};
  };
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size_); }

 private:
  struct Block {
    Entity* data;
    size_t start;
    size_t capacity;
  };
  void swap(RemovalRecords& other) noexcept;
  // `id` is the id of the record about to be written.
  void next_block(size_t id);
  size_t block_of(size_t index) const;

  std::vector<Block> blocks_;
  size_t size_ = 0;
  size_t first_id_ = 0;
  // The block being filled, its write position and its end.
  size_t current_ = size_t(-1);
  Entity* tail_ = nullptr;
  Entity* block_end_ = nullptr;
};

}  // namespace quorvel_ecs::removal_detection

namespace quorvel_ecs::event::collections {
// Removal records are many and rarely read: they keep the compact form above.
template <>
struct EventSequence<removal_detection::RemovedComponentEntity> {
  removal_detection::RemovalRecords events;
  size_t first_id = 0;
};
}  // namespace quorvel_ecs::event::collections

namespace quorvel_ecs::removal_detection {

class RemovedComponentQueues {
 public:
  // Not copied or assigned: callers keep pointers to its queues (see `resolve_queues`).
  RemovedComponentQueues() = default;
  RemovedComponentQueues(const RemovedComponentQueues&) = delete;
  RemovedComponentQueues& operator=(const RemovedComponentQueues&) = delete;
  void send(ComponentId component, Entity entity) {
    settle();
    if (auto* queue = queues_.get_mut(component)) [[likely]] {
      queue->send(RemovedComponentEntity{entity});
      return;
    }
    send_to_new_queue(component, entity);
  }
  void send_each(std::span<const ComponentId> components, Entity entity) {
    for (ComponentId c : components) send(c, entity);
  }
  // `send_each` for the components of one archetype. Consecutive despawns from one archetype
  // form a run: each writes its record into the first component's queue only, and the run is
  // copied into the other queues at once when anything else reads or writes them (`settle`).
  void send_archetype(uint32_t archetype, std::span<const ComponentId> components, Entity entity) {
    if (archetype == run_archetype_) [[likely]] {
      run_queue_.load(std::memory_order_relaxed)->send(RemovedComponentEntity{entity});
      return;
    }
    start_run(archetype, components, entity);
  }
  // Copies a pending run into the other queues. Every read and every other write of the
  // queues comes after it: the public ones here call it themselves.
  void settle() const {
    if (run_queue_.load(std::memory_order_acquire) != nullptr) [[unlikely]]
      settle_run();
  }
  // The queues of `components` in order, made where missing, for a caller to keep while
  // `queue_count()` stays what it was after this call.
  void resolve_queues(std::span<const ComponentId> components,
                      std::vector<event::Events<RemovedComponentEntity>*>& out);
  // Changes whenever kept queues must be looked up again through `resolve_queues`: when a
  // queue is made, and while a run is pending (so that a kept queue is written after it).
  size_t queue_count() const {
    return stamp_.load(std::memory_order_relaxed);
  }
  const event::Events<RemovedComponentEntity>* get(ComponentId component) const {
    settle();
    return queues_.get(component);
  }
  event::Events<RemovedComponentEntity>* get_mut(ComponentId component) {
    settle();
    return queues_.get_mut(component);
  }
  void update() {
    settle();
    for (auto& q : queues_.values_mut()) q.update();
  }

 private:
  static constexpr uint32_t kNoRun = 0xFFFFFFFFu;
  void send_to_new_queue(ComponentId component, Entity entity);
  void resolve_archetype(uint32_t archetype, std::span<const ComponentId> components);
  void start_run(uint32_t archetype, std::span<const ComponentId> components, Entity entity);
  void settle_run() const;
  void copy_run(event::Events<RemovedComponentEntity>& first) const;

  struct ArchetypeQueues {
    // The number of queues when these were looked up; stale once it differs.
    size_t queue_count = SIZE_MAX;
    std::vector<event::Events<RemovedComponentEntity>*> queues;
  };
  storage::sparse_set::SparseSet<ComponentId, event::Events<RemovedComponentEntity>> queues_;
  // queues_.len(), kept apart: working it out divides by the queue's size on every despawn.
  size_t queue_count_ = 0;
  // What queue_count() answers, kept as one word: the count, or its complement while a run is
  // pending.
  mutable std::atomic<size_t> stamp_{0};
  std::vector<ArchetypeQueues> by_archetype_;
  // The pending run: its archetype, the queue it is written into and that queue's record
  // count before it. Readers of several threads may settle at once (each system reads
  // through a shared world), hence the atomics; writers are exclusive.
  mutable uint32_t run_archetype_ = kNoRun;
  mutable std::atomic<event::Events<RemovedComponentEntity>*> run_queue_{nullptr};
  mutable size_t run_start_ = 0;
  mutable std::atomic_flag settling_;
};

}  // namespace quorvel_ecs::removal_detection

QUORVEL_TYPE(quorvel_ecs::removal_detection::RemovedComponentEntity);
