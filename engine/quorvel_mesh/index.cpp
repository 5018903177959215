/*
 * Each accessor visits the variant, so the stored width is settled per call and callers get
 * widened values or raw bytes.
 */
#include "quorvel_mesh/index.hpp"

#include "quorvel_utils/format.hpp"

namespace quorvel_mesh::index {

std::size_t Indices::len() const {
  return std::visit([](const auto& v) { return v.size(); }, values_);
}

std::size_t Indices::get(std::size_t i) const {
  // An i at or past the end makes at() throw std::out_of_range.
  return std::visit([i](const auto& v) { return static_cast<std::size_t>(v.at(i)); }, values_);
}

std::vector<std::size_t> Indices::to_vec() const {
  return std::visit([](const auto& v) { return std::vector<std::size_t>(v.begin(), v.end()); }, values_);
}

std::span<const std::byte> Indices::get_bytes() const {
  // Views the stored vector without copying.
  return std::visit([](const auto& v) { return std::as_bytes(std::span(v)); }, values_);
}

std::string Indices::debug_format() const {
  return quorvel_utils::concat(is_u16() ? "U16(" : "U32(", quorvel_utils::debug_text(to_vec()), ")");
}

}  // namespace quorvel_mesh::index
