// The flags text of meta side files: any text either reads or is refused, and flags that read
// write a text that reads back to the same flags.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "quorvel_asset/meta.hpp"
#include "quorvel_asset/render_asset.hpp"

namespace {

using quorvel_asset::meta::MetaWriter;
using quorvel_asset::render_asset::RenderAssetUsages;

void check(bool condition) {
  if (!condition) std::abort();
}

void round_trip(RenderAssetUsages usages) {
  auto text = RenderAssetUsages::parse_flags_text(usages.flags_text());
  check(text.is_ok() && text.value() == usages);
  MetaWriter w;
  usages.write(w);
  const std::string written = std::move(w).finish();
  auto reader = notation::Reader::open(written);
  check(reader.is_ok());
  auto again = RenderAssetUsages::read(*reader);
  check(again.is_ok() && *again == usages);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (auto flags = RenderAssetUsages::parse_flags_text(text); flags.is_ok()) round_trip(flags.value());
  if (auto reader = notation::Reader::open(text); reader.is_ok()) {
    if (auto usages = RenderAssetUsages::read(*reader); usages.is_ok()) round_trip(*usages);
  }
  return 0;
}
