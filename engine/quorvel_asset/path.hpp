#pragma once
// Asset paths: `source://path#label`, the source and the label optional.
//
//   AssetPath p = AssetPath::parse("models/morvek.gltf#Scene0");   // program texts: stops on error
//   auto q = AssetPath::parse_or_error(text_from_a_file);            // outside texts: reports
//   auto dep = p.resolve_embed("../textures/skin.png");              // relative to the file's folder
//
// Parsed parts borrow from the parsed text; `into_shared` makes a path own its text before it
// is stored or sent to another thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quorvel_utils/result.hpp"

namespace quorvel_asset::path {

// Immutable UTF-8 text: borrowed from the caller, static (a literal), or shared on the heap
// with an atomic count. The form never changes comparison, hashing or display.
class SharedText {
 public:
  enum class Form : std::uint8_t { Borrowed, Static, Shared };

  SharedText() = default;  // the static empty text
  static SharedText borrowed(std::string_view text) { return SharedText(text, Form::Borrowed, nullptr); }
  static SharedText from_static(std::string_view text) { return SharedText(text, Form::Static, nullptr); }
  // A new heap copy with a count of one.
  static SharedText shared(std::string_view text);

  Form form() const { return form_; }
  std::string_view view() const { return view_; }
  bool empty() const { return view_.empty(); }
  // Copies of a shared text alive now, this one included; 0 for the other forms.
  long use_count() const { return owner_ ? owner_.use_count() : 0; }

  // Borrowed text becomes a shared copy; static and shared text stay as they are.
  SharedText into_shared() &&;

  std::string display_format() const { return std::string(view_); }
  std::string debug_format() const;

  friend bool operator==(const SharedText& a, const SharedText& b) { return a.view_ == b.view_; }

 private:
  SharedText(std::string_view text, Form form, std::shared_ptr<const std::string> owner)
      : view_(text), form_(form), owner_(std::move(owner)) {}

  std::string_view view_;
  Form form_ = Form::Static;
  std::shared_ptr<const std::string> owner_;
};

}  // namespace quorvel_asset::path

namespace quorvel_asset::io::source {

// The source an asset path reads from: the default one, or one by name.
class AssetSourceId {
 public:
  AssetSourceId() = default;  // Default
  static AssetSourceId Default() { return {}; }
  static AssetSourceId Name(path::SharedText name) { return AssetSourceId(std::move(name)); }
  static AssetSourceId Name(std::string_view static_name) {
    return AssetSourceId(path::SharedText::from_static(static_name));
  }

  bool is_default() const { return !name_; }
  // The name of a named source; nothing for the default one.
  const std::optional<path::SharedText>& name() const { return name_; }

  // A borrowed name becomes a shared copy; everything else is kept.
  AssetSourceId into_shared() &&;
  AssetSourceId clone_shared() const { return AssetSourceId(*this).into_shared(); }

  // "AssetSourceId::Default" or "AssetSourceId::Name(<name>)"
  std::string display_format() const;
  // "Default" or "Name(\"<name>\")"
  std::string debug_format() const;

  friend bool operator==(const AssetSourceId& a, const AssetSourceId& b) { return a.name_ == b.name_; }

 private:
  explicit AssetSourceId(path::SharedText name) : name_(std::move(name)) {}
  std::optional<path::SharedText> name_;
};

}  // namespace quorvel_asset::io::source

namespace quorvel_asset::path {

using io::source::AssetSourceId;

enum class AssetPathSyntaxError : std::uint8_t {
  InvalidSourceSyntax = 0,  // a '#' before the first "://"
  InvalidLabelSyntax = 1,   // a "://" after the last '#'
  MissingSource = 2,        // nothing before the first "://"
  MissingLabel = 3,         // nothing after the last '#'
};
// The kind's name, also its only text.
std::string debug_format(AssetPathSyntaxError error);
inline std::string display_format(AssetPathSyntaxError error) { return debug_format(error); }

// A path that would reach outside its source's folder: a ".." above the root, or an absolute
// path where a path inside the source is required.
struct AssetPathEscapeError {
  std::string path;  // the text as it was given
  bool absolute = false;

  // "asset path '<path>' climbs above the root of its asset source with '..'" or
  // "asset path '<path>' is absolute; it must be relative to its asset source"
  std::string display_format() const;
  std::string debug_format() const;
  friend bool operator==(const AssetPathEscapeError&, const AssetPathEscapeError&) = default;
};

// Why a text could not be read as a path relative to another one.
struct AssetPathResolveError {
  std::variant<AssetPathSyntaxError, AssetPathEscapeError> error;

  std::string display_format() const;
  std::string debug_format() const;
  friend bool operator==(const AssetPathResolveError&, const AssetPathResolveError&) = default;
};

// The three slices of a path text; they point into the parsed text.
struct AssetPathComponents {
  std::optional<std::string_view> source;
  std::string_view path;
  std::optional<std::string_view> label;
  friend bool operator==(const AssetPathComponents&, const AssetPathComponents&) = default;
};

class AssetPath {
 public:
  AssetPath() = default;  // default source, empty path, no label
  AssetPath(AssetSourceId source, SharedText path, std::optional<SharedText> label = std::nullopt)
      : source_(std::move(source)), path_(std::move(path)), label_(std::move(label)) {}

  // Splits without allocating.
  static quorvel_utils::Result<AssetPathComponents, AssetPathSyntaxError> parse_components(std::string_view text);
  // Parts borrow from `text`.
  static quorvel_utils::Result<AssetPath, AssetPathSyntaxError> parse_or_error(std::string_view text);
  // For texts the program writes itself: a malformed one stops the program with
  // "called `Result::unwrap()` on an `Err` value: <kind>". Parts borrow from `text`.
  static AssetPath parse(std::string_view text);
  // As `parse`, then owning copies of the parts.
  static AssetPath from_owned(const std::string& text) { return parse(text).into_shared(); }

  // Parsed and shared, as a path value read back from a data file; refused when the path
  // climbs above its source's root or is absolute.
  static quorvel_utils::Result<AssetPath, AssetPathResolveError> parse_contained(std::string_view text);

  const AssetSourceId& source() const { return source_; }
  std::string_view path() const { return path_.view(); }
  const SharedText& path_text() const { return path_; }
  std::optional<std::string_view> label() const {
    return label_ ? std::optional<std::string_view>(label_->view()) : std::nullopt;
  }
  const std::optional<SharedText>& label_text() const { return label_; }

  // Owned copies of the borrowed parts; shared and static parts are kept as they are.
  AssetPath into_shared() &&;
  AssetPath clone_shared() const { return AssetPath(*this).into_shared(); }

  AssetPath without_label() const { return AssetPath(source_, path_); }
  AssetPath with_label(SharedText label) const { return AssetPath(source_, path_, std::move(label)); }
  AssetPath with_source(AssetSourceId source) const { return AssetPath(std::move(source), path_, label_); }

  // `text` relative to this path taken as a folder: "#L" changes only the label,
  // "src://p" and "/p" start from a source's root, anything else continues below this path.
  // "." and ".." are applied; a ".." above the source's root is an error. The result is shared.
  quorvel_utils::Result<AssetPath, AssetPathResolveError> resolve(std::string_view text) const;
  // The same with this path taken as a file: relative texts continue in its folder, as a path
  // written inside a file refers to its neighbours.
  quorvel_utils::Result<AssetPath, AssetPathResolveError> resolve_embed(std::string_view text) const;

  // Appends the display form: "<source>://" for a named source, the path (invalid UTF-8 as
  // U+FFFD), "#<label>" when labelled.
  void display(std::string& out) const;
  std::string display_format() const;
  std::string debug_format() const { return display_format(); }

  // Everything after the first '.' of the file name, cut before a '?'; none without a name
  // or a '.'.
  std::optional<std::string> full_extension() const;
  // For each '.' of a full extension, the text after it: "a.b.c" gives "b.c", "c".
  static std::vector<std::string_view> shorter_extensions(std::string_view full_extension);

  // Equal by source, by path components (see the .cpp) and by label.
  friend bool operator==(const AssetPath& a, const AssetPath& b);
  std::size_t hash() const;

 private:
  quorvel_utils::Result<AssetPath, AssetPathResolveError> resolve_from(std::string_view text, bool as_file) const;

  AssetSourceId source_;
  SharedText path_;
  std::optional<SharedText> label_;
};

// "None", or "Some(<display>)"; the alternate form puts the display on its own line,
// indented by four spaces and followed by ",".
std::string debug_optional_path(const std::optional<AssetPath>& path, bool alternate = false);

// Text with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

// The components of a '/'-separated path by the usual rule: "/" for a leading root, "." for a
// leading current folder, then ".." and plain names; empty and later "." components dropped.
std::vector<std::string_view> path_components(std::string_view path);

// The last component of a '/'-separated path when it is a plain name (not the root, "." or
// ".."); trailing separators and a final "." do not count.
std::optional<std::string_view> file_name(std::string_view path);

// The first problem that keeps `path` from staying inside its source's folder: an absolute
// path, or a ".." above the root.
std::optional<AssetPathEscapeError> escape_error(std::string_view path);

// The file a contained path names, as one spelling: "." and empty components dropped, each ".."
// taking away the name before it, so "./r/a.note", "r/sub/../a.note" and "r/a.note/" all give
// "r/a.note", and "" or "." give "". Texts that `escape_error` refuses come back as they are.
std::string normal_form(std::string_view path);
// The same asset path with its path text in `normal_form`: the key under which every spelling
// of one file meets.
AssetPath normal_path(const AssetPath& path);

// Where a path text holds a NUL byte, which no file name can: the system would cut it there.
std::optional<std::size_t> nul_position(std::string_view path);
// "asset path \"<text, escaped>\" holds a NUL byte; no file name can"
std::string nul_message(std::string_view path);

}  // namespace quorvel_asset::path

namespace quorvel_asset {
using path::AssetPath;
using path::AssetPathSyntaxError;
using path::SharedText;
}  // namespace quorvel_asset

template <>
struct std::hash<quorvel_asset::path::AssetPath> {
  std::size_t operator()(const quorvel_asset::path::AssetPath& p) const noexcept { return p.hash(); }
};
template <>
struct std::hash<quorvel_asset::path::SharedText> {
  std::size_t operator()(const quorvel_asset::path::SharedText& t) const noexcept {
    return std::hash<std::string_view>{}(t.view());
  }
};
