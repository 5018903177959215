/*
 * Resolves extensions and MIME types to an ImageFormat, translates sampler settings into their gpu
 * form, classifies block-compressed formats, renders texture errors as text and builds images in
 * memory. Format lookup runs from ImageType::to_image_format through the two string lookups, which
 * lower-case their input and warn about known families that cannot be decoded. The image
 * constructors start from the default one-texel Image and overwrite parts of it, so whatever they
 * leave alone keeps the default. Several functions depend on the numeric order of enumerators,
 * both here and in gpu.
 */
#include "quorvel_image/image.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "quorvel_image/image_texture_conversion.hpp"
#include "quorvel_utils/log.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_image::image {
namespace {

// Changes the bytes A to Z alone, so the result does not depend on the locale and the bytes of
// multi-byte UTF-8 characters pass through untouched.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The initializer_list members refer to arrays they do not own. Brace-initialising the static
// table below extends the life of those arrays to that of the table; a Family filled through a
// constructor would be left with dangling lists.
struct Family {
  const char* feature;
  std::initializer_list<const char*> extensions;
  std::initializer_list<const char*> mime_types;
};

// The function-local static is built on the first call and shared afterwards, so callers may keep
// the reference.
const std::array<Family, 12>& undecodable_families() {
  static const std::array<Family, 12> families = {{
      {"bmp", {"bmp"}, {"image/bmp", "image/x-bmp"}},
      {"dds", {"dds"}, {"image/vnd-ms.dds"}},
      {"ff", {"ff", "farbfeld"}, {}},
      {"gif", {"gif"}, {"image/gif"}},
      {"exr", {"exr"}, {"image/x-exr"}},
      {"ico", {"ico"}, {"image/x-icon"}},
      {"jpeg", {"jpg", "jpeg"}, {"image/jpeg"}},
      {"pnm",
       {"pam", "pbm", "pgm", "ppm"},
       {"image/x-portable-bitmap", "image/x-portable-graymap", "image/x-portable-pixmap", "image/x-portable-anymap"}},
      {"qoi", {"qoi"}, {"image/qoi", "image/x-qoi"}},
      {"tga", {"tga"}, {"image/x-targa", "image/x-tga"}},
      {"tiff", {"tif", "tiff"}, {"image/tiff"}},
      {"webp", {"webp"}, {"image/webp"}},
  }};
  return families;
}

// Compares exactly, so the text must already be lower case. The first hit ends the search, which
// gives at most one warning per lookup: "jpg" is found in the extensions of the jpeg family and
// logs feature "jpeg".
void warn_if_undecodable(const std::string& text, bool mime) {
  for (const Family& family : undecodable_families()) {
    for (const char* known : mime ? family.mime_types : family.extensions) {
      if (text == known) {
        QUORVEL_WARN("quorvel_image::image", "feature \"", family.feature, "\" is not enabled");
        return;
      }
    }
  }
}

}  // namespace

// ImageLoaderSettings::write_settings puts this name into the settings text, and reading it back
// looks it up in kFormats of image_loader.cpp, so the spellings must agree. The return after the
// switch covers values outside the enumerators.
std::string_view image_format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::Basis: return "Basis";
    case ImageFormat::Hdr: return "Hdr";
    case ImageFormat::Ktx2: return "Ktx2";
    case ImageFormat::Png: return "Png";
  }
  return "Png";
}

// "PNG" is lowered to "png" and gives Png. An unknown extension and a known but undecodable one
// both give nullopt; the warning is the one difference between them.
std::optional<ImageFormat> image_format_from_extension(std::string_view extension) {
  const std::string text = lower_ascii(extension);
  if (text == "basis") return ImageFormat::Basis;
  if (text == "hdr") return ImageFormat::Hdr;
  if (text == "ktx2") return ImageFormat::Ktx2;
  if (text == "png") return ImageFormat::Png;
  warn_if_undecodable(text, false);
  return std::nullopt;
}

// The whole string has to match, so a type with parameters, such as "image/png; q=1", gives
// nullopt.
std::optional<ImageFormat> image_format_from_mime_type(std::string_view mime_type) {
  const std::string text = lower_ascii(mime_type);
  if (text == "image/basis" || text == "image/x-basis") return ImageFormat::Basis;
  if (text == "image/vnd.radiance") return ImageFormat::Hdr;
  if (text == "image/ktx2") return ImageFormat::Ktx2;
  if (text == "image/png") return ImageFormat::Png;
  warn_if_undecodable(text, true);
  return std::nullopt;
}

// A given format is returned unchecked, while texts go through the lookups above. On failure the
// error gets its own copy of the text, since the view is borrowed, and keeps the caller's
// spelling: "JPG" is reported as "JPG", not "jpg".
TextureResult<ImageFormat> ImageType::to_image_format() const {
  switch (kind) {
    case Kind::Format: return format;
    case Kind::MimeType:
      if (auto f = image_format_from_mime_type(text)) return *f;
      return quorvel_utils::Err(TextureError::make(TextureError::Kind::InvalidImageMimeType, std::string(text)));
    case Kind::Extension:
      if (auto f = image_format_from_extension(text)) return *f;
      return quorvel_utils::Err(TextureError::make(TextureError::Kind::InvalidImageExtension, std::string(text)));
  }
  return format;
}

// The enum casts convert by number, not by name, so the enumerators in image.hpp must have the
// same values as their gpu counterparts. Reordering either side would silently select another
// mode.
gpu::SamplerDescriptor ImageSamplerDescriptor::to_sampler_descriptor() const {
  gpu::SamplerDescriptor d;
  d.label = label.value_or(std::string());
  d.address_mode_u = static_cast<gpu::AddressMode>(address_mode_u);
  d.address_mode_v = static_cast<gpu::AddressMode>(address_mode_v);
  d.address_mode_w = static_cast<gpu::AddressMode>(address_mode_w);
  d.mag_filter = static_cast<gpu::FilterMode>(mag_filter);
  d.min_filter = static_cast<gpu::FilterMode>(min_filter);
  d.mipmap_filter = static_cast<gpu::FilterMode>(mipmap_filter);
  d.lod_min_clamp = lod_min_clamp;
  d.lod_max_clamp = lod_max_clamp;
  // When unset, the value the gpu descriptor was constructed with stays in place; border_color
  // below works the same way.
  if (compare) d.compare = static_cast<gpu::CompareFunction>(*compare);
  d.anisotropy_clamp = anisotropy_clamp;
  if (border_color) d.border_color = static_cast<gpu::SamplerBorderColor>(*border_color);
  return d;
}

namespace {
// An inclusive range test, like the two after it: the formats of a family must stay contiguous in
// gpu::TextureFormat, between the two named ends.
bool is_bc(gpu::TextureFormat f) {
  return f >= gpu::TextureFormat::Bc1RgbaUnorm && f <= gpu::TextureFormat::Bc7RgbaUnormSrgb;
}
bool is_etc2_eac(gpu::TextureFormat f) {
  return f >= gpu::TextureFormat::Etc2Rgb8Unorm && f <= gpu::TextureFormat::EacRg11Snorm;
}
bool is_astc(gpu::TextureFormat f) {
  return f >= gpu::TextureFormat::Astc4x4Unorm && f <= gpu::TextureFormat::Astc12x12Hdr;
}
// Counts from Astc4x4Unorm and takes the offsets 2, 5, 8 and so on as HDR. This needs three
// consecutive enumerators per block size with the HDR one last; is_astc runs first so that the
// remainder is taken of an ASTC offset.
bool is_astc_hdr(gpu::TextureFormat f) {
  return is_astc(f) && (static_cast<int>(f) - static_cast<int>(gpu::TextureFormat::Astc4x4Unorm)) % 3 == 2;
}
}  // namespace

bool is_compressed_format(gpu::TextureFormat format) {
  return is_bc(format) || is_etc2_eac(format) || (is_astc(format) && !is_astc_hdr(format));
}

// Each compressed family maps to one flag, and a format outside the three families needs none.
// With bits = 2 (BC), Bc1RgbaUnorm gives true, Etc2Rgb8Unorm false and Rgba8UnormSrgb true.
bool CompressedImageFormats::supports(gpu::TextureFormat format) const {
  if (is_bc(format)) return contains(BC);
  if (is_etc2_eac(format)) return contains(ETC2);
  if (is_astc(format)) return contains(ASTC_LDR);
  return true;
}

std::string_view data_format_name(DataFormat format) {
  switch (format) {
    case DataFormat::Rgb: return "Rgb";
    case DataFormat::Rgba: return "Rgba";
    case DataFormat::Rrr: return "Rrr";
    case DataFormat::Rrrg: return "Rrrg";
    case DataFormat::Rg: return "Rg";
  }
  return "Rgb";
}

std::string TranscodeFormat::debug_format() const {
  switch (kind) {
    case Kind::Etc1s: return "Etc1s";
    case Kind::Uastc: return quorvel_utils::concat("Uastc(", data_format_name(uastc), ")");
    case Kind::R8UnormSrgb: return "R8UnormSrgb";
    case Kind::Rg8UnormSrgb: return "Rg8UnormSrgb";
    case Kind::Rgb8: return "Rgb8";
  }
  return "Etc1s";
}

std::string_view texture_error_kind_name(TextureError::Kind kind) {
  using K = TextureError::Kind;
  switch (kind) {
    case K::InvalidImageMimeType: return "InvalidImageMimeType";
    case K::InvalidImageExtension: return "InvalidImageExtension";
    case K::ImageError: return "ImageError";
    case K::UnsupportedTextureFormat: return "UnsupportedTextureFormat";
    case K::SuperCompressionNotSupported: return "SuperCompressionNotSupported";
    case K::SuperDecompressionError: return "SuperDecompressionError";
    case K::InvalidData: return "InvalidData";
    case K::TranscodeError: return "TranscodeError";
    case K::FormatRequiresTranscodingError: return "FormatRequiresTranscodingError";
    case K::IncompleteCubemap: return "IncompleteCubemap";
  }
  return "InvalidData";
}

std::string TextureError::display_format() const {
  using K = Kind;
  switch (kind) {
    case K::InvalidImageMimeType: return "invalid image mime type: " + text;
    case K::InvalidImageExtension: return "invalid image extension: " + text;
    case K::ImageError: return "failed to load an image: " + text;
    case K::UnsupportedTextureFormat: return "unsupported texture format: " + text;
    case K::SuperCompressionNotSupported: return "supercompression not supported: " + text;
    case K::SuperDecompressionError: return "failed to load an image: " + text;
    case K::InvalidData: return "invalid data: " + text;
    case K::TranscodeError: return "transcode error: " + text;
    case K::FormatRequiresTranscodingError: return "format requires transcoding: " + transcode.debug_format();
    case K::IncompleteCubemap: return "only cubemaps with six faces are supported";
  }
  return text;
}

// IncompleteCubemap has no payload and so gets no parentheses. The transcoding error nests its
// format, as in FormatRequiresTranscodingError(Uastc(Rrrg)); the other kinds show their text
// through debug_text.
std::string TextureError::debug_format() const {
  if (kind == Kind::IncompleteCubemap) return "IncompleteCubemap";
  const std::string payload =
      kind == Kind::FormatRequiresTranscodingError ? transcode.debug_format() : quorvel_utils::debug_text(text);
  return quorvel_utils::concat(texture_error_kind_name(kind), "(", payload, ")");
}

// The parentheses matter: data(4, 255) is four bytes of 255, one Rgba8 texel, whereas braces would
// make the two bytes 4 and 255.
Image::Image() : data(4, 255) {
  texture_descriptor.size = {1, 1, 1};
  texture_descriptor.mip_level_count = 1;
  texture_descriptor.sample_count = 1;
  texture_descriptor.dimension = gpu::TextureDimension::D2;
  texture_descriptor.format = gpu::TextureFormat::Rgba8UnormSrgb;
  texture_descriptor.usage = gpu::TextureUsages::TEXTURE_BINDING | gpu::TextureUsages::COPY_DST;
}

// Takes over data without comparing its length with size and format, so the caller must supply a
// matching buffer. Mip count, sample count, usage and sampler keep their defaults; a caller
// passing several mip levels has to set mip_level_count afterwards.
Image Image::new_image(gpu::Extent3d size, gpu::TextureDimension dimension, std::vector<std::uint8_t> data,
                       gpu::TextureFormat format, RenderAssetUsages asset_usage) {
  Image image;
  image.data = std::move(data);
  image.texture_descriptor.size = size;
  image.texture_descriptor.dimension = dimension;
  image.texture_descriptor.format = format;
  image.asset_usage = asset_usage;
  return image;
}

// Repeats pixel across the whole image: 2x2x1 in a 4-byte format needs 16 bytes, which a 4-byte
// pixel fills in four copies.
Image Image::new_fill(gpu::Extent3d size, gpu::TextureDimension dimension, std::span<const std::uint8_t> pixel,
                      gpu::TextureFormat format, RenderAssetUsages asset_usage) {
  // An empty pixel would never advance the copy loop below, so it is refused before anything is
  // built.
  if (pixel.empty()) quorvel_utils::panic("chunk size must be non-zero");
  Image image;
  image.texture_descriptor.format = format;
  image.texture_descriptor.dimension = dimension;
  image.asset_usage = asset_usage;
  image.texture_descriptor.size = size;
  // Widening the first factor makes the whole product size_t. In 32 bits, 65536 x 65536 would
  // already wrap to 0.
  const std::size_t bytes = std::size_t{size.width} * size.height * size.depth_or_array_layers * pixel_size(format);
  image.data.resize(bytes, 0);
  // Copies whole pixels only. If pixel does not divide the buffer evenly, the tail keeps the zeros
  // from resize: 10 bytes with a 4-byte pixel are written at 0 and 4, and bytes 8 and 9 stay 0. A
  // zero-sized image skips the loop.
  for (std::size_t at = 0; at + pixel.size() <= image.data.size(); at += pixel.size())
    std::copy(pixel.begin(), pixel.end(), image.data.begin() + static_cast<std::ptrdiff_t>(at));
  return image;
}

bool Image::is_compressed() const { return is_compressed_format(texture_descriptor.format); }

// new_fill sizes its buffer with this, so it cannot be used for block-compressed formats either.
std::uint32_t pixel_size(gpu::TextureFormat format) {
  const gpu::FormatInfo& info = gpu::format_info(format);
  if (info.block_width != 1 || info.block_height != 1)
    quorvel_utils::panic("Using pixel_size for compressed textures is invalid");
  return info.block_copy_size;
}

}  // namespace quorvel_image::image
