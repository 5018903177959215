#pragma once
// Buffer bytes from their three sources: the GLB binary chunk, data URIs and files next to the
// document, the latter read through the caller (the engine reads them through its asset
// sources). Also the URI decodings the image step shares.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gltf/bytes.hpp"
#include "gltf/document.hpp"

namespace gltf {

struct DataUri {
  std::string_view media_type;
  bool is_base64 = false;
  std::string_view payload;
};

// "data:<media type>[;base64],<payload>"; nullopt when `uri` is not a data URI.
std::optional<DataUri> parse_data_uri(std::string_view uri);
// The payload's bytes: base64 (RFC 4648 standard alphabet, "=" padding, no stray bits) or the
// text unchanged.
Result<std::vector<std::uint8_t>> decode_data_uri(const DataUri& uri);
Result<std::vector<std::uint8_t>> decode_base64(std::string_view text);
// Every "%" and two hex digits becomes that byte; the result must be UTF-8.
Result<std::string> percent_decode(std::string_view uri);
// A decoded file URI as a path relative to the document's folder, with "." and ".." folded;
// absolute paths, URIs with a scheme and paths that climb out of the folder are refused.
Result<std::string> relative_file_path(std::string_view decoded_uri);

// Reads a file relative to the document's folder; the error text is the reader's.
using FileReader = std::function<quorvel_utils::Result<std::vector<std::uint8_t>, std::string>(std::string_view)>;

// Entry i holds the bytes of buffer i, at least its byteLength long; buffer 0 of a GLB shares
// the document's binary chunk.
Result<std::vector<Bytes>> load_buffers(const Document& doc, const FileReader& read_file);

}  // namespace gltf
