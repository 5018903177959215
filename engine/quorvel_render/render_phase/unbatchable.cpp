/*
 * Stores the instance index and extra index of each item in a set, as a compact range while the
 * items run consecutively and as a full list otherwise. The set is empty, Sparse or Dense, and add
 * only moves it forward through those forms. get and len give the same items and count whichever
 * form holds them.
 */
#include "quorvel_render/render_phase/unbatchable.hpp"

namespace quorvel_render::render_phase::unbatchable {

std::string PhaseItemExtraIndex::debug_format() const {
  if (is_none()) return "None";
  if (is_indirect_parameters_index()) return "IndirectParametersIndex(" + std::to_string(low_bits()) + ")";
  return "DynamicOffset(" + std::to_string(low_bits()) + ")";
}

std::string UnbatchableIndices::debug_format() const {
  return "UnbatchableIndices { instance_index: " + std::to_string(instance_index) +
         ", extra_index: " + extra_index.debug_format() + " }";
}

// Adding instances 5, 6 and 7 with no extra index gives the range 5..8; adding 9 next turns it
// into a list of four.
void UnbatchableIndexSet::add(UnbatchableIndices indices) {
  const std::uint32_t i = indices.instance_index;
  const PhaseItemExtraIndex x = indices.extra_index;
  // A range ending past the largest index would wrap; such an item goes to the list.
  constexpr std::uint32_t kLast = 0xFFFFFFFFu;
  if (std::holds_alternative<NoEntities>(value_)) {
    if (i == kLast) {
      value_ = Dense{{indices}};
    } else if (x.is_none()) {
      value_ = Sparse{i, i + 1, std::nullopt};
    } else if (x.is_indirect_parameters_index()) {
      // The range keeps just the first parameters index; later ones follow from their position.
      value_ = Sparse{i, i + 1, x.low_bits()};
    } else {
      // A dynamic offset has no place in the range form, so it forces the list from the first
      // item.
      value_ = Dense{{indices}};
    }
    return;
  }
  if (auto* s = std::get_if<Sparse>(&value_)) {
    // The item must continue the range in both indices. For 5..7 with first parameters index 10,
    // only instance 7 with index 12 fits, as 2 + 10 = 12. The sum is taken in 64 bits so that it
    // cannot wrap round to a match. Gaps, duplicates and a change of extra kind all fail.
    const bool extends = i == s->end && i != kLast &&
                         ((!s->first_indirect_parameters_index && x.is_none()) ||
                          (s->first_indirect_parameters_index && x.is_indirect_parameters_index() &&
                           std::uint64_t(s->end - s->start) + *s->first_indirect_parameters_index == x.low_bits()));
    if (extends) {
      ++s->end;
      return;
    }
    // The list is built aside because s points into value_, and assigning to value_ ends the range
    // it reads from. Old items go first, keeping insertion order.
    Dense dense;
    dense.indices.reserve(std::size_t(s->end - s->start) + 1);
    for (std::uint32_t k = 0; k < s->end - s->start; ++k) {
      dense.indices.push_back(
          {s->start + k, s->first_indirect_parameters_index
                             ? PhaseItemExtraIndex::indirect_parameters_index(*s->first_indirect_parameters_index + k)
                             : PhaseItemExtraIndex::none()});
    }
    dense.indices.push_back(indices);
    value_ = std::move(dense);
    return;
  }
  // A list never turns back into a range, even if later items are consecutive.
  std::get<Dense>(value_).indices.push_back(indices);
}

std::optional<UnbatchableIndices> UnbatchableIndexSet::get(std::size_t k) const {
  if (const auto* s = std::get_if<Sparse>(&value_)) {
    // Checked at full width before k is narrowed to 32 bits; otherwise a huge k could wrap to a
    // valid position.
    if (k >= std::size_t(s->end - s->start)) return std::nullopt;
    auto off = std::uint32_t(k);
    return UnbatchableIndices{
        s->start + off, s->first_indirect_parameters_index
                            ? PhaseItemExtraIndex::indirect_parameters_index(*s->first_indirect_parameters_index + off)
                            : PhaseItemExtraIndex::none()};
  }
  if (const auto* d = std::get_if<Dense>(&value_)) {
    if (k >= d->indices.size()) return std::nullopt;
    return d->indices[k];
  }
  return std::nullopt;
}

std::size_t UnbatchableIndexSet::len() const {
  // The end is exclusive, so 5..8 counts three items.
  if (const auto* s = std::get_if<Sparse>(&value_)) return s->end - s->start;
  if (const auto* d = std::get_if<Dense>(&value_)) return d->indices.size();
  return 0;
}

std::string UnbatchableIndexSet::debug_format() const {
  if (const auto* s = std::get_if<Sparse>(&value_)) {
    std::string first = s->first_indirect_parameters_index
                            ? "Some(" + std::to_string(*s->first_indirect_parameters_index) + ")"
                            : std::string("None");
    return "Sparse { instance_range: " + std::to_string(s->start) + ".." + std::to_string(s->end) +
           ", first_indirect_parameters_index: " + first + " }";
  }
  if (const auto* d = std::get_if<Dense>(&value_)) {
    std::string out = "Dense([";
    for (std::size_t k = 0; k < d->indices.size(); ++k) out += (k ? ", " : "") + d->indices[k].debug_format();
    return out + "])";
  }
  // Reached only when the set is neither a range nor a list.
  return "NoEntities";
}

}  // namespace quorvel_render::render_phase::unbatchable
