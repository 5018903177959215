#include "gui/font.hpp"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui_freetype.h>

#include <cmath>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string_view>

#include "gui/detail/context_impl.hpp"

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

bool read_file(const std::string& path, Context::Impl::MappedFile& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  void* data = MAP_FAILED;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    data = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  }
  ::close(fd);
  if (data == MAP_FAILED) return false;
  out.data = static_cast<const unsigned char*>(data);
  out.size = static_cast<std::size_t>(st.st_size);
  return true;
}

}  // namespace

Context::Impl::MappedFile::~MappedFile() {
  if (data != nullptr) ::munmap(const_cast<unsigned char*>(data), size);
}

std::vector<std::string> default_emoji() {
  return {"📸",    "▶",           "⏸", "↶", "❌", "🔴", "🟢", "⚪", "⚫",   "🔆", "💡", "✨",
          "🕳️", "👨‍🚀", "💥",   "🌀", "🎵", "🔲", "🔧",    "🚀", "⏹", "🔄", "✅", "💜"};
}

std::string FontError::debug_format() const {
  switch (kind) {
    case NotFound: return "NotFound(\"" + font + "\")";
    case Unreadable: return "Unreadable(\"" + font + "\")";
    case NoGlyph: return "NoGlyph(\"" + font + "\")";
    case BuildFailed: return "BuildFailed";
  }
  return "FontError";
}

std::string FontError::display_format() const {
  switch (kind) {
    case NotFound: return "font not found: " + font;
    case Unreadable: return "font file cannot be read: " + font;
    case NoGlyph: return "no font has a glyph for " + font;
    case BuildFailed: return "the font atlas could not be built";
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

// A premultiplied RGBA image of one emoji at one size.
struct GlyphImage {
  int width = 0;
  int height = 0;
  float advance = 0;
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

  FT_Face open(const Context::Impl::MappedFile& file) {
    if (!ok_) return nullptr;
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library_, file.data, static_cast<FT_Long>(file.size), 0, &face) != 0) return nullptr;
    faces_.push_back(face);
    return face;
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
bool rasterize(FT_Face face, char32_t code_point, float pixels, GlyphImage& out) {
  FT_UInt index = FT_Get_Char_Index(face, code_point);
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
    out.rgba = downscale(bm.buffer, src_w, src_h, bm.pitch, true, out.width, out.height);
    out.advance = static_cast<float>(out.width) + 1.0f;
    return true;
  }
  if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(target)) != 0) return false;
  if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) != 0) return false;
  FT_GlyphSlot slot = face->glyph;
  const FT_Bitmap& bm = slot->bitmap;
  out.advance = static_cast<float>(slot->advance.x) / 64.0f;
  out.width = static_cast<int>(bm.width);
  out.height = static_cast<int>(bm.rows);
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

struct PendingGlyph {
  int rect = 0;
  std::size_t image = 0;
};

}  // namespace

quorvel_utils::Result<void, FontError> build_fonts(Context::Impl& impl) {
  ImFontAtlas& atlas = *impl.atlas;
  const FontOptions& options = impl.fonts;
  // Files are found and read once; a rebuild at another scale reuses them.
  if (impl.font_files.empty()) {
    std::string path = options.text_font.empty() ? find_font(kTextFamily, kTextPath) : options.text_font;
    Context::Impl::MappedFile bytes;
    if (path.empty() || !read_file(path, bytes)) {
      return quorvel_utils::Err(
          FontError{FontError::NotFound, options.text_font.empty() ? std::string(kTextFamily) : path});
    }
    impl.font_files.push_back(std::move(bytes));
    if (!options.emoji.empty()) {
      std::vector<std::string> paths = options.emoji_fonts;
      if (paths.empty()) {
        for (auto [family, fixed] :
             {std::pair{kColorEmojiFamily, kColorEmojiPath}, std::pair{kSymbolFamily, kSymbolPath}}) {
          if (std::string p = find_font(family, fixed); !p.empty()) paths.push_back(p);
        }
        if (paths.empty()) {
          return quorvel_utils::Err(
              FontError{FontError::NotFound, std::string(kColorEmojiFamily) + " or " + std::string(kSymbolFamily)});
        }
      }
      for (const std::string& p : paths) {
        Context::Impl::MappedFile emoji_bytes;
        if (!read_file(p, emoji_bytes)) return quorvel_utils::Err(FontError{FontError::NotFound, p});
        impl.font_files.push_back(std::move(emoji_bytes));
      }
    }
  }

  FreeType ft;
  std::vector<FT_Face> faces;
  for (const auto& bytes : impl.font_files) {
    FT_Face face = ft.open(bytes);
    if (face == nullptr) {
      std::string which = &bytes == &impl.font_files.front() ? options.text_font : std::string("emoji font");
      return quorvel_utils::Err(FontError{FontError::Unreadable, which.empty() ? std::string(kTextFamily) : which});
    }
    faces.push_back(face);
  }
  FT_Face text_face = faces.front();

  // Which font draws each emoji code point, and under which atlas code point.
  struct EmojiGlyph {
    char32_t code_point;
    char32_t atlas;
    FT_Face face;  // null: the text font draws it
  };
  std::vector<EmojiGlyph> emoji;
  GlyphMap glyphs;
  char32_t next_private = kFirstPrivateUse;
  ImFontGlyphRangesBuilder ranges;
  static const ImWchar kTextRanges[] = {0x0020, 0x017F, 0x2000, 0x206F, 0x20A0, 0x20CF, 0x2190, 0x21FF,
                                        0x2500, 0x26FF, 0x2700, 0x27BF, 0xFFFD, 0xFFFD, 0};
  ranges.AddRanges(kTextRanges);
  for (const std::string& entry : options.emoji) {
    for (char32_t cp : GlyphMap::drawn_code_points(entry)) {
      if (glyphs.find(cp) != 0 ||
          std::any_of(emoji.begin(), emoji.end(), [cp](const EmojiGlyph& e) { return e.code_point == cp; })) {
        continue;
      }
      FT_Face source = nullptr;
      for (std::size_t f = 1; f < faces.size() && source == nullptr; ++f) {
        if (FT_Get_Char_Index(faces[f], cp) != 0) source = faces[f];
      }
      if (source == nullptr && (cp > 0xFFFF || FT_Get_Char_Index(text_face, cp) == 0)) {
        return quorvel_utils::Err(FontError{FontError::NoGlyph, entry});
      }
      char32_t atlas_cp = cp <= 0xFFFF ? cp : next_private++;
      if (cp > 0xFFFF) glyphs.add(cp, atlas_cp);
      if (source == nullptr) ranges.AddChar(static_cast<ImWchar>(cp));
      emoji.push_back({cp, atlas_cp, source});
    }
  }
  impl.text_ranges.clear();
  ranges.BuildRanges(&impl.text_ranges);

  atlas.Clear();
  atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  atlas.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
  atlas.Flags |= ImFontAtlasFlags_NoMouseCursors;
  const Context::Impl::MappedFile& text = impl.font_files.front();
  std::vector<GlyphImage> images;
  std::vector<PendingGlyph> pending;
  ImFont* fonts[3] = {};
  const float sizes[3] = {options.size, options.size * 1.35f, options.size * 0.8f};
  for (int i = 0; i < 3; ++i) {
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;
    config.OversampleH = 1;
    config.OversampleV = 1;
    float pixels = std::max(1.0f, sizes[i] * impl.scale);
    fonts[i] = atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(text.data), static_cast<int>(text.size), pixels,
                                          &config, impl.text_ranges.Data);
    if (fonts[i] == nullptr) return quorvel_utils::Err(FontError{FontError::BuildFailed, {}});
    for (const EmojiGlyph& e : emoji) {
      if (e.face == nullptr) continue;
      GlyphImage image;
      if (!rasterize(e.face, e.code_point, pixels, image)) {
        std::string name;
        append_utf8(name, e.code_point);
        return quorvel_utils::Err(FontError{FontError::NoGlyph, name});
      }
      // Centred on the line: there is no common baseline between a bitmap strike and the text.
      float offset_y = std::round((pixels - static_cast<float>(image.height)) * 0.5f);
      int rect = atlas.AddCustomRectFontGlyph(fonts[i], static_cast<ImWchar>(e.atlas), std::max(image.width, 1),
                                              std::max(image.height, 1), image.advance, ImVec2(0, offset_y));
      pending.push_back({rect, images.size()});
      images.push_back(std::move(image));
    }
  }
  if (!atlas.Build()) return quorvel_utils::Err(FontError{FontError::BuildFailed, {}});
  impl.body_font = fonts[0];
  impl.heading_font = fonts[1];
  impl.small_font = fonts[2];
  // Laid out in logical pixels, rasterised at framebuffer pixels.
  ImGui::GetIO().FontGlobalScale = 1.0f / impl.scale;

  unsigned char* pixels_rgba = nullptr;
  int width = 0;
  int height = 0;
  atlas.GetTexDataAsRGBA32(&pixels_rgba, &width, &height);
  FontAtlas& out = impl.atlas_pixels;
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
  out.version = impl.next_atlas_version++;
  atlas.SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(kFontTexture)));
  impl.glyphs = std::move(glyphs);
  return {};
}

}  // namespace gui
