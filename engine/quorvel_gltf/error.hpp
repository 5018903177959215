#pragma once
// `GltfError`: why a glTF load failed, one value per failed load. A wrapped cause (the
// document reader's error, the image error, ...) is kept as its display text.
#include <cstdint>
#include <optional>
#include <string>

#include "quorvel_utils/type_path.hpp"

namespace quorvel_gltf::error {

struct GltfError {
  enum class Kind : std::uint8_t {
    UnsupportedPrimitive,
    Gltf,
    MissingBlob,
    Base64Decode,
    BufferFormatUnsupported,
    InvalidImageMimeType,
    ImageError,
    ReadAssetBytesError,
    AssetLoadError,
    MissingAnimationSampler,
    GenerateTangentsError,
    MorphTarget,
    CircularChildren,
    Io,
  };
  Kind kind = Kind::Gltf;
  // The cause's text, or the payload text (mime type, cycle list).
  std::string text;
  std::uint64_t number = 0;  // primitive mode or animation index

  static GltfError unsupported_primitive(std::uint32_t mode) { return {Kind::UnsupportedPrimitive, {}, mode}; }
  static GltfError of(Kind kind, std::string text = {}) { return {kind, std::move(text), 0}; }
  static GltfError missing_animation_sampler(std::uint64_t index) {
    return {Kind::MissingAnimationSampler, {}, index};
  }

  // "invalid glTF file: /meshes/0: ..."
  std::string display_format() const;
  // "UnsupportedPrimitive { mode: TriangleFan }", "MissingBlob", "Gltf(..)"
  std::string debug_format() const;
  // The wrapped cause's text, for the kinds that wrap one.
  std::optional<std::string> source() const;
  bool operator==(const GltfError&) const = default;
};

// `text` between double quotes, with quotes and backslashes escaped.
std::string debug_quoted(const std::string& text);

}  // namespace quorvel_gltf::error

QUORVEL_TYPE_AS(quorvel_gltf::error::GltfError, "quorvel_gltf::GltfError");

namespace quorvel_gltf {
using error::GltfError;
}  // namespace quorvel_gltf
