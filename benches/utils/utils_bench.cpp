// Costs of the helpers on hot paths: a log event that is filtered out (by the global level
// and by the call site's cached interest), float and duration conversions, short names.
#include <benchmark/benchmark.h>

#include <memory>

#include "quorvel_utils/duration.hpp"
#include "quorvel_utils/format.hpp"
#include "quorvel_utils/log.hpp"
#include "quorvel_utils/type_path.hpp"

namespace qlog = quorvel_utils::log;

namespace {
// Accepts a single target, so a benchmark decides by the target it logs to whether its event gets
// through.
class OneTargetSink : public qlog::Sink {
 public:
  bool enabled(const qlog::Metadata& m) const override { return m.target == "wanted"; }
  // Uses the message size, so that the compiler can't discard the message as unread.
  void log(const qlog::Record& r) override { benchmark::DoNotOptimize(r.message.size()); }
};
}  // namespace

// The target is one the sink accepts, so it is the level alone that stops the event: Debug is
// below Info.
static void LogBelowGlobalLevel(benchmark::State& state) {
  auto previous = qlog::set_sink(std::make_shared<OneTargetSink>());
  qlog::set_max_level(qlog::LevelFilter::Info);
  float x = 1.5f;
  for (auto _ : state) {
    QUORVEL_DEBUG("wanted", "value ", x);
    // Makes the compiler assume memory was touched, which keeps the iterations from being merged
    // or dropped.
    benchmark::ClobberMemory();
  }
  qlog::set_sink(previous);
}
BENCHMARK(LogBelowGlobalLevel);

// Here the level lets the event pass and the sink's refusal of "other" stops it.
static void LogFilteredByCallSite(benchmark::State& state) {
  auto previous = qlog::set_sink(std::make_shared<OneTargetSink>());
  float x = 1.5f;
  for (auto _ : state) {
    QUORVEL_INFO("other", "value ", x);
    benchmark::ClobberMemory();
  }
  qlog::set_sink(previous);
}
BENCHMARK(LogFilteredByCallSite);

// Passes both the level and the sink, so it includes the cost of building the message and
// delivering it.
static void LogEnabledEvent(benchmark::State& state) {
  auto previous = qlog::set_sink(std::make_shared<OneTargetSink>());
  float x = 1.5f;
  for (auto _ : state) QUORVEL_INFO("wanted", "value ", x);
  qlog::set_sink(previous);
}
BENCHMARK(LogEnabledEvent);

static void FormatF32(benchmark::State& state) {
  float x = 0.016666668f;
  for (auto _ : state) benchmark::DoNotOptimize(quorvel_utils::format_f32(x));
}
BENCHMARK(FormatF32);

static void DurationFromSecsF32(benchmark::State& state) {
  float x = 0.016666668f;
  for (auto _ : state) {
    // Hides the value of x from the compiler, which could otherwise work out the conversion once,
    // ahead of the loop.
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(quorvel_utils::Duration::from_secs_f32(x));
  }
}
BENCHMARK(DurationFromSecsF32);

static void ShortTypeName(benchmark::State& state) {
  // Three nested names, each with its own path, so that shortening has to deal with template
  // arguments as well as the leading path.
  const char* full =
      "quorvel_ecs::change_detection::Res<quorvel_input::button_input::ButtonInput<"
      "quorvel_input::keyboard::KeyCode>>";
  for (auto _ : state) benchmark::DoNotOptimize(quorvel_utils::short_type_name(full));
}
BENCHMARK(ShortTypeName);
