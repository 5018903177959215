#include "quorvel_ecs/world/command_queue.hpp"

#include <cstdlib>

#include "quorvel_utils/log.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_ecs::world::command_queue {

void flush_world(World& world) { world.flush(); }

RawCommandQueue::RawCommandQueue(RawCommandQueue&& other) noexcept
    : bytes_(other.bytes_), len_(other.len_), capacity_(other.capacity_), cursor_(other.cursor_) {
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
  size_t start = cursor_;
  size_t stop = len_;
  cursor_ = stop;
  size_t position = start;
  while (position < stop) {
    ApplyFn fn;
    std::memcpy(&fn, bytes_ + position, sizeof(fn));
    position += sizeof(fn);
    // The buffer may grow while a command runs; it is re-read for every record.
    fn(bytes_ + position, world, position);
  }
  len_ = start;
  cursor_ = start;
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
