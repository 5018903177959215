// Pipelined rendering: the render of frame N overlaps the main update of frame N+1, render
// systems bound to the main thread still run, a render-thread panic ends the application
// with an error, and shutting down mid-frame waits for the render thread instead of hanging, and
// for its end: the process must not exit while it still works.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <set>
#include <string>
#include <thread>

#include "quorvel_asset/plugin.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_core/quorvel_core.hpp"
#include "quorvel_time/time.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/exclusive_function_system.hpp"
#include "quorvel_render/extract_param.hpp"
#include "quorvel_render/pipelined_rendering.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_utils/panic.hpp"
#include "quorvel_utils/testing.hpp"
#include "render_app_util.hpp"

namespace render_test {

using Clock = std::chrono::steady_clock;

// A parameter that keeps its system on the main thread.
struct MainThreadOnly {};

// Exists in both worlds. The main world counts it up and extraction copies it over, so a render
// span carries the number of the main update it belongs to.
struct Frame {
  std::uint32_t n = 0;
};
struct Span {
  std::uint32_t frame;
  Clock::time_point start, end;
  std::thread::id thread;
};
// The mutex guards the three span lists, which are filled from several threads. `dropped_on` is a
// plain value, read by the tests only after the app has been destroyed.
struct Log {
  std::mutex mutex;
  std::vector<Span> main, render, main_only;
  std::atomic<bool> panic_in_render{false};
  std::atomic<int> render_worlds_dropped{0};
  std::thread::id dropped_on;
};
// One log serves all tests of the process, so `pipelined_app` has to empty it before each app.
Log& log() {
  static Log l;
  return l;
}
// Lives in the render world; records where the render world was dropped.
struct DropProbe {
  // Moving hands the flag on, so of a chain of moved probes only the last one reports. Without
  // that, inserting the probe as a resource would already count as a dropped render world.
  bool armed = true;
  DropProbe() = default;
  DropProbe(DropProbe&& o) noexcept : armed(o.armed) { o.armed = false; }
  DropProbe& operator=(DropProbe&& o) noexcept {
    armed = o.armed;
    o.armed = false;
    return *this;
  }
  ~DropProbe() {
    if (!armed) return;
    log().dropped_on = std::this_thread::get_id();
    log().render_worlds_dropped++;
  }
};

// Both sides sleep this long, which gives their spans a width that can be compared.
constexpr auto kWork = std::chrono::milliseconds(15);

// Where armed, main update N+1 and the render of frame N each wait (bounded) until the other
// has started, so the overlap holds however late a loaded machine wakes the threads; without
// pipelining neither could arrive while the other waits.
struct Rendezvous {
  std::mutex mutex;
  std::condition_variable cv;
  std::set<std::pair<char, std::uint32_t>> arrived;
  std::atomic<std::uint32_t> last_paired_render{0};  // 0: not armed

  // Arrivals stay in the set, so whichever side comes second finds the other already there and
  // does not wait. After five seconds the wait gives up and its result is ignored: missing
  // pipelining then shows as a failed overlap count, not as a hang.
  void meet(char side, std::uint32_t frame, char other, std::uint32_t other_frame) {
    std::unique_lock lock(mutex);
    arrived.insert({side, frame});
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return arrived.count({other, other_frame}) > 0; });
  }
};
Rendezvous& rendezvous() {
  static Rendezvous r;
  return r;
}

void main_update(quorvel_ecs::ResMut<Frame> frame) {
  // The start is taken before the meeting and the end after the sleep. As both sides do this, two
  // threads that met have spans that overlap.
  Span s{++frame->n, Clock::now(), {}, std::this_thread::get_id()};
  std::uint32_t last = rendezvous().last_paired_render;
  // With a last paired render of 5, main updates 2 to 6 wait for renders 1 to 5. Update 1 has no
  // earlier render to meet, and with 0 the condition can never hold.
  if (frame->n >= 2 && frame->n <= last + 1) rendezvous().meet('m', frame->n, 'r', frame->n - 1);
  std::this_thread::sleep_for(kWork);
  s.end = Clock::now();
  // Locked only once the work is done, so logging does not make the two threads take turns.
  std::lock_guard lock(log().mutex);
  log().main.push_back(s);
}

void extract_frame(quorvel_ecs::Commands commands, quorvel_render::Extract<quorvel_ecs::Res<Frame>> frame) {
  // The copy goes into the render world through commands, so the main world may count on while
  // this frame renders.
  commands.insert_resource(Frame{frame->get().n});
}

// Exclusive, so it runs on the render thread itself: the task pool does not carry a panic
// of a worker's task back to the scope's thread.
void render_failure(quorvel_ecs::World& world) {
  // Frame 1 renders normally, so the failure hits a pipeline that is already running.
  if (log().panic_in_render && world.resource<Frame>().n == 2) quorvel_utils::panic("render thread failure");
}

std::atomic<bool> g_panic_in_main{false};
// Runs in PostUpdate, after `main_update` has counted up, so it fires during the third update.
void main_failure(quorvel_ecs::World& world) {
  if (g_panic_in_main && world.resource<Frame>().n == 3) quorvel_utils::panic("main thread failure");
}

void render_work(quorvel_ecs::Res<Frame> frame) {
  Span s{frame->n, Clock::now(), {}, std::this_thread::get_id()};
  // The mirror of the condition in `main_update`: render n meets main n + 1. With 5 as the limit,
  // render 6 does not wait for a seventh update that never comes.
  if (frame->n >= 1 && frame->n <= rendezvous().last_paired_render) rendezvous().meet('r', frame->n, 'm', frame->n + 1);
  std::this_thread::sleep_for(kWork);
  s.end = Clock::now();
  std::lock_guard lock(log().mutex);
  log().render.push_back(s);
}

void render_on_main_thread(MainThreadOnly, quorvel_ecs::Res<Frame> frame) {
  std::lock_guard lock(log().mutex);
  log().main_only.push_back({frame->n, Clock::now(), Clock::now(), std::this_thread::get_id()});
}

}  // namespace render_test

QUORVEL_TYPE(render_test::MainThreadOnly);
QUORVEL_TYPE(render_test::Frame);
QUORVEL_TYPE(render_test::DropProbe);
QUORVEL_SYSTEM(render_test::main_update);
QUORVEL_SYSTEM(render_test::extract_frame);
QUORVEL_SYSTEM(render_test::render_work);
QUORVEL_SYSTEM(render_test::render_failure);
QUORVEL_SYSTEM(render_test::main_failure);
QUORVEL_SYSTEM(render_test::render_on_main_thread);

namespace quorvel_ecs::system::system_param {
template <>
struct SystemParamTraits<render_test::MainThreadOnly> : ParamDefaults {
  using State = int;
  // The restriction is recorded when the system is initialised. Fetching hands out an empty value,
  // so the parameter has no effect other than pinning its system.
  static State init(World&, SystemMetadata& meta) {
    meta.mark_main_thread_only();
    return 0;
  }
  static render_test::MainThreadOnly fetch(State&, const SystemMetadata&, SharedWorldView, Tick) { return {}; }
};
}  // namespace quorvel_ecs::system::system_param

namespace pipelined_rendering_test_local {
namespace {

using namespace render_test;
using quorvel_ecs::schedule::config::SystemConfigs;
using quorvel_ecs::system::make_system;
using quorvel_render::RenderSystemSet;

// Builds and starts an app with main and render systems that log their spans. The panic flags and
// `last_paired_render` are not reset here: a test sets them before the call and clears them
// itself.
quorvel_app::App pipelined_app(bool main_thread_system) {
  {
    std::lock_guard lock(log().mutex);
    log().main.clear();
    log().render.clear();
    log().main_only.clear();
    rendezvous().arrived.clear();
  }
  log().render_worlds_dropped = 0;
  quorvel_app::App app;
  app.add_plugins(quorvel_asset::AssetPlugin{});
  app.add_plugins(provided_render_plugin());
  app.add_plugins(quorvel_render::pipelined_rendering::PipelinedRenderingPlugin{});
  app.init_resource<Frame>();
  app.init_resource<quorvel_time::Time<>>();
  app.init_resource<quorvel_core::FrameCount>();
  app.add_systems(quorvel_app::main_schedule::First{}, make_system<&drain_render_instants>());
  app.add_systems(quorvel_app::main_schedule::Update{}, make_system<&main_update>());
  app.add_systems(quorvel_app::main_schedule::PostUpdate{}, make_system<&main_failure>());
  // The render world has to be set up before `start`; once pipelining has begun, the render app is
  // no longer found among the app's sub apps.
  quorvel_app::SubApp& render = app.require_sub_app(quorvel_render::RenderApp{});
  // Gives the render systems a Frame to read even before the first extraction, with n = 0.
  render.init_resource<Frame>();
  render.insert_resource(DropProbe{});
  render.add_systems(quorvel_render::ExtractSchedule{}, make_system<&extract_frame>());
  render.add_systems(
      quorvel_render::Render{},
      SystemConfigs(make_system<&render_work>()).in_set(RenderSystemSet(RenderSystemSet::Value::Prepare)));
  render.add_systems(
      quorvel_render::Render{},
      SystemConfigs(make_system<&render_failure>()).in_set(RenderSystemSet(RenderSystemSet::Value::Prepare)));
  // Optional, because such a system makes the render thread depend on the main thread in every
  // frame, which would disturb the overlap test.
  if (main_thread_system) {
    render.add_systems(
        quorvel_render::Render{},
        SystemConfigs(make_system<&render_on_main_thread>()).in_set(RenderSystemSet(RenderSystemSet::Value::Queue)));
  }
  start(app);
  return app;
}

class PipelinedRendering : public RenderAppTest {};


TEST_F(PipelinedRendering, RenderOfOneFrameOverlapsTheNextMainUpdate) {
  std::thread::id main_thread = std::this_thread::get_id();
  // Set before the app exists, so that the first updates already find it armed.
  rendezvous().last_paired_render = 5;
  {
    // The inner scope destroys the app before the log is read, so no render is still adding spans.
    quorvel_app::App app = pipelined_app(false);
    EXPECT_EQ(app.sub_app_by_label(quorvel_render::RenderApp{}), nullptr);  // on the render thread now
    for (int i = 0; i < 6; ++i) app.update();
  }
  // Disarmed again, or main updates in later tests would wait for partners too.
  rendezvous().last_paired_render = 0;
  std::lock_guard lock(log().mutex);
  // Six updates were made, but only renders 1 to 5 have a following update to overlap with, so
  // five are enough.
  ASSERT_GE(log().render.size(), 5u);
  int overlapping = 0;
  for (const Span& r : log().render) {
    EXPECT_NE(r.thread, main_thread);
    for (const Span& m : log().main) {
      if (m.frame != r.frame + 1) continue;
      // Two intervals overlap when each starts before the other ends. At most one main span
      // matches a render span by number, so each render adds at most 1.
      if (m.start < r.end && r.start < m.end) ++overlapping;
    }
  }
  // Frames 1 to 5 rendered while frames 2 to 6 updated.
  EXPECT_EQ(overlapping, 5);
  // Rendering of a frame starts only after its own main update.
  for (const Span& r : log().render) {
    for (const Span& m : log().main) {
      if (m.frame == r.frame) {
        EXPECT_LE(m.end, r.start);
      }
    }
  }
  EXPECT_EQ(log().render_worlds_dropped.load(), 1);
  // The render world returns from the render thread and is destroyed on the main one.
  EXPECT_EQ(log().dropped_on, main_thread);
}

TEST_F(PipelinedRendering, MainThreadRenderSystemsRunAndShutdownMidFrameEndsCleanly) {
  std::thread::id main_thread = std::this_thread::get_id();
  // One update leaves the very first render in flight at shutdown; the larger counts leave a later
  // one.
  for (int updates : {1, 2, 5}) {
    {
      quorvel_app::App app = pipelined_app(true);
      for (int i = 0; i < updates; ++i) app.update();
      // Dropped at once: the render thread is in the middle of a frame that waits for the
      // main thread.
    }
    std::lock_guard lock(log().mutex);
    // Equality includes the frame in flight when the app was dropped: its main-thread system still
    // ran, so shutdown serves that frame instead of abandoning it.
    EXPECT_EQ(log().main_only.size(), std::size_t(updates)) << updates;
    for (const Span& s : log().main_only) EXPECT_EQ(s.thread, main_thread);
    EXPECT_EQ(log().render_worlds_dropped.load(), 1) << updates;
    EXPECT_EQ(log().dropped_on, main_thread) << updates;
  }
}

TEST_F(PipelinedRendering, ARenderThreadPanicEndsTheAppWithAnError) {
  // Turns panics into PanicError exceptions for the lifetime of this object, so the test process
  // survives them.
  quorvel_utils::ScopedPanicThrows throws;
  log().panic_in_render = true;
  quorvel_app::App app = pipelined_app(false);
  std::optional<quorvel_app::AppExit> exit;
  // The main thread may learn of the failure some updates after it happened, hence a loop that
  // stops at the first exit request.
  for (int i = 0; i < 10 && !exit; ++i) {
    app.update();
    exit = app.should_exit();
  }
  // Cleared before the assertion, which would return from the test on failure and leave the flag
  // set for later ones.
  log().panic_in_render = false;
  ASSERT_TRUE(exit);
  EXPECT_EQ(*exit, quorvel_app::AppExit::error(1));
  // The main world is intact and keeps updating.
  std::uint32_t before = app.world().resource<Frame>().n;
  app.update();
  EXPECT_EQ(app.world().resource<Frame>().n, before + 1);
}

TEST_F(PipelinedRendering, AMainThreadPanicEndsTheRenderThreadToo) {
  std::thread::id main_thread = std::this_thread::get_id();
  quorvel_utils::ScopedPanicThrows throws;
  g_panic_in_main = true;
  bool panicked = false;
  try {
    // The app lives inside the try block, so unwinding destroys it, and with it ends the render
    // thread, before the handler runs.
    quorvel_app::App app = pipelined_app(true);
    for (int i = 0; i < 10; ++i) app.update();
  } catch (const quorvel_utils::PanicError& e) {
    panicked = std::string(e.what()) == "main thread failure";
  }
  g_panic_in_main = false;
  EXPECT_TRUE(panicked);
  EXPECT_EQ(log().render_worlds_dropped.load(), 1);
  EXPECT_EQ(log().dropped_on, main_thread);
}

TEST_F(PipelinedRendering, ExitUnderLoadEndsBothThreads) {
  std::thread::id main_thread = std::this_thread::get_id();
  // Created before the app, so it still captures what the render thread logs while the app is
  // being destroyed. The message checked below needs the Debug level.
  quorvel_utils::testing::ScopedLogCapture logs(quorvel_utils::log::LevelFilter::Debug);
  {
    quorvel_app::App app = pipelined_app(true);
    for (int i = 0; i < 40; ++i) app.update();
    app.world().get_resource_mut<quorvel_ecs::event::Events<quorvel_app::AppExit>>()->send(
        quorvel_app::AppExit::success());
    // The exit event is only queued until this update.
    app.update();
    EXPECT_EQ(app.should_exit(), quorvel_app::AppExit::success());
  }
  // Its last words: the thread has ended, not only been told to end.
  EXPECT_THAT(logs->messages(), testing::Contains("exiting pipelined rendering thread"));
  EXPECT_EQ(log().render_worlds_dropped.load(), 1);
  EXPECT_EQ(log().dropped_on, main_thread);
}

}  // namespace

namespace {

// Neither the executor, the channels nor the extract app may exist without a renderer, and a plain
// update must still work.
TEST(PipelinedRenderingSetUp, WithoutARendererThePluginDoesNothing) {
  render_test::init_pools();
  quorvel_app::App app;
  app.add_plugins(quorvel_render::pipelined_rendering::PipelinedRenderingPlugin{});
  render_test::start(app);
  EXPECT_FALSE(app.world().contains_resource<quorvel_ecs::schedule::executor::multi_threaded::MainThreadExecutor>());
  EXPECT_FALSE(app.world().contains_resource<quorvel_render::pipelined_rendering::RenderAppChannels>());
  EXPECT_EQ(app.sub_app_by_label(quorvel_render::pipelined_rendering::RenderExtractApp{}), nullptr);
  app.update();
}

TEST(PipelinedRenderingSetUp, ARenderAppRemovedBeforeCleanUpStopsTheProgram) {
  render_test::init_pools();
  quorvel_app::App app;
  app.add_plugins(quorvel_asset::AssetPlugin{});
  app.add_plugins(render_test::provided_render_plugin());
  app.add_plugins(quorvel_render::pipelined_rendering::PipelinedRenderingPlugin{});
  // Plugins may finish their setup asynchronously; ticking the main thread's executors lets that
  // work proceed until none is still being added.
  while (app.plugins_state() == quorvel_app::PluginsState::Adding) {
    quorvel_tasks::usages::tick_main_thread_task_executors();
  }
  // The order is the point of the test: the render app is present through `finish` and gone by
  // `cleanup`, which is where the plugin looks for it.
  app.finish();
  (void)app.remove_sub_app(quorvel_render::RenderApp{});
  // Enabled only now, so a panic in the setup above is not mistaken for the expected one.
  quorvel_utils::ScopedPanicThrows throws;
  try {
    app.cleanup();
    FAIL() << "no panic";
  } catch (const quorvel_utils::PanicError& e) {
    EXPECT_STREQ(e.what(),
                 "Unable to get RenderApp. Another plugin may have removed the RenderApp before "
                 "PipelinedRenderingPlugin");
  }
}

}  // namespace
}  // namespace pipelined_rendering_test_local
