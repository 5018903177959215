/*
 * Wraps PCRE2 behind a move-only pattern object and turns its match results into byte ranges.
 * Construction compiles the pattern and tries to add JIT code; searches then write into a match
 * block shared by all patterns on a thread, and the offsets are copied out before returning. The
 * resulting Match still views the caller's text, which must outlive it.
 */
#include "kestrin/compose/regex.hpp"

// Must precede the header: it maps the unsuffixed PCRE2 names to the 8-bit library, so offsets
// count bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <string>

#include "quorvel_utils/panic.hpp"

namespace kestrin::compose::regex {
namespace {

pcre2_code* code(void* p) { return static_cast<pcre2_code*>(p); }

// Scratch space for matching, one per thread.
struct Scratch {
  pcre2_match_data* data = pcre2_match_data_create(kMaxGroups, nullptr);
  ~Scratch() { pcre2_match_data_free(data); }
};

pcre2_match_data* scratch() {
  thread_local Scratch s;
  return s.data;
}

}  // namespace

Regex::Regex(std::string_view pattern) {
  int err = 0;
  PCRE2_SIZE at = 0;
  code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                        PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &err, &at, nullptr);
  if (!code_) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(err, buf, sizeof buf);
    quorvel_utils::panic(std::string("pattern `") + std::string(pattern) +
                         "` does not compile: " + reinterpret_cast<const char*>(buf));
  }
  // Without JIT support the interpreter matches the same.
  (void)pcre2_jit_compile(code(code_), PCRE2_JIT_COMPLETE);
}

Regex::~Regex() {
  if (code_) pcre2_code_free(code(code_));
}

// The source is left null so that only one object frees the compiled code.
Regex::Regex(Regex&& other) noexcept : code_(other.code_) { other.code_ = nullptr; }

Regex& Regex::operator=(Regex&& other) noexcept {
  if (this != &other) {
    if (code_) pcre2_code_free(code(code_));
    code_ = other.code_;
    other.code_ = nullptr;
  }
  return *this;
}

bool Regex::find(std::string_view text, Match& out, size_t from) const {
  if (from > text.size()) return false;
  pcre2_match_data* md = scratch();
  // An empty view may have a null pointer, which the engine refuses even with length 0.
  const char* subject = text.data() ? text.data() : "";
  // A result of 0 means the pattern has more groups than the block holds; it is still a match,
  // hence only negatives are rejected below.
  const int rc = pcre2_match(code(code_), reinterpret_cast<PCRE2_SPTR>(subject), text.size(), from, 0, md, nullptr);
  // Anything but a match (no match, or a resource limit on a pathological line) is no match.
  if (rc < 0) return false;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  const uint32_t pairs = pcre2_get_ovector_count(md);
  uint32_t groups = 0;
  pcre2_pattern_info(code(code_), PCRE2_INFO_CAPTURECOUNT, &groups);
  out.text = text;
  // Counts the pattern's groups, including those that did not take part: 2 groups give 3, while 9
  // give 8, dropping the last two.
  out.count = std::min<size_t>(groups + 1, std::min<size_t>(pairs, kMaxGroups));
  for (size_t i = 0; i < out.count; ++i) {
    Group& g = out.groups[i];
    g.matched = ov[2 * i] != PCRE2_UNSET;
    g.start = g.matched ? ov[2 * i] : 0;
    g.end = g.matched ? ov[2 * i + 1] : 0;
  }
  return true;
}

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // A backslash before punctuation makes it literal, so "a.b" becomes "a\.b".
    if (std::string_view("\\.+*?()|[]{}^$#&-~").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace kestrin::compose::regex
