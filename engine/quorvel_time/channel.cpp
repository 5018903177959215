/*
 * Implements the bounded channel as a small ring buffer behind a mutex, shared by both ends
 * through a shared_ptr. Senders count themselves in the shared state and the receiver clears a
 * flag when it goes, which lets each end tell a closed channel from a full or empty one. An end
 * that was moved from holds no state and reports Disconnected.
 */
#include "quorvel_time/channel.hpp"

#include <mutex>

namespace quorvel_time {

namespace detail {

// Held for a handful of instructions per call; both ends only try, never block on data.
struct TimeChannelState {
  static constexpr int kCapacity = 2;
  std::mutex mutex;
  Instant slots[kCapacity];
  // Index of the oldest instant; the `count` waiting ones follow it, wrapping at kCapacity. With
  // head 1 and count 1, the next send writes slot (1 + 1) % 2 = 0.
  int head = 0;
  int count = 0;
  std::uint32_t senders = 0;
  bool receiver_alive = true;
};

}  // namespace detail

std::string debug_format(TrySendError e) { return e == TrySendError::Full ? "Full" : "Disconnected"; }
std::string debug_format(TryRecvError e) { return e == TryRecvError::Empty ? "Empty" : "Disconnected"; }

TimeSender::TimeSender(std::shared_ptr<detail::TimeChannelState> state) : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

TimeSender::TimeSender(const TimeSender& other) : TimeSender(other.state_) {}

TimeSender& TimeSender::operator=(const TimeSender& other) {
  if (this != &other) {
    // The copy is counted before the old state is released, so assigning between senders of one
    // channel never lets the count touch zero.
    TimeSender copy(other);
    *this = std::move(copy);
  }
  return *this;
}

// The count stays as it is: the registration travels with the pointer, and releasing the emptied
// sender does nothing.
TimeSender::TimeSender(TimeSender&& other) noexcept : state_(std::move(other.state_)) {}

TimeSender& TimeSender::operator=(TimeSender&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

TimeSender::~TimeSender() { release(); }

void TimeSender::release() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    --state_->senders;
  }
  // Must come after the lock's scope has ended, since dropping the last reference destroys the
  // mutex.
  state_.reset();
}

quorvel_utils::Result<void, TrySendError> TimeSender::try_send(Instant instant) const {
  if (!state_) return quorvel_utils::Err(TrySendError::Disconnected);
  std::lock_guard lock(state_->mutex);
  // Tested before the capacity, so a full channel without a receiver reports Disconnected rather
  // than Full.
  if (!state_->receiver_alive) return quorvel_utils::Err(TrySendError::Disconnected);
  if (state_->count == detail::TimeChannelState::kCapacity) {
    return quorvel_utils::Err(TrySendError::Full);
  }
  state_->slots[(state_->head + state_->count) % detail::TimeChannelState::kCapacity] = instant;
  ++state_->count;
  return {};
}

TimeReceiver::TimeReceiver(std::shared_ptr<detail::TimeChannelState> state) : state_(std::move(state)) {}

TimeReceiver::TimeReceiver(TimeReceiver&& other) noexcept : state_(std::move(other.state_)) {}

TimeReceiver& TimeReceiver::operator=(TimeReceiver&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

TimeReceiver::~TimeReceiver() { release(); }

void TimeReceiver::release() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
  }
  state_.reset();
}

quorvel_utils::Result<Instant, TryRecvError> TimeReceiver::try_recv() const {
  if (!state_) return quorvel_utils::Err(TryRecvError::Disconnected);
  std::lock_guard lock(state_->mutex);
  if (state_->count == 0) {
    return quorvel_utils::Err(state_->senders == 0 ? TryRecvError::Disconnected : TryRecvError::Empty);
  }
  const Instant instant = state_->slots[state_->head];
  state_->head = (state_->head + 1) % detail::TimeChannelState::kCapacity;
  --state_->count;
  return instant;
}

std::pair<TimeSender, TimeReceiver> create_time_channels() {
  // The state starts with zero senders; constructing the TimeSender raises the count to one.
  auto state = std::make_shared<detail::TimeChannelState>();
  return {TimeSender(state), TimeReceiver(state)};
}

}  // namespace quorvel_time
