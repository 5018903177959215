#pragma once
// BLAKE3 (the official C implementation) for content-derived ids.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace gltf {

class Blake3 {
 public:
  Blake3();
  Blake3& update(std::span<const std::uint8_t> bytes);
  Blake3& update(std::string_view text);
  // Extendable output: any length; the first 32 bytes are the standard digest.
  void finalize(std::span<std::uint8_t> out) const;
  std::array<std::uint8_t, 32> finalize() const;

 private:
  // Holds the C hasher (checked against its size where it is defined).
  alignas(16) unsigned char state_[1920];
};

std::array<std::uint8_t, 32> blake3(std::span<const std::uint8_t> bytes);
std::array<std::uint8_t, 32> blake3(std::string_view text);

}  // namespace gltf
