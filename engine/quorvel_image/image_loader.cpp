/*
 * Reads and writes image loader settings, detects encodings from leading bytes and turns files
 * into Images. Settings reading matches fields by name in whatever order they come, skips unknown
 * ones, and rejects duplicates and missing required fields; the writers emit the fields that the
 * readers demand. Loading reads the whole source, then decode chooses an encoding from the path
 * extension, an explicit format or the signature table and hands the bytes to Image::from_buffer.
 * Failures are wrapped on the way out, with the path added to texture errors. The enum name tables
 * serve the settings code and must follow the enum order.
 */
#include "quorvel_image/image_loader.hpp"

#include <array>
#include <cstring>

#include "quorvel_utils/format.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_image::image_loader {
namespace {

using notation::Err;
using notation::Reader;
using quorvel_asset::meta::MetaWriter;
using K = TextureError::Kind;

// Evaluates expr once and, on error, returns that error from the enclosing function or lambda; a
// success value is dropped. The do/while makes it a single statement, so it can be followed by a
// semicolon and break inside a case. Inside a lambda it leaves just the lambda, whose own result
// must then be checked.
#define QI_TRY(expr)                             \
  do {                                           \
    auto qi_result_ = (expr);                    \
    if (qi_result_.is_err()) {                   \
      return Err(std::move(qi_result_).error()); \
    }                                            \
  } while (0)

notation::Error missing_field(const Reader& r, std::string_view name) {
  return r.custom_error("missing field `" + std::string(name) + "`");
}

// Marks a field as seen, or fails if it already was. Call it before reading the value, so that a
// repeated field is reported instead of overwriting the first one.
notation::Result<void> first_time(const Reader& r, bool& seen, std::string_view name) {
  if (seen) return Err(r.custom_error("duplicate field `" + std::string(name) + "`"));
  seen = true;
  return {};
}

// Turns a variant name into an enumerator by its position in names: "MirrorRepeat" is at index 2
// of kAddressModes and becomes the enumerator with value 2. The table therefore has to list the
// names in declaration order from zero. Matching is case-sensitive, and an unlisted name is an
// error.
template <class E, std::size_t N>
notation::Result<E> read_enum(Reader& r, const std::array<std::string_view, N>& names) {
  auto name = r.read_variant();
  if (name.is_err()) return Err(std::move(name).error());
  for (std::size_t i = 0; i < N; ++i) {
    if (*name == names[i]) {
      // read_variant gave just the name; this completes the variant as one without payload and
      // must succeed before the value is returned.
      QI_TRY(r.read_unit_variant());
      return static_cast<E>(i);
    }
  }
  return Err(r.custom_error("unknown variant `" + std::string(*name) + "`"));
}

// These four sampler tables work in both directions: read_enum searches them, and
// write_sampler_descriptor indexes them by enum value.
constexpr std::array<std::string_view, 4> kAddressModes = {"ClampToEdge", "Repeat", "MirrorRepeat", "ClampToBorder"};
constexpr std::array<std::string_view, 2> kFilterModes = {"Nearest", "Linear"};
constexpr std::array<std::string_view, 8> kCompares = {"Never",   "Less",     "Equal",        "LessEqual",
                                                       "Greater", "NotEqual", "GreaterEqual", "Always"};
constexpr std::array<std::string_view, 4> kBorders = {"TransparentBlack", "OpaqueBlack", "OpaqueWhite", "Zero"};
// Used for reading alone; writing takes the name from image_format_name, so a new format has to be
// added in both places.
constexpr std::array<std::string_view, 4> kFormats = {"Basis", "Hdr", "Ktx2", "Png"};

// Three outcomes have to be told apart: an error, an explicit none, and a value. begin_option
// returns a Result around an optional scope, hence the double dereference when that scope is
// closed after the value.
template <class E, std::size_t N>
notation::Result<void> read_optional_enum(Reader& r, const std::array<std::string_view, N>& names,
                                          std::optional<E>& out) {
  auto some = r.begin_option();
  if (some.is_err()) return Err(std::move(some).error());
  if (!*some) {
    out.reset();
    return {};
  }
  auto value = read_enum<E>(r, names);
  if (value.is_err()) return Err(std::move(value).error());
  out = *value;
  return r.end(**some);
}

// Collects the fields in whatever order they appear and checks for completeness once the record
// has ended. The defaults in d survive just for label, compare and border_color; a missing field
// of another name is an error.
notation::Result<image::ImageSamplerDescriptor> read_sampler_descriptor(Reader& r) {
  using image::ImageAddressMode;
  using image::ImageFilterMode;
  image::ImageSamplerDescriptor d;
  auto record = r.begin_struct("ImageSamplerDescriptor");
  if (record.is_err()) return Err(std::move(record).error());
  // Shares its index with kFields and with the case numbers below: lod_min_clamp, for example, is
  // 7 in all three. Inserting a field shifts the cases and the indices 0, 9 and 11 exempted at the
  // end.
  bool seen[12] = {};
  static constexpr std::array<std::string_view, 12> kFields = {
      "label",         "address_mode_u", "address_mode_v", "address_mode_w", "mag_filter",       "min_filter",
      "mipmap_filter", "lod_min_clamp",  "lod_max_clamp",  "compare",        "anisotropy_clamp", "border_color"};
  for (;;) {
    auto key = r.next_key(*record);
    if (key.is_err()) return Err(std::move(key).error());
    if (!*key) break;
    // The table size, 12, stands for "not found", as valid indices stop at 11.
    std::size_t field = kFields.size();
    for (std::size_t i = 0; i < kFields.size(); ++i)
      if (**key == kFields[i]) field = i;
    if (field == kFields.size()) {
      // The value of an unknown field still has to be consumed, or the next next_key would start
      // in the middle of it. Settings with extra fields therefore still load.
      QI_TRY(r.skip_value());
      continue;
    }
    QI_TRY(first_time(r, seen[field], kFields[field]));
    // The two lambdas carry the enum type and name table for the cases below. They assign after a
    // successful read, so an error leaves the target unchanged.
    auto address = [&](ImageAddressMode& out) -> notation::Result<void> {
      auto v = read_enum<ImageAddressMode>(r, kAddressModes);
      if (v.is_err()) return Err(std::move(v).error());
      out = *v;
      return {};
    };
    auto filter = [&](ImageFilterMode& out) -> notation::Result<void> {
      auto v = read_enum<ImageFilterMode>(r, kFilterModes);
      if (v.is_err()) return Err(std::move(v).error());
      out = *v;
      return {};
    };
    switch (field) {
      case 0: {
        auto some = r.begin_option();
        if (some.is_err()) return Err(std::move(some).error());
        // An explicit none needs no assignment: label starts empty, and a second label field was
        // already refused.
        if (*some) {
          auto text = r.read_string();
          if (text.is_err()) return Err(std::move(text).error());
          d.label = std::move(*text);
          QI_TRY(r.end(**some));
        }
        break;
      }
      case 1: QI_TRY(address(d.address_mode_u)); break;
      case 2: QI_TRY(address(d.address_mode_v)); break;
      case 3: QI_TRY(address(d.address_mode_w)); break;
      case 4: QI_TRY(filter(d.mag_filter)); break;
      case 5: QI_TRY(filter(d.min_filter)); break;
      case 6: QI_TRY(filter(d.mipmap_filter)); break;
      case 7:
      case 8: {
        // Both clamps are read alike; the field number picks the target, 7 for the minimum and 8
        // for the maximum.
        auto v = r.read_f32();
        if (v.is_err()) return Err(std::move(v).error());
        (field == 7 ? d.lod_min_clamp : d.lod_max_clamp) = *v;
        break;
      }
      case 9: {
        QI_TRY(read_optional_enum(r, kCompares, d.compare));
        break;
      }
      case 10: {
        auto v = r.read_u16();
        if (v.is_err()) return Err(std::move(v).error());
        d.anisotropy_clamp = *v;
        break;
      }
      // Just index 11, border_color, arrives here, because unknown fields have already continued
      // the loop.
      default: {
        QI_TRY(read_optional_enum(r, kBorders, d.border_color));
        break;
      }
    }
  }
  // The optional fields may be left out; the others are required.
  for (std::size_t i = 0; i < kFields.size(); ++i)
    if (!seen[i] && i != 0 && i != 9 && i != 11) return Err(missing_field(r, kFields[i]));
  return d;
}

// Writes all twelve fields in the order of kFields, with None for empty optionals, so the result
// passes the required-field check of read_sampler_descriptor.
void write_sampler_descriptor(MetaWriter& w, const image::ImageSamplerDescriptor& d) {
  w.begin_record();
  w.field("label");
  if (d.label) {
    w.begin_some();
    w.string(*d.label);
    w.end_some();
  } else {
    w.identifier("None");
  }
  auto ident = [&](std::string_view name, std::string_view value) {
    w.field(name);
    w.identifier(value);
  };
  // The enum value is the table index, so it must be a declared enumerator: Repeat is 1 and gives
  // kAddressModes[1], "Repeat".
  ident("address_mode_u", kAddressModes[std::size_t(d.address_mode_u)]);
  ident("address_mode_v", kAddressModes[std::size_t(d.address_mode_v)]);
  ident("address_mode_w", kAddressModes[std::size_t(d.address_mode_w)]);
  ident("mag_filter", kFilterModes[std::size_t(d.mag_filter)]);
  ident("min_filter", kFilterModes[std::size_t(d.min_filter)]);
  ident("mipmap_filter", kFilterModes[std::size_t(d.mipmap_filter)]);
  w.field("lod_min_clamp");
  // Widening from float to double is exact, so no precision is lost before the value reaches the
  // writer.
  w.float64(d.lod_min_clamp);
  w.field("lod_max_clamp");
  w.float64(d.lod_max_clamp);
  auto optional = [&](std::string_view name, std::optional<std::string_view> value) {
    w.field(name);
    // Writes None and leaves early; the call returns void, which matches the other path through
    // the lambda.
    if (!value) return w.identifier("None");
    w.begin_some();
    w.identifier(*value);
    w.end_some();
  };
  // The name is looked up inside the condition because dereferencing an empty compare would be
  // undefined.
  optional("compare", d.compare ? std::optional(kCompares[std::size_t(*d.compare)]) : std::nullopt);
  w.field("anisotropy_clamp");
  w.unsigned_integer(d.anisotropy_clamp);
  optional("border_color", d.border_color ? std::optional(kBorders[std::size_t(*d.border_color)]) : std::nullopt);
  w.end_record();
}

// The patterns are string_views because some contain zero bytes, which a plain C string would take
// for its end. A mask that is not empty must be as long as bytes, since matches() indexes both
// with the same counter.
struct Signature {
  const char* name;
  std::string_view bytes;
  std::string_view mask;  // empty: every byte compared
};

// Checked in order; the first match wins.
const std::array<Signature, 21>& signatures() {
  using namespace std::string_view_literals;
  // The sv suffix keeps embedded zeros: without it "MM\0*" would shrink to "MM" and match far more
  // input. The array size must equal the number of entries, because a slot left over would have no
  // bytes and match every buffer. Png and Hdr are the entries that guess_format accepts; the
  // others exist to name what was found.
  static const std::array<Signature, 21> table = {{
      {"Png", "\x89PNG\r\n\x1a\n"sv, {}},
      {"Jpeg", "\xff\xd8\xff"sv, {}},
      {"Gif", "GIF89a"sv, {}},
      {"Gif", "GIF87a"sv, {}},
      {"WebP", "RIFF\0\0\0\0WEBP"sv, "\xff\xff\xff\xff\0\0\0\0\xff\xff\xff\xff"sv},
      {"Pnm", "P1"sv, {}},
      {"Pnm", "P2"sv, {}},
      {"Pnm", "P3"sv, {}},
      {"Pnm", "P4"sv, {}},
      {"Pnm", "P5"sv, {}},
      {"Pnm", "P6"sv, {}},
      {"Pnm", "P7"sv, {}},
      {"Tiff", "II*\0"sv, {}},
      {"Tiff", "MM\0*"sv, {}},
      {"Dds", "DDS "sv, {}},
      {"Bmp", "BM"sv, {}},
      {"Ico", "\0\0\1\0"sv, {}},
      {"Hdr", "#?RADIANCE"sv, {}},
      {"OpenExr", "\x76\x2f\x31\x01"sv, {}},
      {"Farbfeld", "farbfeld"sv, {}},
      {"Avif", "\0\0\0\0ftypavif"sv, "\xff\xff\xff\0\xff\xff\xff\xff\xff\xff\xff\xff"sv},
  }};
  return table;
}

// The length test comes first, so a buffer shorter than the pattern is a mismatch and is never
// read past its end.
bool matches(std::span<const std::uint8_t> bytes, const Signature& s) {
  if (bytes.size() < s.bytes.size()) return false;
  for (std::size_t i = 0; i < s.bytes.size(); ++i) {
    // A mask byte of 0xff compares the whole byte and 0 ignores it. In the WebP entry, bytes 4 to
    // 7 have mask 0, so both sides become 0 and agree whatever the file holds there.
    std::uint8_t mask = s.mask.empty() ? 0xff : std::uint8_t(s.mask[i]);
    if ((bytes[i] & mask) != (std::uint8_t(s.bytes[i]) & mask)) return false;
  }
  return true;
}

// Maps a codec name from the signature table to the feature named in the warning; the two differ
// for "OpenExr" (exr) and "Farbfeld" (ff).
const char* feature_of(std::string_view codec) {
  static constexpr std::pair<std::string_view, const char*> kFeatures[] = {
      {"Jpeg", "jpeg"}, {"Gif", "gif"}, {"WebP", "webp"}, {"Pnm", "pnm"},     {"Tiff", "tiff"},   {"Tga", "tga"},
      {"Dds", "dds"},   {"Bmp", "bmp"}, {"Ico", "ico"},   {"OpenExr", "exr"}, {"Farbfeld", "ff"}, {"Qoi", "qoi"}};
  for (const auto& [name, feature] : kFeatures)
    if (name == codec) return feature;
  // "Avif" ends up here, having a signature but no feature, so callers must check for null before
  // using the result.
  return nullptr;
}

}  // namespace

// Accepts a bare Default, or Descriptor with a nested descriptor. The name is read first because
// it decides whether a payload has to be opened.
notation::Result<ImageSampler> read_image_sampler(Reader& r) {
  auto name = r.read_variant();
  if (name.is_err()) return Err(std::move(name).error());
  if (*name == "Default") {
    QI_TRY(r.read_unit_variant());
    return ImageSampler::default_sampler();
  }
  if (*name != "Descriptor") return Err(r.custom_error("unknown variant `" + std::string(*name) + "`"));
  auto payload = r.begin_newtype_variant();
  if (payload.is_err()) return Err(std::move(payload).error());
  auto d = read_sampler_descriptor(r);
  if (d.is_err()) return Err(std::move(d).error());
  // Closes the payload opened above; the sampler is built after this has succeeded.
  QI_TRY(r.end(*payload));
  return ImageSampler::from_descriptor(std::move(*d));
}

// The mirror of read_image_sampler. The wrapper around the descriptor is emitted as raw identifier
// text in two parts, with the record between them, so the opening and closing pieces must stay
// paired.
void write_image_sampler(MetaWriter& w, const ImageSampler& sampler) {
  if (sampler.is_default()) return w.identifier("Default");
  w.identifier("Descriptor(");
  write_sampler_descriptor(w, *sampler.descriptor);
  w.identifier(")");
}

// All four fields are required, in contrast to the sampler descriptor with its optional ones. The
// defaults in out are therefore replaced in every successful result.
notation::Result<ImageLoaderSettings> ImageLoaderSettings::read_settings(Reader& r) {
  ImageLoaderSettings out;
  auto record = r.begin_struct("ImageLoaderSettings");
  if (record.is_err()) return Err(std::move(record).error());
  bool seen[4] = {};
  for (;;) {
    auto key = r.next_key(*record);
    if (key.is_err()) return Err(std::move(key).error());
    if (!*key) break;
    if (**key == "format") {
      QI_TRY(first_time(r, seen[0], "format"));
      auto name = r.read_variant();
      if (name.is_err()) return Err(std::move(name).error());
      if (*name == "FromExtension" || *name == "Guess") {
        QI_TRY(r.read_unit_variant());
        out.format = *name == "Guess" ? ImageFormatSetting::guess() : ImageFormatSetting::from_extension();
      } else if (*name == "Format") {
        // A fixed format is nested, as in Format(Hdr): the outer name was read above, the payload
        // is opened here, read_enum takes the inner name, and the payload is closed before the
        // setting is stored.
        auto payload = r.begin_newtype_variant();
        if (payload.is_err()) return Err(std::move(payload).error());
        auto f = read_enum<ImageFormat>(r, kFormats);
        if (f.is_err()) return Err(std::move(f).error());
        QI_TRY(r.end(*payload));
        out.format = ImageFormatSetting::of(*f);
      } else {
        return Err(r.custom_error("unknown variant `" + std::string(*name) + "`"));
      }
    } else if (**key == "is_srgb") {
      QI_TRY(first_time(r, seen[1], "is_srgb"));
      auto v = r.read_bool();
      if (v.is_err()) return Err(std::move(v).error());
      out.is_srgb = *v;
    } else if (**key == "sampler") {
      QI_TRY(first_time(r, seen[2], "sampler"));
      auto v = read_image_sampler(r);
      if (v.is_err()) return Err(std::move(v).error());
      out.sampler = std::move(*v);
    } else if (**key == "asset_usage") {
      QI_TRY(first_time(r, seen[3], "asset_usage"));
      auto v = RenderAssetUsages::read(r);
      if (v.is_err()) return Err(std::move(v).error());
      out.asset_usage = *v;
    } else {
      QI_TRY(r.skip_value());
    }
  }
  // Follows the indices used for seen above. The first gap in this order is reported: with just
  // is_srgb and sampler given, the error names format.
  static constexpr const char* kNames[] = {"format", "is_srgb", "sampler", "asset_usage"};
  for (int i = 0; i < 4; ++i)
    if (!seen[i]) return Err(missing_field(r, kNames[i]));
  return out;
}

// Writes every field, even those at their defaults, because read_settings refuses a record that
// lacks one.
void ImageLoaderSettings::write_settings(MetaWriter& w) const {
  w.begin_record();
  w.field("format");
  switch (format.kind) {
    case ImageFormatSetting::Kind::FromExtension: w.identifier("FromExtension"); break;
    case ImageFormatSetting::Kind::Guess: w.identifier("Guess"); break;
    case ImageFormatSetting::Kind::Format:
      // Emitted as one identifier, for example Format(Png), which read_settings takes apart again
      // as a variant with a payload.
      w.identifier(quorvel_utils::concat("Format(", image::image_format_name(format.format), ")"));
      break;
  }
  w.field("is_srgb");
  w.boolean(is_srgb);
  w.field("sampler");
  write_image_sampler(w, sampler);
  w.field("asset_usage");
  asset_usage.write(w);
  w.end_record();
}

// Puts the path before the texture error's own text. For a.jpg loaded by extension the message
// starts "Error reading image file a.jpg: invalid image extension: jpg".
std::string FileTextureError::display_format() const {
  return quorvel_utils::concat("Error reading image file ", path, ": ", error.display_format(),
                               ", this is an error in `quorvel_render`.");
}

std::string FileTextureError::debug_format() const {
  return quorvel_utils::concat("FileTextureError { error: ", error.debug_format(),
                               ", path: ", quorvel_utils::debug_str(path), " }");
}

// kind selects the payload, and the prefix is added to that payload's own message, so a texture
// failure shows loader, file and cause in one line.
std::string ImageLoaderError::display_format() const {
  if (kind == Kind::Io) return "Could not read image file: " + io.display_format();
  return "Could not load texture file: " + file_texture.display_format();
}

std::string ImageLoaderError::debug_format() const {
  if (kind == Kind::Io) return "Io(" + io.debug_format() + ")";
  return "FileTexture(" + file_texture.debug_format() + ")";
}

// Has two kinds of failure: a recognised encoding that cannot be decoded gives
// UnsupportedTextureFormat with its name, and bytes matching no signature give ImageError. Basis
// and Ktx2 have no signature in the table, so guessing never returns them; they need an extension
// or an explicit format.
image::TextureResult<ImageFormat> guess_format(std::span<const std::uint8_t> bytes) {
  for (const Signature& s : signatures()) {
    if (!matches(bytes, s)) continue;
    std::string_view name = s.name;
    if (name == "Png") return ImageFormat::Png;
    if (name == "Hdr") return ImageFormat::Hdr;
    // A codec without a feature is reported by the returned error alone.
    if (const char* feature = feature_of(name))
      QUORVEL_WARN("quorvel_image::image", "feature \"", feature, "\" is not enabled");
    return quorvel_utils::Err(TextureError::make(K::UnsupportedTextureFormat, std::string(name)));
  }
  return quorvel_utils::Err(TextureError::make(K::ImageError, "The image format could not be determined"));
}

// Looks at the last path component, so a dot in a directory name does not count. "sky/day.hdr"
// gives "hdr" and "a.tar.gz" gives "gz"; "maps.d/sky" and ".hidden" give nullopt. "name." gives an
// empty string, which is not the same as nullopt.
std::optional<std::string> path_extension(std::string_view path) {
  std::size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // ".." needs its own test: its last dot is at index 1, so it would otherwise pass as a name with
  // an empty extension. A single "." is caught by the dot == 0 test below.
  if (name.empty() || name == "..") return std::nullopt;
  std::size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(name.substr(dot + 1));
}

// Works on bytes in memory. The path is not opened; it supplies the extension when the setting
// asks for it, and it goes into every error.
quorvel_utils::Result<Image, ImageLoaderError> ImageLoader::decode(std::span<const std::uint8_t> bytes,
                                                                   const ImageLoaderSettings& settings,
                                                                   std::string_view path) const {
  // Wraps a texture error together with a copy of the path, so the error stays valid after the
  // caller's path is gone.
  auto fail = [&](TextureError e) {
    ImageLoaderError out;
    out.kind = ImageLoaderError::Kind::FileTexture;
    out.file_texture = FileTextureError{std::move(e), std::string(path)};
    return quorvel_utils::Err(std::move(out));
  };
  // Declared outside the switch because type may hold a view into this string, which has to live
  // until from_buffer has returned.
  std::optional<std::string> extension;
  // Already right for the explicit Format setting, which is why its case is empty; the other two
  // cases replace it.
  image::ImageType type = image::ImageType::of_format(settings.format.format);
  switch (settings.format.kind) {
    case ImageFormatSetting::Kind::FromExtension:
      extension = path_extension(path);
      // A path without an extension names no format.
      type = image::ImageType::extension(extension ? std::string_view(*extension) : std::string_view());
      break;
    case ImageFormatSetting::Kind::Format: break;
    case ImageFormatSetting::Kind::Guess: {
      auto guessed = guess_format(bytes);
      // An encoding that is unknown or cannot be decoded stops here, before from_buffer is called.
      if (guessed.is_err()) return fail(guessed.error());
      type = image::ImageType::of_format(guessed.value());
      break;
    }
  }
  auto decoded = Image::from_buffer(bytes, type, supported_compressed_formats_, settings.is_srgb, settings.sampler,
                                    settings.asset_usage);
  if (decoded.is_err()) return fail(decoded.error());
  // Moves the image out of the result, so its texel buffer is not copied.
  return std::move(decoded).unwrap();
}

// Reads the source to its end before decoding starts, so the whole encoded file is in memory at
// once. A read failure becomes an Io error and skips decoding; later failures come from decode as
// FileTexture errors.
quorvel_utils::Result<Image, ImageLoaderError> ImageLoader::load(quorvel_asset::io::source::Reader& reader,
                                                                 const ImageLoaderSettings& settings,
                                                                 quorvel_asset::LoadContext& context) const {
  std::vector<std::uint8_t> bytes;
  auto read = reader.read_to_end(bytes);
  if (read.is_err()) {
    ImageLoaderError out;
    out.kind = ImageLoaderError::Kind::Io;
    out.io = read.error();
    return quorvel_utils::Err(std::move(out));
  }
  // decode borrows bytes, which stay alive in this frame until it returns. The path comes from the
  // load context, so FromExtension follows the asset being loaded.
  return decode(bytes, settings, context.path().path());
}

}  // namespace quorvel_image::image_loader
