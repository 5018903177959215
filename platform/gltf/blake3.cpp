/*
 * Wraps the C hasher, kept in a plain byte array inside Blake3 so that the header needs no C
 * include. Construction starts the hash, updates append input and can be chained, and finalize
 * reads the result without changing the state.
 */
#include "gltf/blake3.hpp"

#include <blake3.h>

#include <new>

namespace gltf {

// Stops the build if the C hasher outgrows the array in the header, instead of letting it write
// past the end.
static_assert(sizeof(blake3_hasher) <= sizeof(Blake3) && alignof(blake3_hasher) <= 16);

namespace {
// std::launder gives a valid pointer to the hasher object that the constructor placed in the
// bytes.
blake3_hasher* hasher(unsigned char* state) { return std::launder(reinterpret_cast<blake3_hasher*>(state)); }
const blake3_hasher* hasher(const unsigned char* state) {
  return std::launder(reinterpret_cast<const blake3_hasher*>(state));
}
}  // namespace

Blake3::Blake3() { blake3_hasher_init(new (state_) blake3_hasher); }

Blake3& Blake3::update(std::span<const std::uint8_t> bytes) {
  blake3_hasher_update(hasher(state_), bytes.data(), bytes.size());
  return *this;
}

Blake3& Blake3::update(std::string_view text) {
  blake3_hasher_update(hasher(state_), text.data(), text.size());
  return *this;
}

void Blake3::finalize(std::span<std::uint8_t> out) const {
  blake3_hasher_finalize(hasher(state_), out.data(), out.size());
}

std::array<std::uint8_t, 32> Blake3::finalize() const {
  std::array<std::uint8_t, 32> out;
  finalize(out);
  return out;
}

std::array<std::uint8_t, 32> blake3(std::span<const std::uint8_t> bytes) { return Blake3().update(bytes).finalize(); }
std::array<std::uint8_t, 32> blake3(std::string_view text) { return Blake3().update(text).finalize(); }

}  // namespace gltf
