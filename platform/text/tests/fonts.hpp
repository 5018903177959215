#pragma once
// Fonts the tests use: the built-in one and Debian's DejaVu (fonts-dejavu-core and, for the
// oblique, light and condensed faces, fonts-dejavu-extra).
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "text/default_font.hpp"
#include "text/font_database.hpp"

namespace text::testing {

inline const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/";

inline std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline SharedBytes shared(std::vector<std::uint8_t> bytes) {
  return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

inline SharedBytes default_font_bytes() {
  auto font = default_font();
  return shared({font.begin(), font.end()});
}

inline SharedBytes dejavu(const std::string& file) { return shared(read_file(kDejaVu + file)); }

}  // namespace text::testing
