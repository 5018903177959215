// Animation files: any text reads as a record or an error, never a crash; a record that reads
// and can be written writes a text that reads back and writes the same text again; the quick
// reader of the writer's layout agrees with the full one whenever it takes a text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "velmora/src/scene3d/animation_file.hpp"

namespace {
void check(bool condition) {
  if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora::scene3d::animation_file;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = parse_animation_document(text);
  // The quick reader, when it takes a text, reads what the full one reads.
  if (auto quick = detail::read_writer_layout(text)) {
    auto full = detail::read_any_toml(text);
    check(full.is_ok());
    auto a = write_animation_document(*quick);
    auto b = write_animation_document(full.value());
    check(a.is_ok() == b.is_ok());
    if (a.is_ok()) check(a.value() == b.value());
  }
  if (parsed.is_err()) {
    check(!parsed.error().message.empty());
    return 0;
  }
  auto written = write_animation_document(parsed.value());
  if (written.is_err()) return 0;
  auto again = parse_animation_document(written.value());
  check(again.is_ok());
  auto rewritten = write_animation_document(again.value());
  check(rewritten.is_ok() && rewritten.value() == written.value());
  return 0;
}
