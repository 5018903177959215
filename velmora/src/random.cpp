/*
 * Fills a 64-bit seed from getrandom, looping because a call may return fewer bytes than asked; an
 * error or a zero return logs a warning and gives the steady clock's tick count instead.
 */
#include "velmora/src/random.hpp"

#include <sys/random.h>

#include <chrono>

#include "quorvel_utils/log.hpp"

namespace velmora::random {

std::uint64_t os_seed() {
  std::uint64_t seed = 0;
  unsigned char* out = reinterpret_cast<unsigned char*>(&seed);
  std::size_t filled = 0;
  while (filled < sizeof seed) {
    const ssize_t n = getrandom(out + filled, sizeof seed - filled, 0);
    if (n <= 0) {
      QUORVEL_WARN("velmora::random", "sin entropía del sistema: semilla por reloj");
      return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    filled += static_cast<std::size_t>(n);
  }
  return seed;
}

}  // namespace velmora::random
