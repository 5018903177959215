/*
 * Runs the render sub-application on its own thread by moving it back and forth through two
 * mutex-guarded slots. The plugin's cleanup starts the thread and parks the sub-application in the
 * return slot, so the first extract finds it there as if an update had just finished. Each extract
 * then takes it back, fills it from the main world and sends it off for the next update. Dropping
 * an end of a slot wakes the other side, which is how both a normal shutdown and a panic on the
 * render thread reach the opposite thread.
 */
#include "quorvel_render/pipelined_rendering.hpp"

#include <pthread.h>

#include <chrono>

#include "quorvel_app/world_ops.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_tasks/usages.hpp"
#include "quorvel_utils/log.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_render::pipelined_rendering {

using quorvel_ecs::World;
using quorvel_ecs::schedule::executor::multi_threaded::MainThreadExecutor;
using quorvel_tasks::task_pool::ThreadExecutor;

namespace {
// Short enough for a frame, long enough not to spin: tasks queued on an executor do not
// wake a waiting channel.
constexpr auto kHelpPoll = std::chrono::microseconds(200);

// Runs at most one task and tells whether it did, which recv uses to choose between retrying at
// once and sleeping. A null executor or an empty ticker counts as nothing run.
bool tick(const std::shared_ptr<ThreadExecutor>& executor) {
  if (!executor) return false;
  auto ticker = executor->ticker();
  return ticker && ticker->try_tick();
}
}  // namespace

// The old slot is closed before the new one is taken over; otherwise a receiver on the old slot
// would wait for a sender that no longer exists.
SubAppSender& SubAppSender::operator=(SubAppSender&& other) noexcept {
  if (this != &other) {
    close();
    slot_ = std::move(other.slot_);
  }
  return *this;
}
SubAppSender::~SubAppSender() { close(); }
// Does nothing on a moved-from sender, whose slot pointer is null. The flag changes under the
// mutex so that a receiver that has just tested its condition cannot miss the wake-up.
void SubAppSender::close() {
  if (!slot_) return;
  {
    std::lock_guard lock(slot_->mutex);
    slot_->sender_alive = false;
  }
  slot_->cv.notify_all();
  slot_.reset();
}

// An empty result means success; a returned value is the refused sub-application. Needs a sender
// that has not been moved from.
std::optional<SubApp> SubAppSender::send(SubApp app) const {
  std::unique_lock lock(slot_->mutex);
  slot_->cv.wait(lock, [&] { return !slot_->value || !slot_->receiver_alive; });
  // Tested before the slot is filled, since nobody would take a value out once the receiver is
  // gone.
  if (!slot_->receiver_alive) return std::optional<SubApp>(std::move(app));
  slot_->value.emplace(std::move(app));
  lock.unlock();
  slot_->cv.notify_all();
  return std::nullopt;
}

SubAppReceiver& SubAppReceiver::operator=(SubAppReceiver&& other) noexcept {
  if (this != &other) {
    close();
    slot_ = std::move(other.slot_);
  }
  return *this;
}
SubAppReceiver::~SubAppReceiver() { close(); }
void SubAppReceiver::close() {
  if (!slot_) return;
  // Declared outside the locked block so that an unreceived sub-application is destroyed only
  // after the mutex is released and a waiting sender has been woken.
  std::optional<SubApp> left;
  {
    std::lock_guard lock(slot_->mutex);
    slot_->receiver_alive = false;
    left = std::move(slot_->value);
    // Moving from an optional leaves it engaged, so the reset is what marks the slot empty.
    slot_->value.reset();
  }
  slot_->cv.notify_all();
  slot_.reset();
}

std::optional<SubApp> SubAppReceiver::recv(const std::function<bool()>& help) const {
  for (;;) {
    {
      std::unique_lock lock(slot_->mutex);
      // Without a helper this blocks until there is a value or the sender is gone, so one of the
      // returns below is taken and help() is never reached.
      if (!help) slot_->cv.wait(lock, [&] { return slot_->value || !slot_->sender_alive; });
      // The value is looked at before the sender's flag, so one sent just before the sender closed
      // is still delivered.
      if (slot_->value) {
        std::optional<SubApp> out(std::move(slot_->value));
        slot_->value.reset();
        lock.unlock();
        slot_->cv.notify_all();
        return out;
      }
      if (!slot_->sender_alive) return std::nullopt;
    }
    // Called without the lock, as the task may run long and the sender needs the mutex to deliver.
    // After a task has run, the slot is checked again before any sleep.
    if (help()) continue;
    std::unique_lock lock(slot_->mutex);
    // The result can be ignored: on a value, a closed sender or a timeout alike, the loop starts
    // over and checks the slot itself.
    slot_->cv.wait_for(lock, kHelpPoll, [&] { return slot_->value || !slot_->sender_alive; });
  }
}

RenderAppChannels::RenderAppChannels(SubAppSender to_render, SubAppReceiver from_render,
                                     std::shared_ptr<ThreadExecutor> main_executor)
    : to_render_(std::move(to_render)),
      from_render_(std::move(from_render)),
      main_executor_(std::move(main_executor)) {}

RenderAppChannels::RenderAppChannels(RenderAppChannels&& other) noexcept
    : to_render_(std::move(other.to_render_)),
      from_render_(std::move(other.from_render_)),
      in_render_thread_(other.in_render_thread_),
      main_executor_(std::move(other.main_executor_)),
      thread_(other.thread_) {
  // The moved-from optionals would stay engaged and the thread handle was merely copied. Clearing
  // them and the flag keeps the old object's destructor from receiving on a null slot or joining
  // the thread a second time.
  other.to_render_.reset();
  other.from_render_.reset();
  other.in_render_thread_ = false;
  other.thread_.reset();
}

RenderAppChannels::~RenderAppChannels() {
  if (in_render_thread_ && from_render_) {
    // The render update may wait for a main-thread system: keep running them meanwhile.
    std::optional<SubApp> back = from_render_->recv([this] { return tick(main_executor_); });
    back.reset();
  }
  // The closed channel ends the render thread's wait, and with it the thread.
  to_render_.reset();
  // Also drops a sub-application still parked in the slot, as happens when no extract ever ran.
  // Both ends must be closed before the join, or the render thread could wait forever.
  from_render_.reset();
  if (thread_) pthread_join(*thread_, nullptr);
}

// The flag is set only once the slot has accepted the value, so it marks a sub-application that is
// still due back. A closed receiver panics.
void RenderAppChannels::send_to_render(SubApp app) {
  if (to_render_->send(std::move(app))) quorvel_utils::panic(quorvel_utils::unwrap_err_text("SendError { .. }"));
  in_render_thread_ = true;
}

// Keeps running main-thread tasks while waiting, because the render update may depend on them. An
// empty result means that the render thread has dropped its sender.
std::optional<SubApp> RenderAppChannels::receive_from_render() {
  std::optional<SubApp> app = from_render_->recv([this] { return tick(main_executor_); });
  if (app) in_render_thread_ = false;
  return app;
}

namespace {
// The render thread's two channel ends, allocated on the heap to pass through the single pointer
// argument of pthread_create.
struct ThreadStart {
  SubAppReceiver to_render;
  SubAppSender from_render;
};

void render_thread_loop(ThreadStart& ends) {
  (void)quorvel_tasks::usages::ComputeTaskPool::get();
  const std::shared_ptr<ThreadExecutor>& own = quorvel_tasks::task_pool::TaskPool::get_thread_executor();
  for (;;) {
    std::optional<SubApp> app = ends.to_render.recv([&] { return tick(own); });
    if (!app) break;
    app->update();
    // A refused value means the main side is gone; the sub-application is then destroyed here, on
    // the render thread.
    if (std::optional<SubApp> refused = ends.from_render.send(std::move(*app))) break;
  }
  QUORVEL_DEBUG("quorvel_render::pipelined_rendering", "exiting pipelined rendering thread");
}

void* render_thread_main(void* arg) {
  // Takes ownership, so the channel ends are closed however the loop finishes.
  std::unique_ptr<ThreadStart> ends(static_cast<ThreadStart*>(arg));
  // Named so that profilers and thread lists tell it from the driver's threads.
  pthread_setname_np(pthread_self(), "render");
  try {
    render_thread_loop(*ends);
  } catch (...) {
    // A panic on this thread ends it; dropping its channel ends tells the main thread.
  }
  return nullptr;
}
}  // namespace

void PipelinedRenderingPlugin::build(quorvel_app::App& app) {
  if (!app.sub_app_by_label(RenderApp{})) return;
  app.world().insert_resource(MainThreadExecutor{quorvel_tasks::task_pool::TaskPool::get_thread_executor()});
  SubApp extract_app;
  extract_app.set_extract(quorvel_app::sub_app::ExtractFn(&pipelined_render_extract));
  app.insert_sub_app(RenderExtractApp{}, std::move(extract_app));
}

// Does nothing unless build inserted the placeholder, which it does only when a render
// sub-application existed.
void PipelinedRenderingPlugin::cleanup(quorvel_app::App& app) {
  if (!app.sub_app_by_label(RenderExtractApp{})) return;
  auto to_slot = std::make_shared<detail::SubAppSlot>();
  auto from_slot = std::make_shared<detail::SubAppSlot>();
  std::optional<SubApp> render_app = app.remove_sub_app(RenderApp{});
  if (!render_app) {
    quorvel_utils::panic(
        "Unable to get RenderApp. Another plugin may have removed the RenderApp before PipelinedRenderingPlugin");
  }
  const auto& main_executor = app.world().resource<MainThreadExecutor>();
  // Both worlds share one executor, so main-thread systems of the render world queue where the
  // main thread ticks while it waits.
  render_app->world().insert_resource(MainThreadExecutor{main_executor.executor});
  SubAppSender from_sender(from_slot);
  SubAppReceiver from_receiver(from_slot);
  // Cannot block: the slot is new and empty, and its receiver is alive.
  if (from_sender.send(std::move(*render_app)))
    quorvel_utils::panic(quorvel_utils::unwrap_err_text("SendError { .. }"));
  RenderAppChannels channels(SubAppSender(to_slot), std::move(from_receiver), main_executor.executor);
  auto* start = new ThreadStart{SubAppReceiver(to_slot), std::move(from_sender)};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, quorvel_tasks::task_pool::default_thread_stack_size());
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, &render_thread_main, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // The thread never started, so ownership of the argument is still here.
    delete start;
    quorvel_utils::panic("failed to spawn thread");
  }
  channels.adopt_thread(thread);
  // The move clears the local object, so its destructor at the end of this function does not join
  // the running thread.
  app.world().insert_resource(std::move(channels));
}

void pipelined_render_extract(World& main_world, World&) {
  quorvel_app::world_ops::resource_scope<MainThreadExecutor>(main_world, [](World& world, MainThreadExecutor&) {
    quorvel_app::world_ops::resource_scope<RenderAppChannels>(world, [](World& w, RenderAppChannels& channels) {
      (void)quorvel_tasks::usages::ComputeTaskPool::get();
      // Waits for the previous update to finish, so rendering runs at most one update behind the
      // main world.
      std::optional<SubApp> render_app = channels.receive_from_render();
      if (!render_app) {
        // Nothing came back, so the render thread has ended: ask the application to exit with an
        // error, and return since there is nothing to extract into or send.
        if (auto* events = w.get_resource_mut<quorvel_ecs::event::Events<quorvel_app::AppExit>>()) {
          events->send(quorvel_app::AppExit::error(1));
        } else {
          QUORVEL_ERROR("quorvel_ecs::world", "Unable to send event `",
                        quorvel_utils::type_path<quorvel_app::AppExit>(),
                        "`\n\tEvent must be added to the app with `add_event()`\n\t"
                        "https://docs.rs/quorvel/*/quorvel/app/struct.App.html#method.add_event ");
        }
        return;
      }
      // Must come before the send: until then this thread holds the render world alone and can
      // copy into it without locks.
      render_app->extract(w);
      channels.send_to_render(std::move(*render_app));
    });
  });
}

}  // namespace quorvel_render::pipelined_rendering
