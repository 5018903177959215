#pragma once
// Task pools: a fixed set of named worker threads running one shared executor, scopes that
// spawn borrowed work and wait for it (results in spawn order), and executors bound to one
// thread. Tasks are callables that run to completion once started.
#include <atomic>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace quorvel_tasks::task_pool {

class ThreadExecutor;
class TaskPool;
template <class T>
class Scope;

// The environment variable that sets the default worker stack size in bytes.
inline constexpr std::string_view kMinStackVariable = "QUORVEL_MIN_STACK";
#if defined(QUORVEL_SANITIZED)
// Sanitized frames are several times larger: the shader front end's deepest accepted module
// needs 6 MiB there (shader::wgsl::kStackNeeded).
inline constexpr std::size_t kDefaultStackSize = 8 * 1024 * 1024;
#else
inline constexpr std::size_t kDefaultStackSize = 2 * 1024 * 1024;
#endif

// Processors online as the OS reports them; 1 when it reports 0 or the query fails.
std::size_t available_parallelism();

// The stack size of a worker whose pool sets none: the minimum-stack variable when it holds
// an unsigned decimal number, else 2 MiB. Read once per process.
std::size_t default_thread_stack_size();

namespace detail {

std::size_t processors_or_one(long reported);
// The byte count in a minimum-stack value: digits with an optional leading '+', no overflow.
std::optional<std::size_t> parse_stack_size(std::string_view text);
// "<base> (<index>)", or "TaskPool (<index>)" without a base name.
std::string worker_thread_name(const std::optional<std::string>& base, std::size_t index);
// The name as Linux shows it: at most 15 bytes, never splitting a UTF-8 sequence.
std::string os_thread_name(std::string_view name);

class Parker;

enum class TaskStatus : int { Pending = 0, Done = 1, Closed = 2, Failed = 3 };

// The type-erased part of a task. Runs once; `Closed` means it ended without an output
// (cancelled through its handle, or dropped unrun with its executor); `Failed` means its body
// panicked with a throwing panic hook, and the panic waits for whoever waits for the task.
class TaskHeader {
 public:
  // A failure nobody waited for is logged: the panic hook threw it, so it has not ended the
  // process and would otherwise be lost.
  virtual ~TaskHeader();
  // Runs the body unless cancelled; the body's captures are destroyed before completion.
  void run();
  // Ends the task without running it.
  void close();
  TaskStatus status() const { return status_.load(std::memory_order_acquire); }
  bool is_finished() const { return status() != TaskStatus::Pending; }
  void cancel() { cancelled_.store(true, std::memory_order_release); }
  // Blocks the calling thread until the task has finished, running nothing meanwhile.
  void wait();
  // Re-raises the body's panic on the calling thread once the task has failed.
  void rethrow_failure();

  // Registers `parker` to be woken at completion; false when already finished.
  bool set_waiter(Parker* parker);
  void clear_waiter();

 protected:
  virtual void invoke() = 0;  // runs the body and stores the output
  virtual void drop_body() = 0;

 private:
  void complete(TaskStatus status);
  void fail();

  std::atomic<TaskStatus> status_{TaskStatus::Pending};
  std::exception_ptr failure_;  // written before completion, read after it
  std::atomic<bool> failure_seen_{false};
  std::atomic<bool> cancelled_{false};
  std::mutex waiter_mutex_;
  Parker* waiter_ = nullptr;
};

using TaskPtr = std::shared_ptr<TaskHeader>;

template <class T>
using Output = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class T>
class TaskOutput : public TaskHeader {
 public:
  std::optional<Output<T>> output;
};

template <class T, class F>
class TaskState final : public TaskOutput<T> {
 public:
  explicit TaskState(F&& body) : body_(std::move(body)) {}

 protected:
  void invoke() override {
    if constexpr (std::is_void_v<T>) {
      (*body_)();
      this->output.emplace();
    } else {
      this->output.emplace((*body_)());
    }
    body_.reset();
  }
  void drop_body() override { body_.reset(); }

 private:
  std::optional<F> body_;
};

template <class F>
using Result = std::invoke_result_t<F&>;

template <class F>
std::shared_ptr<TaskOutput<Result<F>>> make_task(F&& f) {
  using Fn = std::decay_t<F>;
  return std::make_shared<TaskState<Result<F>, Fn>>(Fn(std::forward<F>(f)));
}

// Guards the short critical sections of the task queues; a waiter spins, then yields.
class SpinLock {
 public:
  void lock() {
    for (int spins = 0; flag_.exchange(true, std::memory_order_acquire); ++spins) {
      while (flag_.load(std::memory_order_relaxed)) {
        if (spins++ > 100) {
          std::this_thread::yield();
        } else {
          relax();
        }
      }
    }
  }
  bool try_lock() { return !flag_.load(std::memory_order_relaxed) && !flag_.exchange(true, std::memory_order_acquire); }
  void unlock() { flag_.store(false, std::memory_order_release); }

 private:
  static void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  std::atomic<bool> flag_{false};
};

class TaskRing;

// A first-in first-out queue of runnable tasks with the threads sleeping on it. A pool's
// queue, which many threads use at once, has a lock-free ring in front of the locked list;
// the list takes the overflow, and while it holds tasks every push goes to it, so the
// order stays first in, first out.
class TaskQueue {
 public:
  explicit TaskQueue(bool lock_free_ring = false);
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;
  ~TaskQueue();  // tasks still queued end without output

  void push(TaskPtr task);  // wakes one sleeping thread
  TaskPtr try_pop();
  // As `try_pop`, but gives up when the lock is busy (the caller comes back to it).
  TaskPtr try_pop_uncontended();
  bool try_tick();  // runs at most one task
  bool empty() const;
  // A lock-free hint for spinning threads; `try_pop` decides.
  bool maybe_has_tasks() const;

  // Sleeping protocol: `add_sleeper` refuses (false) when a task is queued.
  bool add_sleeper(Parker* parker);
  // False when a push or `wake_all` took the sleeper off the list (it was woken).
  bool remove_sleeper(Parker* parker);
  // Hands a wake-up on when tasks are left and someone sleeps (after leaving a wait).
  void pass_on();
  void wake_all();

 private:
  TaskPtr pop_locked();
  bool has_tasks_locked() const;
  void wake_one_locked();

  std::unique_ptr<TaskRing> ring_;
  // The hints that idle threads poll live apart from what the lock holder writes.
  alignas(64) std::atomic<std::size_t> size_{0};
  std::atomic<bool> overflowing_{false};
  std::atomic<std::size_t> sleeper_count_{0};
  alignas(64) mutable SpinLock mutex_;
  std::deque<TaskPtr> tasks_;
  std::vector<Parker*> sleepers_;
};

// The non-template part of a scope: the handles of its tasks, in spawn order.
class ScopeCore {
 public:
  ScopeCore(TaskQueue& pool, ThreadExecutor& scope_executor, ThreadExecutor& external)
      : pool_(pool), scope_executor_(scope_executor), external_(external) {}
  void push(TaskPtr handle);
  std::size_t size() const;
  // Waits for every task, oldest first, running work on this thread meanwhile; hands each
  // finished task to `sink` in spawn order. A failed task's panic is re-raised only after
  // the last task ended, as the others may still borrow from the caller.
  void collect(bool help_pool, void (*sink)(void*, TaskHeader&), void* context);

  TaskQueue& pool() const { return pool_; }
  ThreadExecutor& scope_executor() const { return scope_executor_; }
  ThreadExecutor& external() const { return external_; }

 private:
  TaskPtr pop();

  TaskQueue& pool_;
  ThreadExecutor& scope_executor_;
  ThreadExecutor& external_;
  mutable std::mutex mutex_;
  std::deque<TaskPtr> handles_;
};

struct PoolShared;

}  // namespace detail

// Handle of a spawned task. Dropping it cancels the task unless it was detached; a task
// already running is not interrupted.
template <class T>
class [[nodiscard]] Task {
 public:
  Task() = default;
  explicit Task(std::shared_ptr<detail::TaskOutput<T>> state) : state_(std::move(state)) {}
  Task(Task&&) noexcept = default;
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      reset();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Task() { reset(); }

  // Lets the task run to its end without this handle.
  void detach() { state_.reset(); }
  bool is_finished() const { return state_ && state_->is_finished(); }
  // Blocks until the task has finished; the thread runs nothing meanwhile, so on a pool
  // without workers someone else must be helping. Re-raises the task's panic.
  void wait() const {
    if (!state_) return;
    state_->wait();
    state_->rethrow_failure();
  }
  // The output once finished (once); nothing while it runs or when it ended without one.
  // Re-raises the task's panic.
  std::optional<detail::Output<T>> take_output() {
    if (!state_ || !state_->is_finished()) return std::nullopt;
    state_->rethrow_failure();
    if (!state_->output) return std::nullopt;
    std::optional<detail::Output<T>> out = std::move(state_->output);
    state_->output.reset();
    return out;
  }

 private:
  void reset() {
    if (state_) state_->cancel();
    state_.reset();
  }
  std::shared_ptr<detail::TaskOutput<T>> state_;
};

// Runs one thread's tasks; obtained only by the executor's owner thread.
class ThreadExecutorTicker {
 public:
  // Waits until a task is ready and runs it.
  void tick() const;
  // Runs one ready task, or returns false at once.
  bool try_tick() const;

 private:
  friend class ThreadExecutor;
  explicit ThreadExecutorTicker(ThreadExecutor& executor) : executor_(&executor) {}
  ThreadExecutor* executor_;
};

// An executor bound to the thread that created it: any thread may spawn onto it, only the
// owner runs its tasks.
class ThreadExecutor {
 public:
  ThreadExecutor();
  ThreadExecutor(const ThreadExecutor&) = delete;
  ThreadExecutor& operator=(const ThreadExecutor&) = delete;

  template <class F>
  Task<detail::Result<F>> spawn(F&& f) {
    auto task = detail::make_task(std::forward<F>(f));
    queue_.push(task);
    return Task<detail::Result<F>>(std::move(task));
  }
  // A ticker on the owner thread, nothing elsewhere.
  std::optional<ThreadExecutorTicker> ticker();
  bool is_same(const ThreadExecutor& other) const { return this == &other; }
  bool is_owner() const { return std::this_thread::get_id() == owner_; }

  detail::TaskQueue& queue() { return queue_; }

 private:
  std::thread::id owner_;
  detail::TaskQueue queue_;
};

// A thread's executor for tasks that must stay on it; one per thread, shared by all pools,
// driven only by its own thread.
class LocalExecutor {
 public:
  template <class F>
  Task<detail::Result<F>> spawn(F&& f) {
    auto task = detail::make_task(std::forward<F>(f));
    queue_.push(task);
    return Task<detail::Result<F>>(std::move(task));
  }
  bool try_tick() { return queue_.try_tick(); }
  detail::TaskQueue& queue() { return queue_; }

 private:
  detail::TaskQueue queue_;
};

// Tasks spawned within one `TaskPool::scope`; they may borrow from the scope's caller and
// may spawn further tasks onto the scope from any thread.
template <class T>
class Scope {
 public:
  explicit Scope(detail::ScopeCore& core) : core_(core) {}
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

  // On the pool's shared executor: any worker, or the scope thread while it helps.
  template <class F>
  void spawn(F&& f) {
    push(core_.pool(), std::forward<F>(f));
  }
  // On the scope thread's own executor: runs only on the thread that opened the scope.
  template <class F>
  void spawn_on_scope(F&& f) {
    push(core_.scope_executor().queue(), std::forward<F>(f));
  }
  // On the external executor: runs only on its owner thread.
  template <class F>
  void spawn_on_external(F&& f) {
    push(core_.external().queue(), std::forward<F>(f));
  }

 private:
  template <class F>
  void push(detail::TaskQueue& queue, F&& f) {
    static_assert(std::is_same_v<detail::Result<F>, T>, "scope tasks must return the scope's output type");
    auto task = detail::make_task(std::forward<F>(f));
    core_.push(task);  // queued before it can run, so the scope waits for it
    queue.push(std::move(task));
  }
  detail::ScopeCore& core_;
};

// Settings of one pool; every field absent by default.
struct TaskPoolBuilder {
  std::optional<std::size_t> num_threads;  // absent: one per online processor
  std::optional<std::size_t> stack_size;   // absent: default_thread_stack_size()
  std::optional<std::string> thread_name;  // base name of the workers
  std::function<void()> on_thread_spawn;   // run once on each worker as it starts
  std::function<void()> on_thread_exit;    // run once on each worker as it leaves

  TaskPool build() &&;
};

class TaskPool {
 public:
  // Starts the workers at once. Panics with "Failed to spawn thread.: <error>" when the OS
  // refuses a thread.
  explicit TaskPool(TaskPoolBuilder builder = {});
  TaskPool(TaskPool&&) noexcept;
  TaskPool& operator=(TaskPool&&) noexcept;
  // Closes the shutdown signal and joins the workers (each runs its exit callback); tasks
  // still queued end without output. The process-wide pools are never dropped.
  ~TaskPool();

  std::size_t thread_num() const;

  // A task on the shared executor; it runs on a worker or on a thread helping in a scope.
  template <class F>
  Task<detail::Result<F>> spawn(F&& f) const {
    auto task = detail::make_task(std::forward<F>(f));
    shared_queue().push(task);
    return Task<detail::Result<F>>(std::move(task));
  }

  // scope_with_executor(true, none, f).
  template <class T = void, class F>
  auto scope(F&& f) const {
    return scope_with_executor<T>(true, nullptr, std::forward<F>(f));
  }

  // Calls `f(Scope<T>&)` on this thread, then blocks until every task spawned on the scope
  // has finished (also when `f` throws, before its exception leaves), including tasks spawned by tasks meanwhile. Returns their outputs in spawn
  // order (nothing for void); re-raises the first panic in spawn order once all have ended. While waiting this thread
  // runs scope tasks, the external executor's tasks when it owns it, and the shared tasks when `tick_pool` is set or
  // the pool has no workers.
  template <class T = void, class F>
  auto scope_with_executor(bool tick_pool, std::shared_ptr<ThreadExecutor> external, F&& f) const {
    ThreadExecutor& own = *get_thread_executor();
    detail::ScopeCore core(shared_queue(), own, external ? *external : own);
    Scope<T> scope(core);
    try {
      std::forward<F>(f)(scope);
    } catch (...) {
      // Tasks already spawned may borrow what the unwinding frame owns: let them end first.
      if (core.size() != 0) {
        try {
          core.collect(tick_pool || thread_num() == 0, [](void*, detail::TaskHeader&) {}, nullptr);
        } catch (...) {  // the caller's own failure is the one to report
        }
      }
      throw;
    }
    if constexpr (std::is_void_v<T>) {
      if (core.size() != 0)
        core.collect(
            tick_pool || thread_num() == 0, [](void*, detail::TaskHeader&) {}, nullptr);
    } else {
      std::vector<T> results;
      if (core.size() == 0) return results;
      results.reserve(core.size());
      core.collect(
          tick_pool || thread_num() == 0,
          [](void* out, detail::TaskHeader& task) {
            auto& typed = static_cast<detail::TaskOutput<T>&>(task);
            static_cast<std::vector<T>*>(out)->push_back(std::move(*typed.output));
          },
          &results);
      return results;
    }
  }

  // Calls `action` with the calling thread's local executor.
  template <class A>
  static decltype(auto) with_local_executor(A&& action) {
    return std::forward<A>(action)(local_executor());
  }

  // The calling thread's own executor (created on first use).
  static const std::shared_ptr<ThreadExecutor>& get_thread_executor();
  static LocalExecutor& local_executor();

 private:
  detail::TaskQueue& shared_queue() const;

  std::unique_ptr<detail::PoolShared> shared_;
};

}  // namespace quorvel_tasks::task_pool
