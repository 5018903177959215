/*
 * Splits asset path texts into source, path and label, then compares, hashes, prints and resolves
 * them. parse_components does the splitting in one pass, and the parsing and resolving methods
 * build on its three slices. Components then walks a path slice piece by piece; equality, hashing,
 * file_name, escape_error and push_normalized share it, so they agree on what counts as a
 * component. Slices point into the caller's text until SharedText::shared or into_shared copies
 * them, and a resolved path is joined into a new string before it is returned.
 */
#include "quorvel_asset/path.hpp"

#include <utility>

#include "quorvel_utils/format.hpp"

namespace quorvel_asset::path {

namespace {

// AssetPath::hash mixes the numeric value in as one byte, and same_components compares it along
// with the text.
enum class ComponentKind : std::uint8_t { Root, CurDir, ParentDir, Normal };

// The text is a view into the walked path, so it is valid only while that path's characters are.
struct Component {
  ComponentKind kind;
  std::string_view text;
};

// Walks the components of a '/'-separated path: a leading '/' is the root, a leading "." the
// current folder; later "." and empty components are skipped.
class Components {
 public:
  explicit Components(std::string_view text) : text_(text) {}

  std::optional<Component> next() {
    if (!started_) {
      started_ = true;
      if (!text_.empty() && text_[0] == '/') {
        pos_ = 1;
        return Component{ComponentKind::Root, text_.substr(0, 1)};
      }
      // Testing for "./" rather than "." keeps ".." and names such as ".note" out of this branch.
      // Because the component is reported, "./a" gives CurDir, "a" while "a" gives just "a", so
      // the two compare unequal until normal_form drops the dot.
      if (text_ == "." || text_.starts_with("./")) {
        pos_ = 1;
        return Component{ComponentKind::CurDir, text_.substr(0, 1)};
      }
    }
    while (pos_ < text_.size()) {
      std::size_t end = text_.find('/', pos_);
      if (end == std::string_view::npos) end = text_.size();
      const std::string_view part = text_.substr(pos_, end - pos_);
      // Steps over the separator. After the last component this is size() + 1, which the loop test
      // rejects before substr could throw: for "a/b" the positions are 0, 2, 4.
      pos_ = end + 1;
      if (part.empty() || part == ".") continue;
      if (part == "..") return Component{ComponentKind::ParentDir, part};
      return Component{ComponentKind::Normal, part};
    }
    return std::nullopt;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  bool started_ = false;
};

// Walks both texts in step, so "a//b/" equals "a/b" without building any list. ".." is compared
// and not applied: "a/../b" differs from "b".
bool same_components(std::string_view a, std::string_view b) {
  if (a == b) return true;
  Components ca(a);
  Components cb(b);
  for (;;) {
    std::optional<Component> x = ca.next();
    std::optional<Component> y = cb.next();
    // When either side runs out, the paths are equal only if both ran out in the same round; "a"
    // against "a/b" stops here with false.
    if (!x || !y) return !x && !y;
    if (x->kind != y->kind || x->text != y->text) return false;
  }
}

// FNV-1a over the bytes, mixed per piece.
struct Hasher {
  std::uint64_t state = 1469598103934665603ull;
  void byte(std::uint8_t b) { state = (state ^ b) * 1099511628211ull; }
  void bytes(std::string_view text) {
    for (char c : text) byte(static_cast<std::uint8_t>(c));
    byte(0xff);  // end marker, so "ab"+"c" differs from "a"+"bc"
  }
};

// Length of the UTF-8 sequence at `text[i]`, or 0 when it is not a valid one.
std::size_t utf8_sequence(std::string_view text, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t len = 0;
  std::uint32_t min = 0;
  std::uint32_t cp = 0;
  if ((c & 0xE0) == 0xC0) {
    len = 2, min = 0x80, cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, min = 0x800, cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, min = 0x10000, cp = c & 0x07;
  } else {
    return 0;
  }
  // Must come before the loop, which reads up to byte i + len - 1; a sequence cut off by the end
  // of the text counts as invalid.
  if (i + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Rejects overlong forms (C0 80 decodes to 0, below the minimum 0x80), values above the Unicode
  // range, and UTF-16 surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = utf8_sequence(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void append_lossy(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = utf8_sequence(text, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Moves on by a single byte, so a valid character right after a bad byte is kept. A cut-off
      // E2 82 therefore gives two replacement characters, one per byte.
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
}

// Pushes the components of `text` onto `out`, applying "." and ".."; false when a ".." finds
// nothing left to climb out of.
bool push_normalized(std::vector<std::string_view>& out, std::string_view text) {
  Components components(text);
  while (std::optional<Component> c = components.next()) {
    switch (c->kind) {
      // The root is skipped without clearing `out`, so a caller for whom a leading '/' matters has
      // to look at it beforehand.
      case ComponentKind::Root:
      case ComponentKind::CurDir: break;
      case ComponentKind::ParentDir:
        if (out.empty()) return false;
        out.pop_back();
        break;
      case ComponentKind::Normal: out.push_back(c->text); break;
    }
  }
  return true;
}

std::string join(const std::vector<std::string_view>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) out += '/';
    out.append(parts[i]);
  }
  return out;
}

using quorvel_utils::Err;

}  // namespace

SharedText SharedText::shared(std::string_view text) {
  auto owner = std::make_shared<const std::string>(text);
  // The view is taken from the heap string, which stays where it is when the shared_ptr is moved
  // or copied; every copy of the result can therefore keep the same view.
  const std::string_view view(*owner);
  return SharedText(view, Form::Shared, std::move(owner));
}

SharedText SharedText::into_shared() && {
  if (form_ == Form::Borrowed) return shared(view_);
  return std::move(*this);
}

std::string SharedText::debug_format() const { return quorvel_utils::debug_str(view_); }

}  // namespace quorvel_asset::path

namespace quorvel_asset::io::source {

AssetSourceId AssetSourceId::into_shared() && {
  if (name_) return AssetSourceId(std::move(*name_).into_shared());
  return {};
}

std::string AssetSourceId::display_format() const {
  if (!name_) return "AssetSourceId::Default";
  return "AssetSourceId::Name(" + std::string(name_->view()) + ")";
}

std::string AssetSourceId::debug_format() const {
  if (!name_) return "Default";
  return "Name(" + quorvel_utils::debug_str(name_->view()) + ")";
}

}  // namespace quorvel_asset::io::source

namespace quorvel_asset::path {

std::string debug_format(AssetPathSyntaxError error) {
  switch (error) {
    case AssetPathSyntaxError::InvalidSourceSyntax: return "InvalidSourceSyntax";
    case AssetPathSyntaxError::InvalidLabelSyntax: return "InvalidLabelSyntax";
    case AssetPathSyntaxError::MissingSource: return "MissingSource";
    case AssetPathSyntaxError::MissingLabel: return "MissingLabel";
  }
  // Reached only by a value outside the enumerators; the switch has no default, which lets
  // compilers warn when a new enumerator lacks a case.
  return "InvalidSourceSyntax";
}

std::string AssetPathEscapeError::display_format() const {
  if (absolute) return "asset path '" + lossy_utf8(path) + "' is absolute; it must be relative to its asset source";
  return "asset path '" + lossy_utf8(path) + "' climbs above the root of its asset source with '..'";
}

std::string AssetPathEscapeError::debug_format() const {
  return quorvel_utils::DebugStruct("AssetPathEscapeError")
      .field("path", quorvel_utils::debug_str(path))
      .field("absolute", absolute ? "true" : "false")
      .finish();
}

std::string AssetPathResolveError::display_format() const {
  // The namespace qualifier is required: inside this method the plain name would find the member
  // display_format, which takes no argument.
  if (const auto* syntax = std::get_if<AssetPathSyntaxError>(&error)) return path::display_format(*syntax);
  return std::get<AssetPathEscapeError>(error).display_format();
}

std::string AssetPathResolveError::debug_format() const {
  if (const auto* syntax = std::get_if<AssetPathSyntaxError>(&error)) {
    return "Syntax(" + path::debug_format(*syntax) + ")";
  }
  return "Escape(" + std::get<AssetPathEscapeError>(error).debug_format() + ")";
}

quorvel_utils::Result<AssetPathComponents, AssetPathSyntaxError> AssetPath::parse_components(std::string_view text) {
  int delimiter = 0;
  bool source_found = false;
  std::size_t source_end = 0;
  std::size_t last_source_index = 0;
  bool label_found = false;
  std::size_t label_start = 0;
  std::size_t path_start = 0;
  std::size_t path_end = text.size();

  // Only ASCII characters matter and UTF-8 continuation bytes are never ASCII, so walking the
  // bytes gives the same result as walking the characters.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Each '#' overwrites the previous one, so the last wins: "a#b#c" has path "a#b" and label
    // "c".
    if (c == '#') {
      path_end = i;
      label_start = i + 1;
      label_found = true;
      delimiter = 0;
    } else if (c == '/') {
      if (delimiter == 1) {
        delimiter = 2;
      } else if (delimiter == 2) {
        if (!source_found) {
          if (label_found) return Err(AssetPathSyntaxError::InvalidSourceSyntax);
          source_end = i - 2;
          path_start = i + 1;
          source_found = true;
        }
        last_source_index = i - 2;
        delimiter = 0;
      }
    } else if (c == ':') {
      delimiter = 1;
    } else {
      delimiter = 0;
    }
  }

  if (label_found && label_start <= last_source_index) return Err(AssetPathSyntaxError::InvalidLabelSyntax);
  if (source_found && source_end == 0) return Err(AssetPathSyntaxError::MissingSource);
  if (label_found && label_start == text.size()) return Err(AssetPathSyntaxError::MissingLabel);

  AssetPathComponents out;
  if (source_found) out.source = text.substr(0, source_end);
  out.path = text.substr(path_start, path_end - path_start);
  if (label_found) out.label = text.substr(label_start);
  return out;
}

quorvel_utils::Result<AssetPath, AssetPathSyntaxError> AssetPath::parse_or_error(std::string_view text) {
  auto parts = parse_components(text);
  if (parts.is_err()) return Err(parts.error());
  AssetPath out;
  if (parts->source) out.source_ = AssetSourceId::Name(SharedText::borrowed(*parts->source));
  out.path_ = SharedText::borrowed(parts->path);
  if (parts->label) out.label_ = SharedText::borrowed(*parts->label);
  return out;
}

AssetPath AssetPath::parse(std::string_view text) { return parse_or_error(text).unwrap(); }

quorvel_utils::Result<AssetPath, AssetPathResolveError> AssetPath::parse_contained(std::string_view text) {
  auto parsed = parse_or_error(text);
  if (parsed.is_err()) return Err(AssetPathResolveError{parsed.error()});
  if (std::optional<AssetPathEscapeError> escape = escape_error(parsed->path())) {
    // escape_error saw only the path slice; the message should quote the whole text, source and
    // label included.
    escape->path = std::string(text);
    return Err(AssetPathResolveError{std::move(*escape)});
  }
  return std::move(*parsed).into_shared();
}

AssetPath AssetPath::into_shared() && {
  AssetPath out;
  out.source_ = std::move(source_).into_shared();
  out.path_ = std::move(path_).into_shared();
  if (label_) out.label_ = std::move(*label_).into_shared();
  return out;
}

quorvel_utils::Result<AssetPath, AssetPathResolveError> AssetPath::resolve(std::string_view text) const {
  return resolve_from(text, false);
}

quorvel_utils::Result<AssetPath, AssetPathResolveError> AssetPath::resolve_embed(std::string_view text) const {
  return resolve_from(text, true);
}

// Collects the base's components and then those of `text` in one stack. From "models/morvek.gltf",
// the text "../textures/skin.png" gives "textures/skin.png" when as_file is true, because the file
// name is dropped first, and "models/textures/skin.png" when it is false.
quorvel_utils::Result<AssetPath, AssetPathResolveError> AssetPath::resolve_from(std::string_view text,
                                                                                bool as_file) const {
  auto parsed = parse_components(text);
  if (parsed.is_err()) return Err(AssetPathResolveError{parsed.error()});
  const auto climbs = [&] { return Err(AssetPathResolveError{AssetPathEscapeError{std::string(text), false}}); };
  std::optional<SharedText> label;
  if (parsed->label) label = SharedText::shared(*parsed->label);

  std::vector<std::string_view> parts;
  AssetSourceId source = source_.clone_shared();
  // With its own source, `text` starts from that source's root and this path is ignored. A path
  // starting with '/' also leaves `parts` empty but keeps this path's source.
  if (parsed->source) {
    source = AssetSourceId::Name(SharedText::shared(*parsed->source));
  } else if (parsed->path.empty()) {
    // Only a new label (or nothing): the same file.
    if (!push_normalized(parts, path_.view())) return climbs();
  } else if (!parsed->path.starts_with('/')) {
    if (!push_normalized(parts, path_.view())) return climbs();
    // A base that normalizes to nothing has no file name to drop, and pop_back on an empty vector
    // is undefined.
    if (as_file && !parts.empty()) parts.pop_back();
  }
  // Climbing is judged on the combined stack, so ".." in `text` may use up the base's folders but
  // not go beyond them.
  if (!push_normalized(parts, parsed->path)) return climbs();
  return AssetPath(std::move(source), SharedText::shared(join(parts)), std::move(label));
}

void AssetPath::display(std::string& out) const {
  if (source_.name()) {
    out.append(source_.name()->view());
    out += "://";
  }
  append_lossy(out, path_.view());
  if (label_) {
    out += '#';
    out.append(label_->view());
  }
}

std::string AssetPath::display_format() const {
  std::string out;
  display(out);
  return out;
}

// The first '.' counts, so "a.tar.gz?x" gives "tar.gz", ".note" gives "note" and "a." gives an
// empty text rather than none. A name that is not valid UTF-8 has no extension.
std::optional<std::string> AssetPath::full_extension() const {
  const std::optional<std::string_view> last = file_name(path_.view());
  if (!last) return std::nullopt;
  const std::string_view name = *last;
  if (!valid_utf8(name)) return std::nullopt;
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view ext = name.substr(dot + 1);
  if (const std::size_t q = ext.find('?'); q != std::string_view::npos) ext = ext.substr(0, q);
  return std::string(ext);
}

// The results are views into the argument, which must outlive them. They run from longest to
// shortest, and the full extension itself is not among them.
std::vector<std::string_view> AssetPath::shorter_extensions(std::string_view full_extension) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < full_extension.size(); ++i) {
    if (full_extension[i] == '.') out.push_back(full_extension.substr(i + 1));
  }
  return out;
}

bool operator==(const AssetPath& a, const AssetPath& b) {
  return a.source_ == b.source_ && same_components(a.path_.view(), b.path_.view()) && a.label_ == b.label_;
}

// Has to follow operator==: equal paths must hash alike, so it feeds in components rather than the
// raw path text. The 0 or 1 before the source and label separates an absent part from one that is
// present.
std::size_t AssetPath::hash() const {
  Hasher h;
  h.byte(source_.name() ? 1 : 0);
  if (source_.name()) h.bytes(source_.name()->view());
  Components components(path_.view());
  while (std::optional<Component> c = components.next()) {
    h.byte(static_cast<std::uint8_t>(c->kind));
    h.bytes(c->text);
  }
  h.byte(label_ ? 1 : 0);
  if (label_) h.bytes(label_->view());
  return static_cast<std::size_t>(h.state);
}

std::string debug_optional_path(const std::optional<AssetPath>& path, bool alternate) {
  if (!path) return "None";
  if (alternate) return "Some(\n    " + path->display_format() + ",\n)";
  return "Some(" + path->display_format() + ")";
}

std::string lossy_utf8(std::string_view text) {
  std::string out;
  append_lossy(out, text);
  return out;
}

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  Components components(path);
  while (std::optional<Component> c = components.next()) out.push_back(c->text);
  return out;
}

std::optional<std::string_view> file_name(std::string_view path) {
  Components components(path);
  std::optional<Component> last;
  while (std::optional<Component> c = components.next()) last = c;
  // The whole path is walked because only the last component decides: "a/b/." gives "b", while
  // "a/.." and "/" give nothing.
  if (!last || last->kind != ComponentKind::Normal) return std::nullopt;
  return last->text;
}

std::optional<AssetPathEscapeError> escape_error(std::string_view path) {
  if (path.starts_with('/')) return AssetPathEscapeError{std::string(path), true};
  // Depth below the root, tested at each step and not just at the end: "../a" is refused although
  // it would finish at depth 0 with a plain count. "a/../b" goes 1, 0, 1 and passes.
  std::size_t depth = 0;
  Components components(path);
  while (std::optional<Component> c = components.next()) {
    if (c->kind == ComponentKind::ParentDir) {
      if (depth == 0) return AssetPathEscapeError{std::string(path), false};
      --depth;
    } else if (c->kind == ComponentKind::Normal) {
      ++depth;
    }
  }
  return std::nullopt;
}

std::string normal_form(std::string_view path) {
  // Absolute paths must be turned back here, since push_normalized skips the root and "/a" would
  // otherwise come back as "a".
  if (escape_error(path)) return std::string(path);
  std::vector<std::string_view> parts;
  if (!push_normalized(parts, path)) return std::string(path);
  return join(parts);
}

AssetPath normal_path(const AssetPath& path) {
  // The label is copied in the form it has, so a borrowed label still points into its original
  // text.
  return AssetPath(path.source().clone_shared(), SharedText::shared(normal_form(path.path())), path.label_text());
}

std::optional<std::size_t> nul_position(std::string_view path) {
  // The character overload searches by length; a string literal "\0" would be read as an empty
  // needle and match at 0.
  const std::size_t at = path.find('\0');
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

std::string nul_message(std::string_view path) {
  return "asset path " + quorvel_utils::debug_str(lossy_utf8(path)) + " holds a NUL byte; no file name can";
}

}  // namespace quorvel_asset::path
