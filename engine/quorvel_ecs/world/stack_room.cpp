#include "quorvel_ecs/world/stack_room.hpp"

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <exception>

#if defined(__SANITIZE_ADDRESS__)
#define QUORVEL_STACK_ROOM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVEL_STACK_ROOM_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define QUORVEL_STACK_ROOM_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUORVEL_STACK_ROOM_TSAN 1
#endif
#endif

#if QUORVEL_STACK_ROOM_ASAN
#include <sanitizer/common_interface_defs.h>
#endif
#if QUORVEL_STACK_ROOM_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace quorvel_ecs::world::stack_room {
namespace {

// Size of one heap segment (pages are only committed when touched). The thread sanitizer keeps
// a record of at most 65,536 frames per thread and per fiber, which 4 MiB of small frames can
// pass: there a segment, and the part of a thread's own stack used before switching, is 1 MiB,
// no more than 49,152 frames of the smallest size (16 bytes) above the low water mark.
#if QUORVEL_STACK_ROOM_TSAN
constexpr size_t kSegmentSize = size_t(1) << 20;
#else
constexpr size_t kSegmentSize = size_t(4) << 20;
#endif

// Lowest usable address of the stack this thread runs on now (0: not known yet).
thread_local uintptr_t t_low = 0;

uintptr_t thread_stack_low() {
  pthread_attr_t attr;
  void* address = nullptr;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstack(&attr, &address, &size);
    size_t guard = 0;
    pthread_attr_getguardsize(&attr, &guard);
    pthread_attr_destroy(&attr);
    uintptr_t low = reinterpret_cast<uintptr_t>(address) + guard;
#if QUORVEL_STACK_ROOM_TSAN
    const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (here > kSegmentSize && here - kSegmentSize > low) low = here - kSegmentSize;
#endif
    return low;
  }
  // Unknown bounds: count the stack as already low, so every level that checks moves on.
  return UINTPTR_MAX;
}

size_t page_size() {
  static const size_t size = size_t(sysconf(_SC_PAGESIZE));
  return size;
}

struct Segment {
  void* mapping = nullptr;  // guard page first
  size_t mapped = 0;
  char* base() const { return static_cast<char*>(mapping) + page_size(); }
  size_t size() const { return mapped - page_size(); }
};

Segment map_segment() {
  Segment segment;
  segment.mapped = kSegmentSize + page_size();
  segment.mapping = mmap(nullptr, segment.mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (segment.mapping == MAP_FAILED) std::abort();
  // An overrun faults instead of writing into whatever lies below.
  mprotect(segment.mapping, page_size(), PROT_NONE);
  return segment;
}

// A few segments are kept per thread, so that a chain crossing a segment boundary back and
// forth does not map and unmap each time.
struct SpareSegments {
  static constexpr int kKept = 2;
  Segment kept[kKept];
  int count = 0;
  ~SpareSegments() {
    for (int i = 0; i < count; ++i) munmap(kept[i].mapping, kept[i].mapped);
  }
  Segment take() { return count > 0 ? kept[--count] : map_segment(); }
  void give(Segment segment) {
    if (count < kKept)
      kept[count++] = segment;
    else
      munmap(segment.mapping, segment.mapped);
  }
};
thread_local SpareSegments t_spare;

struct Switch {
  void (*work)(void*);
  void* context;
  ucontext_t caller;
  ucontext_t callee;
  std::exception_ptr error;
#if QUORVEL_STACK_ROOM_ASAN
  const void* caller_bottom = nullptr;
  size_t caller_size = 0;
#endif
#if QUORVEL_STACK_ROOM_TSAN
  void* caller_fiber = nullptr;
#endif
};
thread_local Switch* t_starting = nullptr;

void segment_entry() {
  Switch* s = t_starting;
#if QUORVEL_STACK_ROOM_ASAN
  __sanitizer_finish_switch_fiber(nullptr, &s->caller_bottom, &s->caller_size);
#endif
  try {
    s->work(s->context);
  } catch (...) {
    s->error = std::current_exception();
  }
#if QUORVEL_STACK_ROOM_ASAN
  // This segment is done with: no fake frames of it are kept.
  __sanitizer_start_switch_fiber(nullptr, s->caller_bottom, s->caller_size);
#endif
#if QUORVEL_STACK_ROOM_TSAN
  __tsan_switch_to_fiber(s->caller_fiber, 0);
#endif
  setcontext(&s->caller);
  std::abort();  // setcontext does not return
}

}  // namespace

size_t remaining() {
  if (t_low == 0) [[unlikely]]
    t_low = thread_stack_low();
  uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  return here > t_low ? size_t(here - t_low) : 0;
}

void run_on_segment(void (*work)(void*), void* context) {
  if (t_low == 0) t_low = thread_stack_low();
  Segment segment = t_spare.take();
  Switch s{work, context, {}, {}, {}};
  if (getcontext(&s.callee) != 0) std::abort();
  s.callee.uc_stack.ss_sp = segment.base();
  s.callee.uc_stack.ss_size = segment.size();
  s.callee.uc_link = nullptr;
  makecontext(&s.callee, segment_entry, 0);
  const uintptr_t outer_low = t_low;
  t_low = reinterpret_cast<uintptr_t>(segment.base());
  t_starting = &s;
#if QUORVEL_STACK_ROOM_TSAN
  s.caller_fiber = __tsan_get_current_fiber();
  void* fiber = __tsan_create_fiber(0);
  __tsan_switch_to_fiber(fiber, 0);
#endif
#if QUORVEL_STACK_ROOM_ASAN
  void* fake_stack = nullptr;
  __sanitizer_start_switch_fiber(&fake_stack, segment.base(), segment.size());
#endif
  swapcontext(&s.caller, &s.callee);
#if QUORVEL_STACK_ROOM_ASAN
  __sanitizer_finish_switch_fiber(fake_stack, nullptr, nullptr);
#endif
#if QUORVEL_STACK_ROOM_TSAN
  __tsan_destroy_fiber(fiber);
#endif
  t_low = outer_low;
  t_spare.give(segment);
  if (s.error) std::rethrow_exception(s.error);
}

}  // namespace quorvel_ecs::world::stack_room
