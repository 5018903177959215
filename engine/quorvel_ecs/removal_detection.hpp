#pragma once
// Per component, the entities that lost it, for the readers of removed components.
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
    if (auto* queue = queues_.get_mut(component)) [[likely]] {
      queue->send(RemovedComponentEntity{entity});
      return;
    }
    send_to_new_queue(component, entity);
  }
  void send_each(std::span<const ComponentId> components, Entity entity) {
    for (ComponentId c : components) send(c, entity);
  }
  // `send_each` for the components of one archetype: its queues are looked up once and kept
  // until another queue is made (which may move them).
  void send_archetype(uint32_t archetype, std::span<const ComponentId> components, Entity entity) {
    if (archetype < by_archetype_.size() && by_archetype_[archetype].queue_count == queue_count_) [[likely]] {
      for (event::Events<RemovedComponentEntity>* queue : by_archetype_[archetype].queues) {
        queue->send(RemovedComponentEntity{entity});
      }
      return;
    }
    resolve_archetype(archetype, components);
    send_archetype(archetype, components, entity);
  }
  // The queues of `components` in order, made where missing, for a caller to keep while
  // `queue_count()` stays what it was after this call.
  void resolve_queues(std::span<const ComponentId> components,
                      std::vector<event::Events<RemovedComponentEntity>*>& out);
  size_t queue_count() const { return queue_count_; }
  const event::Events<RemovedComponentEntity>* get(ComponentId component) const { return queues_.get(component); }
  event::Events<RemovedComponentEntity>* get_mut(ComponentId component) { return queues_.get_mut(component); }
  void update() {
    for (auto& q : queues_.values_mut()) q.update();
  }

 private:
  void send_to_new_queue(ComponentId component, Entity entity);
  void resolve_archetype(uint32_t archetype, std::span<const ComponentId> components);

  struct ArchetypeQueues {
    // The number of queues when these were looked up; stale once it differs.
    size_t queue_count = SIZE_MAX;
    std::vector<event::Events<RemovedComponentEntity>*> queues;
  };
  storage::sparse_set::SparseSet<ComponentId, event::Events<RemovedComponentEntity>> queues_;
  // queues_.len(), kept apart: working it out divides by the queue's size on every despawn.
  size_t queue_count_ = 0;
  std::vector<ArchetypeQueues> by_archetype_;
};

}  // namespace quorvel_ecs::removal_detection

QUORVEL_TYPE(quorvel_ecs::removal_detection::RemovedComponentEntity);
