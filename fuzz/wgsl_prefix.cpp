// The translator's front end on a text split after one of its lines: the rest parsed first and
// the prefix in front of it later must lower exactly as the whole text does. The first byte
// picks the line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shader/wgsl/ast.hpp"
#include "shader/wgsl/parse.hpp"

namespace {

bool same(const shader::ir::Module& a, const shader::ir::Module& b) {
  if (!(a.types == b.types && a.special_types == b.special_types && a.constants == b.constants &&
        a.overrides == b.overrides && a.global_variables == b.global_variables &&
        a.global_expressions == b.global_expressions && a.functions == b.functions && a.entry_points == b.entry_points))
    return false;
  for (size_t i = 0; i < a.functions.size(); ++i) {
    const auto h = a.functions.handle_at(i);
    if (!(a.functions.span(h) == b.functions.span(h))) return false;
    const auto& fa = a.functions.items()[i].expressions;
    const auto& fb = b.functions.items()[i].expressions;
    for (size_t k = 0; k < fa.size(); ++k)
      if (!(fa.span(fa.handle_at(k)) == fb.span(fb.handle_at(k)))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t split = 0;
  for (unsigned lines = data[0]; lines > 0; --lines) {
    const size_t nl = text.find('\n', split);
    if (nl == std::string_view::npos) break;
    split = nl + 1;
  }
  shader::wgsl::ast::Tree tree;
  shader::wgsl::ParseError error;
  if (!shader::wgsl::ast::parse_tree(text.substr(split), tree, error)) return 0;
  if (!shader::wgsl::ast::parse_prefix(text, split, tree, error)) return 0;
  auto ahead = shader::wgsl::lower_tree(text, tree);
  auto whole = shader::wgsl::parse(text);
  if (ahead.is_ok() != whole.is_ok()) std::abort();
  if (ahead.is_err()) {
    if (ahead.error().message != whole.error().message || ahead.error().labels != whole.error().labels) std::abort();
    return 0;
  }
  if (!same(ahead.value(), whole.value())) std::abort();
  return 0;
}
