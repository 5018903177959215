/*
 * Folds the words and bytes a label feeds in into one 64-bit hash, starting from a seed drawn once
 * per process. Equal input hashes alike within a run, but may not in the next, so a hash must not
 * outlive the process.
 */
#include "quorvel_ecs/label.hpp"

#include <cstring>
#include <random>

namespace quorvel_ecs::label {

namespace {

std::uint64_t process_seed() {
  static const std::uint64_t seed = [] {
    std::random_device source;  // the operating system's random source
    return (static_cast<std::uint64_t>(source()) << 32) ^ source();
  }();
  return seed;
}

std::uint64_t mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

LabelHasher::LabelHasher() : state_(process_seed()) {}

void LabelHasher::write_u64(std::uint64_t word) { state_ = mix(state_ + 0x9E3779B97F4A7C15ull + word); }

void LabelHasher::write_bytes(std::string_view bytes) {
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    write_u64(word);
  }
  // Zero-filled so that leftover bytes give a defined word: 11 bytes feed one full word, a tail of
  // 3 bytes, then the length 11.
  std::uint64_t tail = 0;
  if (i < bytes.size()) std::memcpy(&tail, bytes.data() + i, bytes.size() - i);
  write_u64(tail);
  write_u64(bytes.size());  // "ab" + "c" and "a" + "bc" hash apart
}

std::uint64_t LabelHasher::finish() const { return mix(state_); }

}  // namespace quorvel_ecs::label
