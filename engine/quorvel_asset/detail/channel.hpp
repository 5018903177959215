#pragma once
// An unbounded multi-producer channel. Sending never waits beyond a short lock; receiving
// never waits at all. A count read without the lock lets an empty receive skip the lock.
#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quorvel_asset::detail {

template <class T>
class ChannelState {
 public:
  void send(T value) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(value));
    size_.store(queue_.size(), std::memory_order_release);
  }
  std::optional<T> try_recv() {
    if (size_.load(std::memory_order_acquire) == 0) return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    T value = std::move(queue_.front());
    queue_.pop_front();
    size_.store(queue_.size(), std::memory_order_release);
    return value;
  }
  std::size_t len() const { return size_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  std::deque<T> queue_;
  std::atomic<std::size_t> size_{0};
};

template <class T>
class Receiver;

// Copies share the channel; a send after the receiver went away is dropped.
template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::weak_ptr<ChannelState<T>> state) : state_(std::move(state)) {}
  // False when the receiving end is gone.
  bool send(T value) const {
    std::shared_ptr<ChannelState<T>> state = state_.lock();
    if (!state) return false;
    state->send(std::move(value));
    return true;
  }

 private:
  std::weak_ptr<ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() : state_(std::make_shared<ChannelState<T>>()) {}
  Sender<T> sender() const { return Sender<T>(state_); }
  std::optional<T> try_recv() const { return state_->try_recv(); }
  std::size_t len() const { return state_->len(); }

 private:
  std::shared_ptr<ChannelState<T>> state_;
};

}  // namespace quorvel_asset::detail
