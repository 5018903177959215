#pragma once
// Compiled patterns with leftmost-first (backtracking) groups; Unicode classes. Text that is
// not valid UTF-8 never matches inside the bad bytes, it is no error.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace kestrin::compose::regex {

struct Group {
  bool matched = false;
  size_t start = 0;
  size_t end = 0;
};

inline constexpr size_t kMaxGroups = 8;

struct Match {
  std::string_view text;                 // the searched text
  std::array<Group, kMaxGroups> groups;  // 0 = whole match
  size_t count = 0;                      // groups including 0

  bool has(size_t i) const { return i < count && groups[i].matched; }
  std::string_view str(size_t i) const {
    return has(i) ? text.substr(groups[i].start, groups[i].end - groups[i].start) : std::string_view{};
  }
  size_t start() const { return groups[0].start; }
  size_t end() const { return groups[0].end; }
};

class Regex {
 public:
  // A pattern that does not compile is a programming error: it ends the program.
  explicit Regex(std::string_view pattern);
  ~Regex();
  Regex(Regex&& other) noexcept;
  Regex& operator=(Regex&& other) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // The leftmost match that starts at or after `from`; `^` only matches at 0.
  bool find(std::string_view text, Match& out, size_t from = 0) const;
  bool is_match(std::string_view text) const {
    Match m;
    return find(text, m);
  }

  // Calls `fn(const Match&)` for every non-overlapping match, left to right.
  template <class F>
  void for_each(std::string_view text, F&& fn) const {
    Match m;
    size_t from = 0;
    while (from <= text.size() && find(text, m, from)) {
      fn(m);
      from = m.end() > m.start() ? m.end() : m.end() + 1;
    }
  }

 private:
  void* code_ = nullptr;  // pcre2_code_8
};

// The pattern's text with every special character escaped.
std::string escape(std::string_view text);

}  // namespace kestrin::compose::regex
