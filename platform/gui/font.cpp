#include "gui/font.hpp"

#include <fontconfig/fontconfig.h>
#include <imgui_freetype.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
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

bool read_file(const std::string& path, std::vector<unsigned char>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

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

quorvel_utils::Result<void, FontError> build_fonts(Context::Impl& impl) {
  ImFontAtlas& atlas = *impl.atlas;
  if (impl.font_files.empty()) {
    std::string path = impl.fonts.text_font;
    if (path.empty()) path = fontconfig_file(kTextFamily);
    if (path.empty()) path = kTextPath;
    std::vector<unsigned char> bytes;
    if (!read_file(path, bytes)) {
      return quorvel_utils::Err(
          FontError{FontError::NotFound, impl.fonts.text_font.empty() ? std::string(kTextFamily) : path});
    }
    impl.font_files.push_back(std::move(bytes));
  }
  atlas.Clear();
  atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  atlas.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
  ImFontConfig config;
  config.FontDataOwnedByAtlas = false;
  config.OversampleH = 1;
  config.OversampleV = 1;
  std::vector<unsigned char>& text = impl.font_files.front();
  float pixels = impl.fonts.size * impl.scale;
  ImFont* font = atlas.AddFontFromMemoryTTF(text.data(), static_cast<int>(text.size()), pixels, &config,
                                            atlas.GetGlyphRangesDefault());
  if (font == nullptr || !atlas.Build()) return quorvel_utils::Err(FontError{FontError::BuildFailed, {}});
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
  out.version = impl.next_atlas_version++;
  atlas.SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(kFontTexture)));
  return {};
}

}  // namespace gui
