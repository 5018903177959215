#pragma once
// The process-wide logging pipeline: a level filter, an optional layer of the
// application's own, and the line formatter on the standard error stream.
//
// `set_up_logging` reads the environment once: `QUORVEL_LOG`, when set and valid, replaces
// the settings' filter; `NO_COLOR` set to a non-empty value turns colour off. It installs
// the pipeline as the default subscriber and a bridge sink as the logging facade's global
// sink, so every QUORVEL_INFO(...) and friends goes through the pipeline.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel_log/filter.hpp"
#include "quorvel_log/format.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_log {

using filter::EnvFilter;
using quorvel_utils::log::Level;

inline constexpr std::string_view kFilterVariable = "QUORVEL_LOG";
inline constexpr std::string_view kNoColorVariable = "NO_COLOR";
// The GPU layer's modules at error, the shader translator's at warn.
inline constexpr std::string_view kDefaultFilter = "gpu=error,shader=warn";

// The logging plugin's level and filter.
struct LogSettings {
  Level level = Level::Info;
  std::string filter = std::string(kDefaultFilter);  // directives after the level

  // The level's name, a comma, then `filter`.
  std::string default_filter_text() const;
};

// A layer of the application's own; it sees only the events the level filter lets through.
class Layer {
 public:
  virtual ~Layer() = default;
  virtual void on_event(const quorvel_utils::log::Record& record) = 0;
};

// The two variables as raw bytes; absent when unset.
struct LogEnvironment {
  std::optional<std::string> filter;    // QUORVEL_LOG
  std::optional<std::string> no_color;  // NO_COLOR

  static LogEnvironment from_process();
};

// The filter the pipeline uses and the lines to write on the standard error stream before
// it is installed (each without its line break).
struct FilterChoice {
  EnvFilter filter;
  std::vector<std::string> reports;
};
FilterChoice choose_filter(const LogSettings& settings, const LogEnvironment& env);
// Colour unless NO_COLOR holds a non-empty, valid UTF-8 value.
bool colour_enabled(const LogEnvironment& env);

// Filter, custom layer, formatter; what the bridge and the default-subscriber slot hold.
class Pipeline {
 public:
  // Lines go to `fd` (the standard error stream by default).
  Pipeline(EnvFilter filter, std::unique_ptr<Layer> custom_layer, bool colour, int fd = 2);

  bool enabled(const quorvel_utils::log::Metadata& metadata) const;
  // Filters, then hands the event on.
  void dispatch(const quorvel_utils::log::Record& record);
  // Hands an event the filter already let through to the custom layer, then writes it.
  void write(const quorvel_utils::log::Record& record);
  const EnvFilter& filter() const { return filter_; }
  bool colour() const { return formatter_.colour(); }

 private:
  EnvFilter filter_;
  std::unique_ptr<Layer> custom_layer_;
  format::Formatter formatter_;
};

struct SetUpOutcome {
  bool logger_installed = false;      // the bridge became the facade's global sink
  bool subscriber_installed = false;  // the pipeline became the default subscriber
};

// The ERROR message for an outcome; none when both were installed.
std::optional<std::string_view> install_failure_message(SetUpOutcome outcome);

// Builds the pipeline from `settings` and the process environment and installs it.
// Never fails: problems are reported on the standard error stream or logged at ERROR under
// the target "quorvel_log". Installing works once per process; later calls report that the
// logger and the subscriber are already set, through the first pipeline.
SetUpOutcome set_up_logging(const LogSettings& settings, std::unique_ptr<Layer> custom_layer = nullptr);
// The same with a given environment and output descriptor (tests).
SetUpOutcome set_up_logging(const LogSettings& settings, std::unique_ptr<Layer> custom_layer, const LogEnvironment& env,
                            int fd);

// The installed default subscriber, if any.
std::shared_ptr<Pipeline> default_subscriber();

}  // namespace quorvel_log
