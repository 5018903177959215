#include "gui/font.hpp"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>
#include <imgui_freetype.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cstring>
#include <optional>
#include <span>
#include <unistd.h>
#include <string_view>

#include "gui/detail/context_impl.hpp"
#include "gui/detail/font_set.hpp"
#include "quorvel_utils/file.hpp"
#include "quorvel_utils/log.hpp"

namespace gui {

namespace {

constexpr std::string_view kTextFamily = "DejaVu Sans";
constexpr std::string_view kTextPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

bool same_family(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return (x | 0x20) == (y | 0x20); });
}

// The file fontconfig has for exactly `family`, or "" (its best match for another family is no use).
std::string fontconfig_file(std::string_view family) {
  if (!FcInit()) return {};
  std::string name(family);
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(name.c_str()));
  if (pattern == nullptr) return {};
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  std::string file;
  if (match != nullptr) {
    FcChar8* found_family = nullptr;
    FcChar8* found_file = nullptr;
    if (FcPatternGetString(match, FC_FAMILY, 0, &found_family) == FcResultMatch &&
        FcPatternGetString(match, FC_FILE, 0, &found_file) == FcResultMatch &&
        same_family(reinterpret_cast<const char*>(found_family), family)) {
      file = reinterpret_cast<const char*>(found_file);
    }
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  return file;
}

// Font files are read whole and kept while their atlas lives. Noto Color Emoji, the largest the
// set reads, is 11 MB and a CJK text font about 20: a file past this is no font to hold in memory.
constexpr std::uint64_t kFontFileLimit = std::uint64_t{64} << 20;

quorvel_utils::Result<std::string, FontError> read_font(const std::string& path) {
  auto bytes = quorvel_utils::read_file(path, kFontFileLimit);
  if (bytes.is_ok()) return std::move(bytes.value());
  const quorvel_utils::FileError& e = bytes.error();
  // The message starts with the path, which the font error names already.
  std::string reason = e.message.starts_with(path + ": ") ? e.message.substr(path.size() + 2) : e.message;
  bool missing = e.kind == quorvel_utils::FileError::Kind::Io && e.code == ENOENT;
  return quorvel_utils::Err(FontError{missing ? FontError::NotFound : FontError::Unreadable, path, std::move(reason)});
}

}  // namespace

std::vector<std::string> default_emoji() {
  return {"📸",        "▶", "⏸", "↶", "❌", "🔴", "🟢", "⚪",   "⚫", "🔆", "💡", "✨", "🕳️",
          "👨‍🚀", "💥", "🌀",   "🎵", "🔲", "🔧", "🚀",    "⏹", "🔄", "✅", "💜", "📁", "📷"};
}

std::string FontError::debug_format() const {
  switch (kind) {
    case NotFound: return "NotFound(\"" + font + "\")";
    case Unreadable: return "Unreadable(\"" + font + "\")";
    case NoGlyph: return "NoGlyph(\"" + font + "\")";
    case BuildFailed: return "BuildFailed";
    case Unusable: return "Unusable(\"" + font + "\", \"" + reason + "\")";
  }
  return "FontError";
}

std::string FontError::display_format() const {
  std::string why = reason.empty() ? std::string() : ": " + reason;
  switch (kind) {
    case NotFound: return "font not found: " + font + why;
    case Unreadable: return "font file cannot be read: " + font + why;
    case NoGlyph: return "no font has a glyph for " + font + why;
    case BuildFailed: return "the font atlas could not be built" + why;
    case Unusable: return "font cannot be drawn with: " + font + why;
  }
  return "font error";
}

namespace {

constexpr std::string_view kColorEmojiFamily = "Noto Color Emoji";
constexpr std::string_view kColorEmojiPath = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";
constexpr std::string_view kSymbolFamily = "Symbola";
constexpr std::string_view kSymbolPath = "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf";

std::string find_font(std::string_view family, std::string_view fixed_path) {
  std::string path = fontconfig_file(family);
  if (path.empty() && ::access(std::string(fixed_path).c_str(), R_OK) == 0) path = fixed_path;
  return path;
}

// The widest and tallest glyph in pixels: the narrowest atlas Dear ImGui packs into is 512, and
// it asserts on a glyph it cannot pack.
constexpr int kMaxGlyphPixels = 500;

// A premultiplied RGBA image of one emoji at one size.
struct GlyphImage {
  int width = 0;
  int height = 0;
  float advance = 0;
  bool colour = false;  // from a colour strike: drawn untinted
  std::vector<unsigned char> rgba;
};

class FreeType {
 public:
  FreeType() { ok_ = FT_Init_FreeType(&library_) == 0; }
  ~FreeType() {
    for (FT_Face f : faces_) FT_Done_Face(f);
    if (ok_) FT_Done_FreeType(library_);
  }
  FreeType(const FreeType&) = delete;
  FreeType& operator=(const FreeType&) = delete;

  // The face stays open while this lives; `bytes` must too.
  FT_Face open(const std::string& bytes) {
    if (!ok_) return nullptr;
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library_, reinterpret_cast<const FT_Byte*>(bytes.data()), static_cast<FT_Long>(bytes.size()),
                           0, &face) != 0) {
      return nullptr;
    }
    faces_.push_back(face);
    return face;
  }
  void close(FT_Face face) {
    std::erase(faces_, face);
    FT_Done_Face(face);
  }

 private:
  FT_Library library_ = nullptr;
  bool ok_ = false;
  std::vector<FT_Face> faces_;
};

// Area-averaged downscale of a premultiplied BGRA or RGBA image to `width` x `height`.
std::vector<unsigned char> downscale(const unsigned char* src, int src_w, int src_h, int pitch, bool bgra, int width,
                                     int height) {
  std::vector<unsigned char> out(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    int y0 = y * src_h / height;
    int y1 = std::max(y0 + 1, (y + 1) * src_h / height);
    for (int x = 0; x < width; ++x) {
      int x0 = x * src_w / width;
      int x1 = std::max(x0 + 1, (x + 1) * src_w / width);
      unsigned sum[4] = {0, 0, 0, 0};
      for (int sy = y0; sy < y1; ++sy) {
        const unsigned char* row = src + static_cast<std::ptrdiff_t>(sy) * pitch;
        for (int sx = x0; sx < x1; ++sx) {
          for (int c = 0; c < 4; ++c) sum[c] += row[sx * 4 + c];
        }
      }
      unsigned n = static_cast<unsigned>((y1 - y0) * (x1 - x0));
      unsigned char* d = &out[(static_cast<std::size_t>(y) * width + x) * 4];
      d[0] = static_cast<unsigned char>((sum[bgra ? 2 : 0] + n / 2) / n);
      d[1] = static_cast<unsigned char>((sum[1] + n / 2) / n);
      d[2] = static_cast<unsigned char>((sum[bgra ? 0 : 2] + n / 2) / n);
      d[3] = static_cast<unsigned char>((sum[3] + n / 2) / n);
    }
  }
  return out;
}

// `code_point` from `face` at `pixels` line height: colour bitmap strikes are scaled down, outlines
// rendered in white coverage (drawn in the text colour).
bool rasterize(FT_Face face, FT_UInt index, float pixels, GlyphImage& out) {
  if (index == 0) return false;
  int target = std::max(1, static_cast<int>(std::lround(pixels)));
  if (!FT_IS_SCALABLE(face) && face->num_fixed_sizes > 0) {
    if (FT_Select_Size(face, 0) != 0) return false;
    if (FT_Load_Glyph(face, index, FT_LOAD_COLOR) != 0) return false;
    FT_GlyphSlot slot = face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return false;
    const FT_Bitmap& bm = slot->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_BGRA || bm.rows == 0 || bm.width == 0) return false;
    int src_w = static_cast<int>(bm.width);
    int src_h = static_cast<int>(bm.rows);
    out.height = target;
    out.width = std::max(1, static_cast<int>(std::lround(static_cast<double>(src_w) * target / src_h)));
    if (out.width > kMaxGlyphPixels || out.height > kMaxGlyphPixels) return false;
    out.rgba = downscale(bm.buffer, src_w, src_h, bm.pitch, true, out.width, out.height);
    out.advance = static_cast<float>(out.width) + 1.0f;
    out.colour = true;
    return true;
  }
  if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(target)) != 0) return false;
  if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) != 0) return false;
  FT_GlyphSlot slot = face->glyph;
  const FT_Bitmap& bm = slot->bitmap;
  out.advance = static_cast<float>(slot->advance.x) / 64.0f;
  out.width = static_cast<int>(bm.width);
  out.height = static_cast<int>(bm.rows);
  if (out.width > kMaxGlyphPixels || out.height > kMaxGlyphPixels) return false;
  out.rgba.assign(static_cast<std::size_t>(out.width) * out.height * 4, 0);
  if (bm.pixel_mode != FT_PIXEL_MODE_GRAY) return out.width == 0;
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      unsigned char a = bm.buffer[static_cast<std::ptrdiff_t>(y) * bm.pitch + x];
      unsigned char* d = &out.rgba[(static_cast<std::size_t>(y) * out.width + x) * 4];
      d[0] = d[1] = d[2] = d[3] = a;
    }
  }
  return true;
}

// The one glyph `face` shapes `sequence` into, or 0 when it makes more than one.
FT_UInt ligature_glyph(FT_Face face, const std::u32string& sequence) {
  hb_font_t* font = hb_ft_font_create_referenced(face);
  hb_buffer_t* buffer = hb_buffer_create();
  hb_buffer_add_utf32(buffer, reinterpret_cast<const std::uint32_t*>(sequence.data()),
                      static_cast<int>(sequence.size()), 0, static_cast<int>(sequence.size()));
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(font, buffer, nullptr, 0);
  unsigned count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
  FT_UInt glyph = count == 1 ? info[0].codepoint : 0;
  hb_buffer_destroy(buffer);
  hb_font_destroy(font);
  return glyph;
}

// Dear ImGui's FreeType builder asserts (an abort) on a font it cannot draw with, so a text font
// is first put through the builder's own FreeType calls (its flags, its size request, one face
// per size): the font opens with a Unicode map, at each size at least one glyph of `code_points`
// loads and renders (else the font is left without glyphs or unattached to the atlas), every
// glyph that loads renders to a grey bitmap small enough to pack and to copy, and all fit in one atlas.
// Returns why not, or nothing.
constexpr std::uint64_t kMaxGlyphArea = std::uint64_t{4096} * 4096;
constexpr std::uint64_t kBuilderChunkBytes = 256 * 1024;

std::optional<FontError> imgui_cannot_draw(FreeType& ft, const std::string& bytes, const std::string& name,
                                           std::span<const float> pixel_sizes, std::span<const char32_t> code_points) {
  std::uint64_t area = 0;
  for (float size : pixel_sizes) {
    FT_Face face = ft.open(bytes);
    if (face == nullptr) return FontError{FontError::Unreadable, name, "FreeType cannot open it"};
    struct Closer {
      FreeType& ft;
      FT_Face face;
      ~Closer() { ft.close(face); }
    } closer{ft, face};
    if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0)
      return FontError{FontError::Unusable, name, "no Unicode map"};
    FT_Size_RequestRec request{};
    request.type = FT_SIZE_REQUEST_TYPE_REAL_DIM;
    request.height = static_cast<FT_Long>(static_cast<std::uint32_t>(size) * 64);
    (void)FT_Request_Size(face, &request);  // the builder goes on when this fails
    int drawn = 0;
    for (char32_t cp : code_points) {
      FT_UInt index = FT_Get_Char_Index(face, cp);
      if (index == 0 || FT_Load_Glyph(face, index, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_LIGHT) != 0) continue;
      FT_GlyphSlot slot = face->glyph;
      char which[32];
      std::snprintf(which, sizeof which, "glyph of U+%04X", static_cast<unsigned>(cp));
      if (slot->format != FT_GLYPH_FORMAT_OUTLINE && slot->format != FT_GLYPH_FORMAT_BITMAP) {
        return FontError{FontError::Unusable, name,
                         std::string("the ") + which + " is neither an outline nor a bitmap"};
      }
      // Checked before rendering: a huge outline is a huge bitmap.
      if (slot->metrics.width > FT_Pos{kMaxGlyphPixels} * 64 || slot->metrics.height > FT_Pos{kMaxGlyphPixels} * 64) {
        return FontError{FontError::Unusable, name, std::string("the ") + which + " is too large"};
      }
      if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) {
        return FontError{FontError::Unusable, name, std::string("the ") + which + " cannot be rendered"};
      }
      const FT_Bitmap& bm = slot->bitmap;
      if (bm.pixel_mode != FT_PIXEL_MODE_GRAY && bm.pixel_mode != FT_PIXEL_MODE_MONO) {
        return FontError{FontError::Unusable, name, std::string("the ") + which + " renders in colour"};
      }
      // The builder copies each glyph's RGBA into 256 KiB chunks, past the end for a larger one.
      if (bm.width > static_cast<unsigned>(kMaxGlyphPixels) || bm.rows > static_cast<unsigned>(kMaxGlyphPixels) ||
          std::uint64_t{bm.width} * bm.rows * 4 > kBuilderChunkBytes) {
        return FontError{FontError::Unusable, name, std::string("the ") + which + " is too large"};
      }
      area += std::uint64_t{bm.width + 1} * (bm.rows + 1);
      if (area > kMaxGlyphArea) return FontError{FontError::Unusable, name, "its glyphs are too many or too large"};
      ++drawn;
    }
    if (drawn == 0) return FontError{FontError::Unusable, name, "no glyph for text"};
  }
  return std::nullopt;
}

// Dear ImGui's built-in font (ProggyClean, Latin-1): the text font of last resort.
std::string builtin_font() {
  ImFontAtlas scratch;
  if (scratch.AddFontDefault() == nullptr || scratch.ConfigData.empty()) return {};
  const ImFontConfig& config = scratch.ConfigData[0];
  return std::string(static_cast<const char*>(config.FontData), static_cast<std::size_t>(config.FontDataSize));
}
constexpr std::string_view kBuiltinFont = "Dear ImGui's built-in font";

void refuse(FontSet& set, FontError error, std::string_view instead) {
  QUORVEL_WARN("gui::font", error.display_format(), "; ", instead, " instead");
  set.refused.push_back(std::move(error));
}

struct PendingGlyph {
  int rect = 0;
  std::size_t image = 0;
  ImFont* font = nullptr;
  ImWchar code_point = 0;
};

std::atomic<std::uint64_t> next_atlas_version{0};

}  // namespace

static quorvel_utils::Result<void, FontError> build_font_set(FontSet& set) {
  ImFontAtlas& atlas = set.atlas;
  const FontOptions& options = set.options;
  const float sizes[3] = {options.size, options.size * 1.35f, options.size * 0.8f};
  float pixel_sizes[3];
  for (int i = 0; i < 3; ++i) pixel_sizes[i] = std::max(1.0f, sizes[i] * set.scale);
  static const ImWchar kTextRanges[] = {0x0020, 0x017F, 0x2000, 0x206F, 0x20A0, 0x20CF, 0x2190, 0x21FF,
                                        0x2500, 0x26FF, 0x2700, 0x27BF, 0xFFFD, 0xFFFD, 0};
  // Every code point the text font may be asked for: its ranges and the emoji it may draw.
  std::vector<char32_t> text_code_points;
  for (const ImWchar* r = kTextRanges; r[0] != 0; r += 2) {
    for (char32_t cp = r[0]; cp <= r[1]; ++cp) text_code_points.push_back(cp);
  }
  for (const std::string& entry : options.emoji) {
    for (char32_t cp : GlyphMap::drawn_code_points(entry)) {
      if (cp <= 0xFFFF) text_code_points.push_back(cp);
    }
  }

  // The emoji fonts' bytes outlive the faces `ft` holds on them.
  std::vector<std::string> emoji_bytes;
  FreeType ft;
  // The first text font the builder can draw with; each one refused is logged and kept.
  std::vector<std::pair<std::string, std::string>> text_fonts;  // path (or name), what it is called when refused
  if (!options.text_font.empty()) {
    text_fonts.emplace_back(options.text_font, options.text_font);
  } else {
    std::string found = fontconfig_file(kTextFamily);
    if (!found.empty()) text_fonts.emplace_back(found, found);
    if (found != kTextPath) text_fonts.emplace_back(kTextPath, kTextPath);
  }
  text_fonts.emplace_back(std::string(), kBuiltinFont);
  set.text_font.clear();
  for (std::size_t i = 0; i < text_fonts.size(); ++i) {
    const auto& [path, name] = text_fonts[i];
    auto bytes = path.empty() ? quorvel_utils::Result<std::string, FontError>(builtin_font()) : read_font(path);
    std::optional<FontError> refusal;
    if (bytes.is_err()) {
      refusal = bytes.error();
    } else {
      refusal = imgui_cannot_draw(ft, bytes.value(), name, pixel_sizes, text_code_points);
    }
    if (!refusal) {
      set.text_font = std::move(bytes.value());
      break;
    }
    if (i + 1 == text_fonts.size()) return quorvel_utils::Err(std::move(*refusal));
    refuse(set, std::move(*refusal), "the text font is " + text_fonts[i + 1].second);
  }
  FT_Face text_face = ft.open(set.text_font);
  if (text_face == nullptr)
    return quorvel_utils::Err(FontError{FontError::BuildFailed, {}, "FreeType cannot open the text font"});
  std::vector<FT_Face> faces{text_face};

  if (!options.emoji.empty()) {
    std::vector<std::string> paths = options.emoji_fonts;
    if (paths.empty()) {
      for (auto [family, fixed] :
           {std::pair{kColorEmojiFamily, kColorEmojiPath}, std::pair{kSymbolFamily, kSymbolPath}}) {
        if (std::string p = find_font(family, fixed); !p.empty()) paths.push_back(p);
      }
      if (paths.empty()) {
        return quorvel_utils::Err(
            FontError{FontError::NotFound, std::string(kColorEmojiFamily) + " or " + std::string(kSymbolFamily), {}});
      }
    }
    // An emoji font that cannot be used is left out; with none left, the first refusal is the error.
    std::optional<FontError> first_refusal;
    emoji_bytes.reserve(paths.size());  // FreeType keeps pointing at them
    for (const std::string& p : paths) {
      auto bytes = read_font(p);
      std::optional<FontError> refusal;
      if (bytes.is_err()) {
        refusal = bytes.error();
      } else {
        emoji_bytes.push_back(std::move(bytes.value()));
        if (FT_Face face = ft.open(emoji_bytes.back()); face != nullptr) {
          faces.push_back(face);
          continue;
        }
        emoji_bytes.pop_back();
        refusal = FontError{FontError::Unreadable, p, "FreeType cannot open it"};
      }
      if (!first_refusal) first_refusal = refusal;
      refuse(set, std::move(*refusal), "the next emoji font is tried");
    }
    if (faces.size() == 1) return quorvel_utils::Err(std::move(*first_refusal));
  }

  // Which font draws each emoji code point or joined sequence (as which glyph), and under which
  // atlas code point.
  struct EmojiGlyph {
    char32_t code_point;  // 0 for a sequence
    char32_t atlas;
    FT_Face face;  // null: the text font draws it
    FT_UInt index;
  };
  std::vector<EmojiGlyph> emoji;
  GlyphMap glyphs;
  char32_t next_private = kFirstPrivateUse;
  ImFontGlyphRangesBuilder ranges;
  ranges.AddRanges(kTextRanges);
  for (const std::string& entry : options.emoji) {
    // A joined sequence the colour font draws as one glyph gets that glyph; its parts are added
    // too, for text that holds them apart.
    std::u32string sequence = GlyphMap::sequence_code_points(entry);
    if (sequence.size() > 1 && glyphs.find_sequence(sequence) == 0) {
      for (std::size_t f = 1; f < faces.size(); ++f) {
        if (FT_UInt index = ligature_glyph(faces[f], sequence); index != 0) {
          char32_t atlas_cp = next_private++;
          glyphs.add_sequence(sequence, atlas_cp);
          emoji.push_back({0, atlas_cp, faces[f], index});
          break;
        }
      }
    }
    for (char32_t cp : GlyphMap::drawn_code_points(entry)) {
      if (glyphs.find(cp) != 0 ||
          std::any_of(emoji.begin(), emoji.end(), [cp](const EmojiGlyph& e) { return e.code_point == cp; })) {
        continue;
      }
      FT_Face source = nullptr;
      FT_UInt index = 0;
      for (std::size_t f = 1; f < faces.size() && source == nullptr; ++f) {
        index = FT_Get_Char_Index(faces[f], cp);
        if (index != 0) source = faces[f];
      }
      if (source == nullptr && (cp > 0xFFFF || FT_Get_Char_Index(text_face, cp) == 0)) {
        return quorvel_utils::Err(FontError{FontError::NoGlyph, entry, {}});
      }
      char32_t atlas_cp = cp <= 0xFFFF ? cp : next_private++;
      if (cp > 0xFFFF) glyphs.add(cp, atlas_cp);
      if (source == nullptr) ranges.AddChar(static_cast<ImWchar>(cp));
      emoji.push_back({cp, atlas_cp, source, index});
    }
  }
  set.text_ranges.clear();
  ranges.BuildRanges(&set.text_ranges);

  atlas.Clear();
  atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  atlas.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
  atlas.Flags |= ImFontAtlasFlags_NoMouseCursors;
  std::vector<GlyphImage> images;
  std::vector<PendingGlyph> pending;
  ImFont* fonts[3] = {};
  for (int i = 0; i < 3; ++i) {
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;
    config.OversampleH = 1;
    config.OversampleV = 1;
    float pixels = pixel_sizes[i];
    fonts[i] = atlas.AddFontFromMemoryTTF(set.text_font.data(), static_cast<int>(set.text_font.size()), pixels, &config,
                                          set.text_ranges.Data);
    if (fonts[i] == nullptr) return quorvel_utils::Err(FontError{FontError::BuildFailed, {}, {}});
    for (const EmojiGlyph& e : emoji) {
      if (e.face == nullptr) continue;
      GlyphImage image;
      if (!rasterize(e.face, e.index, pixels, image)) {
        std::string name;
        append_utf8(name, e.code_point != 0 ? e.code_point : e.atlas);
        return quorvel_utils::Err(FontError{FontError::NoGlyph, name, {}});
      }
      // Centred on the line: there is no common baseline between a bitmap strike and the text.
      float offset_y = std::round((pixels - static_cast<float>(image.height)) * 0.5f);
      int rect = atlas.AddCustomRectFontGlyph(fonts[i], static_cast<ImWchar>(e.atlas), std::max(image.width, 1),
                                              std::max(image.height, 1), image.advance, ImVec2(0, offset_y));
      pending.push_back({rect, images.size(), fonts[i], static_cast<ImWchar>(e.atlas)});
      images.push_back(std::move(image));
    }
  }
  if (!atlas.Build()) return quorvel_utils::Err(FontError{FontError::BuildFailed, {}, {}});
  set.body = fonts[0];
  set.heading = fonts[1];
  set.small = fonts[2];
  // Colour emoji keep their colours whatever the text colour (its alpha still fades them).
  for (const PendingGlyph& p : pending) {
    if (!images[p.image].colour) continue;
    if (const ImFontGlyph* glyph = p.font->FindGlyphNoFallback(p.code_point))
      const_cast<ImFontGlyph*>(glyph)->Colored = 1;
  }

  unsigned char* pixels_rgba = nullptr;
  int width = 0;
  int height = 0;
  atlas.GetTexDataAsRGBA32(&pixels_rgba, &width, &height);
  FontAtlas& out = set.pixels;
  out.width = static_cast<std::uint32_t>(width);
  out.height = static_cast<std::uint32_t>(height);
  out.rgba.assign(pixels_rgba, pixels_rgba + static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < out.rgba.size(); i += 4) {
    unsigned a = out.rgba[i + 3];
    for (int c = 0; c < 3; ++c) out.rgba[i + c] = static_cast<unsigned char>((out.rgba[i + c] * a + 127) / 255);
  }
  for (const PendingGlyph& p : pending) {
    const ImFontAtlasCustomRect* rect = atlas.GetCustomRectByIndex(p.rect);
    const GlyphImage& image = images[p.image];
    for (int y = 0; y < image.height && rect->Y + y < height; ++y) {
      for (int x = 0; x < image.width && rect->X + x < width; ++x) {
        const unsigned char* s = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
        unsigned char* d = &out.rgba[(static_cast<std::size_t>(rect->Y + y) * width + rect->X + x) * 4];
        std::memcpy(d, s, 4);
      }
    }
  }
  out.version = next_atlas_version.fetch_add(1) + 1;
  atlas.SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(kFontTexture)));
  set.glyphs = std::move(glyphs);
  return {};
}

quorvel_utils::Result<std::shared_ptr<FontSet>, FontError> shared_font_set(const FontOptions& options, float scale) {
  static std::mutex mutex;
  static std::vector<std::weak_ptr<FontSet>> sets;
  std::lock_guard lock(mutex);
  std::erase_if(sets, [](const std::weak_ptr<FontSet>& w) { return w.expired(); });
  for (const auto& weak : sets) {
    if (auto set = weak.lock(); set && set->scale == scale && set->options == options) return set;
  }
  auto set = std::make_shared<FontSet>();
  set->options = options;
  set->scale = scale;
  auto built = build_font_set(*set);
  if (built.is_err()) return quorvel_utils::Err(built.error());
  sets.push_back(set);
  return set;
}

quorvel_utils::Result<void, FontError> use_fonts(Context::Impl& impl) {
  float raster = font_scale(impl.scale);
  if (!impl.font_set || impl.font_set->scale != raster || !(impl.font_set->options == impl.fonts)) {
    auto set = shared_font_set(impl.fonts, raster);
    if (set.is_err()) return quorvel_utils::Err(set.error());
    impl.font_set = std::move(set.value());
  }
  ImGuiIO& io = ImGui::GetIO();
  io.Fonts = &impl.font_set->atlas;
  // Laid out in logical pixels, rasterised at framebuffer pixels.
  io.FontGlobalScale = 1.0f / raster;
  return {};
}

}  // namespace gui
