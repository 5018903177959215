/*
 * Turns a shader definition's value into text in two forms: the bare source literal, where UInt(7)
 * becomes 7, and a tagged form that still tells Int from UInt.
 */
#include "kestrin/compose/shader_defs.hpp"

namespace kestrin::compose::shader_defs {

std::string ShaderDefValue::to_source_text() const {
  switch (kind) {
    case Kind::Bool: return as_bool() ? "true" : "false";
    case Kind::Int: return std::to_string(as_int());
    case Kind::UInt: return std::to_string(as_uint());
  }
  // Reached when kind holds none of the three enumerators.
  return {};
}

std::string ShaderDefValue::debug_format() const {
  switch (kind) {
    case Kind::Bool: return std::string("Bool(") + (as_bool() ? "true" : "false") + ")";
    case Kind::Int: return "Int(" + std::to_string(as_int()) + ")";
    case Kind::UInt: return "UInt(" + std::to_string(as_uint()) + ")";
  }
  return {};
}

std::string debug_format(const ShaderDefs& defs) {
  std::string out = "{";
  bool first = true;
  for (const auto& [name, value] : defs) {
    // The separator goes before each entry but the first, so an empty map gives {}.
    if (!first) out += ", ";
    first = false;
    out += '"';
    out += name;
    out += "\": ";
    out += value.debug_format();
  }
  out += '}';
  return out;
}

}  // namespace kestrin::compose::shader_defs
