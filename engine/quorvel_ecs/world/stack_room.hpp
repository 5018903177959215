#pragma once
// Nested command applications recurse once per level, and a chain of them may be any number of
// levels deep. Rather than cap the depth (which would change the order of effects), a level that
// finds the thread's stack running low goes on on a stack of its own taken from the heap.
#include <cstddef>
#include <utility>

namespace quorvel_ecs::world::stack_room {

// Room a level needs before the next check; below this the work moves to a fresh segment.
inline constexpr size_t kLowWater = size_t(256) << 10;

// Bytes left below the caller's frame on the stack this thread is running on.
size_t remaining();

// Runs `work(context)` on a fresh heap segment and returns once it has ended; an exception it
// throws is rethrown here.
void run_on_segment(void (*work)(void*), void* context);

// Runs `work()` here when there is room, else on a heap segment.
template <class F>
void with_room(F&& work) {
  if (remaining() >= kLowWater) [[likely]] {
    work();
    return;
  }
  run_on_segment([](void* f) { (*static_cast<std::remove_reference_t<F>*>(f))(); }, &work);
}

}  // namespace quorvel_ecs::world::stack_room
