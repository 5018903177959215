#pragma once
// `PerThread<T>`: one value per thread that asks for one, created on first use and kept while
// the owner lives. Parallel system parameters keep their per-thread state in it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "quorvel_utils/type_path.hpp"

namespace quorvel_ecs::system::per_thread {

template <class T>
class PerThread {
 public:
  PerThread() : inner_(std::make_unique<Inner>()) {}

  // The calling thread's value. A thread finds its value again through a one-entry cache,
  // without taking the lock.
  T& local() {
    thread_local Cache cache;
    if (cache.owner == inner_->serial) return *static_cast<T*>(cache.value);
    std::lock_guard lock(inner_->mutex);
    const std::thread::id me = std::this_thread::get_id();
    T* found = nullptr;
    for (auto& slot : inner_->slots)
      if (slot.thread == me) found = slot.value.get();
    if (!found) {
      inner_->slots.push_back({me, std::make_unique<T>()});
      found = inner_->slots.back().value.get();
    }
    cache = {inner_->serial, found};
    return *found;
  }
  // Every value, in the order the threads first asked; only while no thread asks.
  template <class F>
  void for_each(F&& f) {
    for (auto& slot : inner_->slots) f(*slot.value);
  }
  std::size_t len() const { return inner_->slots.size(); }

 private:
  struct Slot {
    std::thread::id thread;
    std::unique_ptr<T> value;
  };
  struct Inner {
    // Never reused, so a cache left from a dropped owner can never match a new one.
    std::uint64_t serial = next_serial();
    std::mutex mutex;
    std::vector<Slot> slots;
  };
  struct Cache {
    std::uint64_t owner = 0;
    void* value = nullptr;
  };
  static std::uint64_t next_serial() {
    static std::atomic<std::uint64_t> counter{1};
    return counter.fetch_add(1, std::memory_order_relaxed);
  }
  std::unique_ptr<Inner> inner_;
};

}  // namespace quorvel_ecs::system::per_thread

namespace quorvel_ecs {
using system::per_thread::PerThread;
}

QUORVEL_TYPE_TEMPLATE(quorvel_ecs::system::per_thread::PerThread);
