// Asset path texts from files (meta files, labels, dependencies): any text parses to a path or
// to one of the four rejections; accepted texts display back unchanged, compare and hash
// consistently, and resolving against another path never leaves the source's root.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel_asset/io/source.hpp"
#include "quorvel_asset/path.hpp"

namespace {

using quorvel_asset::AssetPath;

void check(bool condition) {
  if (!condition) std::abort();
}

bool is_utf8(std::string_view text) { return quorvel_asset::path::lossy_utf8(text) == text; }

// The one spelling a contained path's file has: stable, with no ".", ".." or empty component;
// a path that escapes is left as it is. NUL bytes are found where they are.
void check_normal_form(std::string_view text) {
  const std::string normal = quorvel_asset::path::normal_form(text);
  const std::optional<std::size_t> nul = quorvel_asset::path::nul_position(text);
  check(nul == (text.find('\0') == std::string_view::npos ? std::nullopt : std::optional(text.find('\0'))));
  if (quorvel_asset::path::escape_error(text)) {
    check(normal == text);
    return;
  }
  check(quorvel_asset::path::normal_form(normal) == normal);
  for (std::string_view c : quorvel_asset::path::path_components(normal)) check(c != "." && c != ".." && !c.empty());
}

void check_path(std::string_view text) {
  auto parsed = AssetPath::parse_or_error(text);
  if (parsed.is_err()) {
    (void)quorvel_asset::path::debug_format(parsed.error());
    return;
  }
  const AssetPath& path = *parsed;
  const std::string shown = path.display_format();
  if (is_utf8(text)) {
    check(shown == text);
    auto again = AssetPath::parse_or_error(shown);
    check(again.is_ok() && *again == path);
  }
  const AssetPath shared = path.clone_shared();
  check(shared == path);
  check(std::hash<AssetPath>{}(shared) == std::hash<AssetPath>{}(path));
  if (std::optional<std::string> ext = path.full_extension()) {
    for (std::string_view shorter : AssetPath::shorter_extensions(*ext)) check(shorter.size() < ext->size());
  }
  (void)quorvel_asset::io::source::meta_path(std::filesystem::path(std::string(path.path())));
  auto contained = AssetPath::parse_contained(text);
  check(contained.is_ok() == !quorvel_asset::path::escape_error(path.path()).has_value());
  check_normal_form(path.path());
  const AssetPath normal = quorvel_asset::path::normal_path(path);
  check(normal.path() == quorvel_asset::path::normal_form(path.path()));
}

void check_resolve(std::string_view base_text, std::string_view text) {
  auto base = AssetPath::parse_or_error(base_text);
  if (base.is_err()) return;
  for (bool embed : {false, true}) {
    auto resolved = embed ? base->resolve_embed(text) : base->resolve(text);
    if (resolved.is_err()) {
      (void)resolved.error().display_format();
      continue;
    }
    // A resolved path is normalised and inside its source.
    check(!quorvel_asset::path::escape_error(resolved->path()).has_value());
    for (std::string_view c : quorvel_asset::path::path_components(resolved->path())) {
      check(c != "." && c != ".." && c != "/");
    }
    check(resolved->path_text().form() != quorvel_asset::SharedText::Form::Borrowed);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_normal_form(text);
  check_path(text);
  // "base\ntext": resolve the second line against the first.
  const std::size_t newline = text.find('\n');
  if (newline != std::string_view::npos) {
    check_path(text.substr(0, newline));
    check_path(text.substr(newline + 1));
    check_resolve(text.substr(0, newline), text.substr(newline + 1));
  } else {
    check_resolve("models/morvek.gltf#Scene0", text);
  }
  return 0;
}
