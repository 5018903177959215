// GUI label text (any UTF-8, also from files and user input) rewritten for the font atlas: the
// result is well-formed UTF-8 of 16-bit code points, without joiners or variation selectors.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "gui/label_map.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const gui::GlyphMap map = [] {
    gui::GlyphMap m;
    char32_t next = gui::kFirstPrivateUse;
    for (char32_t c : {0x1F4F8, 0x1F534, 0x1F7E2, 0x1F573, 0x1F468, 0x1F680, 0x1F49C}) m.add(c, next++);
    m.add_sequence(U"\U0001F468\u200D\U0001F680", next++);
    m.add_sequence(U"\u2764\u200D\U0001F525", next++);
    return m;
  }();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string scratch;
  std::string_view out = map.map(text, scratch);
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < out.size(); ++count) {
    std::size_t before = pos;
    char32_t c = gui::decode_utf8(out, pos);
    if (pos <= before || c > 0xFFFF || c == 0xFE0F || c == 0xFE0E || c == 0x200D) std::abort();
    // Only malformed input or an unmapped astral code point becomes U+FFFD, and only where the
    // input had it or was rewritten.
    if (c == gui::kReplacement && out.data() == text.data() && text.find("\xEF\xBF\xBD") == std::string_view::npos) {
      std::abort();
    }
  }
  // Mapping never grows a code point's encoding beyond three bytes per input byte.
  if (out.size() > size * 3) std::abort();
  (void)count;
  return 0;
}
