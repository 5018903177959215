#pragma once
// Errors of the KTX2 container reader. The kind is the name the engine prints; the region and
// item say where reading stopped (item: the level, descriptor block or key/value entry number).
#include <cstdint>
#include <string>

#include "quorvel_utils/result.hpp"

namespace ktx2 {

enum class ErrorKind : unsigned char {
  BadMagic,       // the 12-byte identifier differs
  ZeroWidth,      // pixelWidth is 0
  ZeroFaceCount,  // faceCount is 0
  UnexpectedEnd,  // a region, entry or field lies (partly) past the end of what holds it
};

enum class Region : unsigned char {
  Header,
  LevelIndex,
  Level,
  DataFormatDescriptor,
  DescriptorBlock,
  BasicDescriptor,
  KeyValueData,
  SupercompressionGlobalData,
};

const char* error_kind_name(ErrorKind kind);
const char* region_name(Region region);

struct Error {
  ErrorKind kind = ErrorKind::UnexpectedEnd;
  Region region = Region::Header;
  std::uint32_t item = 0;

  // The bare kind name ("UnexpectedEnd"), as messages print it.
  const char* name() const { return error_kind_name(kind); }
  // "UnexpectedEnd in Level 2"
  std::string display_format() const;
  // Error { kind: UnexpectedEnd, region: Level, item: 2 }
  std::string debug_format() const;
  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = quorvel_utils::Result<T, Error>;
using quorvel_utils::Err;

}  // namespace ktx2
