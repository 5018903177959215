/*
 * Passes values between threads in first-in, first-out order through a queue that both ends own by
 * shared_ptr. Its mutex guards the queue, the sender count and the receiver flag. The last sender
 * to go wakes a waiting receiver, and once the receiver is gone sends return false.
 */
#pragma once
// An unbounded channel: any number of senders (copyable, usable from any thread), one
// receiver. Sending never waits; receiving can wait with a deadline.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quorvel_asset::io::channel {

namespace detail {
template <class T>
struct Shared {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : shared_(other.shared_) { add(); }
  // The moved-from sender is left null and uncounted, so the count stays right; it must not be
  // copied or sent through.
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    // `other` leaves with the old state, and its destructor gives up that count.
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~Sender() {
    if (!shared_) return;
    // The lock is released before shared_ is destroyed, so the mutex outlives its unlocking.
    std::lock_guard lock(shared_->mutex);
    if (--shared_->senders == 0) shared_->ready.notify_all();
  }

  // False when the receiver is gone (the value is dropped).
  bool send(T value) const {
    std::lock_guard lock(shared_->mutex);
    // Checked under the lock ~Receiver takes, so nothing is queued after its clear().
    if (!shared_->receiver_alive) return false;
    shared_->queue.push_back(std::move(value));
    shared_->ready.notify_one();
    return true;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> unbounded();
  explicit Sender(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) { add(); }
  void add() {
    std::lock_guard lock(shared_->mutex);
    ++shared_->senders;
  }
  std::shared_ptr<detail::Shared<T>> shared_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  ~Receiver() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->receiver_alive = false;
    shared_->queue.clear();
  }

  std::optional<T> try_recv() {
    std::lock_guard lock(shared_->mutex);
    return pop();
  }
  // Waits until a value arrives, every sender is gone, or the timeout passes.
  template <class Rep, class Period>
  std::optional<T> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(shared_->mutex);
    // The predicate absorbs spurious wakeups and returns at once if a value is already queued.
    shared_->ready.wait_for(lock, timeout, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
    return pop();
  }
  bool disconnected() const {
    std::lock_guard lock(shared_->mutex);
    // Values left by departed senders still count: with two queued, this stays false until both
    // are taken.
    return shared_->senders == 0 && shared_->queue.empty();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> unbounded();
  explicit Receiver(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  // The caller must hold the mutex.
  std::optional<T> pop() {
    if (shared_->queue.empty()) return std::nullopt;
    std::optional<T> out(std::move(shared_->queue.front()));
    shared_->queue.pop_front();
    return out;
  }
  std::shared_ptr<detail::Shared<T>> shared_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded() {
  auto shared = std::make_shared<detail::Shared<T>>();
  return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace quorvel_asset::io::channel
