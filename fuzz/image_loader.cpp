// Byte 0 picks the road: meta settings of the image loader or the HDR loader, the image
// loader's format guess (then decoding), or the HDR loader; the rest is the input.
#include <cstddef>
#include <cstdint>
#include <span>

#include "quorvel_asset/meta.hpp"
#include "quorvel_image/hdr_texture_loader.hpp"
#include "quorvel_image/image_loader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel_image;
  if (size < 1) return 0;
  const std::span<const std::uint8_t> input(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      auto meta = quorvel_asset::meta::read_asset_meta<image_loader::ImageLoaderSettings>(input);
      if (meta.is_ok()) (void)quorvel_asset::meta::write_asset_meta(meta.value());
      break;
    }
    case 1: {
      auto meta = quorvel_asset::meta::read_asset_meta<hdr_texture_loader::HdrTextureLoaderSettings>(input);
      if (meta.is_ok()) (void)quorvel_asset::meta::write_asset_meta(meta.value());
      break;
    }
    case 2: {
      image_loader::ImageLoaderSettings settings;
      settings.format = image_loader::ImageFormatSetting::guess();
      auto image = image_loader::ImageLoader().decode(input, settings, "fuzz.bin");
      if (image.is_err()) (void)image.error().display_format();
      break;
    }
    default: {
      auto image = hdr_texture_loader::HdrTextureLoader().decode(input, {});
      if (image.is_err()) (void)image.error().display_format();
      break;
    }
  }
  return 0;
}
