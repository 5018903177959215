// Font bytes as the GUI's text font, beside an emoji that becomes a custom glyph of it: any bytes
// end in the font taken or refused for the built-in one, an atlas built and a frame drawn, never
// an abort of Dear ImGui's builder, a crash or a hang.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "gui/context.hpp"
#include "gui/ui.hpp"

namespace {

// The set reads fonts from files: the input goes to one of its own, removed at once so a crash
// leaves nothing behind, and named through the descriptor that keeps it.
struct InputFile {
  int fd = -1;
  std::string path;
  InputFile() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quorvel-fuzz-font-XXXXXX").string();
    fd = ::mkstemp(tmpl.data());
    if (fd < 0) std::abort();
    ::unlink(tmpl.c_str());
    path = "/proc/self/fd/" + std::to_string(fd);
  }
  void put(const std::uint8_t* data, std::size_t size) const {
    if (::ftruncate(fd, 0) != 0) std::abort();
    for (std::size_t done = 0; done < size;) {
      ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
      if (n <= 0) std::abort();
      done += static_cast<std::size_t>(n);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const InputFile input;
  input.put(data, size);
  gui::ContextOptions options;
  options.fonts.text_font = input.path;
  options.fonts.emoji = {"😀", "▶"};
  auto context = gui::Context::create(options);
  if (context.is_err()) {
    // Only the emoji may fail (a machine without an emoji font): the text font always has a
    // fallback.
    if (context.error().kind != gui::FontError::NotFound && context.error().kind != gui::FontError::NoGlyph) {
      std::abort();
    }
    options.fonts.emoji.clear();
    context = gui::Context::create(options);
    if (context.is_err()) std::abort();
  }
  gui::Context& ctx = context.value();
  // The font is refused (once) or taken; either way the set draws.
  if (ctx.font_refusals().size() > 1) std::abort();
  ctx.begin_frame(1.0 / 60);
  ctx.ui().label(ctx.map_label("Ok? \xE2\x94\x80 \xF0\x9F\x98\x80 \xE2\x96\xB6 \xC3\xA9"));
  if (ctx.end_frame().vertices.empty()) std::abort();
  return 0;
}
