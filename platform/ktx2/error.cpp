/*
 * Turns reader errors into text: two switches name the kind and the region, and Error's formatters
 * combine those names into a short message or a field-by-field dump.
 */
#include "ktx2/error.hpp"

namespace ktx2 {

const char* error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::BadMagic: return "BadMagic";
    case ErrorKind::ZeroWidth: return "ZeroWidth";
    case ErrorKind::ZeroFaceCount: return "ZeroFaceCount";
    case ErrorKind::UnexpectedEnd: return "UnexpectedEnd";
  }
  // Reached only by a value outside the enumerators. With no default case, compilers can warn when
  // a new kind lacks a name.
  return "UnexpectedEnd";
}

const char* region_name(Region region) {
  switch (region) {
    case Region::Header: return "Header";
    case Region::LevelIndex: return "LevelIndex";
    case Region::Level: return "Level";
    case Region::DataFormatDescriptor: return "DataFormatDescriptor";
    case Region::DescriptorBlock: return "DescriptorBlock";
    case Region::BasicDescriptor: return "BasicDescriptor";
    case Region::KeyValueData: return "KeyValueData";
    case Region::SupercompressionGlobalData: return "SupercompressionGlobalData";
  }
  return "Header";
}

std::string Error::display_format() const {
  std::string out = name();
  out += " in ";
  out += region_name(region);
  // Only these regions are numbered, so others omit the item: "UnexpectedEnd in Header", but
  // "UnexpectedEnd in DescriptorBlock 1".
  if (region == Region::Level || region == Region::DescriptorBlock || region == Region::KeyValueData) {
    out += ' ';
    out += std::to_string(item);
  }
  return out;
}

std::string Error::debug_format() const {
  return quorvel_utils::DebugStruct("Error")
      .field("kind", name())
      .field("region", region_name(region))
      .field("item", std::to_string(item))
      .finish();
}

}  // namespace ktx2
