#pragma once
// The check every font passes before anything else sees its bytes: an sfnt (TrueType
// "\0\1\0\0" or "true", OpenType "OTTO") or a collection ("ttcf") whose face holds usable head,
// hhea and maxp tables. Everything else is refused, WOFF and Type 1 included, even though the
// rasteriser could open them.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "quorvel_utils/result.hpp"

namespace text {

enum class FaceParsingError : unsigned char {
  MalformedFont,
  UnknownMagic,
  FaceIndexOutOfBounds,
  NoHeadTable,
  NoHheaTable,
  NoMaxpTable,
};

// "MalformedFont", "UnknownMagic", ...
std::string_view debug_name(FaceParsingError error);
// "malformed font", "unknown magic", ...
std::string_view display_text(FaceParsingError error);

struct FontError {
  FaceParsingError kind = FaceParsingError::MalformedFont;
  std::string debug_format() const { return std::string(debug_name(kind)); }
  std::string display_format() const { return std::string(display_text(kind)); }
  friend bool operator==(const FontError&, const FontError&) = default;
};

template <class T>
using Result = quorvel_utils::Result<T, FontError>;
using quorvel_utils::Err;

struct TableRange {
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  bool present() const { return length != 0; }
};

// Where one checked face lies in the bytes and what its tables say of it.
struct FaceLayout {
  std::uint32_t index = 0;  // face number in a collection, 0 for a single font
  std::uint32_t directory_offset = 0;
  TableRange head, hhea, maxp, os2, name;
  std::uint16_t units_per_em = 0;
  std::uint16_t glyph_count = 0;
  std::uint16_t mac_style = 0;
};

// How many faces the bytes hold: the collection's count, 1 for a single font.
Result<std::uint32_t> face_count(std::span<const std::uint8_t> bytes);

// Opens face `index` and checks it as described above.
Result<FaceLayout> check_face(std::span<const std::uint8_t> bytes, std::uint32_t index = 0);

}  // namespace text
