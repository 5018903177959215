#pragma once
// The import language: `#import` statements, and the rewriting of imported names in code
// into the decorated names their modules export.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "kestrin/compose/ordered_map.hpp"
#include "quorvel_utils/result.hpp"

namespace kestrin::compose::parse_imports {

// One imported module as a text uses it.
struct ImportUse {
  std::string module_path;         // as written before the last "::"; quoted paths keep quotes
  std::vector<std::string> items;  // in order of use, repeats kept
  size_t offset = 0;               // position of the first use

  bool operator==(const ImportUse&) const = default;
  std::string debug_format() const;
};

// Used name -> full import paths, in declaration order.
using DeclaredImports = ordered_map::OrderedMap<std::vector<std::string>>;
// Module path -> its use, in first-use order.
using UsedImports = ordered_map::OrderedMap<ImportUse>;

struct ImportError {
  std::string message;
  size_t position = 0;  // byte offset in the statement
  std::string debug_format() const;
};

// Reads one `#import` statement (it may span lines) into `declared`. On error, names declared
// before it stay.
quorvel_utils::Result<void, ImportError> parse_imports(std::string_view statement, DeclaredImports& declared);

// True when `substitute_imported_names` would surely give the line back as it is and record
// no use; false when it may not.
bool leaves_unchanged(std::string_view line, const DeclaredImports& declared);

// Rewrites imported and module-qualified names of one line and records their uses. With
// `allow_ambiguous` false a name with several import paths fails with `offset` + its position.
quorvel_utils::Result<std::string, size_t> substitute_imported_names(std::string_view line, size_t offset,
                                                                     const DeclaredImports& declared, UsedImports& used,
                                                                     bool allow_ambiguous);

}  // namespace kestrin::compose::parse_imports
