#pragma once
// The engine's default font, built into the program: a printable-ASCII, fixed-pitch subset of
// Fira Code Medium (1,000 units per em, ascender 935, descender -265), renamed as its licence
// asks. tools/default-font/ makes it.
#include <cstdint>
#include <span>
#include <string_view>

namespace text {

inline constexpr std::string_view kDefaultFontFamily = "Quorvel Mono";

std::span<const std::uint8_t> default_font();

}  // namespace text
