#pragma once
// The composer: a registry of composable modules compiled lazily per set of the defs that
// affect them, and the assembly of final shader modules from them.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kestrin/compose/error.hpp"
#include "kestrin/compose/ordered_map.hpp"
#include "kestrin/compose/parse_imports.hpp"
#include "kestrin/compose/preprocess.hpp"
#include "kestrin/compose/regex.hpp"
#include "kestrin/compose/shader_defs.hpp"
#include "quorvel_utils/result.hpp"
#include "shader/ir.hpp"
#include "shader/valid/validator.hpp"

namespace shader::derive {
class DerivedModule;
}
namespace shader::wgsl::ast {
struct Tree;
}

namespace kestrin::compose::composer {

using error::ComposerError;
using error::ErrorOrigin;
using parse_imports::ImportUse;
using shader_defs::ShaderDefs;
using shader_defs::ShaderDefValue;

// Registered definitions are numbered within the 11 upper bits of a span position.
inline constexpr size_t kMaxModules = 2047;

struct ExtraImport {
  std::string module_path;
  std::vector<std::string> items;
  bool operator==(const ExtraImport&) const = default;
};

struct DefValueLess {
  bool operator()(const ShaderDefValue& a, const ShaderDefValue& b) const {
    return a.kind != b.kind ? a.kind < b.kind : a.payload < b.payload;
  }
};
// The values of the defs a definition uses, by name in byte order.
using VariantKey = std::map<std::string, ShaderDefValue>;
struct VariantKeyLess {
  bool operator()(const VariantKey& a, const VariantKey& b) const;
};

using Overrides = ordered_map::OrderedMap<std::vector<std::string>>;
using NameSet = std::unordered_set<std::string, shader_defs::StringHash, std::equal_to<>>;

struct CompiledModule {
  std::string decoration;
  std::vector<ExtraImport> imports;
  Overrides overrides;        // base name -> final override names
  shader::ir::Module module;  // importers' headers take their stubs from it too
  // Per item of `module`, by index: whether the module declares it itself (its header's
  // items are not its own).
  std::vector<char> own_types;
  std::vector<char> own_constants;
  std::vector<char> own_overrides;
  std::vector<char> own_globals;
  std::vector<char> own_functions;
  NameSet virtual_names;
  size_t body_offset = 0;
};

struct ModuleDefinition {
  std::string name;
  std::string source;    // prepared
  std::string stripped;  // `source` with its comments blanked, when made
  std::vector<preprocess::PlainRun> plain_runs;
  std::string file_path;
  std::vector<std::string> used_defs;
  std::unordered_set<std::string> imported_modules;
  std::vector<ExtraImport> extra_imports;
  ShaderDefs shader_defs;
  std::map<VariantKey, CompiledModule, VariantKeyLess> compiled;
  size_t module_number = 0;

  VariantKey variant_key(const ShaderDefs& defs) const;
  const CompiledModule* get_compiled(const ShaderDefs& defs) const;
  void insert_compiled(const ShaderDefs& defs, CompiledModule module);
};

struct ModuleDescriptor {
  std::string_view source;
  std::string_view file_path;
  std::optional<std::string> as_name;
  std::vector<ExtraImport> extra_imports;
  ShaderDefs shader_defs;
};

struct FinalModuleDescriptor {
  std::string_view source;
  std::string_view file_path;
  ShaderDefs shader_defs;
  std::vector<ExtraImport> extra_imports;
};

// Why an import could not be compiled.
struct ImportBuildError {
  std::optional<std::string> missing_import;  // set: MissingImport of that path
  std::optional<ComposerError> error;         // otherwise
  ComposerError into_composer_error(ErrorOrigin origin) &&;
};

class Composer final : public error::DiagnosticSources {
 public:
  Composer();
  static Composer non_validating();
  // A fresh composer that keeps this one's `validate` flag.
  static Composer with_capabilities(Composer&& composer, uint32_t capabilities);

  Composer(Composer&&) noexcept;
  Composer& operator=(Composer&&) noexcept;
  ~Composer() override;

  quorvel_utils::Result<const ModuleDefinition*, ComposerError> add_module_definition(ModuleDescriptor desc);
  // Removes the definition and, transitively, every definition that imports it.
  void remove_module_definition(std::string_view name);
  bool contains_module_definition(std::string_view name) const { return module_sets.count(std::string(name)) != 0; }
  quorvel_utils::Result<shader::ir::Module, ComposerError> make_final_module(FinalModuleDescriptor desc);

  // Line ends made LF, a final LF, automatic bindings numbered.
  std::string prepare_source(std::string_view text);

  // Compiles every listed module missing a variant for `defs`, imports first.
  quorvel_utils::Result<void, ImportBuildError> ensure_imports(const std::vector<std::string>& paths,
                                                               const ShaderDefs& defs);

  // DiagnosticSources
  const preprocess::Preprocessor& preprocessor() const override { return preprocessor_; }
  std::optional<ModuleText> module_text(std::string_view name) const override;

  bool validate = true;
  uint32_t capabilities = shader::valid::kDefaultCapabilities;
  std::unordered_map<std::string, ModuleDefinition> module_sets;
  std::unordered_map<size_t, std::string> module_names;
  uint32_t auto_binding_counter = 0;

 private:
  quorvel_utils::Result<CompiledModule, ImportBuildError> compile_definition(const ModuleDefinition& definition,
                                                                             const ShaderDefs& defs);
  using Preprocessed = quorvel_utils::Result<preprocess::PreprocessedSource, error::ComposerErrorKind>;
  Preprocessed preprocess_definition(const ModuleDefinition& definition, const ShaderDefs& defs) const;
  // Preprocesses, on the compute pool when there is one, every definition reachable from
  // `paths` that has no variant for `defs`, and parses each body that compiles to itself:
  // more than get compiled when an import sits under a def, but each result is only read
  // when its definition is compiled.
  void preprocess_ahead(const std::vector<std::string>& paths, const ShaderDefs& defs);
  struct Ahead;
  quorvel_utils::Result<CompiledModule, ComposerError> build_module(const ModuleDefinition& definition,
                                                                    std::string decoration, const ShaderDefs& defs,
                                                                    bool check_header, bool entry_points_as_functions,
                                                                    std::string_view source,
                                                                    std::vector<ImportUse> uses,
                                                                    shader::wgsl::ast::Tree* body_tree = nullptr);
  // `seen` holds the imports already followed into this builder: following one again would
  // find every item present, so it is skipped.
  void import_module_items(shader::derive::DerivedModule& builder, const ExtraImport& import, const ShaderDefs& defs,
                           bool header_mode, std::unordered_set<std::string>& seen) const;
  size_t free_module_number() const;

  preprocess::Preprocessor preprocessor_;
  // Filled and emptied within one make_final_module, for its defs.
  std::unordered_map<std::string, std::unique_ptr<Ahead>> preprocessed_ahead_;
  // Trees of bodies parsed ahead, kept with their room for the next ones: freeing them each
  // time hands their pages back, and touching new pages costs more than the parse.
  std::vector<std::unique_ptr<shader::wgsl::ast::Tree>> spare_trees_;
  void recycle(std::unique_ptr<Ahead> ahead);
  // The tree a whole module text is parsed into, kept for the next module.
  std::unique_ptr<shader::wgsl::ast::Tree> whole_tree_;
  regex::Regex decoration_check_regex_;
  regex::Regex virtual_fn_regex_;
  regex::Regex override_fn_regex_;
  regex::Regex auto_binding_regex_;
};

// Validates with every check, then writes WGSL with explicit types and overrides.
quorvel_utils::Result<std::string, error::ComposerErrorKind> header_to_wgsl(uint32_t capabilities,
                                                                            const shader::ir::Module& module);

// The same error against a text given directly.
ComposerError into_source_origin(ComposerError error, std::string_view path, std::string_view text);

void copy_module_items(shader::derive::DerivedModule& builder, const CompiledModule& compiled,
                       const std::vector<std::string>* names, uint32_t span_offset, bool header_mode);

}  // namespace kestrin::compose::composer
