#pragma once
// A mesh's indices, 16- or 32-bit.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "gpu/types.hpp"
#include "quorvel_utils/reflect_enums.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_mesh::index {

class Indices {
 public:
  // No indices, as 16-bit words; reflection builds one before writing the variant it reads.
  Indices() = default;
  static Indices U16(std::vector<std::uint16_t> v) { return Indices(std::move(v)); }
  static Indices U32(std::vector<std::uint32_t> v) { return Indices(std::move(v)); }

  bool is_u16() const { return std::holds_alternative<std::vector<std::uint16_t>>(values_); }
  bool is_u32() const { return !is_u16(); }
  const std::vector<std::uint16_t>* u16() const { return std::get_if<std::vector<std::uint16_t>>(&values_); }
  const std::vector<std::uint32_t>* u32() const { return std::get_if<std::vector<std::uint32_t>>(&values_); }

  std::size_t len() const;
  bool is_empty() const { return len() == 0; }
  // The i-th index widened; i must be below len().
  std::size_t get(std::size_t i) const;
  // Every index widened, in order.
  std::vector<std::size_t> to_vec() const;

  // Bytes per index: 2 or 4.
  std::size_t element_size() const { return is_u16() ? 2 : 4; }
  gpu::IndexFormat index_format() const { return is_u16() ? gpu::IndexFormat::Uint16 : gpu::IndexFormat::Uint32; }
  // The indices as stored (little-endian words).
  std::span<const std::byte> get_bytes() const;

  bool operator==(const Indices&) const = default;
  std::string debug_format() const;

 private:
  template <class>
  friend struct quorvel_utils::TypePathOf;
  template <class V>
  explicit Indices(V v) : values_(std::move(v)) {}

  std::variant<std::vector<std::uint16_t>, std::vector<std::uint32_t>> values_;
};

}  // namespace quorvel_mesh::index

QUORVEL_REFLECT_VARIANT_MEMBER(quorvel_mesh::index::Indices, values_, (U16), (U32));
