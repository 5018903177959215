#pragma once
// Moves the render sub-application onto a render thread of its own. The two threads meet once
// per update, in the extract step of the placeholder `RenderExtractApp`; the sub-application
// travels between them over two one-slot channels, so one thread owns the render world at a
// time. Whoever waits keeps running the tasks that only it can run, so neither side's wait
// can block the other, also while the application shuts down.
#include <pthread.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "quorvel_app/app.hpp"
#include "quorvel_ecs/schedule/executor/multi_threaded.hpp"

namespace quorvel_render::pipelined_rendering {

using quorvel_app::SubApp;

namespace detail {
// One slot; closed once either side is gone.
struct SubAppSlot {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<SubApp> value;
  bool sender_alive = true;
  bool receiver_alive = true;
};
}  // namespace detail

class SubAppSender {
 public:
  explicit SubAppSender(std::shared_ptr<detail::SubAppSlot> slot) : slot_(std::move(slot)) {}
  SubAppSender(SubAppSender&&) noexcept = default;
  SubAppSender& operator=(SubAppSender&&) noexcept;
  ~SubAppSender();
  // Waits while the slot is full; gives the value back when the receiver is gone.
  std::optional<SubApp> send(SubApp app) const;

 private:
  void close();
  std::shared_ptr<detail::SubAppSlot> slot_;
};

class SubAppReceiver {
 public:
  explicit SubAppReceiver(std::shared_ptr<detail::SubAppSlot> slot) : slot_(std::move(slot)) {}
  SubAppReceiver(SubAppReceiver&&) noexcept = default;
  SubAppReceiver& operator=(SubAppReceiver&&) noexcept;
  ~SubAppReceiver();
  // Waits for a value, calling `help` (true when it ran something) meanwhile; nothing when
  // the sender is gone and the slot is empty.
  std::optional<SubApp> recv(const std::function<bool()>& help = {}) const;

 private:
  void close();
  std::shared_ptr<detail::SubAppSlot> slot_;
};

struct RenderExtractApp final : quorvel_app::AppLabelBase<RenderExtractApp> {};

class RenderAppChannels {
 public:
  RenderAppChannels(SubAppSender to_render, SubAppReceiver from_render,
                    std::shared_ptr<quorvel_tasks::task_pool::ThreadExecutor> main_executor);
  RenderAppChannels(RenderAppChannels&& other) noexcept;
  RenderAppChannels& operator=(RenderAppChannels&&) = delete;
  // Waits for a sub-application still on the render thread and drops it here, then for the
  // render thread to end: the process must not exit while it still works.
  ~RenderAppChannels();

  // The render thread, joined by the destructor.
  void adopt_thread(pthread_t thread) { thread_ = thread; }

  void send_to_render(SubApp app);
  std::optional<SubApp> receive_from_render();
  bool in_render_thread() const { return in_render_thread_; }

 private:
  std::optional<SubAppSender> to_render_;
  std::optional<SubAppReceiver> from_render_;
  bool in_render_thread_ = false;
  std::shared_ptr<quorvel_tasks::task_pool::ThreadExecutor> main_executor_;
  std::optional<pthread_t> thread_;
};

class PipelinedRenderingPlugin final : public quorvel_app::PluginBase<PipelinedRenderingPlugin> {
 public:
  void build(quorvel_app::App& app) override;
  void cleanup(quorvel_app::App& app) override;
};

void pipelined_render_extract(quorvel_ecs::World& main_world, quorvel_ecs::World& own_world);

}  // namespace quorvel_render::pipelined_rendering

QUORVEL_TYPE(quorvel_render::pipelined_rendering::RenderExtractApp);
QUORVEL_TYPE(quorvel_render::pipelined_rendering::RenderAppChannels);
QUORVEL_TYPE(quorvel_render::pipelined_rendering::PipelinedRenderingPlugin);
