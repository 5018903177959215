/*
 * Bounds-checked building blocks for parsing font tables, together with the packing of four-letter
 * table names into comparable integers.
 */
#pragma once
// Big-endian reads that never leave the span; out-of-range reads give nullopt.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace text::detail {

inline std::optional<std::uint16_t> be16(std::span<const std::uint8_t> b, std::size_t at) {
  // The offset is tested first because the subtraction is unsigned: with 4 bytes and `at` 5 it
  // would wrap to a huge value and pass.
  if (at > b.size() || b.size() - at < 2) return std::nullopt;
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

inline std::optional<std::uint32_t> be32(std::span<const std::uint8_t> b, std::size_t at) {
  if (at > b.size() || b.size() - at < 4) return std::nullopt;
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
         std::uint32_t{b[at + 3]};
}

// Packs the first letter highest, matching what be32 reads from the file.
inline constexpr std::uint32_t tag(char a, char b, char c, char d) {
  return (std::uint32_t(std::uint8_t(a)) << 24) | (std::uint32_t(std::uint8_t(b)) << 16) |
         (std::uint32_t(std::uint8_t(c)) << 8) | std::uint32_t(std::uint8_t(d));
}

}  // namespace text::detail
