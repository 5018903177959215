#pragma once
// Growable bit set over small dense ids (component ids, archetype-component ids, table and
// archetype ids). Bits at or beyond the length read as clear; growing keeps existing bits
// and clears the new ones; a set never shrinks. Words beyond the length are kept zero, so
// whole-word operations need no masking on read.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <vector>

namespace quorvel_ecs::bit_set {

class BitSet {
 public:
  using Word = std::uint64_t;
  static constexpr std::size_t kWordBits = 64;

  BitSet() = default;
  // A set of `len` clear bits.
  explicit BitSet(std::size_t len);
  // The smallest set holding exactly `ids` (length = largest id + 1).
  BitSet(std::initializer_list<std::size_t> ids);

  std::size_t len() const { return len_; }
  // Grows to at least `len` bits; never shrinks.
  void grow(std::size_t len);

  bool contains(std::size_t id) const { return id < len_ && ((words_[id / kWordBits] >> (id % kWordBits)) & 1u) != 0; }
  // Sets the bit, growing to id + 1 bits first when the set is shorter.
  void insert(std::size_t id) {
    if (id >= len_) grow(id + 1);
    words_[id / kWordBits] |= Word{1} << (id % kWordBits);
  }
  // Clears the bit when it lies within the length; ids beyond it are clear already.
  void remove(std::size_t id) {
    if (id < len_) words_[id / kWordBits] &= ~(Word{1} << (id % kWordBits));
  }

  // Clears every bit; the length is kept.
  void clear();
  // Flips every bit within the length.
  void toggle_all();

  // this |= other, growing to other's length first.
  void union_with(const BitSet& other);
  // this &= other; bits of this beyond other's length are cleared. Length kept.
  void intersect_with(const BitSet& other);
  // this -= other over the common prefix. Length kept.
  void difference_with(const BitSet& other);

  bool is_clear() const;
  bool is_disjoint(const BitSet& other) const;
  // Every bit set here is set in `other`.
  bool is_subset(const BitSet& other) const;
  std::size_t count_ones() const;

  const std::vector<Word>& words() const { return words_; }

  // Ascending set ids.
  class OnesIterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::size_t*;
    using reference = std::size_t;

    OnesIterator() = default;
    std::size_t operator*() const { return word_index_ * kWordBits + bit_; }
    OnesIterator& operator++() {
      current_ &= current_ - 1;
      settle();
      return *this;
    }
    OnesIterator operator++(int) {
      OnesIterator copy = *this;
      ++*this;
      return copy;
    }
    bool operator==(const OnesIterator& o) const { return word_index_ == o.word_index_ && current_ == o.current_; }

   private:
    friend class BitSet;
    OnesIterator(const Word* words, std::size_t count, std::size_t index)
        : words_(words), count_(count), word_index_(index), current_(index < count ? words[index] : 0) {
      settle();
    }
    void settle() {
      while (current_ == 0 && word_index_ < count_) {
        ++word_index_;
        current_ = word_index_ < count_ ? words_[word_index_] : 0;
      }
      bit_ = current_ != 0 ? static_cast<std::size_t>(__builtin_ctzll(current_)) : 0;
    }
    const Word* words_ = nullptr;
    std::size_t count_ = 0;
    std::size_t word_index_ = 0;
    Word current_ = 0;
    std::size_t bit_ = 0;
  };
  struct Ones {
    OnesIterator first, last;
    OnesIterator begin() const { return first; }
    OnesIterator end() const { return last; }
  };
  Ones ones() const {
    return {OnesIterator(words_.data(), words_.size(), 0), OnesIterator(words_.data(), words_.size(), words_.size())};
  }

  // Same length and same bits.
  bool operator==(const BitSet&) const = default;

 private:
  std::vector<Word> words_;
  std::size_t len_ = 0;
};

}  // namespace quorvel_ecs::bit_set
