#pragma once
// The level filter: comma-separated directives that decide, per target and level, whether
// an event is written.
//
//   directive := level              every target (the last such directive wins)
//              | target             that target at every level (trace)
//              | target "=" level
//   level     := off | error | warn | info | debug | trace   (any case) | 0..5
//   target    := letters, digits, "_", "-" and ":"
//
// A target directive covers its module and every module below it: "gpu" matches "gpu" and
// "gpu::instance", not "gpu_core". The longest matching target decides; without one, the
// global level does; with neither, the event is dropped.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel_utils/log.hpp"
#include "quorvel_utils/result.hpp"

namespace quorvel_log::filter {

using quorvel_utils::log::Level;
using quorvel_utils::log::LevelFilter;

struct ParseError {
  enum class Kind { Level, Directive };
  Kind kind = Kind::Directive;

  std::string_view description() const;
  std::string debug_format() const;
  friend bool operator==(const ParseError&, const ParseError&) = default;
};

struct Directive {
  std::optional<std::string> target;  // absent: the global level
  LevelFilter level = LevelFilter::Trace;

  friend bool operator==(const Directive&, const Directive&) = default;
};

// "off", "error", .., "trace" in any case, or a digit 0 (off) to 5 (trace).
quorvel_utils::Result<LevelFilter, ParseError> parse_level_filter(std::string_view text);
// One piece, white space around it ignored.
quorvel_utils::Result<Directive, ParseError> parse_directive(std::string_view text);

class EnvFilter {
 public:
  EnvFilter() = default;
  explicit EnvFilter(std::vector<Directive> directives);

  // Every non-empty piece must parse; the first failure is the error.
  static quorvel_utils::Result<EnvFilter, ParseError> parse_strict(std::string_view text);
  // Pieces that fail are left out; for each one a line "ignoring `<piece>`: <description>"
  // (without the line break) is appended to `ignored`.
  static EnvFilter parse_lenient(std::string_view text, std::vector<std::string>& ignored);

  bool enabled(Level level, std::string_view target) const;
  // The most verbose level any directive lets through.
  LevelFilter max_level() const;
  const std::vector<Directive>& directives() const { return directives_; }

 private:
  std::vector<Directive> directives_;
};

}  // namespace quorvel_log::filter
