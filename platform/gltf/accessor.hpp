#pragma once
// Reading accessor data out of loaded buffers: byte stride, offsets, matrix column padding and
// sparse substitution applied, every read checked against its buffer view and the bytes
// actually loaded. Results are flat: count * components values, element after element.
#include <cstdint>
#include <span>
#include <vector>

#include "gltf/bytes.hpp"
#include "gltf/document.hpp"

namespace gltf {

// Entry i holds the bytes of buffer i: the buffers load_buffers gives, or bytes a caller holds.
class BufferData {
 public:
  BufferData(std::span<const Bytes> buffers) : shared_(buffers) {}
  BufferData(const std::vector<Bytes>& buffers) : shared_(buffers) {}
  BufferData(std::span<const std::vector<std::uint8_t>> buffers) : held_(buffers), is_held_(true) {}
  BufferData(const std::vector<std::vector<std::uint8_t>>& buffers) : held_(buffers), is_held_(true) {}

  std::size_t size() const { return is_held_ ? held_.size() : shared_.size(); }
  std::span<const std::uint8_t> operator[](std::size_t i) const {
    if (is_held_) return held_[i];
    return shared_[i].span();
  }

 private:
  std::span<const Bytes> shared_;
  std::span<const std::vector<std::uint8_t>> held_;
  bool is_held_ = false;
};

// Element size as stored, matrix column padding included.
std::size_t element_stride(const Accessor& accessor);

// Components as stored, without conversion, packed: count * components * component size bytes.
Result<std::vector<std::uint8_t>> read_packed(const Document& doc, BufferData buffers, Index accessor);
// Components as 32-bit floats: floats as they are, normalized integers mapped to [0, 1] or
// [-1, 1] as glTF 2.0 defines it, other integers converted by value.
Result<std::vector<float>> read_f32(const Document& doc, BufferData buffers, Index accessor);
// Unsigned integer components (indices, joints) widened to 32 bits; other forms are refused.
Result<std::vector<std::uint32_t>> read_u32(const Document& doc, BufferData buffers, Index accessor);

}  // namespace gltf
