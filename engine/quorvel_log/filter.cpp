/*
 * Turns a comma-separated filter text into an ordered list of directives and decides from it
 * whether an event of a given level and target passes. Both `EnvFilter` parsers cut the text with
 * `for_each_piece` and hand each piece to `parse_directive`, which leaves the level part to
 * `parse_level_filter`; they differ in what they do with a piece that fails. Directives keep the
 * order of the text, because later ones win ties in `enabled`. Targets are copied into strings, so
 * the filter does not depend on the parsed text staying alive.
 */
#include "quorvel_log/filter.hpp"

#include <cstddef>

namespace quorvel_log::filter {
namespace {

using quorvel_utils::Err;
using quorvel_utils::Result;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Returns a view into the same characters, so it is valid only as long as the text is. Text made
// of white space alone becomes empty.
std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

bool is_target_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == ':';
}

bool all_digits(std::string_view text) {
  // Without this check an empty text would count as a number, since the loop would find nothing to
  // reject.
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Only `text` is folded, so `lower` must already be in lower case. Folding covers ASCII letters
// and does not depend on the locale.
bool equals_ignore_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// `target` covers `event_target` when they are equal or the event's module lies below it.
bool covers(std::string_view target, std::string_view event_target) {
  if (event_target.size() < target.size() || event_target.substr(0, target.size()) != target) return false;
  if (event_target.size() == target.size()) return true;
  // The length checks above guarantee that characters remain here. For target "app", the event
  // target "app::ui" leaves "::" and is covered, while "application" leaves "li" and is not.
  return event_target.substr(target.size(), 2) == "::";
}

// Calls `fn` with each trimmed, non-empty piece, from left to right. For "warn,,gpu=info" (14
// characters) `start` takes the values 0, 5 and 6; the empty piece at 5 is skipped, and 15 ends
// the loop. With a trailing comma `start` equals the size once, which `substr` still accepts.
template <class F>
void for_each_piece(std::string_view text, F&& fn) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view piece = trim(text.substr(start, comma - start));
    if (!piece.empty()) fn(piece);
    start = comma + 1;
  }
}

}  // namespace

std::string_view ParseError::description() const {
  switch (kind) {
    case Kind::Level:
      return "error parsing level filter: expected one of \"off\", \"error\", \"warn\", \"info\", "
             "\"debug\", \"trace\", or a number 0-5";
    case Kind::Directive: return "invalid filter directive";
  }
  return "invalid filter directive";
}

std::string ParseError::debug_format() const {
  return kind == Kind::Level ? "ParseError(Level)" : "ParseError(Directive)";
}

Result<LevelFilter, ParseError> parse_level_filter(std::string_view text) {
  // The index becomes the `LevelFilter` value, so this order must match the enumerators: "Warn" is
  // found at 2, the same level as the digit 2. The text is not trimmed here.
  static constexpr std::string_view names[] = {"off", "error", "warn", "info", "debug", "trace"};
  for (std::size_t i = 0; i < 6; ++i) {
    if (equals_ignore_case(text, names[i])) return static_cast<LevelFilter>(i);
  }
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '5') return static_cast<LevelFilter>(text[0] - '0');
  return Err(ParseError{ParseError::Kind::Level});
}

Result<Directive, ParseError> parse_directive(std::string_view text) {
  text = trim(text);
  const std::size_t eq = text.find('=');
  const std::string_view target = text.substr(0, eq);
  if (eq == std::string_view::npos) {
    // Level names are tried first, so a bare "info" is the global level, while "info=debug" still
    // addresses a target called "info".
    if (Result<LevelFilter, ParseError> level = parse_level_filter(text)) return Directive{std::nullopt, *level};
    // A bare number is meant as a level, never as a target.
    if (all_digits(text)) return Err(ParseError{ParseError::Kind::Level});
  }
  if (target.empty()) return Err(ParseError{ParseError::Kind::Directive});
  for (char c : target) {
    if (!is_target_char(c)) return Err(ParseError{ParseError::Kind::Directive});
  }
  if (eq == std::string_view::npos) return Directive{std::string(target), LevelFilter::Trace};
  // Takes everything after the first "=" as it stands: "gpu=", "gpu= info" and "a=b=info" all end
  // in a level error.
  Result<LevelFilter, ParseError> level = parse_level_filter(text.substr(eq + 1));
  if (!level) return Err(level.error());
  return Directive{std::string(target), *level};
}

EnvFilter::EnvFilter(std::vector<Directive> directives) : directives_(std::move(directives)) {}

Result<EnvFilter, ParseError> EnvFilter::parse_strict(std::string_view text) {
  std::vector<Directive> directives;
  std::optional<ParseError> failure;
  for_each_piece(text, [&](std::string_view piece) {
    // `for_each_piece` cannot be stopped early, so later pieces are passed over here and the first
    // error is kept.
    if (failure) return;
    Result<Directive, ParseError> d = parse_directive(piece);
    if (d) {
      directives.push_back(std::move(*d));
    } else {
      failure = d.error();
    }
  });
  if (failure) return Err(*failure);
  return EnvFilter(std::move(directives));
}

EnvFilter EnvFilter::parse_lenient(std::string_view text, std::vector<std::string>& ignored) {
  std::vector<Directive> directives;
  for_each_piece(text, [&](std::string_view piece) {
    Result<Directive, ParseError> d = parse_directive(piece);
    if (d) {
      directives.push_back(std::move(*d));
    } else {
      ignored.push_back(quorvel_utils::concat("ignoring `", piece, "`: ", d.error().description()));
    }
  });
  return EnvFilter(std::move(directives));
}

// A covering target directive outranks the global one wherever it stands and even if it is
// stricter. With "gpu::instance=off,gpu=info,warn", an event from "gpu::instance" is judged by
// `off`, one from "gpu" by `info`, and one from "app" by `warn`.
bool EnvFilter::enabled(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  const Directive* global = nullptr;
  for (const Directive& d : directives_) {
    if (!d.target) {
      global = &d;  // the last one wins
    } else if (covers(*d.target, target) && (!best || d.target->size() >= best->target->size())) {
      best = &d;  // the longest target wins; among equal ones, the last
    }
  }
  if (best) return quorvel_utils::log::passes(level, best->level);
  if (global) return quorvel_utils::log::passes(level, global->level);
  return false;
}

// Gives an upper bound over all targets, not the level of any particular one: "off,gpu=debug"
// yields `Debug`. The comparison relies on more verbose levels having larger values; without
// directives the result is `Off`, in line with `enabled` rejecting everything.
LevelFilter EnvFilter::max_level() const {
  LevelFilter most = LevelFilter::Off;
  for (const Directive& d : directives_) {
    if (static_cast<int>(d.level) > static_cast<int>(most)) most = d.level;
  }
  return most;
}

}  // namespace quorvel_log::filter
