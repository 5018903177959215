#include "quorvel_ecs/world/command_queue.hpp"

#include <cstdlib>

#include "quorvel_utils/log.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_ecs/world/stack_room.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_ecs::world::command_queue {

RawCommandQueue::RawCommandQueue(RawCommandQueue&& other) noexcept
    : bytes_(other.bytes_),
      len_(other.len_),
      capacity_(other.capacity_),
      cursor_(other.cursor_),
      ranges_(std::move(other.ranges_)) {
  other.bytes_ = nullptr;
  other.len_ = other.capacity_ = other.cursor_ = 0;
}

RawCommandQueue::~RawCommandQueue() {
  apply_or_drop(nullptr);
  std::free(bytes_);
}

size_t RawCommandQueue::reserve_record(size_t bytes) {
  size_t required = len_ + bytes;
  if (required > capacity_) {
    size_t grown = capacity_ * 2;
    if (grown < required) grown = required;
    if (grown < 8) grown = 8;
    // Records are plain bytes (inline commands are trivially copyable, others are boxed).
    void* fresh = std::realloc(bytes_, grown);
    if (!fresh) std::abort();
    bytes_ = static_cast<uint8_t*>(fresh);
    capacity_ = grown;
  }
  size_t at = len_;
  len_ = required;
  return at;
}

void RawCommandQueue::apply_or_drop(World* world) {
  if (world) {
    apply_records(*world);
    return;
  }
  size_t start = cursor_;
  size_t stop = len_;
  cursor_ = stop;
  size_t position = start;
  while (position < stop) {
    ApplyFn fn;
    std::memcpy(&fn, bytes_ + position, sizeof(fn));
    position += sizeof(fn);
    fn(bytes_ + position, nullptr, position);
  }
  len_ = start;
  cursor_ = start;
}

// Follow-ups run depth first, a record's before the next record, as nested applications
// would run them; the ranges keep a chain of any length off the call stack.
void RawCommandQueue::apply_records(World& world) {
  stack_room::with_room([&] { apply_records_here(world); });
}

void RawCommandQueue::apply_records_here(World& world) {
  RawCommandQueue& follow_ups = world.command_queue();
  std::vector<Range>& ranges = follow_ups.ranges_;
  const size_t base = ranges.size();
  // A panic caught by a test leaves the queues where they were, as it always did; only this
  // application's ranges go.
  struct Unwind {
    RawCommandQueue& queue;
    size_t base;
    ~Unwind() { queue.ranges_.resize(base); }
  } unwind{follow_ups, base};
  ranges.push_back({this, cursor_, cursor_, len_});
  cursor_ = len_;
  while (ranges.size() > base) {
    const size_t top = ranges.size() - 1;
    Range range = ranges[top];
    RawCommandQueue& queue = *range.queue;
    if (range.position >= range.stop) {
      queue.len_ = range.start;
      queue.cursor_ = range.start;
      ranges.pop_back();
      continue;
    }
    ApplyFn fn;
    std::memcpy(&fn, queue.bytes_ + range.position, sizeof(fn));
    size_t position = range.position + sizeof(fn);
    // The buffer may grow while a command runs; it is re-read for every record.
    fn(queue.bytes_ + position, &world, position);
    ranges[top].position = position;
    world.flush_reserved_entities();
    if (!follow_ups.is_empty()) {
      ranges.push_back({&follow_ups, follow_ups.cursor_, follow_ups.cursor_, follow_ups.len_});
      follow_ups.cursor_ = follow_ups.len_;
    }
  }
}

void RawCommandQueue::append(RawCommandQueue& other) {
  size_t n = other.len_ - other.cursor_;
  if (n == 0) return;
  size_t at = reserve_record(n);
  std::memcpy(bytes_ + at, other.bytes_ + other.cursor_, n);
  other.len_ = other.cursor_;
}

CommandQueue::~CommandQueue() {
  if (!is_empty()) {
    QUORVEL_WARN("quorvel_ecs::world::command_queue",
                 "CommandQueue has un-applied commands being dropped. Did you forget to call "
                 "SystemState::apply?");
  }
}

void CommandQueue::apply(World& world) {
  world.flush_reserved_entities();
  if (!world.command_queue().is_empty()) world.command_queue().apply_or_drop(&world);
  apply_or_drop(&world);
}

}  // namespace quorvel_ecs::world::command_queue
