/*
 * Converts `RenderAssetUsages` to and from its flags text and carries that text through notation
 * files, meta files and reflection. `flags_text` and `parse_flags_text` are the two directions,
 * both driven by `kNamedFlags`, so what one writes the other reads back to the same bits. `read`
 * and `write` wrap the text in the newtype form, and the reflection hook at the end reuses `read`.
 */
#include "quorvel_asset/render_asset.hpp"

#include "quorvel_asset/meta.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_utils/format.hpp"

namespace quorvel_asset::render_asset {

namespace {

// The order here is the order of names in the written text. A flag added to the table is both
// written and parsed without further changes.
constexpr struct {
  std::string_view name;
  std::uint8_t bit;
} kNamedFlags[] = {{"MAIN_WORLD", RenderAssetUsages::MAIN_WORLD_BIT},
                   {"RENDER_WORLD", RenderAssetUsages::RENDER_WORLD_BIT}};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Returns -1 for a character that is no hexadecimal digit, which the parser tests with `d < 0`.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string ParseFlagsError::display_format() const {
  switch (kind) {
    case Kind::EmptyFlag: return "encountered empty flag";
    case Kind::UnrecognizedNamedFlag: return "unrecognized named flag `" + text + "`";
    case Kind::InvalidHexFlag: return "invalid hex flag `" + text + "`";
  }
  return {};
}

std::string ParseFlagsError::debug_format() const {
  switch (kind) {
    case Kind::EmptyFlag: return "EmptyFlag";
    case Kind::UnrecognizedNamedFlag: return "UnrecognizedNamedFlag(" + quorvel_utils::debug_str(text) + ")";
    case Kind::InvalidHexFlag: return "InvalidHexFlag(" + quorvel_utils::debug_str(text) + ")";
  }
  return {};
}

// Named bits come first and are struck from `rest`; what remains becomes one hexadecimal piece.
// For example, bits 7 give "MAIN_WORLD | RENDER_WORLD | 0x4".
std::string RenderAssetUsages::flags_text() const {
  std::string out;
  std::uint8_t rest = bits;
  for (const auto& flag : kNamedFlags) {
    if (!(bits & flag.bit)) continue;
    if (!out.empty()) out += " | ";
    out += flag.name;
    rest = std::uint8_t(rest & ~flag.bit);
  }
  if (rest != 0) {
    static constexpr char kHex[] = "0123456789abcdef";
    if (!out.empty()) out += " | ";
    out += "0x";
    // The high digit is left out when zero: 4 gives "0x4", while 0x10 gives "0x10".
    if (rest >> 4) out += kHex[rest >> 4];
    out += kHex[rest & 0xF];
  }
  return out;
}

quorvel_utils::Result<RenderAssetUsages, ParseFlagsError> RenderAssetUsages::parse_flags_text(std::string_view text) {
  using Kind = ParseFlagsError::Kind;
  RenderAssetUsages out;
  // Blank text is valid and means no flags, so it has to be caught before the loop, where an empty
  // piece is an error.
  if (trim(text).empty()) return out;
  for (;;) {
    std::size_t bar = text.find('|');
    // Without a bar left, `bar` is `npos` and `substr` takes the rest of the text.
    std::string_view piece = trim(text.substr(0, bar));
    // Reached by "MAIN_WORLD |" as well: after the bar is cut off, the next round finds only an
    // empty piece.
    if (piece.empty()) return quorvel_utils::Err(ParseFlagsError{Kind::EmptyFlag, {}});
    if (piece.starts_with("0x")) {
      std::string_view digits = piece.substr(2);
      // Leading zeros are fine; the value must fit in one byte.
      unsigned value = 0;
      bool ok = !digits.empty();
      for (char c : digits) {
        int d = hex_digit(c);
        // The limit is tested at each digit, so a long text cannot overflow `value`. "1ff" runs 1,
        // 31, 511 and fails at the third digit; "003" gives 3.
        if (d < 0 || (value = value * 16 + unsigned(d)) > 0xFF) {
          ok = false;
          break;
        }
      }
      if (!ok) return quorvel_utils::Err(ParseFlagsError{Kind::InvalidHexFlag, std::string(digits)});
      out.bits = std::uint8_t(out.bits | value);
    } else {
      bool known = false;
      for (const auto& flag : kNamedFlags) {
        if (piece == flag.name) {
          out.bits = std::uint8_t(out.bits | flag.bit);
          known = true;
        }
      }
      // Names match exactly, in upper case. A piece starting with "0X" also ends up here, since
      // only "0x" marks a number.
      if (!known) return quorvel_utils::Err(ParseFlagsError{Kind::UnrecognizedNamedFlag, std::string(piece)});
    }
    if (bar == std::string_view::npos) return out;
    text.remove_prefix(bar + 1);
  }
}

notation::Result<RenderAssetUsages> RenderAssetUsages::read(notation::Reader& reader) {
  auto newtype = reader.begin_newtype_struct("RenderAssetUsages");
  if (newtype.is_err()) return notation::Err(newtype.error());
  auto text = reader.read_string();
  if (text.is_err()) return notation::Err(text.error());
  auto flags = parse_flags_text(*text);
  if (flags.is_err()) return notation::Err(reader.custom_error(flags.error().display_format()));
  // `end` closes the newtype, so its failure is reported even when the flags themselves were read.
  if (auto end = reader.end(*newtype); end.is_err()) return notation::Err(end.error());
  return flags.value();
}

void RenderAssetUsages::write(meta::MetaWriter& writer) const {
  writer.begin_record("RenderAssetUsages");
  writer.string(flags_text());
  writer.end_record();
}

}  // namespace quorvel_asset::render_asset

void quorvel_reflect::reflect::TypeDataOf<quorvel_asset::render_asset::RenderAssetUsages>::add(
    quorvel_reflect::type_registry::TypeRegistration& registration) {
  using quorvel_asset::render_asset::RenderAssetUsages;
  registration.insert(serialize_data<RenderAssetUsages>());
  registration.insert(default_data<RenderAssetUsages>());
  registration.insert(ReflectDeserialize{[](notation::Reader& reader) -> notation::Result<Box> {
    auto read = RenderAssetUsages::read(reader);
    if (read.is_err()) return notation::Err(read.error());
    return reflect_box(read.value());
  }});
}
