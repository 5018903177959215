/*
 * Drives update_time with a hand-moved clock and checks how a real delta reaches the virtual and
 * generic clocks under the different strategies, with and without instants from the channel. The
 * fixture keeps the clocks, the strategy and the received flag between calls, so successive runs
 * in one test act as successive updates. A first run merely records a starting instant and yields
 * zero deltas, so the tests prime the clocks before they check an advance. The last tests exercise
 * the channel alone: its bound, its order, its closing and senders on other threads.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "durations.hpp"
#include "quorvel_time/quorvel_time.hpp"
#include "quorvel_utils/testing.hpp"

using namespace quorvel_time;
using quorvel_utils::testing::ScopedLogCapture;

using time_test::ns;
using time_test::ms;

namespace {


const Instant kUpdateStart = Instant::from_raw(500, 0);

constexpr const char* kNoTimeWarning =
    "time_system did not receive the time from the render world! Calculations depending on the "
    "time may be incorrect.";

// A clock the test moves by hand; counts its readings.
Instant g_now = kUpdateStart;
int g_readings = 0;
// A plain function over globals, because update_time takes its clock as a function pointer, which
// can carry no state of its own.
Instant fake_now() {
  ++g_readings;
  return g_now;
}

struct Fixture : ::testing::Test {
  Time<real::Real> real_time{real::Real{kUpdateStart, {}, {}}};
  Time<virt::Virtual> virtual_time;
  Time<> time;
  TimeUpdateStrategy strategy;
  bool received = false;

  // The globals outlive a test, so they are put back here; gtest builds the members afresh for
  // each test.
  void SetUp() override {
    g_now = kUpdateStart;
    g_readings = 0;
  }
  // A null receiver skips the channel and its warning, so such a run takes its instant from
  // fake_now.
  void run(const TimeReceiver* receiver = nullptr) {
    update_time(real_time, virtual_time, time, strategy, receiver, received, &fake_now);
  }
};

using TimeUpdate = Fixture;

TEST_F(TimeUpdate, FromClockWithoutReceiver) {
  g_now = kUpdateStart + ms(3);
  run();
  EXPECT_EQ(real_time.delta(), Duration::ZERO);
  EXPECT_EQ(time.delta(), Duration::ZERO);
  EXPECT_EQ(real_time.context().first_update, kUpdateStart + ms(3));
  g_now = g_now + ns(16'666'667);
  run();
  EXPECT_EQ(real_time.delta(), ns(16'666'667));
  // At speed 1.0 the delta is not converted through floating point, so the two clocks must agree
  // to the nanosecond.
  EXPECT_EQ(virtual_time.delta(), ns(16'666'667));
  EXPECT_EQ(time.delta_secs(), 0.016666668f);
  EXPECT_EQ(time, virtual_time.to_generic());
  EXPECT_EQ(g_readings, 2);
}

TEST_F(TimeUpdate, RenderInstantsAndTheMissingInstantWarning) {
  ScopedLogCapture capture;
  auto [sender, receiver] = create_time_channels();
  // Never delivered yet: the clock is read, nothing is logged.
  run(&receiver);
  run(&receiver);
  EXPECT_TRUE(capture->records().empty());
  EXPECT_EQ(g_readings, 2);

  const Instant base = real_time.context().last_update.value();
  ASSERT_TRUE(sender.try_send(base + ms(16)).is_ok());
  run(&receiver);
  EXPECT_TRUE(received);
  EXPECT_EQ(real_time.delta(), ms(16));
  EXPECT_EQ(g_readings, 2);  // the instant was used, the clock not read

  // No instant this time: one warning per such update, the clock reading is used.
  g_now = base + ms(40);
  // The first run advances by 24 ms, from base + 16 ms to base + 40 ms. The second reads the same
  // clock value and advances by zero, yet still warns.
  run(&receiver);
  run(&receiver);
  const auto records = capture->records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, quorvel_utils::log::Level::Warn);
  EXPECT_EQ(records[0].target, "quorvel_time");
  EXPECT_EQ(records[0].message, kNoTimeWarning);
  EXPECT_EQ(real_time.context().last_update, base + ms(40));

  // Deliveries resume: the warnings stop.
  capture->clear();
  ASSERT_TRUE(sender.try_send(base + ms(56)).is_ok());
  run(&receiver);
  EXPECT_TRUE(capture->records().empty());
  EXPECT_EQ(real_time.delta(), ms(16));
}

TEST_F(TimeUpdate, OneInstantPerUpdateOldestFirst) {
  auto [sender, receiver] = create_time_channels();
  run(&receiver);
  const Instant base = real_time.context().last_update.value();
  ASSERT_TRUE(sender.try_send(base + ms(10)).is_ok());
  ASSERT_TRUE(sender.try_send(base + ms(30)).is_ok());
  run(&receiver);
  EXPECT_EQ(real_time.delta(), ms(10));
  // The second instant waited in the channel for this run and is measured from the first: 30 ms -
  // 10 ms = 20 ms.
  run(&receiver);
  EXPECT_EQ(real_time.delta(), ms(20));

  // An instant earlier than the last update: zero deltas in all three clocks.
  ASSERT_TRUE(sender.try_send(base + ms(5)).is_ok());
  run(&receiver);
  EXPECT_EQ(real_time.delta(), Duration::ZERO);
  EXPECT_EQ(virtual_time.delta(), Duration::ZERO);
  EXPECT_EQ(time.delta(), Duration::ZERO);
}

TEST_F(TimeUpdate, AtInstantStrategy) {
  strategy.value = TimeUpdateStrategy::AtInstant{kUpdateStart + Duration::from_secs(2)};
  for (int i = 0; i < 3; ++i) {
    // The first run records the instant; the later ones measure it against itself, so no time
    // passes however often the update runs.
    run();
    EXPECT_EQ(time.delta(), Duration::ZERO);
    EXPECT_EQ(time.elapsed(), Duration::ZERO);
  }
  EXPECT_EQ(real_time.context().last_update, kUpdateStart + Duration::from_secs(2));
}

TEST_F(TimeUpdate, ByDurationStrategy) {
  strategy.value = TimeUpdateStrategy::ByDuration{ms(10)};
  auto [sender, receiver] = create_time_channels();
  // The channel is still drained under this strategy.
  ASSERT_TRUE(sender.try_send(kUpdateStart + Duration::from_secs(9)).is_ok());
  run(&receiver);
  // With no last update the duration counts from the startup, giving 500 s + 10 ms. The 9 s
  // instant was taken from the channel and dropped.
  EXPECT_EQ(real_time.context().last_update, kUpdateStart + ms(10));
  EXPECT_EQ(time.delta(), Duration::ZERO);
  EXPECT_TRUE(receiver.try_recv().is_err());
  for (int i = 1; i <= 3; ++i) {
    run();
    EXPECT_EQ(real_time.delta(), ms(10));
    EXPECT_EQ(time.delta(), ms(10));
    // The priming run added nothing, so after pass i the total is i * 10 ms.
    EXPECT_EQ(time.elapsed(), ms(10) * static_cast<std::uint32_t>(i));
  }
}

TEST_F(TimeUpdate, ByDurationAboveTheClamp) {
  // The clamp message is logged at debug level, so the capture has to be opened that far.
  ScopedLogCapture capture(quorvel_utils::log::LevelFilter::Debug);
  strategy.value = TimeUpdateStrategy::ByDuration{ms(300)};
  // This run has a zero delta and clamps nothing, which is why two messages are expected below and
  // not three.
  run();
  for (int i = 0; i < 2; ++i) {
    run();
    EXPECT_EQ(real_time.delta(), ms(300));
    EXPECT_EQ(virtual_time.delta(), ms(250));
    EXPECT_EQ(time.delta(), ms(250));
  }
  EXPECT_EQ(
      capture->messages(),
      std::vector<std::string>(2, "delta time larger than maximum delta, clamping delta to 250ms and skipping 50ms"));
}

TEST_F(TimeUpdate, PausedVirtualClock) {
  strategy.value = TimeUpdateStrategy::ByDuration{ms(16)};
  run();
  virtual_time.pause();
  run();
  run();
  // Two runs after the priming one give 2 * 16 ms on the real clock, while the paused virtual
  // clock hands a zero delta to the generic one.
  EXPECT_EQ(real_time.elapsed(), ms(32));
  EXPECT_EQ(time.delta(), Duration::ZERO);
  EXPECT_EQ(time.elapsed(), Duration::ZERO);
  EXPECT_EQ(virtual_time.context().effective_speed, 0.0);
}

TEST(TimeChannel, BoundedFifoThatNeverWaits) {
  auto [sender, receiver] = create_time_channels();
  EXPECT_EQ(receiver.try_recv().error(), TryRecvError::Empty);
  const Instant a = Instant::from_raw(1, 0), b = Instant::from_raw(2, 0);
  EXPECT_TRUE(sender.try_send(a).is_ok());
  EXPECT_TRUE(sender.try_send(b).is_ok());
  // Two instants are waiting, which is the channel's capacity. The refused one is not queued, as
  // the receives below show.
  EXPECT_EQ(sender.try_send(b).error(), TrySendError::Full);
  EXPECT_EQ(receiver.try_recv().value(), a);
  EXPECT_TRUE(sender.try_send(a).is_ok());  // the ring wraps around
  EXPECT_EQ(receiver.try_recv().value(), b);
  EXPECT_EQ(receiver.try_recv().value(), a);

  // Waiting instants outlive the senders; then the channel reports it is closed.
  {
    TimeSender copy = sender;
    EXPECT_TRUE(copy.try_send(b).is_ok());
    // The move leaves no live sender outside this block, so the channel closes when copy and moved
    // are destroyed at its end.
    TimeSender moved = std::move(sender);
  }
  EXPECT_EQ(receiver.try_recv().value(), b);
  EXPECT_EQ(receiver.try_recv().error(), TryRecvError::Disconnected);
}

TEST(TimeChannel, ReceiverGoneIsReportedApartFromFull) {
  auto channel = create_time_channels();
  TimeSender sender = channel.first;
  { TimeReceiver gone = std::move(channel.second); }
  EXPECT_EQ(sender.try_send(Instant::from_raw(1, 0)).error(), TrySendError::Disconnected);
}

// Checks that accepted instants are neither lost nor doubled when four threads send at once. Sends
// may fail on a full channel, so the test compares received with accepted instants and not with
// 400.
TEST(TimeChannel, SendersOnOtherThreads) {
  auto [sender, receiver] = create_time_channels();
  std::vector<std::thread> threads;
  std::atomic<int> sent{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&sender, &sent, t] {
      TimeSender mine = sender;
      for (int i = 0; i < 100; ++i) {
        if (mine.try_send(Instant::from_raw(t, static_cast<std::uint32_t>(i))).is_ok()) ++sent;
      }
    });
  }
  int received = 0;
  for (int i = 0; i < 1000; ++i) {
    if (receiver.try_recv().is_ok()) ++received;
  }
  // Joining before the last drain ensures that no send can follow it and that the count in sent is
  // final.
  for (std::thread& t : threads) t.join();
  while (receiver.try_recv().is_ok()) ++received;
  EXPECT_EQ(received, sent.load());
}

}  // namespace
