#pragma once
// The logging facade every package logs through.
//
//   QUORVEL_WARN("quorvel_window::window", "The given maximum width ", w, " is smaller ...");
//
// The message arguments are joined as by `concat`, and only when the event is enabled: the
// macro first compares the level with the global maximum level (one relaxed atomic load),
// then asks the call site's cached interest (the installed sink's `enabled` answer, asked
// again after the sink or its filter changes), and only then builds the record and hands
// it to the sink. Sinks are called from any thread and must be thread-safe.
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "quorvel_utils/format.hpp"

namespace quorvel_utils::log {

// Most severe first; a filter lets a level through when level <= filter.
enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };
enum class LevelFilter : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE"
std::string_view level_name(Level level);
// "OFF" or the level's name.
std::string_view level_filter_name(LevelFilter filter);
constexpr bool passes(Level level, LevelFilter filter) {
  return static_cast<std::uint8_t>(level) <= static_cast<std::uint8_t>(filter);
}
constexpr LevelFilter to_filter(Level level) { return static_cast<LevelFilter>(level); }

// What is known of an event before its message is built; one per call site.
struct Metadata {
  Level level = Level::Info;
  std::string_view target;
  std::string_view file;
  std::uint32_t line = 0;
  std::string_view module_path;
};

struct Field {
  std::string_view name;
  std::string value;  // already in its display form
};

struct Record {
  const Metadata& metadata;
  std::string_view message;
  std::span<const Field> fields;  // beyond the message; empty for the macros

  Level level() const { return metadata.level; }
  std::string_view target() const { return metadata.target; }
};

class Sink {
 public:
  virtual ~Sink() = default;
  // Whether events with this metadata are wanted. Cached per call site: a sink whose answer
  // changes must call `rebuild_interest()`.
  virtual bool enabled(const Metadata& metadata) const = 0;
  virtual void log(const Record& record) = 0;
  // The most verbose level this sink can ever want; becomes the global maximum level when
  // the sink is installed.
  virtual LevelFilter max_level_hint() const { return LevelFilter::Trace; }
  virtual void flush() {}
};

// Replaces the sink (nullptr removes it) and sets the global maximum level to its hint (Off
// without a sink). Returns the previous sink.
std::shared_ptr<Sink> set_sink(std::shared_ptr<Sink> sink);
// Installs `sink` only when none is installed; false (and nothing changed) otherwise.
bool try_set_sink(std::shared_ptr<Sink> sink);
std::shared_ptr<Sink> sink();

void set_max_level(LevelFilter filter);
LevelFilter max_level();

// Forgets every call site's cached interest.
void rebuild_interest();

// Full check for code that needs the answer itself (no call-site cache).
bool enabled(Level level, std::string_view target);
// For events whose level or target is only known at run time (no call-site cache).
void log_dynamic(Level level, std::string_view target, std::string_view message, std::span<const Field> fields = {},
                 std::string_view file = {}, std::uint32_t line = 0);

namespace detail {
inline std::atomic<std::uint8_t> g_max_level{0};
inline std::atomic<std::uint32_t> g_interest_epoch{1};

inline bool level_passes(Level level) {
  return static_cast<std::uint8_t>(level) <= g_max_level.load(std::memory_order_relaxed);
}
}  // namespace detail

class CallSite {
 public:
  constexpr explicit CallSite(Metadata metadata) : metadata_(metadata) {}
  const Metadata& metadata() const { return metadata_; }

  bool interested() {
    const std::uint32_t state = state_.load(std::memory_order_acquire);
    const std::uint32_t epoch = detail::g_interest_epoch.load(std::memory_order_acquire);
    if ((state >> 1) == (epoch & 0x7FFFFFFFu)) return (state & 1) != 0;
    return refresh();
  }

 private:
  bool refresh();

  Metadata metadata_;
  std::atomic<std::uint32_t> state_{0};  // (epoch << 1) | interested; epochs start at 1
};

namespace detail {
void dispatch(const Metadata& metadata, std::string message);
}

}  // namespace quorvel_utils::log

// `level` and `target` must be constants (the call site keeps them); use log::log_dynamic
// for ones chosen at run time.
#define QUORVEL_LOG(level, target, ...)                                                                             \
  do {                                                                                                              \
    constexpr ::quorvel_utils::log::Level quorvel_log_level_ = (level);                                             \
    constexpr ::std::string_view quorvel_log_target_ = (target);                                                    \
    if (::quorvel_utils::log::detail::level_passes(quorvel_log_level_)) {                                           \
      static ::quorvel_utils::log::CallSite quorvel_log_site_{::quorvel_utils::log::Metadata{                       \
          quorvel_log_level_, quorvel_log_target_, __FILE__, __LINE__, quorvel_log_target_}};                       \
      if (quorvel_log_site_.interested()) {                                                                         \
        ::quorvel_utils::log::detail::dispatch(quorvel_log_site_.metadata(), ::quorvel_utils::concat(__VA_ARGS__)); \
      }                                                                                                             \
    }                                                                                                               \
  } while (0)

#define QUORVEL_ERROR(target, ...) QUORVEL_LOG(::quorvel_utils::log::Level::Error, target, __VA_ARGS__)
#define QUORVEL_WARN(target, ...) QUORVEL_LOG(::quorvel_utils::log::Level::Warn, target, __VA_ARGS__)
#define QUORVEL_INFO(target, ...) QUORVEL_LOG(::quorvel_utils::log::Level::Info, target, __VA_ARGS__)
#define QUORVEL_DEBUG(target, ...) QUORVEL_LOG(::quorvel_utils::log::Level::Debug, target, __VA_ARGS__)
#define QUORVEL_TRACE(target, ...) QUORVEL_LOG(::quorvel_utils::log::Level::Trace, target, __VA_ARGS__)

// At most once per call site and program run: the first time the statement is reached
// (whether or not the event is enabled then).
#define QUORVEL_LOG_ONCE(level, target, ...)                              \
  do {                                                                    \
    static ::std::atomic<bool> quorvel_log_done_{false};                  \
    if (!quorvel_log_done_.exchange(true, ::std::memory_order_relaxed)) { \
      QUORVEL_LOG(level, target, __VA_ARGS__);                            \
    }                                                                     \
  } while (0)
#define QUORVEL_WARN_ONCE(target, ...) QUORVEL_LOG_ONCE(::quorvel_utils::log::Level::Warn, target, __VA_ARGS__)
#define QUORVEL_ERROR_ONCE(target, ...) QUORVEL_LOG_ONCE(::quorvel_utils::log::Level::Error, target, __VA_ARGS__)
