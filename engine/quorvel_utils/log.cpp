#include "quorvel_utils/log.hpp"

#include <mutex>

namespace quorvel_utils::log {
namespace {

// Never destroyed: worker threads of the global task pools may still log while the process
// runs its static destructors on exit.
std::mutex& sink_mutex() {
  static auto* m = new std::mutex;
  return *m;
}

std::shared_ptr<Sink>& sink_slot() {
  static auto* s = new std::shared_ptr<Sink>;
  return *s;
}

// Called with the sink mutex held: the new sink is in place before any call site can see
// the new epoch, so a cached answer is never tied to the wrong sink.
void installed(const std::shared_ptr<Sink>& s) {
  const LevelFilter level = s ? s->max_level_hint() : LevelFilter::Off;
  detail::g_max_level.store(static_cast<std::uint8_t>(level), std::memory_order_relaxed);
  rebuild_interest();
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "TRACE";
}

std::string_view level_filter_name(LevelFilter filter) {
  if (filter == LevelFilter::Off) return "OFF";
  return level_name(static_cast<Level>(filter));
}

std::shared_ptr<Sink> set_sink(std::shared_ptr<Sink> s) {
  std::lock_guard lock(sink_mutex());
  std::shared_ptr<Sink> previous = std::move(sink_slot());
  sink_slot() = std::move(s);
  installed(sink_slot());
  return previous;
}

bool try_set_sink(std::shared_ptr<Sink> s) {
  std::lock_guard lock(sink_mutex());
  if (sink_slot()) return false;
  sink_slot() = std::move(s);
  installed(sink_slot());
  return true;
}

std::shared_ptr<Sink> sink() {
  std::lock_guard lock(sink_mutex());
  return sink_slot();
}

void set_max_level(LevelFilter filter) {
  detail::g_max_level.store(static_cast<std::uint8_t>(filter), std::memory_order_relaxed);
}

LevelFilter max_level() { return static_cast<LevelFilter>(detail::g_max_level.load(std::memory_order_relaxed)); }

void rebuild_interest() {
  std::uint32_t epoch = detail::g_interest_epoch.load(std::memory_order_relaxed);
  std::uint32_t next;
  do {
    next = (epoch + 1) & 0x7FFFFFFFu;
    if (next == 0) next = 1;  // 0 would match a never-asked call site
  } while (!detail::g_interest_epoch.compare_exchange_weak(epoch, next, std::memory_order_acq_rel));
}

bool CallSite::refresh() {
  const std::uint32_t epoch = detail::g_interest_epoch.load(std::memory_order_acquire) & 0x7FFFFFFFu;
  std::shared_ptr<Sink> s = sink();
  const bool wanted = s && s->enabled(metadata_);
  state_.store((epoch << 1) | (wanted ? 1u : 0u), std::memory_order_release);
  return wanted;
}

bool enabled(Level level, std::string_view target) {
  if (!detail::level_passes(level)) return false;
  std::shared_ptr<Sink> s = sink();
  return s && s->enabled(Metadata{level, target, {}, 0, target});
}

void log_dynamic(Level level, std::string_view target, std::string_view message, std::span<const Field> fields,
                 std::string_view file, std::uint32_t line) {
  if (!detail::level_passes(level)) return;
  std::shared_ptr<Sink> s = sink();
  const Metadata metadata{level, target, file, line, target};
  if (!s || !s->enabled(metadata)) return;
  s->log(Record{metadata, message, fields});
}

namespace detail {
void dispatch(const Metadata& metadata, std::string message) {
  std::shared_ptr<Sink> s = sink();
  if (s) s->log(Record{metadata, message, {}});
}
}  // namespace detail

}  // namespace quorvel_utils::log
