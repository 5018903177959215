#pragma once
// Glyph images from FreeType, unhinted so the pixels are the same everywhere. Sources are tried
// in order: colour outline layers (palette 0), colour bitmap strikes (the best-fitting one,
// scaled), plain outline as 8-bit coverage. The key's bin is applied as a fractional offset.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "text/font_database.hpp"
#include "text/glyph_key.hpp"

namespace text {

enum class ContentKind : std::uint8_t { Mask, Color };

struct Placement {
  std::int32_t left = 0;  // pixels from the pen position to the image's left edge
  std::int32_t top = 0;   // pixels from the baseline up to the image's top edge
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Placement&, const Placement&) = default;
};

struct GlyphImage {
  Placement placement;
  ContentKind content = ContentKind::Mask;
  // Rows of `width` pixels top down: one coverage byte per pixel (Mask) or straight RGBA (Color).
  std::vector<std::uint8_t> data;
};

class Rasterizer {
 public:
  Rasterizer();
  ~Rasterizer();
  Rasterizer(Rasterizer&&) noexcept;
  Rasterizer& operator=(Rasterizer&&) noexcept;

  // nullopt when the face is unknown or the glyph gives no image.
  std::optional<GlyphImage> render(const FontDatabase& database, const GlyphKey& key);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace text
