// The glTF document reader: any bytes, as GLB or JSON text, end in a document or an error;
// every buffer is loaded (files answered from the input itself) and every accessor read in
// each form, never reading out of bounds.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "gltf/accessor.hpp"
#include "gltf/blake3.hpp"
#include "gltf/buffers.hpp"
#include "gltf/document.hpp"

namespace {

void run(std::span<const std::uint8_t> input) {
  auto doc = gltf::parse(input);
  if (doc.is_err()) {
    (void)doc.error().display_format();
    (void)doc.error().debug_format();
    return;
  }
  // External files are the input's first bytes, so short and long buffers both occur.
  gltf::FileReader reader =
      [&](std::string_view path) -> quorvel_utils::Result<std::vector<std::uint8_t>, std::string> {
    if (path.size() % 3 == 0) return quorvel_utils::Err(std::string("missing"));
    const std::size_t n = std::min(input.size(), path.size() * 16);
    return std::vector<std::uint8_t>(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(n));
  };
  auto buffers = gltf::load_buffers(*doc, reader);
  std::vector<std::vector<std::uint8_t>> data;
  if (buffers.is_ok()) {
    data = std::move(buffers).value();
  } else {
    (void)buffers.error().display_format();
    // Reads must stay safe with fewer or shorter buffers than the document names.
    if (doc->blob) data.push_back(*doc->blob);
  }
  for (gltf::Index i = 0; i < doc->accessors.size(); ++i) {
    // Zero-filled accessors take the same road at any size; large ones only cost time.
    const gltf::Accessor& a = doc->accessors[i];
    if (!a.buffer_view && a.count * gltf::element_stride(a) > (std::uint64_t(1) << 20)) continue;
    auto f = gltf::read_f32(*doc, data, i);
    auto u = gltf::read_u32(*doc, data, i);
    auto p = gltf::read_packed(*doc, data, i);
    if (p.is_ok()) (void)gltf::blake3(*p);
    (void)f.is_ok();
    (void)u.is_ok();
  }
  for (const auto& image : doc->images) {
    if (!image.uri) continue;
    if (auto d = gltf::percent_decode(*image.uri); d.is_ok()) {
      if (auto uri = gltf::parse_data_uri(*d)) (void)gltf::decode_data_uri(*uri);
      (void)gltf::relative_file_path(*d);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  run(std::span<const std::uint8_t>(data, size));
  return 0;
}
