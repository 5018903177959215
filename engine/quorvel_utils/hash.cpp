/*
 * Fills two 64-bit key words on the first call and returns that same pair to all later callers.
 */
#include "quorvel_utils/hash.hpp"

#include <random>

namespace quorvel_utils::hash {

const ProcessKeys& process_keys() {
  static const ProcessKeys keys = [] {
    std::random_device source;
    auto word = [&] { return (std::uint64_t(source()) << 32) ^ std::uint64_t(source()); };
    const std::uint64_t a = word();
    return ProcessKeys{a, word()};
  }();
  return keys;
}

}  // namespace quorvel_utils::hash
