/*
 * Runs the hb-shape command on a text and turns its JSON output into a list of Shaped values that
 * tests can compare and print. The text travels through a temporary file, and the output is
 * collected whole before a regular expression picks out the glyphs.
 */
#pragma once
// Debian's hb-shape run on a font file and a text: the oracle the shaping is checked against.
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace text::testing {

// cluster is a byte offset into the UTF-8 text, because the command asks for UTF-8 clusters.
struct Shaped {
  unsigned glyph;
  unsigned cluster;
  long advance, dx, dy;
  friend bool operator==(const Shaped&, const Shaped&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const Shaped& s) {
  return os << "{g " << s.glyph << " cl " << s.cluster << " ax " << s.advance << " dx " << s.dx << " dy " << s.dy
            << "}";
}

inline std::vector<Shaped> hb_shape(const std::string& font, const std::string& text, const std::string& options = "") {
  const std::string command = "hb-shape --no-glyph-names --utf8-clusters --output-format=json --language=en-US " +
                              options + " '" + font + "' --text-file=/dev/stdin";
  // The process id keeps test processes that run at the same time from sharing an input file.
  const std::string input = "/tmp/text_tests_hb_input_" + std::to_string(::getpid());
  {
    std::FILE* f = std::fopen(input.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    // Closing flushes the text to disk, so it must happen before the command starts reading.
    std::fclose(f);
  }
  std::FILE* pipe = ::popen((command + " < " + input).c_str(), "r");
  std::string out;
  char chunk[4096];
  for (std::size_t n; pipe && (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
  if (pipe) ::pclose(pipe);
  std::remove(input.c_str());
  std::vector<Shaped> glyphs;
  static const std::regex item(R"re(\{"g":(\d+),"cl":(\d+),"dx":(-?\d+),"dy":(-?\d+),"ax":(-?\d+),"ay":-?\d+\})re");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), item); it != std::sregex_iterator(); ++it) {
    const auto& m = *it;
    // The output lists dx and dy before ax, so group 5 fills advance and groups 3 and 4 the
    // offsets. Without matching output the list stays empty.
    glyphs.push_back(
        {unsigned(std::stoul(m[1])), unsigned(std::stoul(m[2])), std::stol(m[5]), std::stol(m[3]), std::stol(m[4])});
  }
  return glyphs;
}

}  // namespace text::testing
