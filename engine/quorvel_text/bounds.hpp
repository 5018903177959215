#pragma once
// `TextBounds`: the box a text block is laid out in; an unset side leaves it unbounded.
#include <optional>

#include "quorvel_utils/type_path.hpp"

namespace quorvel_text::bounds {

struct TextBounds {
  std::optional<float> width;
  std::optional<float> height;
  bool operator==(const TextBounds&) const = default;
};

}  // namespace quorvel_text::bounds

QUORVEL_REFLECT(quorvel_text::bounds::TextBounds, width, height);
QUORVEL_REFLECT_DEFAULT(quorvel_text::bounds::TextBounds);
