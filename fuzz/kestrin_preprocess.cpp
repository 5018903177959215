// The shader composer's directive preprocessor and import parser on any text: both passes end
// in a result or an error, a preprocessed text keeps one line per input line, and copying
// runs of plain lines whole changes nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kestrin/compose/comment_strip_iter.hpp"
#include "kestrin/compose/preprocess.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using kestrin::compose::shader_defs::ShaderDefValue;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const kestrin::compose::shader_defs::ShaderDefs defs = {
      {"A", ShaderDefValue::Bool(true)}, {"F", ShaderDefValue::Bool(false)},         {"N", ShaderDefValue::UInt(3)},
      {"S", ShaderDefValue::Int(-2)},    {"MAX", ShaderDefValue::UInt(4294967295u)},
  };
  const auto& pre = kestrin::compose::preprocess::shared_preprocessor();

  size_t lines = 0;
  kestrin::compose::comment_strip_iter::CommentStripIter it(text);
  while (auto line = it.next()) {
    if (line->size() != it.raw().size()) __builtin_trap();
    ++lines;
  }

  auto out = pre.preprocess(text, defs);
  if (out.is_ok()) {
    size_t breaks = 0;
    for (char c : out.value().source) breaks += c == '\n';
    if (breaks != lines) __builtin_trap();
  } else {
    (void)out.error().display_format();
  }
  // Runs of plain lines copied whole give what the line-by-line pass gives.
  const std::string stripped = kestrin::compose::comment_strip_iter::strip_comments(text);
  auto whole = pre.preprocess(text, stripped, defs, pre.plain_runs(text, stripped));
  auto by_line = pre.preprocess(text, stripped, defs);
  if (whole.is_ok() != by_line.is_ok()) __builtin_trap();
  if (whole.is_ok() &&
      (whole.value().source != by_line.value().source || !(whole.value().imports == by_line.value().imports)))
    __builtin_trap();
  if (whole.is_err() && whole.error().debug_format() != by_line.error().debug_format()) __builtin_trap();
  for (bool allow_defines : {false, true}) {
    auto meta = pre.scan_metadata(text, allow_defines);
    if (meta.is_err()) (void)meta.error().debug_format();
  }
  return 0;
}
