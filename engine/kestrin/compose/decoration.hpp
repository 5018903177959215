#pragma once
// Decorated item names: item name + prefix + base32 of the module path + suffix.
#include <optional>
#include <string>
#include <string_view>

namespace kestrin::compose::decoration {

inline constexpr std::string_view kDecorationPrefix = "X_kestrin_mod_X";
inline constexpr std::string_view kDecorationOverridePrefix = "X_kestrin_vrt_X";
inline constexpr std::string_view kDecorationSuffix = "X";

// RFC 4648 base32, upper case, no padding.
std::string base32_encode(std::string_view bytes);
// The inverse; none for a text that no unpadded encoding gives, or whose bytes are not UTF-8.
std::optional<std::string> decode_module_name(std::string_view base32);

std::string module_decoration(std::string_view module_path);

}  // namespace kestrin::compose::decoration
