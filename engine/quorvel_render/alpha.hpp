/*
 * Models the alpha mode as a variant of six empty tag types and one bare float, the mask
 * threshold. The static factories build the modes, and the variant index alone tells them apart,
 * so the enum, the name table and the reflection list all depend on the order of the alternatives.
 */
#pragma once
// How a material uses its alpha: ignored, compared with a threshold, or blended.
#include <string>
#include <variant>

#include "quorvel_utils/type_path.hpp"

namespace quorvel_render::alpha {

namespace alpha_mode {
// The tags carry no data, so two of the same type compare equal; the variant's own comparison
// needs this operator on each alternative.
struct Opaque {
  bool operator==(const Opaque&) const = default;
};
struct Blend {
  bool operator==(const Blend&) const = default;
};
struct Premultiplied {
  bool operator==(const Premultiplied&) const = default;
};
struct AlphaToCoverage {
  bool operator==(const AlphaToCoverage&) const = default;
};
struct Add {
  bool operator==(const Add&) const = default;
};
struct Multiply {
  bool operator==(const Multiply&) const = default;
};
}  // namespace alpha_mode

// Variant index = declaration order: Opaque, Mask (its threshold), Blend, Premultiplied,
// AlphaToCoverage, Add, Multiply.
struct AlphaMode : std::variant<alpha_mode::Opaque, float, alpha_mode::Blend, alpha_mode::Premultiplied,
                                alpha_mode::AlphaToCoverage, alpha_mode::Add, alpha_mode::Multiply> {
  using variant::variant;
  // Holds the first alternative, so a default mode is Opaque.
  AlphaMode() = default;

  // Must follow the order of the alternatives, because `is_mask` and `mask_threshold` select by
  // kMask.
  enum Index : std::size_t { kOpaque, kMask, kBlend, kPremultiplied, kAlphaToCoverage, kAdd, kMultiply };

  // Inside the struct the plain name means this factory, so the tag type has to be written with
  // `alpha_mode::`.
  static AlphaMode Opaque() { return AlphaMode(alpha_mode::Opaque{}); }
  // Stores the threshold as given, without clamping it.
  static AlphaMode Mask(float threshold) { return AlphaMode(std::in_place_index<kMask>, threshold); }
  static AlphaMode Blend() { return AlphaMode(alpha_mode::Blend{}); }
  static AlphaMode Premultiplied() { return AlphaMode(alpha_mode::Premultiplied{}); }
  static AlphaMode AlphaToCoverage() { return AlphaMode(alpha_mode::AlphaToCoverage{}); }
  static AlphaMode Add() { return AlphaMode(alpha_mode::Add{}); }
  static AlphaMode Multiply() { return AlphaMode(alpha_mode::Multiply{}); }

  bool is_mask() const { return index() == kMask; }
  // Throws std::bad_variant_access for other modes, so check `is_mask` first.
  float mask_threshold() const { return std::get<kMask>(*this); }
  std::string_view variant_name() const;
  // Mask(0.5) for a mask, else the variant name.
  std::string debug_format() const;
  // Same variant and, for masks, equal thresholds (so two NaN thresholds differ).
  friend bool operator==(const AlphaMode& a, const AlphaMode& b) {
    // The casts select std::variant's comparison; `a == b` here would call this operator again
    // without end.
    return static_cast<const variant&>(a) == static_cast<const variant&>(b);
  }
};

}  // namespace quorvel_render::alpha

QUORVEL_REFLECT(quorvel_render::alpha::alpha_mode::Opaque);
QUORVEL_REFLECT(quorvel_render::alpha::alpha_mode::Blend);
QUORVEL_REFLECT(quorvel_render::alpha::alpha_mode::Premultiplied);
QUORVEL_REFLECT(quorvel_render::alpha::alpha_mode::AlphaToCoverage);
QUORVEL_REFLECT(quorvel_render::alpha::alpha_mode::Add);
QUORVEL_REFLECT(quorvel_render::alpha::alpha_mode::Multiply);
QUORVEL_REFLECT_VARIANT(quorvel_render::alpha::AlphaMode, Opaque, Mask, Blend, Premultiplied, AlphaToCoverage, Add,
                        Multiply);
QUORVEL_REFLECT_DEFAULT(quorvel_render::alpha::AlphaMode);
