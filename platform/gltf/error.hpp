#pragma once
// Errors of the glTF document reader: a kind, the JSON path of the offending member
// ("/meshes/0/primitives/1/indices"; empty for container-level faults) and a message.
#include <string>

#include "quorvel_utils/result.hpp"

namespace gltf {

enum class ErrorKind : unsigned char {
  Glb,           // binary container: header, version, chunk lengths or types
  Json,          // the JSON text itself
  Invalid,       // a valid JSON text that is not a valid glTF document
  Uri,           // a URI that cannot be decoded or leaves the asset's folder
  Base64,        // a data URI whose base64 payload is malformed
  MissingBlob,   // a buffer without uri and no binary chunk
  BufferFormat,  // a data URI of a media type that is not a buffer
  Io,            // the caller's file reader failed
  Access,        // an accessor read outside its data or in a form not asked for
};

const char* error_kind_name(ErrorKind kind);

struct Error {
  ErrorKind kind = ErrorKind::Invalid;
  std::string path;
  std::string message;

  // "/meshes/0/primitives/1/indices: index 7 out of range (2 accessors)"
  std::string display_format() const;
  std::string debug_format() const;
  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = quorvel_utils::Result<T, Error>;
using quorvel_utils::Err;

}  // namespace gltf
