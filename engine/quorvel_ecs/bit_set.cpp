/*
 * Does BitSet's work a 64-bit word at a time. Sets of different lengths can be combined, since a
 * word missing from one of them counts as zero. This rests on bits past the length staying zero,
 * which count_ones, is_clear and the comparisons read without masking.
 */
#include "quorvel_ecs/bit_set.hpp"

#include <algorithm>

namespace quorvel_ecs::bit_set {

namespace {
// Rounds up: 0 bits need 0 words, 64 need 1, 65 need 2.
std::size_t words_for(std::size_t bits) { return (bits + BitSet::kWordBits - 1) / BitSet::kWordBits; }
}  // namespace

BitSet::BitSet(std::size_t len) : words_(words_for(len), 0), len_(len) {}

BitSet::BitSet(std::initializer_list<std::size_t> ids) {
  for (std::size_t id : ids) insert(id);
}

void BitSet::grow(std::size_t len) {
  if (len <= len_) return;
  len_ = len;
  words_.resize(words_for(len), 0);
}

void BitSet::clear() { std::fill(words_.begin(), words_.end(), 0); }

void BitSet::toggle_all() {
  for (Word& w : words_) w = ~w;
  // Keep the bits beyond the length clear.
  if (std::size_t tail = len_ % kWordBits; tail != 0 && !words_.empty()) {
    // For 70 bits the tail is 6 and the mask 0x3F. A tail of 0 must skip this: its mask would be 0
    // and wipe a full last word.
    words_.back() &= (Word{1} << tail) - 1;
  }
}

void BitSet::union_with(const BitSet& other) {
  grow(other.len_);
  for (std::size_t i = 0; i < other.words_.size(); ++i) words_[i] |= other.words_[i];
}

void BitSet::intersect_with(const BitSet& other) {
  const std::size_t common = std::min(words_.size(), other.words_.size());
  for (std::size_t i = 0; i < common; ++i) words_[i] &= other.words_[i];
  std::fill(words_.begin() + static_cast<std::ptrdiff_t>(common), words_.end(), 0);
}

void BitSet::difference_with(const BitSet& other) {
  const std::size_t common = std::min(words_.size(), other.words_.size());
  for (std::size_t i = 0; i < common; ++i) words_[i] &= ~other.words_[i];
}

bool BitSet::is_clear() const {
  return std::all_of(words_.begin(), words_.end(), [](Word w) { return w == 0; });
}

bool BitSet::is_disjoint(const BitSet& other) const {
  const std::size_t common = std::min(words_.size(), other.words_.size());
  for (std::size_t i = 0; i < common; ++i) {
    if ((words_[i] & other.words_[i]) != 0) return false;
  }
  return true;
}

bool BitSet::is_subset(const BitSet& other) const {
  for (std::size_t i = 0; i < words_.size(); ++i) {
    // {1, 70} is no subset of {1}: its word 1 holds bit 6, and `other` has no word 1.
    const Word theirs = i < other.words_.size() ? other.words_[i] : 0;
    if ((words_[i] & ~theirs) != 0) return false;
  }
  return true;
}

std::size_t BitSet::count_ones() const {
  std::size_t n = 0;
  for (Word w : words_) n += static_cast<std::size_t>(__builtin_popcountll(w));
  return n;
}

}  // namespace quorvel_ecs::bit_set
