#pragma once
// One value per thread that has taken part, each used by its own thread only, enumerated in
// the order their threads first took part: the per-task lists of a parallel light check.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace quorvel_pbr::light {

template <class T>
class Parallel {
 public:
  T& local() {
    thread_local struct {
      const void* owner = nullptr;
      std::uint64_t generation = 0;
      void* slot = nullptr;
    } cache;
    if (cache.owner == this && cache.generation == generation_) return *static_cast<T*>(cache.slot);
    std::lock_guard lock(*mutex_);
    auto& slot = by_thread_[std::this_thread::get_id()];
    if (!slot) {
      slot = std::make_unique<T>();
      order_.push_back(slot.get());
    }
    cache = {this, generation_, slot.get()};
    return *slot;
  }
  const std::vector<T*>& slots() const { return order_; }

 private:
  // Tells a cache left by an earlier object at the same address from this one's.
  static std::uint64_t next_generation() {
    static std::atomic<std::uint64_t> counter{1};
    return counter.fetch_add(1, std::memory_order_relaxed);
  }
  std::uint64_t generation_ = next_generation();
  std::unique_ptr<std::mutex> mutex_ = std::make_unique<std::mutex>();
  std::unordered_map<std::thread::id, std::unique_ptr<T>> by_thread_;
  std::vector<T*> order_;
};

}  // namespace quorvel_pbr::light
