// The composer on any text: the input's part before the first "\n---\n" is registered as a
// module beside a fixed library, the rest is composed as a top-level shader. Every step ends
// in a result or an error, and every error renders.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kestrin/kestrin.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t cut = text.find("\n---\n");
  const std::string_view module = cut == std::string_view::npos ? std::string_view{} : text.substr(0, cut);
  const std::string_view top = cut == std::string_view::npos ? text : text.substr(cut + 5);

  kestrin::Composer composer;
  auto lib = composer.add_module_definition(
      {"#define_import_path lib\nstruct S { a: f32 }\nconst K: f32 = 2.0;\nvirtual fn f(x: f32) -> f32 { return x; }\n"
       "fn g(s: S) -> f32 { return f(s.a) * K; }\n",
       "lib.wgsl",
       std::nullopt,
       {},
       {}});
  if (lib.is_err()) __builtin_trap();
  if (!module.empty()) {
    auto added = composer.add_module_definition({module, "module.wgsl", std::nullopt, {}, {}});
    if (added.is_err()) (void)added.error().render_diagnostic(composer);
  }
  const kestrin::ShaderDefs defs = {{"A", kestrin::ShaderDefValue::Bool(true)},
                                    {"N", kestrin::ShaderDefValue::UInt(3)}};
  for (bool validate : {true, false}) {
    composer.validate = validate;
    auto final_module = composer.make_final_module({top, "top.wgsl", defs, {}});
    if (final_module.is_err()) (void)final_module.error().render_diagnostic(composer);
  }
  return 0;
}
