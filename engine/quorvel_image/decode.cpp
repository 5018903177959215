// Image::from_buffer and the Basis Universal road.
#include <atomic>
#include <mutex>

#include "basis/transcoder.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_image/image_texture_conversion.hpp"
#include "quorvel_image/ktx2.hpp"
#include "quorvel_utils/format.hpp"

namespace quorvel_image::image {
namespace {

using quorvel_utils::concat;
using quorvel_utils::Err;
using K = TextureError::Kind;

TextureError error(K kind, std::string text) { return TextureError::make(kind, std::move(text)); }

// Runs the transcoder's global setup once per process, whichever thread arrives first. The acquire
// load pairs with the release store, so a thread that sees the flag set also sees the finished
// tables and skips the lock.
void ensure_basis_initialised() {
  static std::atomic<bool> done{false};
  static std::mutex lock;
  if (done.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> guard(lock);
  // Checked again under the lock, because another thread may have finished the setup while this
  // one waited. The mutex already orders this read, so relaxed is enough.
  if (!done.load(std::memory_order_relaxed)) {
    basis::basisu_transcoder_init();
    done.store(true, std::memory_order_release);
  }
}

// Rounds up to a multiple of m, which must not be zero: 5 with a block of 4 gives (5 + 3) / 4 * 4
// = 8, while 8 stays 8.
std::uint32_t round_up(std::uint32_t v, std::uint32_t m) { return (v + m - 1) / m * m; }

// Picks one target format for the whole file, transcodes each level of each image into a single
// buffer and describes the result as one texture. The images become layers, or depth slices for a
// volume, so they must agree in level count.
TextureResult<Image> basis_buffer_to_image(std::span<const std::uint8_t> buffer, CompressedImageFormats supported,
                                           bool is_srgb) {
  using F = gpu::TextureFormat;
  using T = basis::TranscoderTextureFormat;
  basis::Transcoder transcoder;
  if (!transcoder.validate_header(buffer)) return Err(error(K::InvalidData, "Invalid header"));
  const auto info0 = transcoder.image_info(0);
  if (!info0) return Err(error(K::InvalidData, "Failed to get image info"));

  // Uncompressed RGBA is the fallback when none of the compressed families below is supported. Its
  // block of 1 makes the later size rounding a no-op.
  T target = T::RGBA32;
  F format = is_srgb ? F::Rgba8UnormSrgb : F::Rgba8Unorm;
  std::uint32_t block = 1;
  // The order is a preference: a device with both ASTC and BC gets ASTC. Target, format and block
  // have to change together, since the format tells the GPU how to read the bytes that the target
  // produces.
  if (supported.contains(CompressedImageFormats::ASTC_LDR)) {
    target = T::ASTC_4x4_RGBA, format = is_srgb ? F::Astc4x4UnormSrgb : F::Astc4x4Unorm, block = 4;
  } else if (supported.contains(CompressedImageFormats::BC)) {
    target = T::BC7_RGBA, format = is_srgb ? F::Bc7RgbaUnormSrgb : F::Bc7RgbaUnorm, block = 4;
  } else if (supported.contains(CompressedImageFormats::ETC2)) {
    target = T::ETC2_RGBA, format = is_srgb ? F::Etc2Rgba8UnormSrgb : F::Etc2Rgba8Unorm, block = 4;
  }

  const basis::BasisTextureFormat basis_format = transcoder.basis_texture_format();
  // Tested before the global setup and the transcoding start, so an impossible pairing fails
  // without that work.
  if (!basis::Transcoder::can_transcode(basis_format, target))
    return Err(error(K::UnsupportedTextureFormat,
                     concat(basis::name(basis_format), " cannot be transcoded to ", basis::name(target))));
  ensure_basis_initialised();
  if (!transcoder.start_transcoding())
    return Err(error(K::TranscodeError, concat("Failed to prepare for transcoding from ", basis::name(basis_format))));

  const std::uint32_t n = transcoder.image_count();
  const basis::TextureType type = transcoder.texture_type();
  // A cube has six faces, so 12 images make two cubes and 8 are rejected.
  if (type == basis::TextureType::TextureTypeCubemapArray && n % 6 != 0)
    return Err(error(K::InvalidData,
                     concat("Basis file with cube map array texture with non-modulo 6 number of images: ", n)));
  // Image 0 sets the level count that the others have to match.
  const std::uint32_t levels0 = transcoder.level_count(0);
  // Video frames are refused once the images are checked; their later frames need the frame
  // before to transcode, so they are not transcoded at all.
  const bool video = type == basis::TextureType::TextureTypeVideoFrames;
  std::vector<std::uint8_t> data;
  for (std::uint32_t i = 0; i < n; ++i) {
    // Sizes are compared only for plain 2D files, where separate pictures of different sizes can
    // sit side by side; the message gives both sizes.
    if (auto info = transcoder.image_info(i); info && type == basis::TextureType::TextureType2D &&
                                              (info->width != info0->width || info->height != info0->height))
      return Err(error(K::UnsupportedTextureFormat,
                       concat("Basis file with multiple 2D textures with different sizes not supported. Image ", i, " ",
                              info->width, "x", info->height, ", image 0 ", info0->width, "x", info0->height)));
    const std::uint32_t levels = transcoder.level_count(i);
    // One descriptor holds a single mip count for all layers, so a differing image cannot be
    // represented.
    if (levels != levels0)
      return Err(error(K::InvalidData, concat("Array or volume texture has inconsistent number of mip levels. Image ",
                                              i, " has ", levels, " but image 0 has ", levels0)));
    if (video) continue;
    for (std::uint32_t l = 0; l < levels0; ++l) {
      auto bytes = transcoder.transcode_image_level(i, l, target, basis::DecodeFlagsHighQuality);
      if (bytes.is_err())
        return Err(
            error(K::TranscodeError, concat("Failed to transcode mip level ", l, " from ", basis::name(basis_format),
                                            " to ", basis::name(target), ": ", basis::name(bytes.error()))));
      // Bytes are laid out image by image, each with its levels from largest to smallest. Two
      // images of three levels give 0/0, 0/1, 0/2, 1/0, 1/1, 1/2.
      data.insert(data.end(), bytes.value().begin(), bytes.value().end());
    }
  }

  Image image;
  // Block formats store whole blocks, so the size is rounded up to match the data: 10 x 7 texels
  // with a block of 4 are described as 12 x 8. The third number is the layer count, or the depth
  // for a volume.
  image.texture_descriptor.size = {round_up(info0->width, block), round_up(info0->height, block), n};
  image.texture_descriptor.mip_level_count = levels0;
  image.texture_descriptor.format = format;
  switch (type) {
    case basis::TextureType::TextureType2D:
    case basis::TextureType::TextureType2DArray:
    case basis::TextureType::TextureTypeCubemapArray:
      image.texture_descriptor.dimension = gpu::TextureDimension::D2;
      break;
    case basis::TextureType::TextureTypeVolume: image.texture_descriptor.dimension = gpu::TextureDimension::D3; break;
    case basis::TextureType::TextureTypeVideoFrames:
      // Refused only here, so a video file with mismatched level counts reports that error first.
      return Err(error(K::UnsupportedTextureFormat, "TextureTypeVideoFrames"));
  }
  image.data = std::move(data);
  return image;
}

}  // namespace

// Resolves the image type to a format, sends the buffer to the matching decoder and applies the
// sampler last, so that it holds for all formats. An unresolved type or a failed decode returns
// its error before the sampler is touched.
TextureResult<Image> Image::from_buffer(std::span<const std::uint8_t> buffer, ImageType image_type,
                                        CompressedImageFormats supported_compressed_formats, bool is_srgb,
                                        ImageSampler image_sampler, RenderAssetUsages asset_usage) {
  auto format = image_type.to_image_format();
  if (format.is_err()) return Err(format.error());
  TextureResult<Image> result = Image();
  switch (format.value()) {
    case ImageFormat::Basis: result = basis_buffer_to_image(buffer, supported_compressed_formats, is_srgb); break;
    case ImageFormat::Ktx2: result = ktx2::ktx2_buffer_to_image(buffer, supported_compressed_formats, is_srgb); break;
    case ImageFormat::Png:
    case ImageFormat::Hdr: {
      // Both picture formats decode to the same intermediate image and share one conversion; a
      // codec failure is rewrapped as a texture error carrying its text.
      auto decoded = format.value() == ImageFormat::Png ? decode_png(buffer) : decode_hdr(buffer);
      if (decoded.is_err()) return Err(error(K::ImageError, decoded.error().display_format()));
      result = Image::from_dynamic(std::move(decoded).value(), is_srgb, asset_usage);
      break;
    }
  }
  if (result.is_err()) return result;
  Image image = std::move(result).value();
  image.sampler = std::move(image_sampler);
  return image;
}

}  // namespace quorvel_image::image
