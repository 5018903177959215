#pragma once
// The instance and extra indices of a bin's unbatchable items, kept as a range while they
// are consecutive and carry no dynamic offsets, and as a list otherwise.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorvel_render::render_phase::unbatchable {

// All bits set: none. Top bit set: an indirect-parameters index in the low 31 bits. Top bit
// clear: a dynamic uniform offset in the low 31 bits.
struct PhaseItemExtraIndex {
  static constexpr std::uint32_t NONE = 0xFFFFFFFFu;
  static constexpr std::uint32_t INDIRECT_PARAMETERS_INDEX = 0x80000000u;
  static constexpr std::uint32_t OFFSET_MASK = 0x7FFFFFFFu;

  std::uint32_t bits = NONE;

  static PhaseItemExtraIndex none() { return {}; }
  static PhaseItemExtraIndex indirect_parameters_index(std::uint32_t i) {
    return {INDIRECT_PARAMETERS_INDEX | (i & OFFSET_MASK)};
  }
  static PhaseItemExtraIndex dynamic_offset(std::uint32_t offset) { return {offset & OFFSET_MASK}; }
  bool is_none() const { return bits == NONE; }
  bool is_indirect_parameters_index() const { return !is_none() && (bits & INDIRECT_PARAMETERS_INDEX) != 0; }
  bool is_dynamic_offset() const { return (bits & INDIRECT_PARAMETERS_INDEX) == 0; }
  std::uint32_t low_bits() const { return bits & OFFSET_MASK; }
  bool operator==(const PhaseItemExtraIndex&) const = default;
  // "None", "IndirectParametersIndex(3)", "DynamicOffset(256)"
  std::string debug_format() const;
};

struct UnbatchableIndices {
  std::uint32_t instance_index = 0;
  PhaseItemExtraIndex extra_index;
  bool operator==(const UnbatchableIndices&) const = default;
  std::string debug_format() const;
};

class UnbatchableIndexSet {
 public:
  struct NoEntities {
    bool operator==(const NoEntities&) const = default;
  };
  // Item k has instance index start + k and, with a first index, indirect index first + k.
  struct Sparse {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::optional<std::uint32_t> first_indirect_parameters_index;
    bool operator==(const Sparse&) const = default;
  };
  struct Dense {
    std::vector<UnbatchableIndices> indices;
    bool operator==(const Dense&) const = default;
  };
  using Value = std::variant<NoEntities, Sparse, Dense>;

  void add(UnbatchableIndices indices);
  // Item k's pair, or nothing past the end.
  std::optional<UnbatchableIndices> get(std::size_t k) const;
  std::size_t len() const;
  const Value& value() const { return value_; }
  bool operator==(const UnbatchableIndexSet&) const = default;
  std::string debug_format() const;

 private:
  Value value_;
};

}  // namespace quorvel_render::render_phase::unbatchable

namespace quorvel_render::render_phase {
using unbatchable::PhaseItemExtraIndex;
using unbatchable::UnbatchableIndexSet;
using unbatchable::UnbatchableIndices;
}  // namespace quorvel_render::render_phase
