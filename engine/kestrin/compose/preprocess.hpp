#pragma once
// The directive preprocessor: conditionals, def substitution and imports over a shader text,
// keeping every line and every byte position.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kestrin/compose/error.hpp"
#include "kestrin/compose/parse_imports.hpp"
#include "kestrin/compose/regex.hpp"
#include "kestrin/compose/shader_defs.hpp"
#include "quorvel_utils/result.hpp"

namespace kestrin::compose::preprocess {

using error::ComposerErrorKind;
using parse_imports::ImportUse;
using shader_defs::ShaderDefs;

enum class BranchState : uint8_t { Active, PreviouslyActive, Inactive };

// The nesting of conditionals during one pass, innermost last.
class BranchStack {
 public:
  BranchStack() : levels_{BranchState::Active} {}
  quorvel_utils::Result<void, ComposerErrorKind> branch(bool is_else, bool condition, size_t offset);
  // For "#endif".
  quorvel_utils::Result<void, ComposerErrorKind> close(size_t offset);
  bool active() const { return !levels_.empty() && levels_.back() == BranchState::Active; }
  // At the end of the text only the first level may be left.
  quorvel_utils::Result<void, ComposerErrorKind> finish(size_t offset) const;

 private:
  std::vector<BranchState> levels_;
};

struct PreprocessedSource {
  std::string source;
  std::vector<ImportUse> imports;  // in order of first use
};

struct SourceMetadata {
  std::optional<std::string> import_path;
  std::vector<ImportUse> imports;
  ShaderDefs defines;
  std::set<std::string> used_defs;
};

// Lines every pass gives back as they are, or blanked in a branch not taken: no comment, no
// '#' and no name any import of the text could declare. Byte range of the lines and their LFs.
struct PlainRun {
  uint32_t start = 0;
  uint32_t bytes = 0;
};

struct Conditional {
  bool is_directive = false;
  std::optional<std::string> name;
};

class Preprocessor {
 public:
  Preprocessor();

  quorvel_utils::Result<PreprocessedSource, ComposerErrorKind> preprocess(std::string_view source,
                                                                          const ShaderDefs& defs) const;
  // The same, given `comment_strip_iter::strip_comments(source)` made once beforehand.
  quorvel_utils::Result<PreprocessedSource, ComposerErrorKind> preprocess(std::string_view source,
                                                                          std::string_view stripped,
                                                                          const ShaderDefs& defs) const;
  // The same, copying the runs of `plain_runs(source, stripped)` whole.
  quorvel_utils::Result<PreprocessedSource, ComposerErrorKind> preprocess(std::string_view source,
                                                                          std::string_view stripped,
                                                                          const ShaderDefs& defs,
                                                                          const std::vector<PlainRun>& runs) const;
  // In text order; none when an import statement does not read.
  std::vector<PlainRun> plain_runs(std::string_view source, std::string_view stripped) const;
  quorvel_utils::Result<SourceMetadata, ComposerErrorKind> scan_metadata(std::string_view source,
                                                                         bool allow_defines) const;
  // Without a stack it evaluates nothing and never fails.
  quorvel_utils::Result<Conditional, ComposerErrorKind> match_conditional(const ShaderDefs& defs, std::string_view line,
                                                                          BranchStack* stack, size_t offset) const;

 private:
  std::string substitute_defs(std::string_view line, const ShaderDefs& defs) const;
  quorvel_utils::Result<PreprocessedSource, ComposerErrorKind> run(std::string_view source,
                                                                   const std::string_view* stripped,
                                                                   const ShaderDefs& defs,
                                                                   const std::vector<PlainRun>* runs = nullptr) const;

  regex::Regex version_;
  regex::Regex ifdef_;
  regex::Regex ifndef_;
  regex::Regex if_;
  regex::Regex else_;
  regex::Regex endif_;
  regex::Regex def_;
  regex::Regex def_braced_;
  regex::Regex import_;
  regex::Regex define_import_path_;
  regex::Regex define_;
};

// Built on first use, once per process; for callers without a composer.
const Preprocessor& shared_preprocessor();

// The value a "#define" line gives: no text is true; then u32, then i32; else "true" or false.
shader_defs::ShaderDefValue define_value(std::optional<std::string_view> text);

}  // namespace kestrin::compose::preprocess
