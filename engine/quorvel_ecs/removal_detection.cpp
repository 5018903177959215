/*
 * Stores removed entities in block buffers and spreads runs of archetype despawns over the
 * component queues late. A record costs one Entity, because its id is the buffer's first id plus
 * its index. During a run only the archetype's first queue is written; settling copies the run
 * into the others, which lag behind until then. The stamp is the queue count, or its complement
 * while a run is pending, so pointers kept by callers show as stale in both cases.
 */
#include "quorvel_ecs/removal_detection.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace quorvel_ecs::removal_detection {

namespace {
constexpr size_t kFirstBlock = 512;
// 2 MiB of entities: the size of a huge page.
constexpr size_t kLargestBlock = (size_t(2) << 20) / sizeof(Entity);
// Blocks grow fourfold and jump to huge pages past this: each small page faulted in costs as
// much as writing thousands of records.
constexpr size_t kLastSmallBlock = 8192;
// Blocks of a huge page and more are whole, aligned huge pages: a despawn of a million
// entities would otherwise fault in thousands of fresh pages.
Entity* allocate_block(size_t capacity) {
  return static_cast<Entity*>(entity::detail::allocate_huge_aligned(capacity * sizeof(Entity)));
}
}  // namespace

RemovalRecords::RemovalRecords(const RemovalRecords& other) {
  for (const value_type& record : other) push_back(record);
}

RemovalRecords& RemovalRecords::operator=(const RemovalRecords& other) {
  if (this != &other) {
    // The copy is complete before this buffer changes, and the old blocks are freed with it.
    RemovalRecords copy(other);
    swap(copy);
  }
  return *this;
}

RemovalRecords::~RemovalRecords() {
  for (Block& b : blocks_) entity::detail::free_huge_aligned(b.data, b.capacity * sizeof(Entity));
}

void RemovalRecords::swap(RemovalRecords& other) noexcept {
  std::swap(blocks_, other.blocks_);
  std::swap(size_, other.size_);
  std::swap(first_id_, other.first_id_);
  std::swap(current_, other.current_);
  std::swap(tail_, other.tail_);
  std::swap(block_end_, other.block_end_);
}

// Runs when the current block is full and also when the buffer is empty, where both pointers are
// null. After clear() the kept blocks are refilled from the first, and a new one is allocated only
// when they run out.
void RemovalRecords::next_block(size_t id) {
  // Later ids are not stored, so records must arrive with consecutive ids.
  if (size_ == 0) first_id_ = id;
  current_ = current_ == size_t(-1) ? 0 : current_ + 1;
  if (current_ == blocks_.size()) {
    size_t capacity = kFirstBlock;
    if (!blocks_.empty()) {
      // Capacities run 512, 2048, 8192, then kLargestBlock from there on, since 8192 is no longer
      // below the limit.
      capacity = blocks_.back().capacity < kLastSmallBlock ? blocks_.back().capacity * 4 : kLargestBlock;
    }
    Entity* data = allocate_block(capacity);
    blocks_.push_back(Block{data, 0, capacity});
  }
  Block& block = blocks_[current_];
  block.start = size_;
  tail_ = block.data;
  block_end_ = block.data + block.capacity;
}

// Each pass copies the longest piece lying in one source block and one target block. With from
// 500, count 100 and an empty target, 12 records finish the source's 512-record block, then 88
// come from its next. The source must hold from + count records.
void RemovalRecords::append_from(const RemovalRecords& source, size_t from, size_t count, size_t first_id) {
  size_t done = 0;
  while (done < count) {
    if (tail_ == block_end_) next_block(first_id + done);
    size_t at = from + done;
    const Block& block = source.blocks_[source.block_of(at)];
    // Blocks before the one being filled are full.
    size_t in_block = std::min(block.capacity - (at - block.start), source.size_ - at);
    size_t n = std::min({count - done, in_block, size_t(block_end_ - tail_)});
    std::memcpy(static_cast<void*>(tail_), block.data + (at - block.start), n * sizeof(Entity));
    tail_ += n;
    size_ += n;
    done += n;
  }
}

// With starts 0, 512 and 2560, index 600 gives block 1. The search ends at current_, because
// blocks kept by clear() beyond it are not in use.
size_t RemovalRecords::block_of(size_t index) const {
  // Blocks in use start at ascending indices; the last one starting at or before `index`.
  size_t lo = 0, hi = current_ + 1;
  while (hi - lo > 1) {
    size_t mid = (lo + hi) / 2;
    if (blocks_[mid].start <= index)
      lo = mid;
    else
      hi = mid;
  }
  return lo;
}

RemovalRecords::value_type RemovalRecords::operator[](size_t i) const {
  const Block& block = blocks_[block_of(i)];
  return value_type{first_id_ + i, {block.data[i - block.start]}};
}

void RemovalRecords::const_iterator::load() {
  if (index_ >= records_->size_) {
    at_ = block_end_ = nullptr;
    return;
  }
  const Block& block = records_->blocks_[records_->block_of(index_)];
  at_ = block.data + (index_ - block.start);
  // The last block may be partly filled, so the end is cut at the record count.
  block_end_ = block.data + std::min(block.capacity, records_->size_ - block.start);
  current_ = value_type{records_->first_id_ + index_, {*at_}};
}

void RemovedComponentQueues::send_to_new_queue(ComponentId component, Entity entity) {
  settle();
  queues_.insert(component, event::Events<RemovedComponentEntity>{}).send(RemovedComponentEntity{entity});
  queue_count_ = queues_.len();
  stamp_.store(queue_count_, std::memory_order_relaxed);
}

void RemovedComponentQueues::resolve_queues(std::span<const ComponentId> components,
                                            std::vector<event::Events<RemovedComponentEntity>*>& out) {
  // Making a queue may move the others, the pending run's among them.
  settle();
  // All queues are made before any pointer is taken, since a later insert could move one already
  // collected.
  for (ComponentId c : components) {
    if (!queues_.contains(c)) queues_.insert(c, event::Events<RemovedComponentEntity>{});
  }
  queue_count_ = queues_.len();
  stamp_.store(queue_count_, std::memory_order_relaxed);
  out.clear();
  for (ComponentId c : components) out.push_back(queues_.get_mut(c));
}

void RemovedComponentQueues::resolve_archetype(uint32_t archetype, std::span<const ComponentId> components) {
  if (archetype >= by_archetype_.size()) by_archetype_.resize(size_t(archetype) + 1);
  ArchetypeQueues& cached = by_archetype_[archetype];
  resolve_queues(components, cached.queues);
  cached.queue_count = queue_count_;
}

void RemovedComponentQueues::start_run(uint32_t archetype, std::span<const ComponentId> components, Entity entity) {
  settle();
  // A new cache entry holds SIZE_MAX as its count, so it is resolved on first use.
  if (archetype >= by_archetype_.size() || by_archetype_[archetype].queue_count != queue_count_)
    resolve_archetype(archetype, components);
  const std::vector<event::Events<RemovedComponentEntity>*>& queues = by_archetype_[archetype].queues;
  if (queues.empty()) return;
  event::Events<RemovedComponentEntity>* first = queues.front();
  // Read before the send, so the run includes this first record: with 5 records held, three
  // despawns make the run records 5 to 7.
  run_start_ = first->newer_events.events.size();
  first->send(RemovedComponentEntity{entity});
  run_archetype_ = archetype;
  run_queue_.store(first, std::memory_order_relaxed);
  stamp_.store(~queue_count_, std::memory_order_relaxed);
}

// Several readers may get past the check in settle() together; one copies, and the rest wait, then
// find the run pointer null and copy nothing.
void RemovedComponentQueues::settle_run() const {
  while (settling_.test_and_set(std::memory_order_acquire)) settling_.wait(true, std::memory_order_relaxed);
  event::Events<RemovedComponentEntity>* first = run_queue_.load(std::memory_order_relaxed);
  if (first != nullptr) copy_run(*first);
  settling_.clear(std::memory_order_release);
  settling_.notify_all();
}

void RemovedComponentQueues::copy_run(event::Events<RemovedComponentEntity>& first) const {
  const RemovalRecords& records = first.newer_events.events;
  size_t count = records.size() - run_start_;
  const std::vector<event::Events<RemovedComponentEntity>*>& queues = by_archetype_[run_archetype_].queues;
  for (size_t i = 1; i < queues.size(); ++i) {
    event::Events<RemovedComponentEntity>& queue = *queues[i];
    if (count == 1) {
      queue.send(records.back().event);
    } else {
      // Ids continue the target queue's own numbering: at event_count 10, three records get ids 10
      // to 12. append_from leaves that counter alone, so it is raised here.
      queue.newer_events.events.append_from(records, run_start_, count, queue.event_count);
      queue.event_count += count;
    }
  }
  run_archetype_ = kNoRun;
  stamp_.store(queue_count_, std::memory_order_relaxed);
  // Cleared last, with release order, so a reader whose acquire load sees null also sees the
  // copied records.
  run_queue_.store(nullptr, std::memory_order_release);
}

}  // namespace quorvel_ecs::removal_detection
