/*
 * Compares gltf::blake3 and the incremental gltf::Blake3 with fixed digests, as lowercase hex so
 * that a mismatch prints readably. One-shot calls, chained updates and a longer output go through
 * the same hex helper.
 */
#include "gltf/blake3.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string hex(std::span<const std::uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Expected digests computed once with b3sum 1.2.0.
TEST(Blake3, MatchesB3sum) {
  std::vector<std::uint8_t> long_input(5000);
  for (std::size_t i = 0; i < long_input.size(); ++i) long_input[i] = static_cast<std::uint8_t>(i % 251);
  EXPECT_EQ(hex(gltf::blake3("")), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  EXPECT_EQ(hex(gltf::blake3("abc")), "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
  EXPECT_EQ(hex(gltf::blake3(long_input)), "ee78d92070de3df1c57c37002abf0a6b1a6589acdeef4d8ffac7cf3d9e8f2836");

  // Fed in pieces that cross chunk boundaries, the digest is the same.
  gltf::Blake3 h;
  // BLAKE3 works on 1024-byte chunks: the pieces stop one byte short, fill the chunk exactly, then
  // add the other 3976 bytes.
  h.update(std::span(long_input).subspan(0, 1023))
      .update(std::span(long_input).subspan(1023, 1))
      .update(std::span(long_input).subspan(1024));
  EXPECT_EQ(hex(h.finalize()), "ee78d92070de3df1c57c37002abf0a6b1a6589acdeef4d8ffac7cf3d9e8f2836");

  // The span's size sets the output length: 64 bytes here, whose first 32 equal the plain digest
  // of the same input.
  std::vector<std::uint8_t> xof(64);
  gltf::Blake3().update("abc").finalize(xof);
  EXPECT_EQ(hex(xof),
            "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85"
            "1fb250ae7393f5d02813b65d521a0d492d9ba09cf7ce7f4cffd900f23374bf0b");
}

}  // namespace
