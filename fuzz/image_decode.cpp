// Byte 0 picks the declared format, byte 1 the supported compressed families; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <span>

#include "quorvel_image/image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel_image::image;
  // Without both control bytes, size - 2 would wrap; exactly two bytes still go on, as an empty
  // file.
  if (size < 2) return 0;
  static constexpr ImageFormat kFormats[] = {ImageFormat::Basis, ImageFormat::Hdr, ImageFormat::Ktx2, ImageFormat::Png};
  const ImageFormat format = kFormats[data[0] % 4];
  // Bits 0 to 2 form the mask and bit 3 the separate flag passed below: 0x0D gives 5 and true.
  const CompressedImageFormats supported{data[1] & 7u};
  auto result = Image::from_buffer(std::span(data + 2, size - 2), ImageType::of_format(format), supported,
                                   (data[1] & 8) != 0, ImageSampler::default_sampler(), RenderAssetUsages::all());
  if (result.is_ok()) {
    // Volatile keeps the read of the size from being optimised away.
    volatile std::size_t sink = result.value().data.size();
    (void)sink;
  } else {
    (void)result.error().display_format();
  }
  return 0;
}
