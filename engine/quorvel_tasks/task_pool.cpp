#include "quorvel_tasks/task_pool.hpp"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "quorvel_utils/log.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_tasks::task_pool {
namespace detail {

// One per thread: lets a thread sleep until another wakes it. A wake-up that comes before
// the sleep is kept, so none is lost between checking for work and going to sleep. The
// futex is only entered when the thread really sleeps or must be woken.
class Parker {
 public:
  void park() {
    // Notified -> empty returns at once; empty -> parked sleeps.
    if (state_.fetch_sub(1, std::memory_order_acquire) == kNotified) return;
    for (;;) {
      futex_wait(kParked);
      int expected = kNotified;
      if (state_.compare_exchange_strong(expected, kEmpty, std::memory_order_acquire)) return;
    }
  }
  void unpark() {
    if (state_.exchange(kNotified, std::memory_order_release) == kParked) futex_wake();
  }

 private:
  static constexpr int kParked = -1;
  static constexpr int kEmpty = 0;
  static constexpr int kNotified = 1;

  void futex_wait(int expected) {
    syscall(SYS_futex, reinterpret_cast<int*>(&state_), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
  }
  void futex_wake() { syscall(SYS_futex, reinterpret_cast<int*>(&state_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); }

  std::atomic<int> state_{kEmpty};
};

namespace {

thread_local Parker t_parker;

constexpr std::string_view kThreadLocalAccessError =
    "cannot access a Thread Local Storage value during or after destruction: AccessError";

// Thread-local executors are released with the thread; this flag (trivially destructible)
// outlives them so a late use panics instead of touching a destroyed object.
thread_local bool t_executors_released = false;

struct ThreadExecutors {
  ~ThreadExecutors() { t_executors_released = true; }
  std::optional<LocalExecutor> local;
  std::shared_ptr<ThreadExecutor> own;
};
thread_local ThreadExecutors t_executors;

ThreadExecutors& thread_executors() {
  if (t_executors_released) quorvel_utils::panic(kThreadLocalAccessError);
  return t_executors;
}

// Up to three sources of work for a waiting thread, tried in order.
struct Sources {
  TaskQueue* queues[3] = {};
  int count = 0;
  void add(TaskQueue* q) { queues[count++] = q; }

  bool run_one() const {
    for (int i = 0; i < count; ++i) {
      // The hint keeps idle threads off the lock; a stale "empty" is caught before sleeping.
      if (!queues[i]->maybe_has_tasks()) continue;
      if (TaskPtr task = queues[i]->try_pop_uncontended()) {
        task->run();
        return true;
      }
    }
    return false;
  }
  // Registers the thread as sleeping on every source; false when one has work. `woken` is
  // set when a push took this thread off a list: that wake-up is owed to the queue's tasks.
  bool register_sleeper(Parker* parker, bool& woken) const {
    for (int i = 0; i < count; ++i) {
      if (!queues[i]->add_sleeper(parker)) {
        for (int j = 0; j < i; ++j) woken |= !queues[j]->remove_sleeper(parker);
        return false;
      }
    }
    return true;
  }
  void unregister_sleeper(Parker* parker, bool& woken) const {
    for (int i = 0; i < count; ++i) woken |= !queues[i]->remove_sleeper(parker);
  }
  bool maybe_has_tasks() const {
    for (int i = 0; i < count; ++i) {
      if (queues[i]->maybe_has_tasks()) return true;
    }
    return false;
  }
  void pass_on() const {
    for (int i = 0; i < count; ++i) queues[i]->pass_on();
  }
};

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Work often comes in bursts (a schedule's systems, a parallel query's batches): a short
// spin before sleeping saves a sleep and a wake-up per task.
constexpr int kSpinRounds = 64;
constexpr int kYieldRounds = 4;

template <class Done>
bool spin_for_work(const Sources& sources, Done& done) {
  for (int i = 0; i < kSpinRounds + kYieldRounds; ++i) {
    if (done() || sources.maybe_has_tasks()) return true;
    if (i < kSpinRounds) {
      cpu_relax();
    } else {
      std::this_thread::yield();
    }
  }
  return false;
}

// Runs tasks from `sources` until `done()` holds, sleeping while there is nothing to run.
// `awaited`, when given, wakes the thread as it finishes; other conditions must wake it by
// waking the sleepers of one of the sources.
template <class Done>
void run_until(const Sources& sources, TaskHeader* awaited, Done done) {
  Parker* parker = &t_parker;
  bool woken = false;
  while (!done()) {
    if (sources.run_one()) continue;
    if (spin_for_work(sources, done)) continue;
    if (awaited && !awaited->set_waiter(parker)) continue;
    if (sources.register_sleeper(parker, woken)) {
      if (!done()) parker->park();
      sources.unregister_sleeper(parker, woken);
    }
    if (awaited) awaited->clear_waiter();
  }
  // A wake-up this thread took may have been meant for a task it leaves behind: hand it on.
  if (woken) sources.pass_on();
}

}  // namespace

// ---- tasks -------------------------------------------------------------------------------

namespace {

std::string failure_message(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "a task threw an exception of unknown type";
  }
}

}  // namespace

TaskHeader::~TaskHeader() {
  if (failure_ && !failure_seen_.load(std::memory_order_acquire)) {
    QUORVEL_ERROR("quorvel_tasks::task_pool",
                  "a task panicked and no waiter re-raised it: ", failure_message(failure_));
  }
}

void TaskHeader::run() {
  if (cancelled_.load(std::memory_order_acquire)) {
    close();
    return;
  }
  bool failed = false;
  try {
    invoke();
  } catch (...) {
    fail();
    failed = true;
  }
  // Completed only once this thread's catch has let go of the exception: from then on the
  // state's reference is the only one, and the waiter takes it.
  complete(failed ? TaskStatus::Failed : TaskStatus::Done);
}

void TaskHeader::fail() {
  failure_ = std::current_exception();
  // Any other exception is a panic too: with the default hook it ends the process here, with
  // a throwing hook it comes back as the panic error carried to the waiter.
  bool is_panic = false;
  try {
    throw;
  } catch (const quorvel_utils::PanicError&) {
    is_panic = true;
  } catch (...) {
  }
  if (!is_panic) {
    try {
      quorvel_utils::panic(failure_message(failure_));
    } catch (...) {
      failure_ = std::current_exception();
    }
  }
  drop_body();
}

void TaskHeader::rethrow_failure() {
  if (status() != TaskStatus::Failed) return;
  std::exception_ptr failure;
  {
    // Taken out under the lock the status was stored under, so the exception is read and freed
    // on the waiter's thread alone: the worker keeps no reference, whose release (libstdc++'s
    // own count) ThreadSanitizer could not order with the waiter's reads. A later wait gets a
    // copy of its own, made here.
    std::lock_guard lock(waiter_mutex_);
    failure = std::move(failure_);
    failure_ = std::make_exception_ptr(quorvel_utils::PanicError(failure_message(failure)));
    failure_seen_.store(true, std::memory_order_release);
  }
  std::rethrow_exception(failure);
}

void TaskHeader::close() {
  drop_body();
  complete(TaskStatus::Closed);
}

void TaskHeader::complete(TaskStatus status) {
  std::lock_guard lock(waiter_mutex_);
  status_.store(status, std::memory_order_release);
  // Woken under the lock: the waiter clears itself under it too, so it cannot be gone.
  if (waiter_) waiter_->unpark();
}

bool TaskHeader::set_waiter(Parker* parker) {
  std::lock_guard lock(waiter_mutex_);
  if (is_finished()) return false;
  waiter_ = parker;
  return true;
}

void TaskHeader::clear_waiter() {
  std::lock_guard lock(waiter_mutex_);
  waiter_ = nullptr;
}

void TaskHeader::wait() {
  Sources none;
  run_until(none, this, [this] { return is_finished(); });
}

// ---- queues ------------------------------------------------------------------------------

// A bounded multi-producer multi-consumer ring: each cell carries a sequence number that
// says whether it is free for the push of a given position or holds the task for the pop
// of that position.
class TaskRing {
 public:
  static constexpr std::size_t kCapacity = 1024;
  static constexpr std::size_t kMask = kCapacity - 1;

  TaskRing() {
    for (std::size_t i = 0; i < kCapacity; ++i) cells_[i].seq.store(i, std::memory_order_relaxed);
  }
  ~TaskRing() {
    while (TaskPtr task = try_pop()) task->close();
  }

  // Takes `task` only when there was room.
  bool try_push(TaskPtr& task) {
    std::size_t pos = push_pos_.load(std::memory_order_relaxed);
    for (;;) {
      Cell& cell = cells_[pos & kMask];
      const std::size_t seq = cell.seq.load(std::memory_order_acquire);
      const auto diff = static_cast<std::ptrdiff_t>(seq - pos);
      if (diff == 0) {
        // Sequentially consistent: the sleeping protocol orders this claim against a
        // sleeper's registration (see TaskQueue::push and TaskQueue::add_sleeper).
        if (push_pos_.compare_exchange_weak(pos, pos + 1, std::memory_order_seq_cst, std::memory_order_relaxed)) {
          cell.task = std::move(task);
          cell.seq.store(pos + 1, std::memory_order_release);
          return true;
        }
      } else if (diff < 0) {
        return false;  // full
      } else {
        pos = push_pos_.load(std::memory_order_relaxed);
      }
    }
  }

  TaskPtr try_pop() {
    std::size_t pos = pop_pos_.load(std::memory_order_relaxed);
    for (;;) {
      Cell& cell = cells_[pos & kMask];
      const std::size_t seq = cell.seq.load(std::memory_order_acquire);
      const auto diff = static_cast<std::ptrdiff_t>(seq - (pos + 1));
      if (diff == 0) {
        if (pop_pos_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          TaskPtr task = std::move(cell.task);
          cell.seq.store(pos + kCapacity, std::memory_order_release);
          return task;
        }
      } else if (diff < 0) {
        return nullptr;  // empty
      } else {
        pos = pop_pos_.load(std::memory_order_relaxed);
      }
    }
  }

  // True when a push has claimed a position no pop has taken yet (it may still be writing).
  bool maybe_has_tasks() const {
    return push_pos_.load(std::memory_order_seq_cst) != pop_pos_.load(std::memory_order_relaxed);
  }

 private:
  // One cell per cache line: a push and a pop on neighbouring cells do not collide.
  struct alignas(64) Cell {
    std::atomic<std::size_t> seq;
    TaskPtr task;
  };
  alignas(64) std::atomic<std::size_t> push_pos_{0};
  alignas(64) std::atomic<std::size_t> pop_pos_{0};
  alignas(64) Cell cells_[kCapacity];
};

TaskQueue::TaskQueue(bool lock_free_ring) {
  if (lock_free_ring) ring_ = std::make_unique<TaskRing>();
}

TaskQueue::~TaskQueue() {
  for (TaskPtr& task : tasks_) task->close();
}

void TaskQueue::push(TaskPtr task) {
  if (ring_ && !overflowing_.load(std::memory_order_acquire) && ring_->try_push(task)) {
    // The claim in the ring and this load, against the sleeper's count store and its look
    // at the ring, are all sequentially consistent: either this push sees the sleeper, or
    // the sleeper sees the task and does not sleep.
    if (sleeper_count_.load(std::memory_order_seq_cst) != 0) {
      std::lock_guard lock(mutex_);
      wake_one_locked();
    }
    return;
  }
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  size_.store(tasks_.size(), std::memory_order_relaxed);
  if (ring_) overflowing_.store(true, std::memory_order_release);
  wake_one_locked();
}

void TaskQueue::wake_one_locked() {
  if (sleepers_.empty()) return;
  Parker* parker = sleepers_.back();
  sleepers_.pop_back();
  sleeper_count_.store(sleepers_.size(), std::memory_order_relaxed);
  // Woken under the lock: a sleeper leaves the list under it too, so it cannot be gone.
  parker->unpark();
}

TaskPtr TaskQueue::pop_locked() {
  if (tasks_.empty()) return nullptr;
  TaskPtr task = std::move(tasks_.front());
  tasks_.pop_front();
  size_.store(tasks_.size(), std::memory_order_relaxed);
  if (ring_ && tasks_.empty()) overflowing_.store(false, std::memory_order_release);
  return task;
}

bool TaskQueue::has_tasks_locked() const { return !tasks_.empty() || (ring_ && ring_->maybe_has_tasks()); }

TaskPtr TaskQueue::try_pop() {
  // The ring holds the older tasks whenever the list holds any.
  if (ring_) {
    if (TaskPtr task = ring_->try_pop()) return task;
  }
  std::lock_guard lock(mutex_);
  return pop_locked();
}

TaskPtr TaskQueue::try_pop_uncontended() {
  if (ring_) {
    if (TaskPtr task = ring_->try_pop()) return task;
    if (size_.load(std::memory_order_relaxed) == 0) return nullptr;
  }
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return nullptr;
  return pop_locked();
}

bool TaskQueue::try_tick() {
  if (TaskPtr task = try_pop()) {
    task->run();
    return true;
  }
  return false;
}

bool TaskQueue::maybe_has_tasks() const {
  return size_.load(std::memory_order_relaxed) != 0 || (ring_ && ring_->maybe_has_tasks());
}

bool TaskQueue::empty() const {
  std::lock_guard lock(mutex_);
  return !has_tasks_locked();
}

bool TaskQueue::add_sleeper(Parker* parker) {
  std::lock_guard lock(mutex_);
  sleepers_.push_back(parker);
  sleeper_count_.store(sleepers_.size(), std::memory_order_seq_cst);
  if (has_tasks_locked()) {
    sleepers_.pop_back();
    sleeper_count_.store(sleepers_.size(), std::memory_order_relaxed);
    return false;
  }
  return true;
}

bool TaskQueue::remove_sleeper(Parker* parker) {
  std::lock_guard lock(mutex_);
  auto it = std::find(sleepers_.begin(), sleepers_.end(), parker);
  if (it == sleepers_.end()) return false;
  sleepers_.erase(it);
  sleeper_count_.store(sleepers_.size(), std::memory_order_relaxed);
  return true;
}

void TaskQueue::pass_on() {
  std::lock_guard lock(mutex_);
  if (has_tasks_locked()) wake_one_locked();
}

void TaskQueue::wake_all() {
  std::lock_guard lock(mutex_);
  for (Parker* parker : sleepers_) parker->unpark();
  sleepers_.clear();
  sleeper_count_.store(0, std::memory_order_relaxed);
}

// ---- scopes ------------------------------------------------------------------------------

void ScopeCore::push(TaskPtr handle) {
  std::lock_guard lock(mutex_);
  handles_.push_back(std::move(handle));
}

std::size_t ScopeCore::size() const {
  std::lock_guard lock(mutex_);
  return handles_.size();
}

TaskPtr ScopeCore::pop() {
  std::lock_guard lock(mutex_);
  if (handles_.empty()) return nullptr;
  TaskPtr handle = std::move(handles_.front());
  handles_.pop_front();
  return handle;
}

void ScopeCore::collect(bool help_pool, void (*sink)(void*, TaskHeader&), void* context) {
  // The scope executor is the calling thread's own, so its ticker always exists.
  if (!scope_executor_.is_owner()) quorvel_utils::panic(quorvel_utils::unwrap_none_text());
  Sources sources;
  // The external executor is run only by its owner, and only once when it is the scope's.
  if (!external_.is_same(scope_executor_) && external_.is_owner()) sources.add(&external_.queue());
  sources.add(&scope_executor_.queue());
  if (help_pool) sources.add(&pool_);
  TaskPtr failed;
  while (TaskPtr handle = pop()) {
    TaskHeader* task = handle.get();
    run_until(sources, task, [task] { return task->is_finished(); });
    if (task->status() == TaskStatus::Closed) quorvel_utils::panic("Failed to catch panic!");
    if (task->status() == TaskStatus::Failed) {
      if (!failed) failed = std::move(handle);
      continue;
    }
    if (!failed) sink(context, *task);
  }
  if (failed) failed->rethrow_failure();
}

// ---- pools -------------------------------------------------------------------------------

// What the workers share with the pool: the executor and the shutdown signal.
struct WorkerShared {
  TaskQueue queue{true};
  std::atomic<bool> closed{false};
};

struct WorkerStart {
  std::shared_ptr<WorkerShared> shared;
  std::string name;
  std::shared_ptr<std::function<void()>> on_spawn;
  std::shared_ptr<std::function<void()>> on_exit;
};

struct PoolShared {
  std::shared_ptr<WorkerShared> workers = std::make_shared<WorkerShared>();
  std::vector<pthread_t> threads;

  ~PoolShared() {
    {
      // Closing under the queue lock orders it against a worker about to sleep.
      workers->closed.store(true, std::memory_order_release);
      workers->queue.wake_all();
    }
    const pthread_t self = pthread_self();
    for (pthread_t thread : threads) {
      if (pthread_equal(thread, self)) {
        pthread_detach(thread);
      } else {
        pthread_join(thread, nullptr);
      }
    }
  }
};

namespace {

void* worker_thread_main(void* raw) noexcept {
  std::unique_ptr<WorkerStart> start(static_cast<WorkerStart*>(raw));
  pthread_setname_np(pthread_self(), os_thread_name(start->name).c_str());
  LocalExecutor& local = TaskPool::local_executor();
  if (start->on_spawn) {
    (*start->on_spawn)();
    start->on_spawn.reset();
  }
  WorkerShared& shared = *start->shared;
  Sources sources;
  sources.add(&local.queue());
  sources.add(&shared.queue);
  run_until(sources, nullptr, [&shared] { return shared.closed.load(std::memory_order_acquire); });
  if (start->on_exit) (*start->on_exit)();
  return nullptr;
}

std::size_t rounded_stack_size(std::size_t size) {
  size = std::max<std::size_t>(size, PTHREAD_STACK_MIN);
  const long page = sysconf(_SC_PAGESIZE);
  if (page > 0) {
    const auto p = static_cast<std::size_t>(page);
    if (size % p != 0 && size <= SIZE_MAX - p) size += p - size % p;
  }
  return size;
}

std::string os_error_text(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

}  // namespace

std::size_t processors_or_one(long reported) { return reported > 0 ? static_cast<std::size_t>(reported) : 1; }

std::optional<std::size_t> parse_stack_size(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::size_t>(c - '0');
    if (value > (SIZE_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string worker_thread_name(const std::optional<std::string>& base, std::size_t index) {
  return (base ? *base : std::string("TaskPool")) + " (" + std::to_string(index) + ")";
}

std::string os_thread_name(std::string_view name) {
  name = name.substr(0, name.find('\0'));
  std::size_t cut = std::min<std::size_t>(name.size(), 15);
  if (cut < name.size()) {
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  }
  return std::string(name.substr(0, cut));
}

}  // namespace detail

std::size_t available_parallelism() { return detail::processors_or_one(sysconf(_SC_NPROCESSORS_ONLN)); }

std::size_t default_thread_stack_size() {
  static const std::size_t size = [] {
    const char* value = std::getenv(std::string(kMinStackVariable).c_str());
    if (!value) return kDefaultStackSize;
    return detail::parse_stack_size(value).value_or(kDefaultStackSize);
  }();
  return size;
}

// ---- thread executors --------------------------------------------------------------------

ThreadExecutor::ThreadExecutor() : owner_(std::this_thread::get_id()) {}

std::optional<ThreadExecutorTicker> ThreadExecutor::ticker() {
  if (!is_owner()) return std::nullopt;
  return ThreadExecutorTicker(*this);
}

void ThreadExecutorTicker::tick() const {
  // Only the owner runs this queue, so a wake-up taken here is never owed to anyone else.
  detail::Parker* parker = &detail::t_parker;
  detail::TaskQueue& queue = executor_->queue();
  while (!queue.try_tick()) {
    if (queue.add_sleeper(parker)) {
      parker->park();
      queue.remove_sleeper(parker);
    }
  }
}

bool ThreadExecutorTicker::try_tick() const { return executor_->queue().try_tick(); }

// ---- the pool ----------------------------------------------------------------------------

TaskPool TaskPoolBuilder::build() && { return TaskPool(std::move(*this)); }

TaskPool::TaskPool(TaskPoolBuilder builder) {
  auto shared = std::make_unique<detail::PoolShared>();
  const std::size_t count = builder.num_threads ? *builder.num_threads : available_parallelism();
  shared->threads.reserve(count);
  std::shared_ptr<std::function<void()>> on_spawn;
  std::shared_ptr<std::function<void()>> on_exit;
  if (builder.on_thread_spawn) on_spawn = std::make_shared<std::function<void()>>(std::move(builder.on_thread_spawn));
  if (builder.on_thread_exit) on_exit = std::make_shared<std::function<void()>>(std::move(builder.on_thread_exit));
  const std::size_t stack =
      detail::rounded_stack_size(builder.stack_size ? *builder.stack_size : default_thread_stack_size());

  for (std::size_t i = 0; i < count; ++i) {
    auto start = std::make_unique<detail::WorkerStart>();
    start->shared = shared->workers;
    start->name = detail::worker_thread_name(builder.thread_name, i);
    start->on_spawn = on_spawn;
    start->on_exit = on_exit;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int error = pthread_attr_setstacksize(&attr, stack);
    pthread_t thread{};
    if (error == 0) error = pthread_create(&thread, &attr, &detail::worker_thread_main, start.get());
    pthread_attr_destroy(&attr);
    if (error != 0) {
      // The workers already started are shut down and joined with `shared`.
      quorvel_utils::panic("Failed to spawn thread.: " + detail::os_error_text(error));
    }
    start.release();  // the worker owns it now
    shared->threads.push_back(thread);
  }
  shared_ = std::move(shared);
}

TaskPool::TaskPool(TaskPool&&) noexcept = default;
TaskPool& TaskPool::operator=(TaskPool&&) noexcept = default;
TaskPool::~TaskPool() = default;

std::size_t TaskPool::thread_num() const { return shared_ ? shared_->threads.size() : 0; }

detail::TaskQueue& TaskPool::shared_queue() const { return shared_->workers->queue; }

const std::shared_ptr<ThreadExecutor>& TaskPool::get_thread_executor() {
  detail::ThreadExecutors& executors = detail::thread_executors();
  if (!executors.own) executors.own = std::make_shared<ThreadExecutor>();
  return executors.own;
}

LocalExecutor& TaskPool::local_executor() {
  detail::ThreadExecutors& executors = detail::thread_executors();
  if (!executors.local) executors.local.emplace();
  return *executors.local;
}

}  // namespace quorvel_tasks::task_pool
