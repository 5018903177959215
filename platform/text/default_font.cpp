/*
 * Exposes the font array linked into the program as a read-only span, without copying it.
 */
#include "text/default_font.hpp"

#include <cstddef>

extern const unsigned char quorvel_default_font[];
extern const std::size_t quorvel_default_font_size;

namespace text {

std::span<const std::uint8_t> default_font() { return {quorvel_default_font, quorvel_default_font_size}; }

}  // namespace text
