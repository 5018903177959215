#pragma once
// Text pieces shared by the animation file's reader and writer.
#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::scene3d::animation_file::detail {

// `text` between double quotes with the escapes of a debug string.
std::string debug_quoted(std::string_view text);
// A 64-bit float in positional notation with the fewest digits that read back, ".0" added
// to whole numbers; "inf", "-inf", "NaN".
std::string float_display(double value);
// The report for a fault at (line, column), both from 1; line 0 means the place is unknown.
// `end_column` (0: one character) is where the underline ends on the same line.
std::string positioned(std::string_view text, std::size_t line, std::size_t column, std::size_t end_column,
                       std::string_view message);

}  // namespace velmora::scene3d::animation_file::detail
