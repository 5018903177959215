/*
 * Renders an error as text in two forms: a line for people, with the JSON path in front when there
 * is one, and a dump of every field in which the kind appears by name.
 */
#include "gltf/error.hpp"

#include "quorvel_utils/format.hpp"

namespace gltf {

const char* error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Glb: return "Glb";
    case ErrorKind::Json: return "Json";
    case ErrorKind::Invalid: return "Invalid";
    case ErrorKind::Uri: return "Uri";
    case ErrorKind::Base64: return "Base64";
    case ErrorKind::MissingBlob: return "MissingBlob";
    case ErrorKind::BufferFormat: return "BufferFormat";
    case ErrorKind::Io: return "Io";
    case ErrorKind::Access: return "Access";
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "Invalid";
}

std::string Error::display_format() const { return path.empty() ? message : path + ": " + message; }

std::string Error::debug_format() const {
  return std::string("Error { kind: ") + error_kind_name(kind) + ", path: " + quorvel_utils::debug_str(path) +
         ", message: " + quorvel_utils::debug_str(message) + " }";
}

}  // namespace gltf
