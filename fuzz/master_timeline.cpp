// The master timeline file: any text reads as a timeline or an error, never a crash; a
// timeline that reads and has finite durations writes a text that reads back to it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "velmora/src/scene3d/master_timeline.hpp"

namespace {
void check(bool condition) {
  if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora::scene3d::master_timeline;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = parse_master_timeline_document(text);
  if (parsed.is_err()) return 0;
  auto written = write_master_timeline_document(parsed.value());
  if (written.is_err()) return 0;
  auto again = parse_master_timeline_document(written.value());
  check(again.is_ok() && again.value() == parsed.value());
  return 0;
}
