/*
 * Turns a KTX2 container into an `Image` whose format the given set of compressed formats
 * supports. Each mip level is first decompressed into its own buffer, then the format is taken
 * from the header's Vulkan number or, when that is 0, from the data format descriptor. A
 * `FormatRequiresTranscodingError` from that lookup is caught as an instruction to convert the
 * level buffers before going on. Level sizes are then checked against the final format and the
 * data is regrouped from level by level to slice by slice, so conversion, checks and regrouping
 * have to run in that order.
 */
#include "quorvel_image/ktx2.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <optional>

#include "basis/transcoder.hpp"
#include "ktx2/zstd.hpp"
#include "quorvel_utils/format.hpp"

namespace quorvel_image::ktx2 {
namespace {

using gpu::TextureFormat;
using image::DataFormat;
using image::TextureError;
using image::TranscodeFormat;
using quorvel_utils::concat;
using quorvel_utils::Err;
using K = TextureError::Kind;
using F = TextureFormat;

TextureError error(K kind, std::string text) { return TextureError::make(kind, std::move(text)); }
TextureError unsupported(std::string text) { return error(K::UnsupportedTextureFormat, std::move(text)); }
// The failure carries the conversion to perform, which `ktx2_buffer_to_image` reads from its
// `transcode` member. `layout` is read there just for the Uastc kind, so the other kinds leave the
// default.
TextureError needs(TranscodeFormat::Kind kind, DataFormat layout = DataFormat::Rgb) {
  return TextureError::requires_transcoding({kind, layout});
}
// Picks the sRGB twin of a format when the caller asked for it, so tables need to name the plain
// variant alone.
F pair(F plain, bool srgb) { return srgb ? gpu::add_srgb_suffix(plain) : plain; }

// Vulkan format names 0 through 156, without their prefix.
constexpr const char* kVkFormatNames[] = {
    "UNDEFINED",
    "R4G4_UNORM_PACK8",
    "R4G4B4A4_UNORM_PACK16",
    "B4G4R4A4_UNORM_PACK16",
    "R5G6B5_UNORM_PACK16",
    "B5G6R5_UNORM_PACK16",
    "R5G5B5A1_UNORM_PACK16",
    "B5G5R5A1_UNORM_PACK16",
    "A1R5G5B5_UNORM_PACK16",
    "R8_UNORM",
    "R8_SNORM",
    "R8_USCALED",
    "R8_SSCALED",
    "R8_UINT",
    "R8_SINT",
    "R8_SRGB",
    "R8G8_UNORM",
    "R8G8_SNORM",
    "R8G8_USCALED",
    "R8G8_SSCALED",
    "R8G8_UINT",
    "R8G8_SINT",
    "R8G8_SRGB",
    "R8G8B8_UNORM",
    "R8G8B8_SNORM",
    "R8G8B8_USCALED",
    "R8G8B8_SSCALED",
    "R8G8B8_UINT",
    "R8G8B8_SINT",
    "R8G8B8_SRGB",
    "B8G8R8_UNORM",
    "B8G8R8_SNORM",
    "B8G8R8_USCALED",
    "B8G8R8_SSCALED",
    "B8G8R8_UINT",
    "B8G8R8_SINT",
    "B8G8R8_SRGB",
    "R8G8B8A8_UNORM",
    "R8G8B8A8_SNORM",
    "R8G8B8A8_USCALED",
    "R8G8B8A8_SSCALED",
    "R8G8B8A8_UINT",
    "R8G8B8A8_SINT",
    "R8G8B8A8_SRGB",
    "B8G8R8A8_UNORM",
    "B8G8R8A8_SNORM",
    "B8G8R8A8_USCALED",
    "B8G8R8A8_SSCALED",
    "B8G8R8A8_UINT",
    "B8G8R8A8_SINT",
    "B8G8R8A8_SRGB",
    "A8B8G8R8_UNORM_PACK32",
    "A8B8G8R8_SNORM_PACK32",
    "A8B8G8R8_USCALED_PACK32",
    "A8B8G8R8_SSCALED_PACK32",
    "A8B8G8R8_UINT_PACK32",
    "A8B8G8R8_SINT_PACK32",
    "A8B8G8R8_SRGB_PACK32",
    "A2R10G10B10_UNORM_PACK32",
    "A2R10G10B10_SNORM_PACK32",
    "A2R10G10B10_USCALED_PACK32",
    "A2R10G10B10_SSCALED_PACK32",
    "A2R10G10B10_UINT_PACK32",
    "A2R10G10B10_SINT_PACK32",
    "A2B10G10R10_UNORM_PACK32",
    "A2B10G10R10_SNORM_PACK32",
    "A2B10G10R10_USCALED_PACK32",
    "A2B10G10R10_SSCALED_PACK32",
    "A2B10G10R10_UINT_PACK32",
    "A2B10G10R10_SINT_PACK32",
    "R16_UNORM",
    "R16_SNORM",
    "R16_USCALED",
    "R16_SSCALED",
    "R16_UINT",
    "R16_SINT",
    "R16_SFLOAT",
    "R16G16_UNORM",
    "R16G16_SNORM",
    "R16G16_USCALED",
    "R16G16_SSCALED",
    "R16G16_UINT",
    "R16G16_SINT",
    "R16G16_SFLOAT",
    "R16G16B16_UNORM",
    "R16G16B16_SNORM",
    "R16G16B16_USCALED",
    "R16G16B16_SSCALED",
    "R16G16B16_UINT",
    "R16G16B16_SINT",
    "R16G16B16_SFLOAT",
    "R16G16B16A16_UNORM",
    "R16G16B16A16_SNORM",
    "R16G16B16A16_USCALED",
    "R16G16B16A16_SSCALED",
    "R16G16B16A16_UINT",
    "R16G16B16A16_SINT",
    "R16G16B16A16_SFLOAT",
    "R32_UINT",
    "R32_SINT",
    "R32_SFLOAT",
    "R32G32_UINT",
    "R32G32_SINT",
    "R32G32_SFLOAT",
    "R32G32B32_UINT",
    "R32G32B32_SINT",
    "R32G32B32_SFLOAT",
    "R32G32B32A32_UINT",
    "R32G32B32A32_SINT",
    "R32G32B32A32_SFLOAT",
    "R64_UINT",
    "R64_SINT",
    "R64_SFLOAT",
    "R64G64_UINT",
    "R64G64_SINT",
    "R64G64_SFLOAT",
    "R64G64B64_UINT",
    "R64G64B64_SINT",
    "R64G64B64_SFLOAT",
    "R64G64B64A64_UINT",
    "R64G64B64A64_SINT",
    "R64G64B64A64_SFLOAT",
    "B10G11R11_UFLOAT_PACK32",
    "E5B9G9R9_UFLOAT_PACK32",
    "D16_UNORM",
    "X8_D24_UNORM_PACK32",
    "D32_SFLOAT",
    "S8_UINT",
    "D16_UNORM_S8_UINT",
    "D24_UNORM_S8_UINT",
    "D32_SFLOAT_S8_UINT",
    "BC1_RGB_UNORM_BLOCK",
    "BC1_RGB_SRGB_BLOCK",
    "BC1_RGBA_UNORM_BLOCK",
    "BC1_RGBA_SRGB_BLOCK",
    "BC2_UNORM_BLOCK",
    "BC2_SRGB_BLOCK",
    "BC3_UNORM_BLOCK",
    "BC3_SRGB_BLOCK",
    "BC4_UNORM_BLOCK",
    "BC4_SNORM_BLOCK",
    "BC5_UNORM_BLOCK",
    "BC5_SNORM_BLOCK",
    "BC6H_UFLOAT_BLOCK",
    "BC6H_SFLOAT_BLOCK",
    "BC7_UNORM_BLOCK",
    "BC7_SRGB_BLOCK",
    "ETC2_R8G8B8_UNORM_BLOCK",
    "ETC2_R8G8B8_SRGB_BLOCK",
    "ETC2_R8G8B8A1_UNORM_BLOCK",
    "ETC2_R8G8B8A1_SRGB_BLOCK",
    "ETC2_R8G8B8A8_UNORM_BLOCK",
    "ETC2_R8G8B8A8_SRGB_BLOCK",
    "EAC_R11_UNORM_BLOCK",
    "EAC_R11_SNORM_BLOCK",
    "EAC_R11G11_UNORM_BLOCK",
    "EAC_R11G11_SNORM_BLOCK",
};

// Steps through the enum by arithmetic: three enumerators per footprint, with sRGB right after
// Unorm. Index 2 with sRGB lands 2 * 3 + 1 = 7 past `Astc4x4Unorm`. The cast is unchecked, so the
// order of `gpu::TextureFormat` and of the footprint table must agree, and the index must stay
// within 0 to 13.
F astc_format(std::uint32_t footprint_index, bool srgb) {
  return static_cast<F>(static_cast<int>(F::Astc4x4Unorm) + static_cast<int>(footprint_index) * 3 + (srgb ? 1 : 0));
}

// The enumerator values index both `kNames` and `Row::f`; reordering them means reordering each
// row written in `rgbsda` and `xyzw`.
enum class DataType { Unorm, UnormSrgb, Snorm, Float, Uint, Sint };

// `srgb` can change the result just for unsigned samples with the float qualifier. The one- and
// two-channel paths and `xyzw` pass false, so `UnormSrgb` does not come out for them.
TextureResult<DataType> sample_information_to_data_type(const ::ktx2::SampleInformation& s, bool srgb) {
  if (s.is_exponent()) return Err(unsupported("Unsupported KTX2 channel type qualifier: exponent"));
  if (s.is_float()) {
    if (s.is_signed()) {
      float upper = 0;
      // `upper` holds raw bits, so they are copied into a float to compare them as a number
      // instead of converting the integer value.
      std::memcpy(&upper, &s.upper, 4);
      return upper == 1.0f ? DataType::Snorm : DataType::Float;
    }
    return srgb ? DataType::UnormSrgb : DataType::Unorm;
  }
  return s.is_signed() ? DataType::Sint : DataType::Uint;
}

const char* data_type_name(DataType t) {
  static constexpr const char* kNames[] = {"Unorm", "UnormSrgb", "Snorm", "Float", "Uint", "Sint"};
  return kNames[static_cast<int>(t)];
}

// Callers classify a texel from its first sample alone, which is valid just when the rest share
// its width, qualifiers and range. Channel types are left out because they differ by design. An
// empty list agrees trivially and `s[0]` is not touched.
bool samples_agree(const std::vector<::ktx2::SampleInformation>& s) {
  for (const auto& x : s)
    if (x.bit_length != s[0].bit_length || x.channel_type_qualifiers != s[0].channel_type_qualifiers ||
        x.lower != s[0].lower || x.upper != s[0].upper)
      return false;
  return true;
}

// One row of a bit-length table: a format per data type, or the refusal text when absent.
struct Row {
  // Indexed by `DataType`: Unorm, UnormSrgb, Snorm, Float, Uint, Sint. An empty slot marks a
  // combination without a texture format.
  std::optional<F> f[6];
};

// For the 8-bit one-channel row, Sint is index 5 and gives `R8Sint`, while Float is index 3, an
// empty slot, and fails with the caller's text.
TextureResult<F> pick(const Row& row, DataType t, const std::string& refusal) {
  if (auto f = row.f[static_cast<int>(t)]) return *f;
  return Err(unsupported(refusal));
}

// Branches on the number of samples first, then on channel order, and finally on bit length and
// data type. With three or fewer channels `is_srgb` plays no part here; an 8-bit RGB texel is sent
// on for conversion, where the flag is applied later.
TextureResult<F> rgbsda(const std::vector<::ktx2::SampleInformation>& s, bool is_srgb) {
  using std::nullopt;
  const std::size_t n = s.size();
  if (n == 1) {
    if (s[0].channel_type != 0)
      return Err(unsupported("Only red-component single-component KTX2 RGBSDA formats supported"));
    auto t = sample_information_to_data_type(s[0], false);
    if (t.is_err()) return Err(t.error());
    // Built before the switch because whichever row is picked may need it as its refusal text.
    const std::string name = concat(data_type_name(t.value()), " not supported for R", s[0].bit_length);
    switch (s[0].bit_length) {
      case 8: return pick({{F::R8Unorm, nullopt, F::R8Snorm, nullopt, F::R8Uint, F::R8Sint}}, t.value(), name);
      case 16: return pick({{F::R16Unorm, nullopt, F::R16Snorm, F::R16Float, F::R16Uint, F::R16Sint}}, t.value(), name);
      case 32: return pick({{nullopt, nullopt, nullopt, F::R32Float, F::R32Uint, F::R32Sint}}, t.value(), name);
      default:
        return Err(unsupported(concat("Unsupported sample bit length for RGBSDA 1-channel format: ", s[0].bit_length)));
    }
  }
  if (n == 2) {
    if (s[0].channel_type != 0 || s[1].channel_type != 1)
      return Err(unsupported("Only red-green-component two-component KTX2 RGBSDA formats supported"));
    if (!samples_agree(s)) return Err(unsupported("KTX2 RGBSDA samples differ in layout"));
    auto t = sample_information_to_data_type(s[0], false);
    if (t.is_err()) return Err(t.error());
    const std::string name = concat(data_type_name(t.value()), " not supported for Rg", s[0].bit_length);
    switch (s[0].bit_length) {
      case 8: return pick({{F::Rg8Unorm, nullopt, F::Rg8Snorm, nullopt, F::Rg8Uint, F::Rg8Sint}}, t.value(), name);
      case 16:
        return pick({{F::Rg16Unorm, nullopt, F::Rg16Snorm, F::Rg16Float, F::Rg16Uint, F::Rg16Sint}}, t.value(), name);
      case 32: return pick({{nullopt, nullopt, nullopt, F::Rg32Float, F::Rg32Uint, F::Rg32Sint}}, t.value(), name);
      default:
        return Err(unsupported(concat("Unsupported sample bit length for RGBSDA 2-channel format: ", s[0].bit_length)));
    }
  }
  if (n == 3) {
    if (s[0].channel_type == 0 && s[1].channel_type == 1 && s[2].channel_type == 2) {
      // Three-channel formats are recognised by their bit lengths alone. 8, 8, 8 has no texture
      // format of its own, so it is reported as needing expansion to four channels.
      const auto b = std::array{s[0].bit_length, s[1].bit_length, s[2].bit_length};
      if (b == std::array<std::uint16_t, 3>{8, 8, 8}) return Err(needs(TranscodeFormat::Kind::Rgb8));
      if (b == std::array<std::uint16_t, 3>{9, 9, 9}) return F::Rgb9e5Ufloat;
      if (b == std::array<std::uint16_t, 3>{11, 11, 10}) return F::Rg11b10Ufloat;
    }
    return Err(unsupported("3-component formats not supported"));
  }
  if (n == 4) {
    // Channel 0 is red, 1 green, 2 blue and 15 alpha. Whether red or blue comes first decides
    // between the Rgba and Bgra formats; green and alpha have fixed places.
    const bool rgba = s[0].channel_type == 0 && s[2].channel_type == 2;
    const bool bgra = s[0].channel_type == 2 && s[2].channel_type == 0;
    if ((!rgba && !bgra) || s[1].channel_type != 1 || s[3].channel_type != 15)
      return Err(unsupported("KTX2 RGBSDA channels out of order"));
    // Has to come before `samples_agree`, which would refuse this layout because its alpha is 2
    // bits wide and the colours are 10.
    if (s[0].bit_length == 10 && s[1].bit_length == 10 && s[2].bit_length == 10 && s[3].bit_length == 2)
      return F::Rgb10a2Unorm;
    if (!samples_agree(s)) return Err(unsupported("KTX2 RGBSDA samples differ in layout"));
    auto tr = sample_information_to_data_type(s[0], is_srgb);
    if (tr.is_err()) return Err(tr.error());
    const DataType t = tr.value();
    const char* tn = data_type_name(t);
    switch (s[0].bit_length) {
      case 8:
        // Float is the one empty slot in the Rgba8 row below, so once it is refused here each
        // remaining type finds a format. The 16 and 32 bit cases clear their empty slots in the
        // same way before they pick.
        if (t == DataType::Float) return Err(unsupported("Float not supported for Rgba8/Bgra8"));
        if (rgba)
          return pick({{F::Rgba8Unorm, F::Rgba8UnormSrgb, F::Rgba8Snorm, nullopt, F::Rgba8Uint, F::Rgba8Sint}}, t, "");
        return pick({{F::Bgra8Unorm, F::Bgra8UnormSrgb, nullopt, nullopt, nullopt, nullopt}}, t,
                    concat("Bgra8 not supported for ", tn));
      case 16:
        if (t == DataType::UnormSrgb) return Err(unsupported("UnormSrgb not supported for Rgba16/Bgra16"));
        if (bgra) return Err(unsupported(concat("Bgra16 not supported for ", tn)));
        return pick({{F::Rgba16Unorm, nullopt, F::Rgba16Snorm, F::Rgba16Float, F::Rgba16Uint, F::Rgba16Sint}}, t, "");
      case 32:
        if (t == DataType::Unorm || t == DataType::UnormSrgb || t == DataType::Snorm)
          return Err(unsupported(concat(tn, " not supported for Rgba32/Bgra32")));
        if (bgra) return Err(unsupported(concat("Bgra32 not supported for ", tn)));
        return pick({{nullopt, nullopt, nullopt, F::Rgba32Float, F::Rgba32Uint, F::Rgba32Sint}}, t, "");
      default:
        return Err(unsupported(concat("Unsupported sample bit length for RGBSDA 4-channel format: ", s[0].bit_length)));
    }
  }
  return Err(unsupported(concat("Unsupported channel count for RGBSDA format: ", n)));
}

TextureResult<F> xyzw(const ::ktx2::BasicDescriptor& d, const std::vector<::ktx2::SampleInformation>& s) {
  using std::nullopt;
  if (s.size() != 4 || d.texel_block_dimensions[0] != s.size())
    return Err(unsupported(concat("Unsupported channel count for XYZW format: ", s.size())));
  // Channels are numbered 0 to 3 here, so the fourth is 3 and not 15 as for alpha in `rgbsda`.
  for (std::size_t i = 0; i < 4; ++i)
    if (s[i].channel_type != i) return Err(unsupported("KTX2 XYZW channels out of order"));
  if (!samples_agree(s)) return Err(unsupported("KTX2 XYZW samples differ in layout"));
  auto tr = sample_information_to_data_type(s[0], false);
  if (tr.is_err()) return Err(tr.error());
  const DataType t = tr.value();
  switch (s[0].bit_length) {
    case 8:
      return pick({{F::Rgba8Unorm, nullopt, F::Rgba8Snorm, nullopt, F::Rgba8Uint, F::Rgba8Sint}}, t,
                  t == DataType::Float ? "Float not supported for Rgba8/Bgra8" : "UnormSrgb not supported for XYZW");
    case 16:
      return pick({{F::Rgba16Unorm, nullopt, F::Rgba16Snorm, F::Rgba16Float, F::Rgba16Uint, F::Rgba16Sint}}, t,
                  "UnormSrgb not supported for Rgba16/Bgra16");
    case 32:
      return pick({{nullopt, nullopt, nullopt, F::Rgba32Float, F::Rgba32Uint, F::Rgba32Sint}}, t,
                  concat(data_type_name(t), " not supported for Rgba32/Bgra32"));
    default:
      return Err(unsupported(concat("Unsupported sample bit length for XYZW 4-channel format: ", s[0].bit_length)));
  }
}

// Used when the header names no Vulkan format. Models 1 and 6 describe uncompressed texels and are
// resolved from the samples; 128 and up are block-compressed families, where the model fixes the
// format or the samples choose among a few variants.
TextureResult<F> ktx2_dfd_to_texture_format(const ::ktx2::BasicDescriptor& d,
                                            const std::vector<::ktx2::SampleInformation>& s, bool is_srgb) {
  static constexpr const char* kModelNames[] = {"",         "RGBSDA",  "YUVSDA",  "YIQSDA",  "LabSDA",  "CMYKA",
                                                "XYZW",     "HSVAAng", "HSLAAng", "HSVAHex", "HSLAHex", "YCgCoA",
                                                "YcCbcCrc", "ICtCp",   "CIEXYZ",  "CIEXYY"};
  const std::uint8_t model = d.color_model;
  // These models read the first sample or choose by sample count. The check keeps `s[0]` below
  // from indexing an empty vector; models 1 and 6 check their own counts.
  const bool needs_sample = model == 131 || model == 132 || model == 133 || model == 161 || model == 166;
  if (needs_sample && s.empty()) return Err(unsupported("KTX2 descriptor without samples"));
  switch (model) {
    case 0: return Err(unsupported("Unspecified KTX2 color model"));
    case 1: return rgbsda(s, is_srgb);
    case 6: return xyzw(d, s);
    case 128: return pair(F::Bc1RgbaUnorm, is_srgb);
    case 129: return pair(F::Bc2RgbaUnorm, is_srgb);
    case 130: return pair(F::Bc3RgbaUnorm, is_srgb);
    // For this and the next two models a lower bound of 0 means the unsigned variant, and any
    // other value the signed one.
    case 131: return s[0].lower == 0 ? F::Bc4RUnorm : F::Bc4RSnorm;
    case 132: return s[0].lower == 0 ? F::Bc5RgUnorm : F::Bc5RgSnorm;
    case 133: return s[0].lower == 0 ? F::Bc6hRgbUfloat : F::Bc6hRgbFloat;
    case 134: return pair(F::Bc7RgbaUnorm, is_srgb);
    case 160: return pair(F::Etc2Rgb8Unorm, is_srgb);
    // The sample list tells the variants apart. One sample of type 0 is R11 and of type 2 is RGB8.
    // For two samples the order matters: colour then alpha (2, 15) is the one-bit alpha format,
    // alpha then colour (15, 2) the full RGBA8 one.
    case 161:
      if (s.size() == 1) {
        if (s[0].channel_type == 0) return s[0].is_signed() ? F::EacR11Snorm : F::EacR11Unorm;
        if (s[0].channel_type == 2) return pair(F::Etc2Rgb8Unorm, is_srgb);
        return Err(unsupported(concat("Invalid ETC2 sample channel type: ", s[0].channel_type)));
      }
      if (s.size() == 2) {
        const int a = s[0].channel_type, b = s[1].channel_type;
        if (a == 2 && b == 15) return pair(F::Etc2Rgb8A1Unorm, is_srgb);
        if (a == 15 && b == 2) return pair(F::Etc2Rgba8Unorm, is_srgb);
        if (a == 0 && b == 1) return s[0].is_signed() ? F::EacRg11Snorm : F::EacRg11Unorm;
        return Err(unsupported(concat("Invalid ETC2 2-sample channel types: ", a, " ", b)));
      }
      return Err(unsupported(concat("Unsupported channel count for ETC2 format: ", s.size())));
    case 162: {
      static constexpr std::pair<int, int> kFootprints[] = {{4, 4},  {5, 4},   {5, 5},   {6, 5},  {6, 6},
                                                            {8, 5},  {8, 6},   {8, 8},   {10, 5}, {10, 6},
                                                            {10, 8}, {10, 10}, {12, 10}, {12, 12}};
      const int w = d.texel_block_dimensions[0], h = d.texel_block_dimensions[1];
      // The position in the table is the index `astc_format` expects. A 6x5 block is entry 3,
      // which gives 3 * 3 = 9 past `Astc4x4Unorm`, or 10 for sRGB.
      for (std::uint32_t i = 0; i < 14; ++i)
        if (kFootprints[i] == std::pair{w, h}) return astc_format(i, is_srgb);
      return Err(unsupported(concat("Invalid ASTC dimension: ", w, " x ", h)));
    }
    case 163: return Err(needs(TranscodeFormat::Kind::Etc1s));
    case 164: return Err(unsupported("PVRTC is not supported"));
    case 165: return Err(unsupported("PVRTC2 is not supported"));
    case 166: {
      static constexpr std::pair<int, DataFormat> kLayouts[] = {{0, DataFormat::Rgb},
                                                                {3, DataFormat::Rgba},
                                                                {4, DataFormat::Rrr},
                                                                {5, DataFormat::Rrrg},
                                                                {6, DataFormat::Rg}};
      // UASTC is not uploaded as it is, so a known channel type ends in an error carrying its
      // layout, from which `uastc_target` later chooses the real format.
      for (auto [type, layout] : kLayouts)
        if (s[0].channel_type == type) return Err(needs(TranscodeFormat::Kind::Uastc, layout));
      return Err(unsupported(concat("Invalid KTX2 UASTC channel type: ", s[0].channel_type)));
    }
    default:
      // The range keeps the index inside the 16 names; larger unknown models are reported by
      // number.
      if (model >= 2 && model <= 15) return Err(unsupported(concat("Some(", kModelNames[model], ")")));
      return Err(unsupported(concat("Unknown KTX2 color model: Some(ColorModel(", model, "))")));
  }
}

float srgb_to_linear(float f) {
  if (f <= 0.0f) return f;
  if (f <= 0.04045f) return f / 12.92f;
  return std::pow((f + 0.055f) / 1.055f, 2.4f);
}

// What the transcoder must emit together with the texture format that will describe it. The two
// match except when RGBA32 is paired with a one- or two-channel format, where the caller drops the
// surplus channels.
struct UastcTarget {
  basis::BlockFormat block;
  F format;
};

// Tries the supported families in order of preference and falls back to uncompressed texels.
// Colour layouts prefer ASTC, then BC, then ETC2; the one- and two-channel layouts try BC and ETC2
// and ignore `is_srgb`, their formats being linear.
UastcTarget uastc_target(DataFormat layout, CompressedImageFormats set, bool is_srgb) {
  using B = basis::BlockFormat;
  switch (layout) {
    case DataFormat::Rgb:
    case DataFormat::Rgba:
      if (set.contains(CompressedImageFormats::ASTC_LDR)) return {B::ASTC_4x4, astc_format(0, is_srgb)};
      if (set.contains(CompressedImageFormats::BC)) return {B::BC7, pair(F::Bc7RgbaUnorm, is_srgb)};
      if (set.contains(CompressedImageFormats::ETC2)) return {B::ETC2_RGBA, pair(F::Etc2Rgba8Unorm, is_srgb)};
      return {B::RGBA32, pair(F::Rgba8Unorm, is_srgb)};
    case DataFormat::Rrr:
      if (set.contains(CompressedImageFormats::BC)) return {B::BC4, F::Bc4RUnorm};
      if (set.contains(CompressedImageFormats::ETC2)) return {B::ETC2_EAC_R11, F::EacR11Unorm};
      return {B::RGBA32, F::R8Unorm};
    case DataFormat::Rrrg:
    case DataFormat::Rg:
      if (set.contains(CompressedImageFormats::BC)) return {B::BC5, F::Bc5RgUnorm};
      if (set.contains(CompressedImageFormats::ETC2)) return {B::ETC2_EAC_RG11, F::EacRg11Unorm};
      return {B::RGBA32, F::Rg8Unorm};
  }
  return {B::RGBA32, F::Rgba8Unorm};
}

// Avoids the usual `v + d - 1`, which could wrap for a large extent. 10 over 4 gives 2 + 1 = 3. A
// `v` of 0 gives 0, which is why callers clamp block counts to 1; `d` must not be 0.
std::uint32_t div_ceil(std::uint32_t v, std::uint32_t d) { return v / d + (v % d != 0); }

// Extents and counts come from the file; a product that wraps would size a level as a few bytes
// (or none) however large its texels claim to be.
std::optional<std::uint64_t> checked_product(std::initializer_list<std::uint64_t> factors) {
  // Starting from 1 makes an empty list give 1. The result is lost at the first factor that
  // overflows, even if a later one is 0.
  std::uint64_t p = 1;
  for (const std::uint64_t f : factors)
    if (__builtin_mul_overflow(p, f, &p)) return std::nullopt;
  return p;
}

// Shared by the size checks in `ktx2_buffer_to_image`. They refuse a level that is too short,
// while surplus bytes are accepted and ignored.
TextureError short_level(std::size_t level) {
  return error(K::InvalidData, concat("KTX2: mip level ", level, " holds fewer bytes than its texels need"));
}

}  // namespace

// Maps Vulkan format numbers. Where a UNORM and an sRGB number share a case, `is_srgb` decides and
// not the number: 43, an sRGB format, becomes `Rgba8Unorm` when the flag is false.
TextureResult<F> ktx2_format_to_texture_format(std::uint32_t vk, bool is_srgb) {
  switch (vk) {
    case 9:
    case 15:
      // There is no sRGB one-channel format to return, so the values must be converted to linear
      // first. The two-channel case below works the same way.
      if (is_srgb) return Err(needs(TranscodeFormat::Kind::R8UnormSrgb));
      return F::R8Unorm;
    case 10: return F::R8Snorm;
    case 13: return F::R8Uint;
    case 14: return F::R8Sint;
    case 16:
    case 22:
      if (is_srgb) return Err(needs(TranscodeFormat::Kind::Rg8UnormSrgb));
      return F::Rg8Unorm;
    case 17: return F::Rg8Snorm;
    case 20: return F::Rg8Uint;
    case 21: return F::Rg8Sint;
    case 23:
    case 29: return Err(needs(TranscodeFormat::Kind::Rgb8));
    case 37:
    case 43: return pair(F::Rgba8Unorm, is_srgb);
    case 38: return F::Rgba8Snorm;
    case 41: return F::Rgba8Uint;
    case 42: return F::Rgba8Sint;
    case 44:
    case 50: return pair(F::Bgra8Unorm, is_srgb);
    case 58: return F::Rgb10a2Unorm;
    case 70: return F::R16Unorm;
    case 71: return F::R16Snorm;
    case 74: return F::R16Uint;
    case 75: return F::R16Sint;
    case 76: return F::R16Float;
    case 77: return F::Rg16Unorm;
    case 78: return F::Rg16Snorm;
    case 81: return F::Rg16Uint;
    case 82: return F::Rg16Sint;
    case 83: return F::Rg16Float;
    case 91: return F::Rgba16Unorm;
    case 92: return F::Rgba16Snorm;
    case 95: return F::Rgba16Uint;
    case 96: return F::Rgba16Sint;
    case 97: return F::Rgba16Float;
    case 98: return F::R32Uint;
    case 99: return F::R32Sint;
    case 100: return F::R32Float;
    case 101: return F::Rg32Uint;
    case 102: return F::Rg32Sint;
    case 103: return F::Rg32Float;
    case 107: return F::Rgba32Uint;
    case 108: return F::Rgba32Sint;
    case 109: return F::Rgba32Float;
    case 122: return F::Rg11b10Ufloat;
    case 123: return F::Rgb9e5Ufloat;
    case 125: return F::Depth24Plus;
    case 126: return F::Depth32Float;
    case 129: return F::Depth24PlusStencil8;
    case 131:
    case 132:
    case 133:
    case 134: return pair(F::Bc1RgbaUnorm, is_srgb);
    case 135:
    case 136: return pair(F::Bc2RgbaUnorm, is_srgb);
    case 137:
    case 138: return pair(F::Bc3RgbaUnorm, is_srgb);
    case 139: return F::Bc4RUnorm;
    case 140: return F::Bc4RSnorm;
    case 141: return F::Bc5RgUnorm;
    case 142: return F::Bc5RgSnorm;
    case 143: return F::Bc6hRgbUfloat;
    case 144: return F::Bc6hRgbFloat;
    case 145:
    case 146: return pair(F::Bc7RgbaUnorm, is_srgb);
    case 147:
    case 148: return pair(F::Etc2Rgb8Unorm, is_srgb);
    case 149:
    case 150: return pair(F::Etc2Rgb8A1Unorm, is_srgb);
    case 151:
    case 152: return pair(F::Etc2Rgba8Unorm, is_srgb);
    case 153: return F::EacR11Unorm;
    case 154: return F::EacR11Snorm;
    case 155: return F::EacRg11Unorm;
    case 156: return F::EacRg11Snorm;
    default:
      // ASTC numbers come in UNORM and sRGB pairs, so halving the offset gives the footprint
      // index: 161 and 162 both give 2, the 5x5 block.
      if (vk >= 157 && vk <= 184) return astc_format((vk - 157) / 2, is_srgb);
      // 156 is the last index of the name table, so this bound guards the lookup.
      if (vk <= 156) return Err(unsupported(kVkFormatNames[vk]));
      return Err(unsupported(concat("Format(", vk, ")")));
  }
}

// A nonzero Vulkan number wins and the descriptor is not consulted. With 0 there must be a basic
// descriptor: one that cannot be parsed is invalid data, while an absent one is an unsupported
// format.
TextureResult<F> ktx2_get_texture_format(const ::ktx2::Reader& reader, bool is_srgb) {
  if (reader.header().vk_format != 0) return ktx2_format_to_texture_format(reader.header().vk_format, is_srgb);
  auto basic = reader.basic_descriptor();
  if (basic.is_err()) return Err(error(K::InvalidData, concat("KTX2: ", basic.error().name())));
  if (!basic.value()) return Err(unsupported("Unknown"));
  const ::ktx2::BasicDescriptor& d = *basic.value();
  std::vector<::ktx2::SampleInformation> samples;
  for (std::size_t i = 0; i < d.sample_count(); ++i) samples.push_back(d.sample(i));
  return ktx2_dfd_to_texture_format(d, samples, is_srgb);
}

// Returns the first failure met and builds the image at the very end, so no partly filled `Image`
// is handed back. `supported` steers the UASTC target and is tested again against the final
// format.
TextureResult<Image> ktx2_buffer_to_image(std::span<const std::uint8_t> buffer, CompressedImageFormats supported,
                                          bool is_srgb) {
  auto opened = ::ktx2::Reader::open(buffer);
  if (opened.is_err()) return Err(error(K::InvalidData, concat("Failed to parse ktx2 file: ", opened.error().name())));
  const ::ktx2::Reader& reader = opened.value();
  const ::ktx2::Header& h = reader.header();
  const std::uint32_t width = h.pixel_width, height = h.pixel_height, depth = h.pixel_depth;
  // A count of 0 in the header means no array or no cube, and is treated as one layer or one face
  // so that products and loops below work.
  const std::uint32_t layers = std::max(h.layer_count, 1u), faces = std::max(h.face_count, 1u);
  // Widened before multiplying; two 32-bit factors cannot overflow 64 bits.
  const std::uint64_t slices = std::uint64_t{layers} * faces;
  const std::size_t level_count = reader.levels().size();

  std::vector<std::vector<std::uint8_t>> levels(level_count);
  const std::string scheme = ::ktx2::supercompression_scheme_name(h.supercompression_scheme);
  for (std::size_t l = 0; l < level_count; ++l) {
    const auto stored = reader.level_data(l);
    if (h.supercompression_scheme == ::ktx2::kSupercompressionNone) {
      // Copied even when uncompressed, because the conversions below rewrite the level buffers and
      // `buffer` is read-only.
      levels[l].assign(stored.begin(), stored.end());
      continue;
    }
    // Tested per level after the uncompressed case, so any other scheme fails before its data is
    // touched.
    if (h.supercompression_scheme != ::ktx2::kSupercompressionZstandard)
      return Err(error(K::SuperDecompressionError, "Unsupported supercompression scheme: " + scheme));
    auto decoder = ::ktx2::ZstdDecoder::open(stored);
    if (decoder.is_err()) return Err(error(K::SuperDecompressionError, decoder.error().display_format()));
    auto bytes = decoder.value().read_to_end();
    if (bytes.is_err())
      return Err(error(K::SuperDecompressionError,
                       concat("Failed to decompress ", scheme, " for mip ", l, ": ", bytes.error().debug_format())));
    levels[l] = std::move(bytes).value();
  }

  // Per level: mip extent, texel count of one slice, and depth slices (every depth slice of a
  // 3D texture is converted, not only the first).
  const auto lw = [&](std::size_t l) { return std::max(width >> l, 1u); };
  // A height of 0 marks a 1D texture and counts as 1, and small mips stop at 1: height 5 gives 5,
  // 2, 1, 1. Depth is treated alike on the next line.
  const auto lh = [&](std::size_t l) { return std::max(height >> l, 1u); };
  const auto ld = [&](std::size_t l) { return std::max(depth >> l, 1u); };

  auto format_result = ktx2_get_texture_format(reader, is_srgb);
  F format{};
  if (format_result.is_ok()) {
    // A directly usable format leaves the level buffers as they are.
    format = format_result.value();
  } else if (format_result.error().kind != K::FormatRequiresTranscodingError) {
    // Just the transcoding error is handled here; other failures go to the caller unchanged.
    return Err(format_result.error());
  } else {
    const TranscodeFormat transcode = format_result.error().transcode;
    switch (transcode.kind) {
      case TranscodeFormat::Kind::R8UnormSrgb:
      case TranscodeFormat::Kind::Rg8UnormSrgb: {
        std::uint8_t table[256];
        // One table serves all bytes, since a byte's result does not depend on its channel. Values
        // are floored: 188 becomes 128, and 10 gives 10 / 12.92 = 0.77 and so 0.
        for (int v = 0; v < 256; ++v) {
          const float f = srgb_to_linear(static_cast<float>(v) / 255.0f);
          table[v] = static_cast<std::uint8_t>(std::clamp(std::floor(f * 255.0f), 0.0f, 255.0f));
        }
        // Done in place, as the conversion keeps the byte count; the format is then the plain one
        // because the data is now linear.
        for (auto& level : levels)
          for (auto& b : level) b = table[b];
        format = transcode.kind == TranscodeFormat::Kind::R8UnormSrgb ? F::R8Unorm : F::Rg8Unorm;
        break;
      }
      case TranscodeFormat::Kind::Rgb8: {
        for (std::size_t l = 0; l < level_count; ++l) {
          const auto texels = checked_product({lw(l), lh(l), ld(l), slices});
          // Dividing the size instead of multiplying the texel count cannot overflow. It also
          // bounds the count by the bytes present, so the allocation below cannot be inflated by
          // declared extents.
          if (!texels || levels[l].size() / 3 < *texels) return Err(short_level(l));
          const std::uint64_t n = *texels;
          // Filling with 255 supplies the alpha, and the copy then overwrites the first three
          // bytes of each texel. A 4x4 level goes from 48 to 64 bytes.
          std::vector<std::uint8_t> out(static_cast<std::size_t>(n) * 4, 255);
          for (std::uint64_t i = 0; i < n; ++i) std::memcpy(&out[i * 4], &levels[l][i * 3], 3);
          levels[l] = std::move(out);
        }
        format = pair(F::Rgba8Unorm, is_srgb);
        break;
      }
      case TranscodeFormat::Kind::Uastc: {
        const UastcTarget target = uastc_target(transcode.uastc, supported, is_srgb);
        for (std::size_t l = 0; l < level_count; ++l) {
          // UASTC blocks cover 4x4 texels in 16 bytes whatever the target is. A 10x6 level has 3 *
          // 2 blocks, so one slice takes 96 bytes.
          const std::uint32_t bx = std::max(div_ceil(lw(l), 4), 1u), by = std::max(div_ceil(lh(l), 4), 1u);
          const auto slice_size = checked_product({bx, by, 16});
          const auto slice_count = checked_product({slices, ld(l)});
          // The short-circuit order matters: the optionals are tested before they are read, and
          // the slice size is at least 16, so the division is valid.
          if (!slice_size || !slice_count || levels[l].size() / *slice_size < *slice_count)
            return Err(short_level(l));
          const std::size_t slice_bytes = static_cast<std::size_t>(*slice_size);
          const std::uint64_t count = *slice_count;
          std::vector<std::uint8_t> out;
          // Layers, faces and depth slices are all transcoded one at a time and appended in their
          // stored order, which the regrouping below relies on.
          for (std::uint64_t i = 0; i < count; ++i) {
            const std::span<const std::uint8_t> slice(levels[l].data() + i * slice_bytes, slice_bytes);
            auto t = basis::transcode_uastc_slice(slice, bx, by, false, lw(l), lh(l), target.block);
            if (t.is_err())
              return Err(
                  error(K::SuperDecompressionError, concat("Failed to transcode mip level ", l, " from UASTC to ",
                                                           basis::name(target.block), ": ", basis::name(t.error()))));
            const auto& bytes = t.value();
            // True for the one- and two-channel fallbacks of `uastc_target`: the transcoder
            // delivers four bytes per texel, but the format expects one or two.
            if (target.block == basis::BlockFormat::RGBA32 && target.format != pair(F::Rgba8Unorm, is_srgb)) {
              // One- and two-channel targets keep the leading channels of each RGBA texel.
              const std::size_t keep = target.format == F::R8Unorm ? 1 : 2;
              // With R8 the texel 10, 10, 10, 255 leaves just the first 10.
              for (std::size_t p = 0; p + 4 <= bytes.size(); p += 4)
                out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(p),
                           bytes.begin() + static_cast<std::ptrdiff_t>(p + keep));
            } else {
              out.insert(out.end(), bytes.begin(), bytes.end());
            }
          }
          levels[l] = std::move(out);
        }
        format = target.format;
        break;
      }
      case TranscodeFormat::Kind::Etc1s:
        if (!supported.contains(CompressedImageFormats::ETC2)) return Err(format_result.error());
        format = pair(F::Etc2Rgb8Unorm, is_srgb);
        break;
    }
  }

  // Comes after the conversions, because the format to test is the one the data has now and not
  // the one in the file.
  if (!supported.supports(format))
    return Err(
        error(K::UnsupportedTextureFormat, concat("Format not supported by this GPU: ", gpu::format_name(format))));

  const gpu::FormatInfo& info = gpu::format_info(format);
  // The level size below is used as a divisor, so a block size of 0 has to be turned away first.
  if (info.block_copy_size == 0)
    return Err(
        error(K::UnsupportedTextureFormat, concat("KTX2: format without a byte size: ", gpu::format_name(format))));
  // Bytes of one layer or face at a mip level, including all its depth slices, in units of the
  // final format. For 4x4 blocks of 16 bytes, a 10x6 level with depth 1 takes 3 * 2 * 16 = 96.
  const auto level_size = [&](std::size_t l) {
    const std::uint64_t bx = std::max(div_ceil(lw(l), info.block_width), 1u);
    const std::uint64_t by = std::max(div_ceil(lh(l), info.block_height), 1u);
    return checked_product({bx, by, ld(l), info.block_copy_size});
  };
  // Checked before anything is sized by the declared layer and face counts.
  for (std::size_t l = 0; l < level_count; ++l) {
    const auto bytes = level_size(l);
    // Passing this for a level guarantees that its size can be computed and that `slices` pieces
    // fit, which the unchecked dereference and iterator ranges in the regrouping loop depend on.
    if (!bytes || levels[l].size() / *bytes < slices) return Err(short_level(l));
  }
  std::vector<std::vector<std::uint8_t>> per_slice(static_cast<std::size_t>(slices));
  for (std::size_t l = 0; l < level_count; ++l) {
    const std::uint64_t level_bytes = *level_size(l);
    // The file groups data by level and the image by slice. With two layers A, B and two mips, the
    // stored order A0 B0 A1 B1 becomes A0 A1 B0 B1.
    for (std::uint64_t i = 0; i < slices; ++i)
      per_slice[i].insert(per_slice[i].end(), levels[l].begin() + static_cast<std::ptrdiff_t>(i * level_bytes),
                          levels[l].begin() + static_cast<std::ptrdiff_t>((i + 1) * level_bytes));
  }

  Image image;
  image.data.clear();
  for (auto& s : per_slice) image.data.insert(image.data.end(), s.begin(), s.end());
  auto& td = image.texture_descriptor;
  td.format = format;
  // Rounded up to whole blocks: a width of 10 with 4-wide blocks is declared as 12. Height follows
  // the same rule after a 0 is raised to 1.
  td.size.width = div_ceil(width, info.block_width) * info.block_width;
  td.size.height = div_ceil(std::max(height, 1u), info.block_height) * info.block_height;
  // One field serves two meanings. A cube array of 2 layers gives 2 * 6 = 12, while a texture
  // without layers or faces stores its depth here.
  td.size.depth_or_array_layers =
      (h.layer_count > 1 || h.face_count > 1) ? static_cast<std::uint32_t>(slices) : std::max(depth, 1u);
  td.mip_level_count = static_cast<std::uint32_t>(level_count);
  // Depth is tested first. A compressed image of height 1 still counts as 2D, so D1 is left for
  // uncompressed data one texel high.
  td.dimension = depth > 1                               ? gpu::TextureDimension::D3
                 : (image.is_compressed() || height > 1) ? gpu::TextureDimension::D2
                                                         : gpu::TextureDimension::D1;
  std::optional<gpu::TextureViewDimension> view;
  // Six faces take precedence over the layer count, which then just separates a single cube from a
  // cube array.
  if (h.face_count == 6)
    view = h.layer_count <= 1 ? gpu::TextureViewDimension::Cube : gpu::TextureViewDimension::CubeArray;
  else if (h.layer_count > 1)
    view = gpu::TextureViewDimension::D2Array;
  else if (depth > 1)
    view = gpu::TextureViewDimension::D3;
  // A plain 1D or 2D texture gets no view descriptor from this function; the other shapes need one
  // that names the dimension.
  if (view) {
    image.texture_view_descriptor.emplace();
    image.texture_view_descriptor->dimension = view;
  }
  return image;
}

}  // namespace quorvel_image::ktx2
