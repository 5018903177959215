#pragma once
// Queued commands: packed records of an apply-or-drop function followed by the command's
// bytes, applied in order with exclusive access to the world.
#include <concepts>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace quorvel_ecs::world {
class World;
}

namespace quorvel_ecs::world::command_queue {

// A command applies itself to the world: `void apply(World&)`, or a callable taking World&.
template <class C>
concept Command = std::move_constructible<std::decay_t<C>> &&
    (requires(std::decay_t<C>& c, World& w) { c.apply(w); } || std::invocable<std::decay_t<C>&, World&>);

// Called with the command's bytes, the world (or none: drop only) and the reading position.
using ApplyFn = void (*)(uint8_t* command, World* world, size_t& position);

namespace detail {
template <class C>
void run(C& command, World& world) {
  if constexpr (requires { command.apply(world); })
    command.apply(world);
  else
    command(world);
}
// Types a byte copy may move are stored inline, unaligned; any other is boxed, so that the
// buffer itself can always be moved by byte copy.
template <class C>
inline constexpr bool kInline = std::is_trivially_copyable_v<C>;
template <class C>
inline constexpr size_t kStoredSize = kInline<C> ? (std::is_empty_v<C> ? 0 : sizeof(C)) : sizeof(C*);

template <class C>
void apply_or_drop(uint8_t* bytes, World* world, size_t& position) {
  position += kStoredSize<C>;
  if constexpr (kInline<C>) {
    alignas(C) unsigned char buffer[sizeof(C)];
    std::memcpy(buffer, bytes, kStoredSize<C>);
    C& command = *std::launder(reinterpret_cast<C*>(buffer));
    if (world) run(command, *world);
  } else {
    C* raw;
    std::memcpy(&raw, bytes, sizeof(raw));
    std::unique_ptr<C> command(raw);
    if (world) run(*command, *world);
  }
}
}  // namespace detail

class RawCommandQueue {
 public:
  RawCommandQueue() = default;
  RawCommandQueue(RawCommandQueue&& other) noexcept;
  RawCommandQueue& operator=(RawCommandQueue&&) = delete;
  ~RawCommandQueue();

  template <Command C>
  void push(C&& command) {
    using T = std::decay_t<C>;
    size_t at = reserve_record(sizeof(ApplyFn) + detail::kStoredSize<T>);
    ApplyFn fn = &detail::apply_or_drop<T>;
    std::memcpy(bytes_ + at, &fn, sizeof(fn));
    if constexpr (detail::kInline<T>) {
      if constexpr (!std::is_empty_v<T>) {
        T local(std::forward<C>(command));
        std::memcpy(bytes_ + at + sizeof(fn), &local, sizeof(T));
      }
    } else {
      T* boxed = new T(std::forward<C>(command));
      std::memcpy(bytes_ + at + sizeof(fn), &boxed, sizeof(boxed));
    }
  }

  // Applies (with a world) or drops (without) every record from the cursor on. After each
  // applied record, reserved entities are placed and the world's queue is applied from its
  // cursor before the next record, as a flush would, but through the world queue's stack of
  // record ranges rather than the call stack. A command that flushes itself nests an
  // application inside this one; a nested application that finds the stack low runs on a heap
  // segment of its own, so such chains may be any number of levels deep.
  void apply_or_drop(World* world);
  // Moves the other queue's unapplied records to the end of this one.
  void append(RawCommandQueue& other);

  bool is_empty() const { return len_ == cursor_; }
  size_t len() const { return len_; }
  size_t capacity() const { return capacity_; }
  size_t cursor() const { return cursor_; }

 private:
  size_t reserve_record(size_t bytes);
  void apply_records(World& world);
  void apply_records_here(World& world);

  // Records of one queue still to apply; the top range's follow-ups are above it.
  struct Range {
    RawCommandQueue* queue;
    size_t start;
    size_t position;
    size_t stop;
  };

  uint8_t* bytes_ = nullptr;
  size_t len_ = 0;
  size_t capacity_ = 0;
  size_t cursor_ = 0;
  // Kept on the world's queue for every application with that world.
  std::vector<Range> ranges_;
};

// A system's queue: dropping it with unapplied commands warns.
class CommandQueue : public RawCommandQueue {
 public:
  CommandQueue() = default;
  CommandQueue(CommandQueue&&) noexcept = default;
  ~CommandQueue();
  // Flushes reserved entities, applies the world's own queue, then these records.
  void apply(World& world);
};

}  // namespace quorvel_ecs::world::command_queue

namespace quorvel_ecs::world {
using command_queue::CommandQueue;
}
