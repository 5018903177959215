#pragma once
// Reading single members out of the raw JSON texts a Document keeps for what it does not model
// (unknown extensions, extras).
#include <optional>
#include <string_view>

#include "gltf/document.hpp"

namespace gltf {

// The member `key` of the JSON object `object_json` when it is a number (of any JSON form);
// none when the text is not an object, the member is missing or holds another kind of value.
std::optional<double> raw_number_member(std::string_view object_json, std::string_view key);
// The member `key` read as a texture reference: an object with an unsigned "index" and an
// optional unsigned "texCoord". None for any other shape.
std::optional<TextureInfo> raw_texture_member(std::string_view object_json, std::string_view key);

}  // namespace gltf
