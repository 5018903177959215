/*
 * Turns a `GltfError` into text in three forms: a sentence for users, a compact form built from
 * the kind's name and payload, and the wrapped cause alone. `kind` decides whether `text` or
 * `number` holds the payload. The switches in `kind_name` and `display_format` list each kind
 * without a default, so a new kind needs its own case there. `debug_format` and `source` end in a
 * default and would take a new kind silently.
 */
#include "quorvel_gltf/error.hpp"

namespace quorvel_gltf::error {

namespace {
// The table follows the glTF mode numbers, so its order must stay: 6 gives "TriangleFan", while 7
// and above give "Unknown" instead of reading past the end.
const char* mode_name(std::uint64_t mode) {
  static const char* const kNames[] = {"Points",    "Lines",         "LineLoop",   "LineStrip",
                                       "Triangles", "TriangleStrip", "TriangleFan"};
  return mode < 7 ? kNames[mode] : "Unknown";
}
const char* kind_name(GltfError::Kind k) {
  using K = GltfError::Kind;
  switch (k) {
    case K::UnsupportedPrimitive: return "UnsupportedPrimitive";
    case K::Gltf: return "Gltf";
    case K::MissingBlob: return "MissingBlob";
    case K::Base64Decode: return "Base64Decode";
    case K::BufferFormatUnsupported: return "BufferFormatUnsupported";
    case K::InvalidImageMimeType: return "InvalidImageMimeType";
    case K::ImageError: return "ImageError";
    case K::ReadAssetBytesError: return "ReadAssetBytesError";
    case K::AssetLoadError: return "AssetLoadError";
    case K::MissingAnimationSampler: return "MissingAnimationSampler";
    case K::GenerateTangentsError: return "GenerateTangentsError";
    case K::MorphTarget: return "MorphTarget";
    case K::CircularChildren: return "CircularChildren";
    case K::Io: return "Io";
  }
  return "";
}
}  // namespace

std::string debug_quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string GltfError::display_format() const {
  switch (kind) {
    case Kind::UnsupportedPrimitive: return "unsupported primitive mode";
    case Kind::Gltf: return "invalid glTF file: " + text;
    case Kind::MissingBlob: return "binary blob is missing";
    // The cause is left out of this sentence; callers get it from `source`.
    case Kind::Base64Decode: return "failed to decode base64 mesh data";
    case Kind::BufferFormatUnsupported: return "unsupported buffer format";
    case Kind::InvalidImageMimeType: return "invalid image mime type: " + text;
    case Kind::ImageError: return "You may need to add the feature for the file format: " + text;
    case Kind::ReadAssetBytesError: return "failed to read bytes from an asset path: " + text;
    case Kind::AssetLoadError: return "failed to load asset from an asset path: " + text;
    case Kind::MissingAnimationSampler: return "Missing sampler for animation " + std::to_string(number);
    case Kind::GenerateTangentsError: return "failed to generate tangents: " + text;
    case Kind::MorphTarget: return "failed to generate morph targets: " + text;
    case Kind::CircularChildren:
      return "GLTF model must be a tree, found cycle instead at node indices: " + debug_quoted(text);
    case Kind::Io: return "failed to load file: " + text;
  }
  return {};
}

std::string GltfError::debug_format() const {
  switch (kind) {
    case Kind::UnsupportedPrimitive: return std::string("UnsupportedPrimitive { mode: ") + mode_name(number) + " }";
    case Kind::MissingBlob:
    case Kind::BufferFormatUnsupported: return kind_name(kind);
    case Kind::MissingAnimationSampler: return "MissingAnimationSampler(" + std::to_string(number) + ")";
    // The kinds that reach this point carry their payload in `text`; an empty one still prints, as
    // in Gltf("").
    default: return std::string(kind_name(kind)) + "(" + debug_quoted(text) + ")";
  }
}

std::optional<std::string> GltfError::source() const {
  switch (kind) {
    case Kind::Gltf:
    case Kind::Base64Decode:
    case Kind::ImageError:
    case Kind::ReadAssetBytesError:
    case Kind::AssetLoadError:
    case Kind::GenerateTangentsError:
    case Kind::MorphTarget:
    case Kind::Io: return text;
    // A mime type or a cycle list is payload and no wrapped error, so those kinds report no
    // source, like the kinds without text.
    default: return std::nullopt;
  }
}

}  // namespace quorvel_gltf::error
