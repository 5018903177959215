#pragma once
// The composer's shader definitions: a value per def name.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kestrin::compose::shader_defs {

struct ShaderDefValue {
  enum class Kind : uint8_t { Bool, Int, UInt };
  Kind kind = Kind::Bool;
  int64_t payload = 0;  // bool as 0/1; Int and UInt as their numbers

  static ShaderDefValue Bool(bool b) { return {Kind::Bool, b ? 1 : 0}; }
  static ShaderDefValue Int(int32_t v) { return {Kind::Int, v}; }
  static ShaderDefValue UInt(uint32_t v) { return {Kind::UInt, static_cast<int64_t>(v)}; }

  bool as_bool() const { return payload != 0; }
  int32_t as_int() const { return static_cast<int32_t>(payload); }
  uint32_t as_uint() const { return static_cast<uint32_t>(payload); }

  bool operator==(const ShaderDefValue&) const = default;

  // The text that replaces a reference to the def.
  std::string to_source_text() const;
  // Bool(true), Int(-1), UInt(7)
  std::string debug_format() const;
};

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

using ShaderDefs = std::unordered_map<std::string, ShaderDefValue, StringHash, std::equal_to<>>;

// A brace-enclosed, ", "-separated list of "name": value entries in the map's order.
std::string debug_format(const ShaderDefs& defs);

}  // namespace kestrin::compose::shader_defs
