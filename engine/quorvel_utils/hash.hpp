#pragma once
// Table positions for keys that outside input chooses (file ids, map keys): the key's bits are
// mixed with two words drawn once per process from the system's entropy source, so a file
// cannot pick keys that share a bucket.
#include <cstdint>

namespace quorvel_utils::hash {

struct ProcessKeys {
  std::uint64_t a;
  std::uint64_t b;
};
const ProcessKeys& process_keys();

inline std::uint64_t keyed_mix(std::uint64_t x) {
  const ProcessKeys& k = process_keys();
  const unsigned __int128 p = static_cast<unsigned __int128>(x ^ k.a) * (k.b | 1u);
  const std::uint64_t folded = static_cast<std::uint64_t>(p) ^ static_cast<std::uint64_t>(p >> 64);
  return folded ^ (folded >> 29);
}

}  // namespace quorvel_utils::hash
