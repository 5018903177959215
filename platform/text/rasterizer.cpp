/*
 * Renders a glyph key to pixels through FreeType. State owns the library and the faces, each
 * opened on first use and kept, together with its font bytes, until the Rasterizer goes. Because
 * FreeType stores size and transform in the face itself, render sets the size anew for each source
 * it tries and clears the transform after each use. A source that fails hands over to the next
 * one, and the last one's failure gives nullopt.
 */
#include "text/rasterizer.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_COLOR_H

#include <cmath>
#include <unordered_map>

namespace text {

// Named rather than unnamed: Rasterizer::State holds these, and a class with linkage should not
// hold a type that has none.
namespace rasterizer_parts {
struct LoadedFace {
  SharedBytes bytes;  // FreeType reads from these for the face's life
  FT_Face face = nullptr;
};
}  // namespace rasterizer_parts
using rasterizer_parts::LoadedFace;

namespace {

// FreeType's colour bitmaps are premultiplied BGRA; ours are straight RGBA.
void bgra_to_rgba(const FT_Bitmap& bitmap, std::vector<std::uint8_t>& out) {
  out.resize(std::size_t{bitmap.width} * bitmap.rows * 4);
  for (unsigned y = 0; y < bitmap.rows; ++y) {
    // The pitch is signed and may differ from four bytes per pixel, so the row offset is computed
    // in signed arithmetic.
    const std::uint8_t* row = bitmap.buffer + std::ptrdiff_t(y) * bitmap.pitch;
    for (unsigned x = 0; x < bitmap.width; ++x) {
      const std::uint8_t b = row[x * 4], g = row[x * 4 + 1], r = row[x * 4 + 2], a = row[x * 4 + 3];
      auto straight = [a](std::uint8_t c) -> std::uint8_t {
        // Undoes the premultiplication, rounded to nearest: 64 at alpha 128 gives (16320 + 64) /
        // 128 = 128. Alpha 0 is answered first to avoid dividing by zero, and the cap holds a
        // channel larger than its alpha at 255.
        return a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255, (c * 255 + a / 2) / a));
      };
      std::uint8_t* px = &out[(std::size_t{y} * bitmap.width + x) * 4];
      px[0] = straight(r);
      px[1] = straight(g);
      px[2] = straight(b);
      px[3] = a;
    }
  }
}

// Asking for the first layer is enough to know whether there are any; the zeroed iterator makes
// FreeType start at that layer.
bool has_colour_layers(FT_Face face, FT_UInt glyph) {
  FT_LayerIterator iterator{};
  FT_UInt layer_glyph = 0, colour = 0;
  return FT_Get_Color_Glyph_Layer(face, glyph, &layer_glyph, &colour, &iterator) != 0;
}

// The strike whose size is the smallest at or above the wanted one, else the largest.
int best_strike(FT_Face face, float size) {
  // Stays -1 when the face has no strikes, which the caller checks.
  int best = -1;
  for (int i = 0; i < face->num_fixed_sizes; ++i) {
    // FreeType gives strike sizes in 26.6 fixed point, hence the division by 64.
    const float ppem = float(face->available_sizes[i].y_ppem) / 64.0f;
    if (best < 0) {
      best = i;
      continue;
    }
    const float have = float(face->available_sizes[best].y_ppem) / 64.0f;
    const bool fits = ppem >= size, best_fits = have >= size;
    // For size 32 and strikes 20, 40 and 109, 20 is taken first, 40 replaces it because it fits,
    // and 109 loses because 40 is smaller and fits too. For size 200 none fits, and 109 wins as
    // the largest.
    if ((fits && (!best_fits || ppem < have)) || (!fits && !best_fits && ppem > have)) best = i;
  }
  return best;
}

}  // namespace

struct Rasterizer::State {
  FT_Library library = nullptr;
  std::unordered_map<std::uint32_t, LoadedFace> faces;

  // Faces are cached by id alone, so an opened face is returned for its id whichever database is
  // passed later. A face FreeType cannot open is stored as null and not tried again; an unknown id
  // is not stored, so it is looked up again on the next call.
  FT_Face face(const FontDatabase& database, FaceId id) {
    auto it = faces.find(id.value);
    if (it != faces.end()) return it->second.face;
    const FaceInfo* info = database.face(id);
    if (!info || !library) return nullptr;
    LoadedFace loaded{info->bytes, nullptr};
    if (FT_New_Memory_Face(library, loaded.bytes->data(), static_cast<FT_Long>(loaded.bytes->size()),
                           static_cast<FT_Long>(info->index), &loaded.face) != 0) {
      loaded.face = nullptr;
    }
    return faces.emplace(id.value, std::move(loaded)).first->second.face;
  }

  // Faces are closed before the library, which would otherwise destroy them first and leave these
  // pointers dangling. The map with its font bytes is destroyed only after this body, so the data
  // outlives the faces reading it.
  ~State() {
    for (auto& [id, loaded] : faces) {
      if (loaded.face) FT_Done_Face(loaded.face);
    }
    if (library) FT_Done_FreeType(library);
  }
};

Rasterizer::Rasterizer() : state_(std::make_unique<State>()) {
  // With a null library State::face opens nothing, and render returns nullopt for every key.
  if (FT_Init_FreeType(&state_->library) != 0) state_->library = nullptr;
}
// Defaulted here, where State is complete, because unique_ptr needs the full type to delete it.
Rasterizer::~Rasterizer() = default;
Rasterizer::Rasterizer(Rasterizer&&) noexcept = default;
Rasterizer& Rasterizer::operator=(Rasterizer&&) noexcept = default;

std::optional<GlyphImage> Rasterizer::render(const FontDatabase& database, const GlyphKey& key) {
  FT_Face face = state_->face(database, key.face);
  const float size = key.font_size();
  // The size comes from raw bits and may be any float; writing the test as !(size > 0) turns away
  // NaN along with zero and negatives.
  if (!face || !(size > 0.0f) || !std::isfinite(size) || size > 4096.0f) return std::nullopt;

  GlyphImage image;
  const FT_UInt glyph = key.glyph_id;
  if (glyph >= FT_UInt(face->num_glyphs)) return std::nullopt;

  // The matrix is in 16.16 fixed point and starts as the identity. Fake italic sets xy to
  // tan(14°), about 0.249 or 16340 units, so a point 10 pixels above the baseline moves about 2.5
  // pixels right.
  FT_Matrix matrix{0x10000, 0, 0, 0x10000};
  if (key.flags & kFakeItalic) matrix.xy = static_cast<FT_Fixed>(std::lround(std::tan(14.0 * M_PI / 180.0) * 65536.0));
  // The offset is in 1/64 pixel: bin Two is 0.5 pixel, so 32.
  FT_Vector delta{static_cast<FT_Pos>(std::lround(bin_offset(key.x_bin) * 64.0f)),
                  static_cast<FT_Pos>(std::lround(bin_offset(key.y_bin) * 64.0f))};

  const bool scalable = FT_IS_SCALABLE(face);
  auto set_scaled_size = [&] {
    // At 72 dpi a point equals a pixel, so the size in pixels can be passed as points: 16 becomes
    // 1024 in 26.6 units.
    return FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(size * 64.0f)), 72, 72) == 0;
  };

  // Colour outlines, then plain outlines, both through the transform; colour strikes between.
  if (scalable && FT_HAS_COLOR(face) && has_colour_layers(face, glyph) && set_scaled_size()) {
    FT_Palette_Select(face, 0, nullptr);
    FT_Set_Transform(face, &matrix, &delta);
    const bool ok = FT_Load_Glyph(face, glyph, FT_LOAD_COLOR | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0 &&
                    FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0 &&
                    face->glyph->bitmap.pixel_mode == FT_PIXEL_MODE_BGRA;
    // The cached face would carry the transform into later loads, so it is cleared on failure as
    // well as on success.
    FT_Set_Transform(face, nullptr, nullptr);
    if (ok) {
      const FT_Bitmap& bitmap = face->glyph->bitmap;
      image.content = ContentKind::Color;
      image.placement = {face->glyph->bitmap_left, face->glyph->bitmap_top, bitmap.width, bitmap.rows};
      bgra_to_rgba(bitmap, image.data);
      return image;
    }
  }

  if (FT_HAS_COLOR(face) && FT_HAS_FIXED_SIZES(face)) {
    const int strike = best_strike(face, size);
    if (strike >= 0 && FT_Select_Size(face, strike) == 0 &&
        FT_Load_Glyph(face, glyph, FT_LOAD_COLOR | FT_LOAD_NO_HINTING) == 0 &&
        face->glyph->format == FT_GLYPH_FORMAT_BITMAP && face->glyph->bitmap.pixel_mode == FT_PIXEL_MODE_BGRA) {
      const FT_Bitmap& bitmap = face->glyph->bitmap;
      std::vector<std::uint8_t> strike_rgba;
      bgra_to_rgba(bitmap, strike_rgba);
      // Strikes come in fixed sizes and are resampled to the wanted one: size 32 from a 64 pixel
      // strike gives 0.5, so a 136 pixel wide bitmap becomes 68 and its bearings halve too.
      const float scale = size / (float(face->available_sizes[strike].y_ppem) / 64.0f);
      const auto w = static_cast<std::uint32_t>(std::lround(bitmap.width * scale));
      const auto h = static_cast<std::uint32_t>(std::lround(bitmap.rows * scale));
      image.content = ContentKind::Color;
      image.placement = {static_cast<std::int32_t>(std::lround(face->glyph->bitmap_left * scale)),
                         static_cast<std::int32_t>(std::lround(face->glyph->bitmap_top * scale)), w, h};
      image.data.resize(std::size_t{w} * h * 4);
      for (std::uint32_t y = 0; y < h; ++y) {
        // Takes the nearest source pixel to the output pixel's centre. Rounding the height up can
        // point past the end: 3 rows at scale 1.5 become 5, and row 4 maps to 4.5 / 1.5 = 3, which
        // is held at the last row, 2.
        const auto sy = std::min<std::uint32_t>(bitmap.rows - 1, static_cast<std::uint32_t>((y + 0.5f) / scale));
        for (std::uint32_t x = 0; x < w; ++x) {
          const auto sx = std::min<std::uint32_t>(bitmap.width - 1, static_cast<std::uint32_t>((x + 0.5f) / scale));
          for (int c = 0; c < 4; ++c) {
            image.data[(std::size_t{y} * w + x) * 4 + c] = strike_rgba[(std::size_t{sy} * bitmap.width + sx) * 4 + c];
          }
        }
      }
      return image;
    }
  }

  // The size is set again because trying a strike may have left the face at that strike's size.
  if (!scalable || !set_scaled_size()) return std::nullopt;
  FT_Set_Transform(face, &matrix, &delta);
  const bool ok = FT_Load_Glyph(face, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0 &&
                  FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0;
  FT_Set_Transform(face, nullptr, nullptr);
  if (!ok) return std::nullopt;
  const FT_Bitmap& bitmap = face->glyph->bitmap;
  // A glyph without pixels, such as a space, passes and gives an empty image rather than nullopt.
  if (bitmap.width != 0 && bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) return std::nullopt;
  image.placement = {face->glyph->bitmap_left, face->glyph->bitmap_top, bitmap.width, bitmap.rows};
  image.data.resize(std::size_t{bitmap.width} * bitmap.rows);
  for (unsigned y = 0; y < bitmap.rows; ++y) {
    // Rows are copied one by one because FreeType may pad them, while the image's rows are packed
    // without gaps.
    const std::uint8_t* row = bitmap.buffer + std::ptrdiff_t(y) * bitmap.pitch;
    std::copy(row, row + bitmap.width, image.data.begin() + std::ptrdiff_t(y) * bitmap.width);
  }
  return image;
}

}  // namespace text
