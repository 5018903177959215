#pragma once
// In which worlds a renderable asset's data stays, one byte of flags carried by every asset the
// renderer prepares (meshes, images). Its text form, in meta side files, is a newtype holding
// the flags as text: RenderAssetUsages("MAIN_WORLD | RENDER_WORLD").
#include <cstdint>
#include <string>
#include <string_view>

#include "notation/reader.hpp"
#include "quorvel_utils/result.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_asset::meta {
class MetaWriter;
}

namespace quorvel_asset::render_asset {

// A flags text that does not read.
struct ParseFlagsError {
  enum class Kind : std::uint8_t { EmptyFlag, UnrecognizedNamedFlag, InvalidHexFlag };
  Kind kind = Kind::EmptyFlag;
  std::string text;  // the piece, or what follows "0x"

  bool operator==(const ParseFlagsError&) const = default;
  std::string display_format() const;
  std::string debug_format() const;
};

struct RenderAssetUsages {
  std::uint8_t bits = 0;

  static constexpr std::uint8_t MAIN_WORLD_BIT = 1;
  static constexpr std::uint8_t RENDER_WORLD_BIT = 2;
  static const RenderAssetUsages MAIN_WORLD;
  static const RenderAssetUsages RENDER_WORLD;

  static constexpr RenderAssetUsages all() { return {MAIN_WORLD_BIT | RENDER_WORLD_BIT}; }
  static constexpr RenderAssetUsages empty() { return {0}; }
  constexpr bool contains(RenderAssetUsages o) const { return (bits & o.bits) == o.bits; }
  constexpr RenderAssetUsages operator|(RenderAssetUsages o) const { return {std::uint8_t(bits | o.bits)}; }
  constexpr bool operator==(const RenderAssetUsages&) const = default;

  // "MAIN_WORLD | RENDER_WORLD"; bits without a name as one "0x.." piece; "" for none.
  std::string flags_text() const;
  // Pieces between "|", trimmed: a flag name or "0x" with a hexadecimal byte. Blank is no flag.
  static quorvel_utils::Result<RenderAssetUsages, ParseFlagsError> parse_flags_text(std::string_view text);

  // The newtype with its text, for loader settings.
  static notation::Result<RenderAssetUsages> read(notation::Reader& reader);
  void write(meta::MetaWriter& writer) const;

  std::string debug_format() const { return "RenderAssetUsages(" + flags_text() + ")"; }
};
inline constexpr RenderAssetUsages RenderAssetUsages::MAIN_WORLD{RenderAssetUsages::MAIN_WORLD_BIT};
inline constexpr RenderAssetUsages RenderAssetUsages::RENDER_WORLD{RenderAssetUsages::RENDER_WORLD_BIT};

}  // namespace quorvel_asset::render_asset

QUORVEL_TYPE(quorvel_asset::render_asset::RenderAssetUsages);

namespace quorvel_reflect::type_registry {
class TypeRegistration;
}
namespace quorvel_reflect::reflect {
template <class T>
struct TypeDataOf;
}
// Reflected text names the flags in their newtype form, as meta files do.
template <>
struct quorvel_reflect::reflect::TypeDataOf<quorvel_asset::render_asset::RenderAssetUsages> {
  static void add(quorvel_reflect::type_registry::TypeRegistration& registration);
};
QUORVEL_TYPE(quorvel_asset::render_asset::ParseFlagsError);

namespace quorvel_asset {
using render_asset::RenderAssetUsages;
}  // namespace quorvel_asset
