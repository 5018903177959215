// image-tool: checks image assets by hand.
//   image-tool info FILE              format, size, levels, layers and texture format
//   image-tool decode FILE -o OUT.png level 0 (first layer) transcoded to RGBA8
#include <cmath>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel_image/image.hpp"
#include "quorvel_image/image_loader.hpp"
#include "quorvel_image/image_texture_conversion.hpp"
#include "quorvel_utils/file.hpp"

namespace {

using namespace quorvel_image::image;

// The exit status 2 is shared with files that cannot be read or written; 1 stands for contents
// that cannot be recognised, decoded, converted or encoded.
int usage() {
  std::cerr << "usage: image-tool info FILE\n"
               "       image-tool decode FILE -o OUT.png\n"
               "FILE is a PNG, KTX2, Basis Universal or Radiance HDR file.\n";
  return 2;
}

// Images are held to the shared default bound, as the asset reader holds them.
bool read_file(const std::string& path, std::vector<std::uint8_t>& out) {
  auto bytes = quorvel_utils::read_file(path);
  if (bytes.is_err()) {
    std::cerr << "image-tool: cannot read " << bytes.error().message << "\n";
    return false;
  }
  out.assign(bytes.value().begin(), bytes.value().end());
  return true;
}

// The extension when it names a format, else the leading bytes.
std::optional<ImageFormat> format_of(const std::string& path, std::span<const std::uint8_t> bytes) {
  // A recognised extension wins without a look at the contents, so a misnamed file goes to the
  // decoder its name selects. The signature checks run only when the path has no extension or one
  // that names no format.
  if (auto ext = quorvel_image::image_loader::path_extension(path))
    if (auto f = image_format_from_extension(*ext)) return f;
  static constexpr std::uint8_t kKtx2[] = {0xAB, 'K', 'T', 'X', ' ', '2', '0', 0xBB};
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), kKtx2, 8) == 0) return ImageFormat::Ktx2;
  if (bytes.size() >= 2 && bytes[0] == 0x73 && bytes[1] == 0x42) return ImageFormat::Basis;
  auto guessed = quorvel_image::image_loader::guess_format(bytes);
  if (guessed.is_ok()) return guessed.value();
  return std::nullopt;
}

// Widens a half by scaling its integer mantissa: 0x3C00 has exponent 15 and mantissa 0, giving
// 1024 * 2^-10 = 1. Exponent 0 has no implicit 1024, so 0x0001 is 2^-24.
float half_to_float(std::uint16_t h) {
  const int exponent = (h >> 10) & 31, mantissa = h & 1023;
  float v = exponent == 0    ? std::ldexp(float(mantissa), -24)
            : exponent == 31 ? (mantissa ? NAN : INFINITY)
                             : std::ldexp(float(mantissa + 1024), exponent - 25);
  return (h & 0x8000) ? -v : v;
}

std::uint8_t unorm8(float v) {
  // The negated test also catches NaN, for which each comparison is false; infinity leaves through
  // the next line, so lround only sees values between 0 and 1. 0.5 gives 127.5 and rounds to 128.
  if (!(v > 0.0f)) return 0;
  return v >= 1.0f ? 255 : std::uint8_t(std::lround(v * 255.0f));
}

// Level 0 of the first layer as RGBA8; nothing for texel formats the tool does not convert.
std::optional<std::vector<std::uint8_t>> rgba8_level0(const Image& image) {
  using F = gpu::TextureFormat;
  const std::size_t texels = std::size_t(image.width()) * image.height();
  const F format = image.texture_descriptor.format;
  if (is_compressed_format(format)) return std::nullopt;
  const std::size_t texel_size = pixel_size(format);
  // Must come before the loop, which indexes the data without further checks. Bytes past the first
  // width * height texels are ignored.
  if (image.data.size() < texels * texel_size) return std::nullopt;
  std::vector<std::uint8_t> out(texels * 4);
  for (std::size_t i = 0; i < texels; ++i) {
    const std::uint8_t* s = &image.data[i * texel_size];
    std::uint8_t* d = &out[i * 4];
    // Alpha starts at 1 so that single-channel float texels come out opaque.
    float f[4] = {0, 0, 0, 1};
    // Byte formats end in continue, which moves on to the next texel; float formats end in break,
    // which leads to the unorm8 loop below. A new float case that used continue would leave its
    // texel black and transparent.
    switch (format) {
      case F::Rgba8Unorm:
      // sRGB bytes are copied as they are, without a transfer curve.
      case F::Rgba8UnormSrgb: std::memcpy(d, s, 4); continue;
      case F::Bgra8Unorm:
      case F::Bgra8UnormSrgb: d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = s[3]; continue;
      case F::R8Unorm: d[0] = d[1] = d[2] = s[0], d[3] = 255; continue;
      case F::Rg8Unorm: d[0] = s[0], d[1] = s[1], d[2] = 0, d[3] = 255; continue;
      case F::Rgba16Unorm:
        // Keeps the high byte of each little-endian 16-bit channel, so 0x12FF becomes 0x12,
        // without rounding.
        for (int c = 0; c < 4; ++c) d[c] = s[c * 2 + 1];
        continue;
      case F::Rgba16Float:
        for (int c = 0; c < 4; ++c) {
          std::uint16_t h;
          std::memcpy(&h, s + c * 2, 2);
          f[c] = half_to_float(h);
        }
        break;
      case F::Rgba32Float: std::memcpy(f, s, 16); break;
      case F::R32Float: std::memcpy(f, s, 4), f[1] = f[2] = f[0]; break;
      default: return std::nullopt;
    }
    // Float channels are only clamped and scaled: 4.0 and 1.0 both become 255, with no tone
    // mapping.
    for (int c = 0; c < 4; ++c) d[c] = unorm8(f[c]);
  }
  return out;
}

// Returns 0 or the exit status for main, with the message already printed, so callers just pass a
// nonzero code on. The image is assigned only on success, while the format is set before decoding
// starts.
int load(const std::string& path, Image& image, ImageFormat& format) {
  std::vector<std::uint8_t> bytes;
  if (!read_file(path, bytes)) return 2;
  auto detected = format_of(path, bytes);
  if (!detected) {
    std::cerr << "image-tool: " << path << ": not a PNG, KTX2, Basis Universal or Radiance HDR file\n";
    return 1;
  }
  format = *detected;
  auto decoded = Image::from_buffer(bytes, ImageType::of_format(format), CompressedImageFormats::none(), true,
                                    ImageSampler::default_sampler(), RenderAssetUsages::all());
  if (decoded.is_err()) {
    std::cerr << "image-tool: " << path << ": " << decoded.error().display_format() << "\n";
    return 1;
  }
  image = std::move(decoded).unwrap();
  return 0;
}

int info(const std::string& path) {
  Image image;
  ImageFormat format;
  if (int code = load(path, image, format)) return code;
  const auto& d = image.texture_descriptor;
  std::cout << "format: " << image_format_name(format) << "\n"
            << "size: " << d.size.width << "x" << d.size.height;
  // One descriptor field holds either depth or layer count. A 3D image with 32 there prints it as
  // a third dimension and reports 1 layer; otherwise it is printed as the layer count.
  if (d.dimension == gpu::TextureDimension::D3) std::cout << "x" << d.size.depth_or_array_layers;
  std::cout << "\nlevels: " << d.mip_level_count << "\n"
            << "layers: " << (d.dimension == gpu::TextureDimension::D3 ? 1 : d.size.depth_or_array_layers) << "\n"
            << "texture format: " << gpu::format_name(d.format) << "\n";
  return 0;
}

// The output is touched only after loading, conversion and encoding have all succeeded, so a bad
// input leaves an existing file at that path alone.
int decode(const std::string& path, const std::string& out_path) {
  Image image;
  ImageFormat format;
  if (int code = load(path, image, format)) return code;
  auto rgba = rgba8_level0(image);
  if (!rgba) {
    std::cerr << "image-tool: " << path << ": cannot convert " << gpu::format_name(image.texture_descriptor.format)
              << " texels to RGBA8\n";
    return 1;
  }
  auto png = encode_png_rgba8(image.width(), image.height(), *rgba);
  if (png.is_err()) {
    std::cerr << "image-tool: " << png.error().message << "\n";
    return 1;
  }
  auto written = quorvel_utils::replace_file(
      out_path, std::string_view(reinterpret_cast<const char*>(png.value().data()), png.value().size()));
  if (written.is_err()) {
    std::cerr << "image-tool: cannot write " << written.error().message << "\n";
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Argument counts must match exactly and -o must follow the input file; anything else, including
  // no arguments, prints the usage.
  if (args.size() == 2 && args[0] == "info") return info(args[1]);
  if (args.size() == 4 && args[0] == "decode" && args[2] == "-o") return decode(args[1], args[3]);
  return usage();
}
