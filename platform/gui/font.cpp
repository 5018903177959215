#include "gui/font.hpp"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>
#include <imgui_freetype.h>

#include <cmath>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string_view>

#include "gui/detail/context_impl.hpp"
#include "gui/detail/font_set.hpp"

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

bool read_file(const std::string& path, MappedFile& out) {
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

MappedFile::~MappedFile() {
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

  FT_Face open(const MappedFile& file) {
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
  // Files are found and read once; a rebuild at another scale reuses them.
  if (set.files.empty()) {
    std::string path = options.text_font.empty() ? find_font(kTextFamily, kTextPath) : options.text_font;
    MappedFile bytes;
    if (path.empty() || !read_file(path, bytes)) {
      return quorvel_utils::Err(
          FontError{FontError::NotFound, options.text_font.empty() ? std::string(kTextFamily) : path});
    }
    set.files.push_back(std::move(bytes));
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
        MappedFile emoji_bytes;
        if (!read_file(p, emoji_bytes)) return quorvel_utils::Err(FontError{FontError::NotFound, p});
        set.files.push_back(std::move(emoji_bytes));
      }
    }
  }

  FreeType ft;
  std::vector<FT_Face> faces;
  for (const auto& bytes : set.files) {
    FT_Face face = ft.open(bytes);
    if (face == nullptr) {
      std::string which = &bytes == &set.files.front() ? options.text_font : std::string("emoji font");
      return quorvel_utils::Err(FontError{FontError::Unreadable, which.empty() ? std::string(kTextFamily) : which});
    }
    faces.push_back(face);
  }
  FT_Face text_face = faces.front();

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
  static const ImWchar kTextRanges[] = {0x0020, 0x017F, 0x2000, 0x206F, 0x20A0, 0x20CF, 0x2190, 0x21FF,
                                        0x2500, 0x26FF, 0x2700, 0x27BF, 0xFFFD, 0xFFFD, 0};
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
        return quorvel_utils::Err(FontError{FontError::NoGlyph, entry});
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
  const MappedFile& text = set.files.front();
  std::vector<GlyphImage> images;
  std::vector<PendingGlyph> pending;
  ImFont* fonts[3] = {};
  const float sizes[3] = {options.size, options.size * 1.35f, options.size * 0.8f};
  for (int i = 0; i < 3; ++i) {
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;
    config.OversampleH = 1;
    config.OversampleV = 1;
    float pixels = std::max(1.0f, sizes[i] * set.scale);
    fonts[i] = atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(text.data), static_cast<int>(text.size), pixels,
                                          &config, set.text_ranges.Data);
    if (fonts[i] == nullptr) return quorvel_utils::Err(FontError{FontError::BuildFailed, {}});
    for (const EmojiGlyph& e : emoji) {
      if (e.face == nullptr) continue;
      GlyphImage image;
      if (!rasterize(e.face, e.index, pixels, image)) {
        std::string name;
        append_utf8(name, e.code_point != 0 ? e.code_point : e.atlas);
        return quorvel_utils::Err(FontError{FontError::NoGlyph, name});
      }
      // Centred on the line: there is no common baseline between a bitmap strike and the text.
      float offset_y = std::round((pixels - static_cast<float>(image.height)) * 0.5f);
      int rect = atlas.AddCustomRectFontGlyph(fonts[i], static_cast<ImWchar>(e.atlas), std::max(image.width, 1),
                                              std::max(image.height, 1), image.advance, ImVec2(0, offset_y));
      pending.push_back({rect, images.size(), fonts[i], static_cast<ImWchar>(e.atlas)});
      images.push_back(std::move(image));
    }
  }
  if (!atlas.Build()) return quorvel_utils::Err(FontError{FontError::BuildFailed, {}});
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
