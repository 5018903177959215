#pragma once
// The frame-time channel: the render side sends the instant at which each render run
// ended, the time update takes at most one per update. Bounded (room for two instants),
// any number of senders, one receiver; neither side ever waits for the other.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "quorvel_utils/duration.hpp"
#include "quorvel_utils/result.hpp"

namespace quorvel_time {

using quorvel_utils::Instant;

namespace detail {
struct TimeChannelState;
}

class TimeReceiver;

enum class TrySendError : std::uint8_t { Full, Disconnected };
enum class TryRecvError : std::uint8_t { Empty, Disconnected };

// "Full" / "Disconnected", "Empty" / "Disconnected"
std::string debug_format(TrySendError e);
std::string debug_format(TryRecvError e);

class TimeSender {
 public:
  TimeSender(const TimeSender& other);
  TimeSender& operator=(const TimeSender& other);
  TimeSender(TimeSender&&) noexcept;
  TimeSender& operator=(TimeSender&&) noexcept;
  ~TimeSender();

  // Never waits: a full channel or one whose receiver is gone is reported, not awaited.
  quorvel_utils::Result<void, TrySendError> try_send(Instant instant) const;

 private:
  friend std::pair<TimeSender, TimeReceiver> create_time_channels();
  explicit TimeSender(std::shared_ptr<detail::TimeChannelState> state);
  void release();
  std::shared_ptr<detail::TimeChannelState> state_;
};

class TimeReceiver {
 public:
  TimeReceiver(TimeReceiver&&) noexcept;
  TimeReceiver& operator=(TimeReceiver&&) noexcept;
  TimeReceiver(const TimeReceiver&) = delete;
  TimeReceiver& operator=(const TimeReceiver&) = delete;
  ~TimeReceiver();

  // The oldest waiting instant, without waiting. Waiting instants are still delivered
  // after every sender is gone; then it reports Disconnected.
  quorvel_utils::Result<Instant, TryRecvError> try_recv() const;

 private:
  friend std::pair<TimeSender, TimeReceiver> create_time_channels();
  explicit TimeReceiver(std::shared_ptr<detail::TimeChannelState> state);
  void release();
  std::shared_ptr<detail::TimeChannelState> state_;
};

// Both ends of a new channel with room for two instants.
std::pair<TimeSender, TimeReceiver> create_time_channels();

}  // namespace quorvel_time

QUORVEL_TYPE(quorvel_time::TimeSender);
QUORVEL_TYPE(quorvel_time::TimeReceiver);
