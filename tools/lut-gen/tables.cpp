/*
 * Builds the five table files in memory: three colour cubes and two SMAA images. Each table's
 * texels are computed first, then wrapped with a data format descriptor into a one-level
 * TextureDesc, which ktx2::write encodes. Vulkan format, type size, descriptor and texel layout
 * are passed separately for each file, so they have to be changed together.
 */
#include "tables.hpp"

#include "pack.hpp"
#include "quorvel_utils/format.hpp"
#include "smaa.hpp"
#include "tonemap.hpp"

namespace lut_gen {

namespace {

using Bytes = std::vector<std::uint8_t>;
using Entry = std::array<double, 3> (*)(const std::array<double, 3>&);

constexpr std::uint32_t kVkR8Unorm = 9;
constexpr std::uint32_t kVkR8G8Unorm = 16;
constexpr std::uint32_t kVkR16G16B16A16Sfloat = 97;
constexpr std::uint32_t kVkE5B9G9R9UfloatPack32 = 123;
// Bit patterns of 1.0f and -1.0f, because a sample's bounds are 32-bit words even for float
// channels.
constexpr std::uint32_t kFloatOne = 0x3F800000u, kFloatMinusOne = 0xBF800000u;

// Stores the lowest byte first, whatever the host's byte order: 0x3C00 in two bytes becomes 00 3C.
// Nothing here grows the buffer, so it must already reach at + bytes.
void put_le(Bytes& b, std::size_t at, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The grid includes both ends of 0 to 1: with size 32 the last x is 31 / 31 = 1. Size must be at
// least 2, since 1 would give 0 / 0. Texel (x, y, z) starts at byte ((z * size + y) * size + x) *
// texel_bytes.
template <class Texel>
Bytes cube(int size, int texel_bytes, Entry entry, Texel texel) {
  Bytes out(std::size_t(size) * size * size * texel_bytes);
  std::size_t at = 0;
  for (int z = 0; z < size; ++z) {
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const double n = size - 1;
        texel(out, at, entry({x / n, y / n, z / n}));
        at += texel_bytes;
      }
    }
  }
  return out;
}

// Descriptors as the data format standard gives them for each Vulkan format; bytesPlane stays 0
// because every level is supercompressed.
Bytes rgba16f_descriptor() {
  ktx2::BasicDescriptorDesc d;
  // Channel ids of red, green, blue and alpha; alpha is 15, not 3.
  const std::uint8_t channels[4] = {0, 1, 2, 15};
  for (int i = 0; i < 4; ++i) {
    d.samples.push_back({static_cast<std::uint16_t>(16 * i),
                         16,
                         channels[i],
                         ktx2::kQualifierFloat | ktx2::kQualifierSigned,
                         {},
                         kFloatMinusOne,
                         kFloatOne});
  }
  return ktx2::encode_basic_descriptor(d);
}

Bytes rgb9e5_descriptor() {
  ktx2::BasicDescriptorDesc d;
  for (std::uint8_t c = 0; c < 3; ++c) {
    // The mantissa, then the shared exponent (bias 15) that scales it.
    d.samples.push_back({static_cast<std::uint16_t>(9 * c), 9, c, 0, {}, 0, 8448});
    // Bits 27 to 31 are described once per channel, because all three mantissas share them.
    d.samples.push_back({27, 5, c, ktx2::kQualifierExponent, {}, 15, 31});
  }
  return ktx2::encode_basic_descriptor(d);
}

// Ids count up from red, which suits one to three channels; alpha would need id 15.
Bytes unorm8_descriptor(int channels) {
  ktx2::BasicDescriptorDesc d;
  for (int c = 0; c < channels; ++c) {
    d.samples.push_back({static_cast<std::uint16_t>(8 * c), 8, static_cast<std::uint8_t>(c), 0, {}, 0, 255});
  }
  return ktx2::encode_basic_descriptor(d);
}

// The closing zero is part of the stored value, so "--zstd 15" takes 10 bytes.
Bytes text(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

ktx2::TextureDesc volume(std::uint32_t vk_format, std::uint32_t type_size, int size, Bytes dfd, Bytes texels) {
  ktx2::TextureDesc t;
  t.vk_format = vk_format;
  t.type_size = type_size;
  t.pixel_width = t.pixel_height = t.pixel_depth = static_cast<std::uint32_t>(size);
  t.supercompression_scheme = ktx2::kSupercompressionZstandard;
  t.zstd_level = kZstdLevel;
  t.data_format_descriptor = std::move(dfd);
  t.levels.push_back(std::move(texels));
  return t;
}

// pixel_depth is left at its default, which keeps the image 2D. The texels must fill width *
// height * channels bytes, 160 * 560 * 2 = 179200 for the area table.
ktx2::TextureDesc smaa_image(std::uint32_t vk_format, int width, int height, int channels, Bytes texels) {
  ktx2::TextureDesc t;
  t.vk_format = vk_format;
  t.type_size = 1;
  t.pixel_width = static_cast<std::uint32_t>(width);
  t.pixel_height = static_cast<std::uint32_t>(height);
  t.supercompression_scheme = ktx2::kSupercompressionZstandard;
  t.zstd_level = kZstdLevel;
  t.data_format_descriptor = unorm8_descriptor(channels);
  // The writer's name fills its entry to the 4-byte boundary, so both files keep the layout the
  // engine documents for them.
  t.key_values = {{"KTXwriter", text("quorvel lut-gen over the ktx2 writer")},
                  {"KTXwriterScParams", text("--zstd " + std::to_string(kZstdLevel))}};
  t.levels.push_back(std::move(texels));
  return t;
}

}  // namespace

std::string TableFile::debug_format() const {
  return quorvel_utils::DebugStruct("TableFile")
      .field("path", quorvel_utils::debug_str(path))
      .field("bytes", std::to_string(bytes.size()))
      .finish();
}

Bytes rgba16f_cube(int size, Entry entry) {
  return cube(size, 8, entry, [](Bytes& out, std::size_t at, const std::array<double, 3>& c) {
    for (int i = 0; i < 3; ++i) put_le(out, at + 2 * i, float_to_half(static_cast<float>(c[i])), 2);
    put_le(out, at + 6, float_to_half(1.0f), 2);
  });
}

// The packed word goes out low byte first: (1, 0, 0) packs to 0x80000100 and is stored as 00 01 00
// 80.
Bytes rgb9e5_cube(int size, Entry entry) {
  return cube(size, 4, entry,
              [](Bytes& out, std::size_t at, const std::array<double, 3>& c) { put_le(out, at, pack_rgb9e5(c), 4); });
}

ktx2::WriteResult<std::vector<TableFile>> generate_tables() {
  const std::string tonemapping = "engine/quorvel_core_pipeline/tonemapping/luts/";
  const std::string smaa = "engine/quorvel_core_pipeline/smaa/";
  // All texels are computed here, before the first file is encoded; the order of this list is the
  // order of the result.
  const std::pair<std::string, ktx2::TextureDesc> files[] = {
      {tonemapping + "agx.ktx2",
       volume(kVkR16G16B16A16Sfloat, 2, kAgxSize, rgba16f_descriptor(), rgba16f_cube(kAgxSize, agx_table))},
      {tonemapping + "blender_filmic.ktx2", volume(kVkR16G16B16A16Sfloat, 2, kBlenderFilmicSize, rgba16f_descriptor(),
                                                   rgba16f_cube(kBlenderFilmicSize, blender_filmic_table))},
      {tonemapping + "tony_mc_mapface.ktx2", volume(kVkE5B9G9R9UfloatPack32, 4, kTonyMcMapfaceSize, rgb9e5_descriptor(),
                                                    rgb9e5_cube(kTonyMcMapfaceSize, tony_mc_mapface_table))},
      {smaa + "SMAAAreaLUT.ktx2", smaa_image(kVkR8G8Unorm, kSmaaAreaWidth, kSmaaAreaHeight, 2, smaa_area_texels())},
      {smaa + "SMAASearchLUT.ktx2",
       smaa_image(kVkR8Unorm, kSmaaSearchWidth, kSmaaSearchHeight, 1, smaa_search_texels())},
  };
  std::vector<TableFile> out;
  for (const auto& [path, desc] : files) {
    auto bytes = ktx2::write(desc);
    // One failure discards the files already encoded, so the caller gets all five or an error.
    if (bytes.is_err()) return quorvel_utils::Err(bytes.error());
    out.push_back({path, std::move(bytes).value()});
  }
  return out;
}

}  // namespace lut_gen
