#pragma once
// The fonts the engine was given, and nothing else: no system font is ever scanned. Every face
// of added bytes is registered with its family (typographic family, else the family name),
// weight, style and width class. The bytes are shared, never copied, with HarfBuzz and FreeType.
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "text/font_check.hpp"

struct hb_font_t;

namespace text {

using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

struct FaceId {
  std::uint32_t value = 0;
  friend auto operator<=>(const FaceId&, const FaceId&) = default;
};

enum class Style : std::uint8_t { Normal, Italic, Oblique };

// The nine OS/2 width classes; the value is the class number.
enum class Stretch : std::uint8_t {
  UltraCondensed = 1,
  ExtraCondensed,
  Condensed,
  SemiCondensed,
  Normal,
  SemiExpanded,
  Expanded,
  ExtraExpanded,
  UltraExpanded,
};

inline constexpr std::uint16_t kWeightNormal = 400;

enum class Generic : std::uint8_t { Serif, SansSerif, Cursive, Fantasy, Monospace };

// A family asked for by name or by generic kind.
struct Family {
  std::optional<Generic> generic;  // unset: `name` is the family
  std::string name;
  static Family named(std::string n) { return {std::nullopt, std::move(n)}; }
  static Family of(Generic g) { return {g, {}}; }
  friend bool operator==(const Family&, const Family&) = default;
};

struct FaceMetrics {
  std::uint16_t units_per_em = 1000;
  std::int16_t ascender = 0;   // hhea, font units, up
  std::int16_t descender = 0;  // hhea, font units, negative below the baseline
  std::int16_t line_gap = 0;
};

struct FaceInfo {
  FaceId id;
  std::string family;
  std::uint16_t weight = kWeightNormal;
  Style style = Style::Normal;
  Stretch stretch = Stretch::Normal;
  std::uint32_t index = 0;  // face number inside the bytes
  FaceMetrics metrics;
  SharedBytes bytes;
};

class FontDatabase {
 public:
  FontDatabase();
  ~FontDatabase();
  FontDatabase(FontDatabase&&) noexcept;
  FontDatabase& operator=(FontDatabase&&) noexcept;

  // Registers every face of the bytes that passes the font check and returns their ids in face
  // order; bytes that are not a font give none.
  std::vector<FaceId> add_font_data(SharedBytes bytes);

  const FaceInfo* face(FaceId id) const;
  std::size_t len() const { return faces_.size(); }
  std::span<const std::unique_ptr<FaceInfo>> faces() const { return faces_; }

  // The best face of the family for the weight, style and width, by the CSS matching order
  // (width, then style, then weight); nullopt when no face has the family.
  std::optional<FaceId> query(const Family& family, std::uint16_t weight, Style style, Stretch stretch) const;

  // Serif "Times New Roman", sans-serif "Arial", cursive "Comic Sans MS", fantasy "Papyrus",
  // monospace "Courier New" until changed.
  const std::string& generic_family(Generic generic) const { return generics_[std::size_t(generic)]; }
  void set_generic_family(Generic generic, std::string name) { generics_[std::size_t(generic)] = std::move(name); }

  // The face's HarfBuzz font at a scale of one unit per font unit; null for an unknown id.
  hb_font_t* hb_font(FaceId id) const;

 private:
  std::vector<std::unique_ptr<FaceInfo>> faces_;
  std::vector<hb_font_t*> hb_fonts_;
  std::array<std::string, 5> generics_;
};

}  // namespace text
