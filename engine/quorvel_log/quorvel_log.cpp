/*
 * Builds the logging pipeline from settings and environment and installs it for the process.
 * `set_up_logging` picks a filter, writes any parse reports, offers a `Bridge` to the facade and
 * then fills the subscriber slot if it is empty. From then on the bridge finds the pipeline
 * through an atomic pointer, and the pipeline passes each record to the custom layer and then the
 * formatter. The slot is filled at most once, which is what lets the pointer be used without a
 * lock.
 */
#include "quorvel_log/quorvel_log.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace quorvel_log {
namespace {

namespace log = quorvel_utils::log;

// Decodes sequence by sequence, so 0xE2 0x82 0xAC builds 0x2, 0x82, then 0x20AC. Lead bytes 0xC0,
// 0xC1 and those above 0xF4 are refused outright; the range check after the inner loop catches
// overlong three- and four-byte forms, surrogates and values above 0x10FFFF.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      cp = b & 0x07;
    } else {
      return false;
    }
    if (i + len > text.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    i += len;
  }
  return true;
}

std::optional<std::string> env_var(std::string_view name) {
  // The copy supplies the terminating null that a string view may lack.
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

// The default subscriber: set once, kept until the process ends and never destroyed, since
// worker threads of the global task pools may still log during the static destructors.
std::mutex& g_install_mutex = *new std::mutex;
std::shared_ptr<Pipeline>& g_subscriber = *new std::shared_ptr<Pipeline>;
// Mirrors `g_subscriber` for readers without the mutex. The release store pairs with the acquire
// loads, so a thread that sees the pointer also sees the finished pipeline.
std::atomic<Pipeline*> g_subscriber_ptr{nullptr};

// The facade's global sink: forwards to whichever default subscriber is installed.
class Bridge final : public log::Sink {
 public:
  bool enabled(const log::Metadata& metadata) const override {
    Pipeline* p = g_subscriber_ptr.load(std::memory_order_acquire);
    return p && p->enabled(metadata);
  }
  void log(const log::Record& record) override {
    // Uses `write`, not `dispatch`, so the filter is not asked here; records that arrive before a
    // subscriber exists are dropped.
    if (Pipeline* p = g_subscriber_ptr.load(std::memory_order_acquire)) p->write(record);
  }
  // The level filter alone decides.
  log::LevelFilter max_level_hint() const override { return log::LevelFilter::Trace; }
};

void write_reports(const std::vector<std::string>& reports, int fd) {
  for (const std::string& r : reports) format::write_all(fd, r + "\n");
}

}  // namespace

std::string LogSettings::default_filter_text() const {
  return quorvel_utils::concat(log::level_name(level), ",", filter);
}

LogEnvironment LogEnvironment::from_process() {
  return LogEnvironment{env_var(kFilterVariable), env_var(kNoColorVariable)};
}

FilterChoice choose_filter(const LogSettings& settings, const LogEnvironment& env) {
  FilterChoice choice;
  // Bytes that are not UTF-8 count as unset and leave no report, while a single bad directive
  // discards the whole variable with one. Either way the settings' filter takes over.
  if (env.filter && valid_utf8(*env.filter)) {
    quorvel_utils::Result<EnvFilter, filter::ParseError> parsed = EnvFilter::parse_strict(*env.filter);
    if (parsed) {
      choice.filter = std::move(*parsed);
      return choice;
    }
    choice.reports.push_back(
        quorvel_utils::concat("LogPlugin failed to parse filter from env: ", parsed.error().description()));
  }
  choice.filter = EnvFilter::parse_lenient(settings.default_filter_text(), choice.reports);
  return choice;
}

bool colour_enabled(const LogEnvironment& env) {
  return !(env.no_color && !env.no_color->empty() && valid_utf8(*env.no_color));
}

Pipeline::Pipeline(EnvFilter filter, std::unique_ptr<Layer> custom_layer, bool colour, int fd)
    : filter_(std::move(filter)), custom_layer_(std::move(custom_layer)), formatter_(colour, fd) {}

bool Pipeline::enabled(const log::Metadata& metadata) const { return filter_.enabled(metadata.level, metadata.target); }

void Pipeline::dispatch(const log::Record& record) {
  if (enabled(record.metadata)) write(record);
}

void Pipeline::write(const log::Record& record) {
  if (custom_layer_) custom_layer_->on_event(record);
  formatter_.write(record);
}

std::optional<std::string_view> install_failure_message(SetUpOutcome outcome) {
  if (outcome.logger_installed && outcome.subscriber_installed) return std::nullopt;
  // At least one step failed by now, so an installed subscriber means the logger was the one
  // refused.
  if (outcome.subscriber_installed) {
    return "Could not set global logger as it is already set. Consider disabling LogPlugin.";
  }
  if (outcome.logger_installed) {
    return "Could not set global tracing subscriber as it is already set. Consider disabling LogPlugin.";
  }
  return "Could not set global logger and tracing subscriber as they are already set. Consider "
         "disabling LogPlugin.";
}

SetUpOutcome set_up_logging(const LogSettings& settings, std::unique_ptr<Layer> custom_layer) {
  return set_up_logging(settings, std::move(custom_layer), LogEnvironment::from_process(), 2);
}

SetUpOutcome set_up_logging(const LogSettings& settings, std::unique_ptr<Layer> custom_layer, const LogEnvironment& env,
                            int fd) {
  FilterChoice choice = choose_filter(settings, env);
  // The pipeline is not installed yet: these go straight to the stream.
  write_reports(choice.reports, fd);
  auto pipeline =
      std::make_shared<Pipeline>(std::move(choice.filter), std::move(custom_layer), colour_enabled(env), fd);

  SetUpOutcome outcome;
  // The bridge is always tried first, then the subscriber; both are always tried.
  outcome.logger_installed = log::try_set_sink(std::make_shared<Bridge>());
  {
    std::lock_guard lock(g_install_mutex);
    // A later call leaves the first pipeline in place; its own is destroyed on return, together
    // with its custom layer.
    if (!g_subscriber) {
      g_subscriber = pipeline;
      g_subscriber_ptr.store(pipeline.get(), std::memory_order_release);
      outcome.subscriber_installed = true;
    }
  }
  // Call sites asked before the subscriber existed must ask again.
  log::rebuild_interest();

  if (std::optional<std::string_view> message = install_failure_message(outcome)) {
    static constexpr log::Metadata kMetadata{log::Level::Error, "quorvel_log", __FILE__, __LINE__, "quorvel_log"};
    // Taken after the locked block, since `default_subscriber` locks the same non-recursive mutex.
    // The message goes straight to the pipeline because the facade's sink may be someone else's.
    if (std::shared_ptr<Pipeline> current = default_subscriber()) {
      current->dispatch(log::Record{kMetadata, *message, {}});
    }
  }
  return outcome;
}

std::shared_ptr<Pipeline> default_subscriber() {
  std::lock_guard lock(g_install_mutex);
  return g_subscriber;
}

}  // namespace quorvel_log
