// A lost device (the driver's VK_ERROR_DEVICE_LOST, here through the test-only report, or
// destroy()) hangs nothing: every callback pending at the loss or asked for after it is called
// once, every wait returns, later calls raise no errors, and the lost callback is called once.
// Waits that nothing would ever end return at once. Every wait here is bounded: a hang fails.
#include <gmock/gmock.h>

#include "gpu/stats.hpp"
#include "gpu_test_util.hpp"
#include "quorvel_utils/test_conditions.hpp"

#include <atomic>
#include <thread>

// Xlib after the GPU headers: its macros (None, Always, ...) must not reach them.
#include <X11/Xlib.h>

using namespace gpu;
using gpu_test::GpuTest;

namespace {

constexpr auto kTimeout = std::chrono::seconds(20);

// One X connection for the whole run: Mesa's X11 presentation caches per-connection state keyed
// by the connection's address, which a reopened connection can reuse.
Display* shared_display() {
  static Display* d = XOpenDisplay(nullptr);
  return d;
}

// Counts the calls of a callback and keeps what the first was given.
template <class T>
class Calls {
 public:
  void operator()(T value) {
    std::lock_guard lk(mutex_);
    if (count_++ == 0) {
      first_ = std::move(value);
      called_.set_value();
    }
  }
  // Whether the first call came in time; then what it was given.
  bool wait() { return future_.wait_for(kTimeout) == std::future_status::ready; }
  const T& first() {
    std::lock_guard lk(mutex_);
    return *first_;
  }
  int count() {
    std::lock_guard lk(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  int count_ = 0;
  std::optional<T> first_;
  std::promise<void> called_;
  std::future<void> future_ = called_.get_future();
};

// Runs `call` on a thread of its own. One that does not return in time ends the test program
// with a failure: the thread still uses this test's locals.
void returns(const char* what, const std::function<void()>& call) {
  auto done = std::make_shared<std::promise<void>>();
  auto returned = done->get_future();
  std::thread([call, done] {
    call();
    done->set_value();
  }).detach();
  if (returned.wait_for(kTimeout) == std::future_status::ready) return;
  ADD_FAILURE() << what << " did not return";
  std::fflush(stdout);
  std::_Exit(1);
}

// The driver's report reaches a submit or the waiter thread's wait; or destroy().
enum class Loss { DriverAtSubmit, DriverAtWait, Destroy };
struct LossCase {
  Loss loss;
  const char* x11_shm;  // the present path of the surface configured before the loss
};
std::string name_of(const LossCase& c) {
  const char* loss = c.loss == Loss::DriverAtSubmit ? "DriverAtSubmit"
                     : c.loss == Loss::DriverAtWait ? "DriverAtWait"
                                                    : "Destroy";
  return std::string(loss) + (c.x11_shm[0] == '1' ? "SharedMemory" : "Swapchain");
}
void PrintTo(const LossCase& c, std::ostream* out) { *out << name_of(c); }

class DeviceLost : public GpuTest, public ::testing::WithParamInterface<LossCase> {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    display_ = shared_display();
    if (!display_) QUORVEL_SKIP_MISSING() << "no X display (scripts/test starts Xvfb)";
  }
  void TearDown() override {
    GpuTest::TearDown();
    if (!display_) return;
    for (auto w : windows_) XDestroyWindow(display_, w);
    XSync(display_, False);
  }

  Surface make_surface() {
    ::Window w = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 32, 32, 0, 0, 0);
    XMapWindow(display_, w);
    XSync(display_, False);
    windows_.push_back(w);
    auto surface = gpu_test::ctx().instance.create_surface(display_, w);
    if (!surface) ADD_FAILURE() << surface.error().message;
    return surface ? *surface : Surface{};
  }
  SurfaceConfiguration config_for(const Surface& surface) {
    auto caps = surface.get_capabilities(adapter);
    SurfaceConfiguration config;
    if (!caps.formats.empty()) config.format = caps.formats[0];
    config.width = config.height = 32;
    return config;
  }

 private:
  Display* display_ = nullptr;
  std::vector<::Window> windows_;
};

TEST_P(DeviceLost, EveryCallbackAndWaitReturnsOnceAndNothingIsAnError) {
  const LossCase c = GetParam();
  auto made = adapter.request_device({.label = "to lose"});
  ASSERT_TRUE(made.is_ok()) << made.error().message;
  auto [dev, q] = made.value();
  std::mutex errors_mutex;
  std::vector<std::string> errors;
  dev.on_uncaptured_error([&](const Error& e) {
    std::lock_guard lk(errors_mutex);
    errors.push_back(e.message);
  });
  Calls<DeviceLostInfo> lost;
  dev.set_device_lost_callback([&](const DeviceLostInfo& info) { lost(info); });

  // A surface that presented a frame while the device worked, configured again after the loss:
  // its old images go through the teardown's waits on the lost device.
  Surface before = make_surface();
  SurfaceConfiguration config = config_for(before);
  setenv("QUORVEL_X11_SHM", c.x11_shm, 1);
  before.configure(dev, config);
  unsetenv("QUORVEL_X11_SHM");
  ASSERT_TRUE(before.configuration());
  {
    auto frame = before.get_current_texture();
    ASSERT_TRUE(frame.is_ok()) << frame.error().message;
    auto encoder = dev.create_command_encoder("frame");
    encoder.begin_render_pass({.color_attachments = {RenderPassColorAttachment{frame.value().texture.create_view()}}})
        .end();
    q.submit(encoder.finish());
    frame.value().present();
  }

  // The waiter thread is held in a callback, so the map below is still pending at the loss.
  std::promise<void> gate, entered;
  q.on_submitted_work_done([&, open = gate.get_future().share()] {
    entered.set_value();
    open.wait_for(kTimeout);
  });
  ASSERT_EQ(entered.get_future().wait_for(kTimeout), std::future_status::ready);
  const Buffer pending = dev.create_buffer({"pending", 256, BufferUsages::MAP_READ | BufferUsages::COPY_DST});
  Calls<std::optional<std::string>> pending_map;
  pending.map_async(MapModes::READ, 0, std::nullopt, [&](std::optional<std::string> e) { pending_map(e); });
  EXPECT_EQ(pending.map_state(), MapState::Pending);
  Calls<bool> work_done;
  q.on_submitted_work_done([&] { work_done(true); });

  switch (c.loss) {
    case Loss::DriverAtSubmit:
      stats::inject_device_lost(dev);
      returns("the submit the driver fails", [&] { q.submit(dev.create_command_encoder("lost").finish()); });
      EXPECT_TRUE(dev.is_lost());
      break;
    case Loss::DriverAtWait:
      // The waiter's waits (or the presenter's) meet it first.
      stats::inject_device_lost(dev);
      break;
    case Loss::Destroy:
      dev.destroy();
      EXPECT_TRUE(dev.is_lost());
      break;
  }
  gate.set_value();

  ASSERT_TRUE(lost.wait()) << "no lost callback";
  EXPECT_TRUE(dev.is_lost());
  const DeviceLostReason reason = c.loss == Loss::Destroy ? DeviceLostReason::Destroyed : DeviceLostReason::Unknown;
  EXPECT_EQ(lost.first().reason, reason);
  // The call named is the one that took the report: the presenter's wait may come first.
  if (c.loss == Loss::Destroy)
    EXPECT_EQ(lost.first().message, "the device was destroyed");
  else
    EXPECT_THAT(lost.first().message, ::testing::EndsWith(" returned VK_ERROR_DEVICE_LOST"));
  ASSERT_EQ(dev.lost_info().has_value(), true);
  EXPECT_EQ(dev.lost_info()->reason, reason);
  ASSERT_TRUE(pending_map.wait()) << "the pending map never called back";
  EXPECT_EQ(pending_map.first(), "The mapping failed: the device is lost");
  EXPECT_EQ(pending.map_state(), MapState::Unmapped);
  EXPECT_TRUE(work_done.wait()) << "the work-done callback never ran";

  // After the loss.
  const Buffer later = dev.create_buffer({"later", 256, BufferUsages::MAP_READ | BufferUsages::COPY_DST});
  Calls<std::optional<std::string>> later_map;
  later.map_async(MapModes::READ, 0, std::nullopt, [&](std::optional<std::string> e) { later_map(e); });
  ASSERT_TRUE(later_map.wait()) << "a map asked after the loss never called back";
  EXPECT_EQ(later_map.first(), "The mapping failed: the device is lost");
  Calls<bool> later_done;
  q.on_submitted_work_done([&] { later_done(true); });
  EXPECT_TRUE(later_done.wait()) << "a work-done callback asked after the loss never ran";
  returns("a submit after the loss", [&] {
    auto encoder = dev.create_command_encoder("after");
    encoder.clear_buffer(later);
    q.submit(encoder.finish());
    const uint32_t word = 7;
    q.write_buffer(later, 0, std::as_bytes(std::span(&word, 1)));
    // Refused on a working device; a lost one raises nothing.
    (void)dev.create_buffer({"refused", 3, BufferUsages::MAP_READ | BufferUsages::MAP_WRITE});
    q.submit(dev.create_command_encoder("after").finish());
  });
  PollStatus polled = PollStatus::Done;
  returns("poll_wait", [&] { polled = dev.poll_wait(); });
  EXPECT_EQ(polled, PollStatus::DeviceLost);

  returns("configuring the surface of before the loss", [&] { before.configure(dev, config); });
  EXPECT_FALSE(before.configuration());
  Surface after = make_surface();
  returns("configuring a new surface", [&] { after.configure(dev, config_for(after)); });
  EXPECT_FALSE(after.configuration());
  for (const Surface* s : {&before, &after}) {
    auto frame = s->get_current_texture();
    ASSERT_TRUE(frame.is_err());
    EXPECT_EQ(frame.error().surface_status, SurfaceStatus::Lost) << frame.error().message;
  }

  // A lost callback set after the loss is called at once, with the same loss.
  Calls<DeviceLostInfo> late;
  dev.set_device_lost_callback([&](const DeviceLostInfo& info) { late(info); });
  ASSERT_TRUE(late.wait()) << "a lost callback set after the loss never ran";
  EXPECT_EQ(late.first().reason, reason);

  // Losing it again tells nothing more.
  dev.destroy();
  stats::inject_device_lost(dev);
  q.submit(dev.create_command_encoder("again").finish());
  returns("the last poll_wait", [&] { dev.poll_wait(); });
  EXPECT_EQ(lost.count(), 1);
  EXPECT_EQ(late.count(), 1);
  EXPECT_EQ(pending_map.count(), 1);
  EXPECT_EQ(later_map.count(), 1);
  EXPECT_EQ(work_done.count(), 1);
  EXPECT_EQ(later_done.count(), 1);
  std::lock_guard lk(errors_mutex);
  EXPECT_TRUE(errors.empty()) << errors.front();
}

// A surface presenting when its device is lost, then three frames, a configuration and the
// surface dropped: every command buffer the surface's frames used is reset only once its work is
// done, with no layer message, however the loss comes. The loss races the presents (the
// presenter's waits, the waiter's), so the case runs many times.
TEST_P(DeviceLost, ASurfacePresentingAtTheLossIsConfiguredAgainAndDroppedCleanly) {
  const LossCase c = GetParam();
  constexpr int kRuns = 25;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    Calls<DeviceLostInfo> lost;
    {
      auto made = adapter.request_device({.label = "lost while presenting"});
      ASSERT_TRUE(made.is_ok()) << made.error().message;
      auto [dev, q] = made.value();
      dev.set_device_lost_callback([&](const DeviceLostInfo& info) { lost(info); });
      Surface surface = make_surface();
      const SurfaceConfiguration config = config_for(surface);
      setenv("QUORVEL_X11_SHM", c.x11_shm, 1);
      surface.configure(dev, config);
      unsetenv("QUORVEL_X11_SHM");
      ASSERT_TRUE(surface.configuration());
      const Texture offscreen = dev.create_texture(gpu_test::tex2d(
          "offscreen", 32, 32, TextureFormat::Rgba8Unorm, TextureUsages::RENDER_ATTACHMENT | TextureUsages::COPY_SRC));
      // A frame draws into the surface's texture, or off screen once there is none.
      auto frame = [&](bool lose) {
        auto got = surface.get_current_texture();
        auto encoder = dev.create_command_encoder("frame");
        const TextureView view = got.is_ok() ? got.value().texture.create_view() : offscreen.create_view();
        encoder.begin_render_pass({.color_attachments = {RenderPassColorAttachment{view}}}).end();
        // The waiter thread is held in a callback from before the frame's submission to its
        // present, as a frame's own callbacks can hold it.
        std::promise<void> gate, entered;
        if (lose) {
          q.on_submitted_work_done([&entered, open = gate.get_future().share()] {
            entered.set_value();
            open.wait_for(kTimeout);
          });
          if (entered.get_future().wait_for(kTimeout) != std::future_status::ready) ADD_FAILURE() << "held no waiter";
          if (c.loss == Loss::DriverAtSubmit) stats::inject_device_lost(dev);
        }
        q.submit(encoder.finish());
        if (lose && c.loss == Loss::DriverAtWait) stats::inject_device_lost(dev);
        if (lose && c.loss == Loss::Destroy) dev.destroy();
        if (got.is_ok()) got.value().present();
        if (lose) gate.set_value();
        return got.is_ok();
      };
      EXPECT_TRUE(frame(false));
      EXPECT_TRUE(frame(false));
      EXPECT_TRUE(frame(true));
      ASSERT_TRUE(lost.wait()) << "no lost callback";
      for (int i = 0; i < 3; ++i) EXPECT_FALSE(frame(false)) << "a frame after the loss";
      returns("configuring the surface after the loss", [&] { surface.configure(dev, config); });
      EXPECT_FALSE(surface.configuration());
    }
    EXPECT_EQ(lost.count(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Losses, DeviceLost,
                         ::testing::Values(LossCase{Loss::DriverAtSubmit, "1"}, LossCase{Loss::DriverAtSubmit, "0"},
                                           LossCase{Loss::DriverAtWait, "1"}, LossCase{Loss::DriverAtWait, "0"},
                                           LossCase{Loss::Destroy, "1"}, LossCase{Loss::Destroy, "0"}),
                         [](const auto& info) { return name_of(info.param); });

// A device lost with its last handles dropped at once still calls its lost callback and its
// pending map, once, before its teardown returns.
TEST_F(GpuTest, ADeviceDroppedRightAfterItsLossTellsItsCallbacksOnce) {
  Calls<DeviceLostInfo> lost;
  Calls<std::optional<std::string>> mapped;
  returns("losing and dropping the device", [&] {
    auto made = adapter.request_device({.label = "dropped"});
    ASSERT_TRUE(made.is_ok()) << made.error().message;
    auto [dev, q] = made.value();
    dev.set_device_lost_callback([&](const DeviceLostInfo& info) { lost(info); });
    // The waiter thread is held in a callback, so the map is still pending at the loss.
    std::promise<void> gate, entered;
    q.on_submitted_work_done([&entered, open = gate.get_future().share()] {
      entered.set_value();
      open.wait_for(kTimeout);
    });
    ASSERT_EQ(entered.get_future().wait_for(kTimeout), std::future_status::ready);
    const Buffer buffer = dev.create_buffer({"b", 64, BufferUsages::MAP_READ | BufferUsages::COPY_DST});
    buffer.map_async(MapModes::READ, 0, std::nullopt, [&](std::optional<std::string> e) { mapped(e); });
    dev.destroy();
    gate.set_value();
  });
  EXPECT_EQ(lost.count(), 1) << "the teardown returned before the lost callback was called";
  EXPECT_EQ(mapped.count(), 1) << "the teardown returned before the map's callback was called";
  ASSERT_TRUE(lost.wait());
  EXPECT_EQ(lost.first().reason, DeviceLostReason::Destroyed);
  ASSERT_TRUE(mapped.wait());
  EXPECT_TRUE(mapped.first().has_value());
  EXPECT_EQ(lost.count(), 1);
  EXPECT_EQ(mapped.count(), 1);
}

// The last handles of a lost device go once every callback of it has returned, while its
// objects still hold it: the callbacks use what the caller frees next.
TEST_F(GpuTest, DroppingALostDevicesLastHandlesWaitsForItsCallbacks) {
  Buffer kept;
  std::atomic<int> returned{0};
  returns("dropping the lost device's handles", [&] {
    auto made = adapter.request_device({.label = "dropped with an object held"});
    ASSERT_TRUE(made.is_ok()) << made.error().message;
    auto [dev, q] = made.value();
    auto slow = [&returned] {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      returned.fetch_add(1);
    };
    dev.set_device_lost_callback([slow](const DeviceLostInfo&) { slow(); });
    kept = dev.create_buffer({"kept", 64, BufferUsages::MAP_READ | BufferUsages::COPY_DST});
    kept.map_async(MapModes::READ, 0, std::nullopt, [slow](std::optional<std::string>) { slow(); });
    q.on_submitted_work_done(slow);
    dev.destroy();
  });
  EXPECT_EQ(returned.load(), 3) << "the handles went before the lost device's callbacks returned";
}

// Waits that nothing would ever end: a poll of an index never submitted, and the work-done
// callback of an empty queue handle, which has no work and no waiter thread.
TEST_F(GpuTest, WaitsForWhatNeverComesReturnAtOnce) {
  PollStatus polled = PollStatus::Done;
  returns("poll_wait of an index never submitted", [&] { polled = device.poll_wait(SubmissionIndex{1} << 40); });
  EXPECT_EQ(polled, PollStatus::NeverSubmitted);
  const SubmissionIndex last = queue.submit(device.create_command_encoder("last").finish());
  returns("poll_wait of the last submission", [&] { polled = device.poll_wait(last); });
  EXPECT_EQ(polled, PollStatus::Done);
  returns("poll_wait of one past it", [&] { polled = device.poll_wait(last + 1); });
  EXPECT_EQ(polled, PollStatus::NeverSubmitted);
  EXPECT_EQ(Device{}.poll_wait(), PollStatus::Done);

  // With no device, nothing could wait for them later: called before the call returns.
  int calls = 0;
  Queue{}.on_submitted_work_done([&] { ++calls; });
  EXPECT_EQ(calls, 1) << "an empty queue's work-done callback was not called before the call returned";
  std::optional<std::string> map_error;
  Buffer{}.map_async(MapModes::READ, 0, std::nullopt, [&](std::optional<std::string> e) {
    map_error = std::move(e);
    ++calls;
  });
  EXPECT_EQ(calls, 2) << "an empty buffer's map callback was not called before the call returned";
  EXPECT_TRUE(map_error.has_value());
  // An empty device has nothing to lose.
  Device{}.destroy();
  EXPECT_FALSE(Device{}.is_lost());
  EXPECT_FALSE(Device{}.lost_info());
}

}  // namespace
