#pragma once
// A small open-addressing table from names to positions, one allocation per table: dynamic
// structs are built by the thousand when a scene file is read.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel_reflect::detail {

class NameIndex {
 public:
  NameIndex() { inline_.fill(0); }
  // `names[pos]` must stay valid; the table holds positions only.
  template <class Names>
  std::size_t find(std::string_view name, const Names& names) const {
    const std::uint32_t* slots = data();
    const std::size_t mask = capacity() - 1;
    for (std::size_t i = hash(name) & mask;; i = (i + 1) & mask) {
      const std::uint32_t s = slots[i];
      if (s == 0) return npos;
      if (std::string_view(names[s - 1]) == name) return s - 1;
    }
  }
  // Records that `names[pos]` (the newest name) is at `pos`.
  template <class Names>
  void add(const Names& names, std::size_t pos) {
    if ((pos + 1) * 2 > capacity()) {
      heap_.assign(capacity() * 2, 0);
      for (std::size_t p = 0; p < pos; ++p) place(names[p], p);
    }
    place(names[pos], pos);
  }
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

 private:
  // Up to eight names need no allocation.
  static constexpr std::size_t kInline = 16;
  std::size_t capacity() const { return heap_.empty() ? kInline : heap_.size(); }
  const std::uint32_t* data() const { return heap_.empty() ? inline_.data() : heap_.data(); }
  std::uint32_t* data() { return heap_.empty() ? inline_.data() : heap_.data(); }
  static std::size_t hash(std::string_view s) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ULL;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
  void place(std::string_view name, std::size_t pos) {
    std::uint32_t* slots = data();
    const std::size_t mask = capacity() - 1;
    std::size_t i = hash(name) & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = static_cast<std::uint32_t>(pos + 1);
  }
  std::array<std::uint32_t, kInline> inline_;
  std::vector<std::uint32_t> heap_;
};

}  // namespace quorvel_reflect::detail
