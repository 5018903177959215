#pragma once
// A small open-addressing table from names to positions, one allocation per table: dynamic
// structs are built by the thousand when a scene file is read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel_reflect::detail {

class NameIndex {
 public:
  // `names[pos]` must stay valid; the table holds positions only.
  template <class Names>
  std::size_t find(std::string_view name, const Names& names) const {
    if (slots_.empty()) return npos;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash(name) & mask;; i = (i + 1) & mask) {
      const std::uint32_t s = slots_[i];
      if (s == 0) return npos;
      if (std::string_view(names[s - 1]) == name) return s - 1;
    }
  }
  // Records that `names[pos]` (the newest name) is at `pos`.
  template <class Names>
  void add(const Names& names, std::size_t pos) {
    if ((pos + 1) * 2 > slots_.size()) {
      slots_.assign(slots_.empty() ? 8 : slots_.size() * 2, 0);
      for (std::size_t p = 0; p < pos; ++p) place(names[p], p);
    }
    place(names[pos], pos);
  }
  void clear() { slots_.clear(); }
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

 private:
  static std::size_t hash(std::string_view s) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ULL;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
  void place(std::string_view name, std::size_t pos) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash(name) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = static_cast<std::uint32_t>(pos + 1);
  }
  std::vector<std::uint32_t> slots_;
};

}  // namespace quorvel_reflect::detail
