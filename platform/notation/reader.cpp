/*
 * Reads a notation text on demand: the caller asks for the kind of value it expects, and the
 * matching method checks the text at cur_ and moves past it. The begin_ methods open compounds,
 * next_key or next_element step through them, and those or end close them, with depth_ counting
 * the open levels. Two pieces of state link the calls: token_ marks where the latest token began,
 * for errors the caller makes, and newtype_variant_ lets the next value share the parentheses of
 * its enum variant. peek_kind and skip_value serve callers that don't know what comes next.
 */
#include "notation/reader.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "quorvel_utils/format.hpp"

// Evaluates the expression once and returns its error from the enclosing function; a successful
// value is dropped, so this suits calls where only success matters. The do/while makes it one
// statement, usable after an if without braces.
#define NOTATION_TRY(expr)                                                \
  do {                                                                    \
    auto notation_r_ = (expr);                                            \
    if (notation_r_.is_err()) return Err(std::move(notation_r_).error()); \
  } while (0)
// Expands to a bare if, so an else written straight after it would bind to that if. It returns
// from the enclosing function, or from the lambda when used inside one.
#define NOTATION_WS() \
  if (!skip_ws()) return Err(comment_error())

namespace notation {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_ident_char(char c) { return is_ident_start(c) || is_digit(c); }
// Raw identifiers take this set at each position, the first included, so r#1.5-a is one name,
// while a plain identifier can't start with a digit.
bool is_raw_ident_char(char c) { return is_ident_char(c) || c == '.' || c == '+' || c == '-'; }

// Letters past the hex range get values up to 35 and other characters 99, so comparing with the
// radix is the whole validity test: 'g' gives 16 and fails for hex, '8' gives 8 and fails for
// octal.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Length of the UTF-8 sequence at p (0 when it is not valid UTF-8); the code point goes to *out.
std::size_t utf8_sequence(const char* p, const char* end, char32_t* out) {
  // Reads *p at once, so p must be before end. *out is written only when the sequence is valid.
  const auto b0 = static_cast<unsigned char>(*p);
  if (b0 < 0x80) {
    *out = b0;
    return 1;
  }
  std::size_t n;
  char32_t cp;
  // The two-byte range starts at C2 because C0 and C1 could only spell values below 0x80, which
  // one byte holds. That is why the overlong test further down has no case for two bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  // The length is checked before the continuation bytes are read, so a sequence cut off by the end
  // of the text is invalid, not read past.
  if (static_cast<std::size_t>(end - p) < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(p[i]);
    if ((b & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits. For E2 82 AC the lead gives 0x2, then 0x2 shifted with
    // 0x02 gives 0x82, then 0x82 shifted with 0x2C gives 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  *out = cp;
  return n;
}

// Past whitespace and comments. On an unterminated block comment: returns end and sets *bad.
const char* skip_ws_from(const char* p, const char* end, const char** bad) {
  // Lookahead callers pass a null bad: they get end back for an unterminated comment and leave the
  // error to the next skip_ws. A line comment stops at its newline, which the whitespace branch
  // then takes.
  while (p < end) {
    const char c = *p;
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      ++p;
    } else if (c == '/' && p + 1 < end && p[1] == '/') {
      p += 2;
      while (p < end && *p != '\n') ++p;
    } else if (c == '/' && p + 1 < end && p[1] == '*') {
      const char* start = p;
      p += 2;
      std::size_t level = 1;
      while (level > 0) {
        if (end - p < 2) {
          // The outermost opening is reported, not the inner comment that may lack its end.
          if (bad) *bad = start;
          return end;
        }
        if (p[0] == '*' && p[1] == '/') {
          --level;
          p += 2;
        } else if (p[0] == '/' && p[1] == '*') {
          ++level;
          p += 2;
        } else {
          ++p;
        }
      }
    } else {
      break;
    }
  }
  return p;
}

// Returns p itself when no identifier starts there; callers compare the two pointers to tell.
const char* scan_ident(const char* p, const char* end) {
  if (p >= end || !is_ident_start(*p)) return p;
  ++p;
  while (p < end && is_ident_char(*p)) ++p;
  return p;
}

// Must be asked before an identifier is scanned: in r"x" the scanner would take the r as a name.
// The quote after the hashes tells r#"x"# from the raw identifier r#x.
bool raw_string_start(const char* p, const char* end) {
  if (p >= end || *p != 'r') return false;
  ++p;
  while (p < end && *p == '#') ++p;
  return p < end && *p == '"';
}

// Past an identifier or raw identifier r#name (p when there is none); *name is its text.
const char* scan_any_ident(const char* p, const char* end, std::string_view* name) {
  // *name leaves out the r# prefix while the returned pointer counts it, so the name of r#type is
  // type but five characters and one more are passed over, and peek_kind can tell a raw name by
  // the difference in length. With no valid character after r#, the plain scan below yields just
  // r.
  if (end - p >= 3 && p[0] == 'r' && p[1] == '#' && is_raw_ident_char(p[2])) {
    const char* q = p + 2;
    while (q < end && is_raw_ident_char(*q)) ++q;
    *name = std::string_view(p + 2, static_cast<std::size_t>(q - p - 2));
    return q;
  }
  const char* q = scan_ident(p, end);
  *name = std::string_view(p, static_cast<std::size_t>(q - p));
  return q;
}

// Decides in expected_value between a token of the wrong kind and a character that has no place in
// the notation.
bool starts_token(char c) { return is_ident_char(c) || std::strchr("+-.\"'()[]{},:#/", c) != nullptr; }

std::string quoted(std::string_view text) {
  std::string out = "`";
  out += text;
  out += '`';
  return out;
}

}  // namespace

// A number as found in the text; the pointers refer to the text itself, nothing is copied. For
// -0x1F, begin is at the minus sign, digits at 1F, and end just behind the F. For inf and NaN the
// digit pointers stay null. magnitude is meaningful only after integer_token has filled it.
struct Reader::Number {
  const char* begin = nullptr;
  const char* end = nullptr;
  const char* digits = nullptr;  // the digits after the sign and the radix prefix
  const char* digits_end = nullptr;
  int radix = 10;
  bool negative = false;
  bool is_float = false;
  bool infinity = false;
  bool nan = false;
  std::uint64_t magnitude = 0;  // of an integer, once read by integer_token
  std::string_view text() const { return std::string_view(begin, static_cast<std::size_t>(end - begin)); }
};

// The reader keeps pointers into the text, and the names it returns are views of it, so the text
// must outlive both.
Reader::Reader(std::string_view text, Options options)
    : begin_(text.data()), cur_(text.data()), end_(text.data() + text.size()), options_(options) {}

// The header is read before the reader is handed out, so the extensions it enables apply from the
// first value on. A UTF-8 byte order mark is stepped over first, since it would hide a header
// behind it.
Result<Reader> Reader::open(std::string_view text, Options options) {
  Reader reader(text, options);
  if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) reader.cur_ += 3;
  NOTATION_TRY(reader.read_header());
  return reader;
}

// ---------------------------------------------------------------------------------------------
// Positions and errors

Position Reader::position_of(const char* at) const {
  // Counts lines from the start of the text each time, which costs time in proportion to the
  // offset. The reader stores bare pointers instead and pays this when an error is built or the
  // position is asked for.
  Position pos;
  const char* line_start = begin_;
  std::uint32_t line = 1;
  for (const char* p = begin_; p < at; ++p) {
    if (*p == '\n') {
      ++line;
      line_start = p + 1;
    }
  }
  std::uint32_t column = 1;
  // Counts the bytes that are not UTF-8 continuations, which is one per code point: behind a
  // two-byte letter at the start of a line the column is 2, not 3.
  for (const char* p = line_start; p < at; ++p)
    if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80) ++column;
  pos.line = line;
  pos.column = column;
  return pos;
}

Position Reader::position() const { return position_of(cur_); }

Error Reader::error_at(const char* at, ErrorKind kind, std::string message) const {
  return Error{kind, std::move(message), position_of(at)};
}

// Valid only after skip_ws has returned false, as that is when comment_start_ is set.
Error Reader::comment_error() const {
  return error_at(comment_start_, ErrorKind::UnterminatedComment, "unterminated block comment");
}

std::string Reader::describe(const char* at) const {
  if (at >= end_) return "end of input";
  const char c = *at;
  if (is_ident_char(c) || c == '+' || c == '-' || c == '.') {
    // Shows at most 32 characters, so a long word doesn't flood the message. A sign counts only at
    // the front: -1.5e+3 is shown as `-1.5e`.
    const char* q = at + 1;
    while (q < end_ && q - at < 32 && (is_ident_char(*q) || *q == '.')) ++q;
    return quoted(std::string_view(at, static_cast<std::size_t>(q - at)));
  }
  if (c == '"') return "a string";
  char32_t cp;
  const std::size_t n = utf8_sequence(at, end_, &cp);
  // Control characters and broken UTF-8 would not print well, so the byte is shown by its two hex
  // digits, as in byte 0x07.
  if (n == 0 || cp < 0x20 || cp == 0x7F) {
    static const char hex[] = "0123456789ABCDEF";
    const auto b = static_cast<unsigned char>(c);
    return std::string("byte 0x") + hex[b >> 4] + hex[b & 15];
  }
  return quoted(std::string_view(at, n));
}

// At the end of the text the kind becomes UnexpectedEnd, so a caller can tell a text cut short
// from one with a wrong token.
Error Reader::expected_token(std::string_view what) const {
  if (at_end())
    return error_at(cur_, ErrorKind::UnexpectedEnd, "unexpected end of input, expected " + std::string(what));
  return error_at(cur_, ErrorKind::ExpectedToken, "expected " + std::string(what) + ", found " + describe(cur_));
}

Error Reader::expected_value(std::string_view what) const {
  if (at_end())
    return error_at(cur_, ErrorKind::UnexpectedEnd, "unexpected end of input, expected " + std::string(what));
  if (!starts_token(*cur_))
    return error_at(cur_, ErrorKind::UnexpectedCharacter,
                    "unexpected character " + describe(cur_) + ", expected " + std::string(what));
  return error_at(cur_, ErrorKind::ExpectedValue, "expected " + std::string(what) + ", found " + describe(cur_));
}

// By the time a caller rejects a value, cur_ is already behind it. token_ points at its first
// character, so an error about 300 lands on the 3. Before the first token token_ is null and cur_
// serves instead.
Error Reader::custom_error(std::string message) const {
  return error_at(token_ ? token_ : cur_, ErrorKind::Custom, std::move(message));
}

Error Reader::invalid_length(std::size_t found, std::string_view expected) const {
  return error_at(token_ ? token_ : cur_, ErrorKind::InvalidLength,
                  "invalid length " + std::to_string(found) + ", expected " + std::string(expected));
}

// ---------------------------------------------------------------------------------------------
// Whitespace, header, levels

bool Reader::skip_ws() {
  // comment_start_ is set by an unterminated comment and not cleared here, so once this has
  // failed, later calls fail too and report the same comment.
  cur_ = skip_ws_from(cur_, end_, &comment_start_);
  return comment_start_ == nullptr;
}

// Reads and clears the flag in one step. Value readers call it even when they ignore the answer;
// otherwise a flag meant for the content of a variant would still be set for some later value.
bool Reader::take_newtype_variant() {
  const bool armed = newtype_variant_;
  newtype_variant_ = false;
  return armed;
}

Result<void> Reader::read_header() {
  // One attribute per round, so several may follow each other. The loop ends in success at the
  // first text that isn't #!, with cur_ on that text.
  for (;;) {
    NOTATION_WS();
    if (end_ - cur_ < 2 || cur_[0] != '#' || cur_[1] != '!') return {};
    const char* attr = cur_;
    auto fail = [&](std::string message) {
      return Err(error_at(cur_, ErrorKind::InvalidAttribute, std::move(message)));
    };
    cur_ += 2;
    NOTATION_WS();
    if (!consume_char('[')) return fail("expected `[` after `#!`");
    NOTATION_WS();
    std::string_view name;
    // Kept because identifier_token moves cur_ behind the name, while the error for an unknown one
    // should point at its start.
    const char* name_at = cur_;
    if (!identifier_token(name)) return fail("expected an attribute name");
    if (name != "enable")
      return Err(
          error_at(name_at, ErrorKind::InvalidAttribute, "unknown attribute " + quoted(name) + ", expected `enable`"));
    NOTATION_WS();
    if (!consume_char('(')) return fail("expected `(` after `enable`");
    // Accepts an empty list and a comma before the closing parenthesis: enable() and
    // enable(implicit_some,) both pass, enable(,) fails as no name stands before the comma.
    for (bool first = true;; first = false) {
      NOTATION_WS();
      if (consume_char(')')) break;
      if (!first) {
        if (!consume_char(',')) return fail("expected `,` or `)` in the extension list");
        NOTATION_WS();
        if (consume_char(')')) break;
      }
      const char* ext_at = cur_;
      if (!identifier_token(name)) return fail("expected an extension name");
      // Extensions are only switched on here, so the ones the caller's options already had stay on
      // whatever the header says.
      Extensions& e = options_.extensions;
      if (name == "implicit_some") {
        e.implicit_some = true;
      } else if (name == "unwrap_newtypes") {
        e.unwrap_newtypes = true;
      } else if (name == "unwrap_variant_newtypes") {
        e.unwrap_variant_newtypes = true;
      } else if (name == "explicit_struct_names") {
        e.explicit_struct_names = true;
      } else {
        return Err(error_at(ext_at, ErrorKind::InvalidAttribute, "unknown extension " + quoted(name)));
      }
    }
    NOTATION_WS();
    if (!consume_char(']')) return fail("expected `]` to end the attribute");
    (void)attr;
  }
}

// Tests before it counts: with a limit of 2, two levels may be open and the third fails. Each
// successful call needs one pop_level, which read_close makes.
Result<void> Reader::push_level(const char* at) {
  if (depth_ >= options_.recursion_limit)
    return Err(error_at(at, ErrorKind::RecursionLimit,
                        "nesting deeper than " + std::to_string(options_.recursion_limit) + " levels"));
  ++depth_;
  return {};
}

void Reader::pop_level() {
  if (depth_ > 0) --depth_;
}

// ---------------------------------------------------------------------------------------------
// Compounds

bool Reader::identifier_token(std::string_view& out) {
  // On failure cur_ and token_ stay as they were, so the caller can report an error at the same
  // place or try something else.
  const char* q = scan_any_ident(cur_, end_, &out);
  if (q == cur_) return false;
  token_ = cur_;
  cur_ = q;
  return true;
}

// Looks ahead from just inside an opening parenthesis without moving cur_. True for a name
// followed by a colon, as in (x: 1), and for an immediate closing parenthesis, so an empty pair
// counts as a struct; callers who see that differently must test for it first.
bool Reader::struct_fields_follow(const char* at) const {
  const char* p = skip_ws_from(at, end_, nullptr);
  if (p < end_ && *p == ')') return true;
  std::string_view name;
  const char* q = scan_any_ident(p, end_, &name);
  if (q == p) return false;
  q = skip_ws_from(q, end_, nullptr);
  return q < end_ && *q == ':';
}

// A compound that has no opening delimiter of its own. With ')' its elements run up to the
// enclosing parenthesis, which is left in place for the compound that owns it. With '\0' it holds
// a single value and ends without looking at the text.
Compound Reader::unwrapped(char close) {
  Compound c;
  c.close_ = close;
  c.owns_close_ = false;
  return c;
}

Result<Compound> Reader::open_delimited(char open) {
  NOTATION_WS();
  // at_end is tested along with peek here and elsewhere, so that what peek yields at the end of
  // the text can't pass for a delimiter.
  if (peek() != open || at_end()) return Err(expected_token(quoted(std::string_view(&open, 1))));
  // The level is taken before cur_ moves, so the limit error points at the delimiter that went too
  // deep.
  NOTATION_TRY(push_level(cur_));
  token_ = cur_++;
  Compound c;
  c.close_ = open == '(' ? ')' : open == '[' ? ']' : '}';
  c.map_ = open == '{';
  return c;
}

Result<void> Reader::struct_name(std::string_view name) {
  NOTATION_WS();
  std::string_view written;
  const char* at = cur_;
  // An r that begins a raw string is not a name. A raw identifier matches by its text without the
  // prefix, so r#Foo satisfies Foo.
  if (!raw_string_start(cur_, end_) && identifier_token(written)) {
    if (!name.empty() && written != name)
      return Err(error_at(at, ErrorKind::StructNameMismatch,
                          "expected struct " + quoted(name) + ", found " + quoted(written)));
    return {};
  }
  // The name may be left out unless the extension demands it. An empty name from the caller turns
  // off both this check and the comparison above.
  if (options_.extensions.explicit_struct_names && !name.empty())
    return Err(error_at(at, ErrorKind::MissingStructName, "missing the struct name " + quoted(name)));
  return {};
}

// token_ moves to the closing delimiter, so an invalid_length error made right after the last
// element points there. A delimiter owned by the enclosing compound is not consumed, but the level
// is given back either way, as the begin_ methods count one for unwrapped compounds too.
void Reader::read_close(Compound& c) {
  token_ = cur_;
  if (c.owns_close_ && c.close_ != '\0') ++cur_;
  c.open_ = false;
  pop_level();
}

// The separator before the next element or key; false once the compound is closed.
Result<bool> Reader::separator(Compound& c) {
  // For [1, 2,] the first call wants no comma and returns true, the second takes the comma and
  // returns true, and the third takes the comma, sees the bracket, closes and returns false. Once
  // closed, further calls keep returning false.
  if (!c.open_) return false;
  if (c.close_ == '\0') {
    read_close(c);
    return false;
  }
  NOTATION_WS();
  // first_ is also false from the start in compounds that wrap one value. Their value is read
  // directly after the begin_ call, and what may follow is a comma or the close.
  if (!c.first_) {
    if (consume_char(',')) {
      NOTATION_WS();
    } else if (peek() != c.close_ || at_end()) {
      const char close[] = {'`', ',', '`', ' ', 'o', 'r', ' ', '`', c.close_, '`', '\0'};
      return Err(expected_token(close));
    }
  }
  c.first_ = false;
  // At the end of the text right after the opening this returns true, and the read of the element
  // then reports the missing input.
  if (peek() == c.close_ && !at_end()) {
    read_close(c);
    return false;
  }
  return true;
}

Result<std::string_view> Reader::field_key() {
  std::string_view key;
  if (!identifier_token(key)) return Err(expected_value("a field name"));
  NOTATION_WS();
  if (!consume_char(':')) return Err(expected_token("`:`"));
  return key;
}

Result<Compound> Reader::begin_struct(std::string_view name) {
  // With the flag set, Variant(x: 1) holds the fields directly in the variant's parentheses, so
  // none are opened here. The flag is taken first in the condition, which clears it even when no
  // fields follow; Variant((x: 1)) then goes the normal way.
  if (take_newtype_variant() && struct_fields_follow(cur_)) {
    // No delimiter is consumed, yet a level is counted, because read_close will give one back.
    NOTATION_TRY(push_level(cur_));
    return unwrapped(')');
  }
  NOTATION_TRY(struct_name(name));
  return open_delimited('(');
}

Result<std::optional<std::string_view>> Reader::next_key(Compound& c) {
  auto more = separator(c);
  if (more.is_err()) return Err(std::move(more).error());
  // An empty optional means the struct is closed, as opposed to an error.
  if (!*more) return std::optional<std::string_view>();
  auto key = field_key();
  if (key.is_err()) return Err(std::move(key).error());
  return std::optional<std::string_view>(*key);
}

Result<Compound> Reader::begin_tuple() {
  // Unlike begin_struct this doesn't look ahead: with the flag set, the variant's parentheses are
  // taken as the tuple's, so V(1, 2) is a pair in V.
  if (take_newtype_variant()) {
    NOTATION_TRY(push_level(cur_));
    return unwrapped(')');
  }
  return open_delimited('(');
}

Result<Compound> Reader::begin_tuple_struct(std::string_view name) {
  if (take_newtype_variant()) {
    NOTATION_TRY(push_level(cur_));
    return unwrapped(')');
  }
  NOTATION_TRY(struct_name(name));
  return open_delimited('(');
}

Result<Compound> Reader::begin_newtype_struct(std::string_view name) {
  // Without a wrapper in the text, no name is read either: under unwrap_newtypes a plain 5 stands
  // for the struct around 5. Otherwise the text must be (5) or Name(5).
  if (take_newtype_variant() || options_.extensions.unwrap_newtypes) {
    NOTATION_TRY(push_level(cur_));
    Compound c = unwrapped('\0');
    c.first_ = false;
    return c;
  }
  NOTATION_TRY(struct_name(name));
  auto c = open_delimited('(');
  // The caller reads the one value straight away, without next_element. With first_ false, end
  // then accepts a comma after that value.
  if (c.is_ok()) c->first_ = false;
  return c;
}

Result<Compound> Reader::begin_seq() {
  // The brackets of a list can't be left out, so the flag is only cleared.
  take_newtype_variant();
  return open_delimited('[');
}

Result<Compound> Reader::begin_map() {
  take_newtype_variant();
  return open_delimited('{');
}

Result<bool> Reader::next_element(Compound& c) { return separator(c); }

// Belongs between the key and the value of a map entry: next_element, read the key, entry_value,
// read the value.
Result<void> Reader::entry_value(Compound&) {
  NOTATION_WS();
  if (!consume_char(':')) return Err(expected_token("`:`"));
  return {};
}

Result<void> Reader::end(Compound& c) {
  // After next_key or next_element has returned false the compound is already closed, and calling
  // end as well does nothing.
  if (!c.open_) return {};
  if (c.close_ == '\0') {
    read_close(c);
    return {};
  }
  NOTATION_WS();
  // A trailing comma is taken only behind an element, so (,) fails. Elements left unread fail too:
  // after reading just the 1 of [1, 2], the comma is taken and the 2 stands where the bracket is
  // expected.
  if (!c.first_ && consume_char(',')) NOTATION_WS();
  if (peek() != c.close_ || at_end()) return Err(expected_token(quoted(std::string_view(&c.close_, 1))));
  read_close(c);
  return {};
}

Result<std::optional<Compound>> Reader::begin_option() {
  take_newtype_variant();
  NOTATION_WS();
  std::string_view name;
  const char* q = scan_any_ident(cur_, end_, &name);
  if (q != cur_ && name == "None") {
    token_ = cur_;
    cur_ = q;
    return std::optional<Compound>();
  }
  // Some counts only with a parenthesis behind it, spaces and comments between them allowed.
  // Without one the text falls through, and under implicit_some it is left for the inner value to
  // read.
  if (q != cur_ && name == "Some") {
    const char* paren = skip_ws_from(q, end_, nullptr);
    if (paren < end_ && *paren == '(') {
      NOTATION_TRY(push_level(paren));
      token_ = cur_;
      cur_ = paren + 1;
      Compound c;
      c.first_ = false;
      return std::optional<Compound>(c);
    }
  }
  // The value itself is the content, so 5 reads as Some(5). Nothing is consumed; end gives the
  // level back without looking for a parenthesis.
  if (options_.extensions.implicit_some) {
    NOTATION_TRY(push_level(cur_));
    Compound c = unwrapped('\0');
    c.first_ = false;
    return std::optional<Compound>(c);
  }
  return Err(expected_value("`None` or `Some(..)`"));
}

// Takes the name alone. The caller picks the method for the variant's content by that name, which
// is why the kind of content isn't checked here.
Result<std::string_view> Reader::read_variant() {
  take_newtype_variant();
  NOTATION_WS();
  std::string_view name;
  if (raw_string_start(cur_, end_) || !identifier_token(name)) return Err(expected_value("an enum variant"));
  return name;
}

// The name was the whole variant, so nothing is left to read.
Result<void> Reader::read_unit_variant() { return {}; }

Result<Compound> Reader::begin_newtype_variant() {
  auto c = open_delimited('(');
  if (c.is_ok()) {
    c->first_ = false;
    // Set after the parenthesis is open and valid for the very next value, whose reader takes it
    // and may then use these parentheses as its own.
    newtype_variant_ = options_.extensions.unwrap_variant_newtypes;
  }
  return c;
}

Result<Compound> Reader::begin_tuple_variant() { return open_delimited('('); }

Result<Compound> Reader::begin_struct_variant() { return open_delimited('('); }

// ---------------------------------------------------------------------------------------------
// Scalars

Result<bool> Reader::read_bool() {
  take_newtype_variant();
  NOTATION_WS();
  std::string_view name;
  const char* q = scan_any_ident(cur_, end_, &name);
  // Neither word starts with r, so the last test excludes just the raw forms r#true and r#false.
  if (q != cur_ && (name == "true" || name == "false") && cur_[0] != 'r') {
    token_ = cur_;
    cur_ = q;
    return name == "true";
  }
  return Err(expected_value("a boolean"));
}

// Finds and checks a number without moving cur_ or token_; callers move on by setting cur_ to the
// end it returns. That lets peek_kind use it too, and leaves cur_ on the number when a range check
// fails later.
Result<Reader::Number> Reader::number_token(std::string_view what) const {
  Number n;
  const char* p = cur_;
  n.begin = p;
  if (p < end_ && (*p == '+' || *p == '-')) {
    n.negative = *p == '-';
    ++p;
  }
  // Widens the reported text to the end of the word, so 12px is shown whole and not cut at the
  // first wrong letter.
  auto invalid = [&](const char* stop) {
    while (stop < end_ && (is_ident_char(*stop) || *stop == '.')) ++stop;
    return Err(
        error_at(n.begin, ErrorKind::InvalidNumber,
                 "invalid number " + quoted(std::string_view(n.begin, static_cast<std::size_t>(stop - n.begin)))));
  };
  const char* word = scan_ident(p, end_);
  if (word != p) {
    const std::string_view w(p, static_cast<std::size_t>(word - p));
    if (w == "inf" || w == "NaN") {
      n.is_float = true;
      n.infinity = w == "inf";
      n.nan = w == "NaN";
      n.end = word;
      return n;
    }
    // A word without a sign was no attempt at a number, so abc gives ExpectedValue, whereas -abc
    // gives InvalidNumber.
    if (p == n.begin) return Err(expected_value(what));
    return invalid(word);
  }
  const bool leading_dot = p < end_ && *p == '.' && p + 1 < end_ && is_digit(p[1]);
  if (p >= end_ || !(is_digit(*p) || leading_dot)) {
    if (p == n.begin) return Err(expected_value(what));
    return invalid(p);
  }
  if (*p == '0' && p + 1 < end_ && (p[1] == 'x' || p[1] == 'o' || p[1] == 'b')) {
    n.radix = p[1] == 'x' ? 16 : p[1] == 'o' ? 8 : 2;
    p += 2;
    n.digits = p;
    // A digit must follow the prefix directly. An underscore has the value 99 and fails here, so
    // 0x_1 is invalid while 0x1_0 passes.
    if (p >= end_ || digit_value(*p) >= n.radix) return invalid(p);
    while (p < end_ && (is_ident_char(*p))) {
      if (*p != '_' && digit_value(*p) >= n.radix) return invalid(p);
      ++p;
    }
    n.digits_end = p;
  } else {
    n.digits = p;
    while (p < end_ && (is_digit(*p) || *p == '_')) ++p;
    // The dot may end the number, so 1. is a float. Before a second dot or a letter it isn't
    // taken, and the check after the digits then rejects the number, as for 1..2 and 1.e5.
    if (p < end_ && *p == '.' && !(p + 1 < end_ && (p[1] == '.' || is_ident_start(p[1])))) {
      n.is_float = true;
      ++p;
      if (p < end_ && *p == '_') return invalid(p);
      while (p < end_ && (is_digit(*p) || *p == '_')) ++p;
    }
    if (p < end_ && (*p == 'e' || *p == 'E')) {
      n.is_float = true;
      ++p;
      if (p < end_ && (*p == '+' || *p == '-')) ++p;
      if (p >= end_ || !is_digit(*p)) return invalid(p);
      while (p < end_ && (is_digit(*p) || *p == '_')) ++p;
    }
    n.digits_end = p;
    // A number must end where the word ends; otherwise 12px would read as 12 and leave px to
    // confuse the next read.
    if (p < end_ && (is_ident_char(*p) || *p == '.')) return invalid(p);
  }
  n.end = p;
  return n;
}

// Expects digits that number_token has already checked against the radix. For 0xFF the value goes
// 15, then 15 * 16 + 15 = 255. This stops at what 64 bits hold; tighter limits are the caller's.
Result<std::uint64_t> Reader::number_magnitude(const Number& n, const char* type) const {
  std::uint64_t value = 0;
  for (const char* p = n.digits; p < n.digits_end; ++p) {
    if (*p == '_') continue;
    const auto d = static_cast<std::uint64_t>(digit_value(*p));
    if (__builtin_mul_overflow(value, static_cast<std::uint64_t>(n.radix), &value) ||
        __builtin_add_overflow(value, d, &value))
      return Err(out_of_range(n, type));
  }
  return value;
}

Error Reader::out_of_range(const Number& n, const char* type) const {
  return error_at(n.begin, ErrorKind::IntegerOutOfRange, "integer " + quoted(n.text()) + " out of range for " + type);
}

Result<Reader::Number> Reader::integer_token(const char* type) {
  take_newtype_variant();
  NOTATION_WS();
  auto token = number_token("an integer");
  if (token.is_err()) return Err(std::move(token).error());
  Number n = *token;
  // No conversion is tried, so even 1.0 is refused as an integer.
  if (n.is_float)
    return Err(error_at(n.begin, ErrorKind::ExpectedValue, "expected an integer, found " + quoted(n.text())));
  auto mag = number_magnitude(n, type);
  if (mag.is_err()) return Err(std::move(mag).error());
  n.magnitude = *mag;
  return n;
}

Result<std::int64_t> Reader::read_signed(std::int64_t min, std::int64_t max, const char* type) {
  auto token = integer_token(type);
  if (token.is_err()) return Err(std::move(token).error());
  const Number& n = *token;
  const std::uint64_t mag = n.magnitude;
  std::int64_t value;
  if (n.negative) {
    // Negating the minimum of a 64-bit type would overflow, so one is added before and after the
    // sign change. For i8 this is -(-128 + 1) + 1 = 128, the largest magnitude allowed behind a
    // minus sign.
    const std::uint64_t limit = static_cast<std::uint64_t>(-(min + 1)) + 1;
    if (mag > limit) return Err(out_of_range(n, type));
    // The magnitude of the 64-bit minimum doesn't fit a positive std::int64_t, so min is returned
    // as it is instead of being negated.
    value = mag == limit ? min : -static_cast<std::int64_t>(mag);
  } else {
    if (mag > static_cast<std::uint64_t>(max)) return Err(out_of_range(n, type));
    value = static_cast<std::int64_t>(mag);
  }
  token_ = cur_;
  cur_ = n.end;
  return value;
}

Result<std::uint64_t> Reader::read_unsigned(std::uint64_t max, const char* type) {
  auto token = integer_token(type);
  if (token.is_err()) return Err(std::move(token).error());
  const Number& n = *token;
  const std::uint64_t mag = n.magnitude;
  // -0 is accepted as zero; other negative numbers are out of range.
  if ((n.negative && mag != 0) || mag > max) return Err(out_of_range(n, type));
  token_ = cur_;
  cur_ = n.end;
  return mag;
}

template <class F>
Result<F> Reader::read_float(const char*) {
  take_newtype_variant();
  NOTATION_WS();
  auto token = number_token("a float");
  if (token.is_err()) return Err(std::move(token).error());
  const Number num = *token;
  const Number* n = &num;
  F value;
  if (n->infinity || n->nan) {
    // The sign is left out here and applied at the end, so -inf passes through the same line.
    value = n->nan ? std::numeric_limits<F>::quiet_NaN() : std::numeric_limits<F>::infinity();
  } else if (n->radix != 10) {
    // Numbers with a radix prefix go through 64 bits, so a longer hex number is an error here,
    // while a long decimal one is handled further down.
    auto mag = number_magnitude(*n, "a float");
    if (mag.is_err()) return Err(std::move(mag).error());
    value = static_cast<F>(*mag);
  } else if (!n->is_float && n->digits_end - n->digits <= 15) {
    // Up to 15 decimal digits are exact as a whole number; from_chars is not needed.
    std::uint64_t whole = 0;
    for (const char* p = n->digits; p < n->digits_end; ++p)
      if (*p != '_') whole = whole * 10 + static_cast<std::uint64_t>(*p - '0');
    // The whole number is exact, so the cast is the single place where a float may round.
    value = static_cast<F>(whole);
  } else {
    // from_chars takes neither underscores nor a sign; the digits are copied without them.
    char small[64];
    std::string large;
    char* buf = small;
    const auto len = static_cast<std::size_t>(n->digits_end - n->digits);
    // len counts the underscores as well, so the buffer is never too small for what is copied.
    if (len > sizeof small) {
      large.resize(len);
      buf = large.data();
    }
    std::size_t k = 0;
    for (const char* p = n->digits; p < n->digits_end; ++p)
      if (*p != '_') buf[k++] = *p;
    const auto [ptr, ec] = std::from_chars(buf, buf + k, value, std::chars_format::general);
    // from_chars leaves value untouched in this case, so it must be set here: infinity for a
    // number too large, zero for one too small.
    if (ec == std::errc::result_out_of_range) {
      // Too large or too small to represent: the decimal exponent of the leading digit decides.
      long exponent = 0;
      long int_digits = 0;
      long frac_zeros = 0;
      bool seen = false, in_frac = false;
      const char* p = buf;
      for (; p < buf + k && *p != 'e' && *p != 'E'; ++p) {
        if (*p == '.') {
          in_frac = true;
        } else if (!in_frac) {
          // Leading zeros don't count: 007e400 has one integer digit, and 0.002e-400 has none and
          // two zeros behind the point.
          if (*p != '0' || seen) {
            seen = true;
            ++int_digits;
          }
        } else if (!seen) {
          if (*p == '0') {
            ++frac_zeros;
          } else {
            seen = true;
          }
        }
      }
      if (p < buf + k) {
        ++p;
        const bool neg = *p == '-';
        if (*p == '+' || *p == '-') ++p;
        // Stopping at six digits keeps a very long exponent from overflowing the variable.
        for (; p < buf + k && exponent < 100000; ++p) exponent = exponent * 10 + (*p - '0');
        if (neg) exponent = -exponent;
      }
      // Above zero the number is at least 1, so it can only have been too large. 1e400 gives 1 +
      // 400 = 401 and becomes infinity; 0.002e-400 gives -400 - 2 = -402 and becomes zero.
      const long magnitude = int_digits > 0 ? int_digits + exponent : exponent - frac_zeros;
      value = magnitude > 0 ? std::numeric_limits<F>::infinity() : F(0);
    } else if (ec != std::errc() || ptr != buf + k) {
      return Err(error_at(n->begin, ErrorKind::InvalidNumber, "invalid number " + quoted(n->text())));
    }
  }
  // Applied last and to the float, so -0 comes out as negative zero.
  if (n->negative) value = -value;
  token_ = cur_;
  cur_ = n->end;
  return value;
}

// The range passed to read_signed makes the cast lossless. The other narrow readers below work
// alike, each naming its type for the message.
Result<std::int8_t> Reader::read_i8() {
  auto v = read_signed(INT8_MIN, INT8_MAX, "i8");
  if (v.is_err()) return Err(std::move(v).error());
  return static_cast<std::int8_t>(*v);
}
Result<std::int16_t> Reader::read_i16() {
  auto v = read_signed(INT16_MIN, INT16_MAX, "i16");
  if (v.is_err()) return Err(std::move(v).error());
  return static_cast<std::int16_t>(*v);
}
Result<std::int32_t> Reader::read_i32() {
  auto v = read_signed(INT32_MIN, INT32_MAX, "i32");
  if (v.is_err()) return Err(std::move(v).error());
  return static_cast<std::int32_t>(*v);
}
Result<std::int64_t> Reader::read_i64() { return read_signed(INT64_MIN, INT64_MAX, "i64"); }
Result<std::uint8_t> Reader::read_u8() {
  auto v = read_unsigned(UINT8_MAX, "u8");
  if (v.is_err()) return Err(std::move(v).error());
  return static_cast<std::uint8_t>(*v);
}
Result<std::uint16_t> Reader::read_u16() {
  auto v = read_unsigned(UINT16_MAX, "u16");
  if (v.is_err()) return Err(std::move(v).error());
  return static_cast<std::uint16_t>(*v);
}
Result<std::uint32_t> Reader::read_u32() {
  auto v = read_unsigned(UINT32_MAX, "u32");
  if (v.is_err()) return Err(std::move(v).error());
  return static_cast<std::uint32_t>(*v);
}
Result<std::uint64_t> Reader::read_u64() { return read_unsigned(UINT64_MAX, "u64"); }
Result<float> Reader::read_f32() { return read_float<float>("f32"); }
Result<double> Reader::read_f64() { return read_float<double>("f64"); }

// Starts on the backslash and on success leaves cur_ behind the escape. quote is the start of the
// literal, where a text that ends inside the escape is reported.
Result<char32_t> Reader::escape(const char* quote) {
  const char* at = cur_;
  ++cur_;
  if (at_end()) return Err(error_at(quote, ErrorKind::UnterminatedString, "unterminated string"));
  const char e = *cur_++;
  switch (e) {
    case 'n': return U'\n';
    case 'r': return U'\r';
    case 't': return U'\t';
    case '0': return U'\0';
    case '\\': return U'\\';
    case '"': return U'"';
    case '\'': return U'\'';
    case 'x': {
      // The first digit must be below 8, which keeps the result within ASCII: \x41 gives 4 * 16 +
      // 1 = 65, and \x80 is refused.
      if (end_ - cur_ >= 2 && digit_value(cur_[0]) < 8 && digit_value(cur_[1]) < 16) {
        const char32_t v = static_cast<char32_t>(digit_value(cur_[0]) * 16 + digit_value(cur_[1]));
        cur_ += 2;
        return v;
      }
      return Err(error_at(at, ErrorKind::InvalidEscape, "invalid escape `\\x`: two hex digits up to 7F must follow"));
    }
    case 'u': {
      char32_t v = 0;
      int count = 0;
      if (consume_char('{')) {
        // Reads up to seven digits although six are allowed, so that a seventh is noticed, and no
        // more, so that v can't overflow.
        while (cur_ < end_ && count < 7 && digit_value(*cur_) < 16) {
          v = v * 16 + static_cast<char32_t>(digit_value(*cur_++));
          ++count;
        }
        if (count >= 1 && count <= 6 && consume_char('}') && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) return v;
      }
      return Err(error_at(at, ErrorKind::InvalidEscape,
                          "invalid escape `\\u`: a code point of one to six hex digits in braces must follow"));
    }
    default: {
      char32_t cp = 0;
      // The character was already consumed, so decoding starts one byte back, and a letter of
      // several bytes is shown whole.
      const std::size_t n = utf8_sequence(cur_ - 1, end_, &cp);
      std::string shown = n == 0 ? "?" : std::string(cur_ - 1, n);
      return Err(error_at(at, ErrorKind::InvalidEscape, "unknown escape `\\" + shown + "`"));
    }
  }
}

Result<std::string> Reader::quoted_string() {
  const char* quote = cur_;
  token_ = cur_++;
  std::string out;
  for (;;) {
    // Plain ASCII is copied in runs. Quotes, backslashes and bytes of longer sequences end a run
    // and are handled singly below.
    const char* run = cur_;
    while (cur_ < end_ && *cur_ != '"' && *cur_ != '\\' && static_cast<unsigned char>(*cur_) < 0x80) ++cur_;
    out.append(run, static_cast<std::size_t>(cur_ - run));
    if (at_end()) return Err(error_at(quote, ErrorKind::UnterminatedString, "unterminated string"));
    const char c = *cur_;
    if (c == '"') {
      ++cur_;
      return out;
    }
    if (c == '\\') {
      // Tested before escape, which would refuse a line break as unknown. A carriage return counts
      // only with a newline behind it. Blank lines that follow are dropped along with the
      // indentation.
      if (cur_ + 1 < end_ && (cur_[1] == '\n' || (cur_[1] == '\r' && cur_ + 2 < end_ && cur_[2] == '\n'))) {
        // A backslash before a line break joins the lines, dropping the next line's indentation.
        cur_ += cur_[1] == '\n' ? 2 : 3;
        while (cur_ < end_ && (*cur_ == ' ' || *cur_ == '\t' || *cur_ == '\n' || *cur_ == '\r')) ++cur_;
        continue;
      }
      auto cp = escape(quote);
      if (cp.is_err()) return Err(std::move(cp).error());
      quorvel_utils::append_utf8(out, *cp);
      continue;
    }
    char32_t cp;
    const std::size_t n = utf8_sequence(cur_, end_, &cp);
    if (n == 0) return Err(error_at(cur_, ErrorKind::InvalidUtf8, "invalid UTF-8 in a string"));
    out.append(cur_, n);
    cur_ += n;
  }
}

Result<std::string> Reader::raw_string() {
  const char* start = cur_;
  const char* p = cur_ + 1;
  std::size_t hashes = 0;
  // Needs no bound because raw_string_start has already found a quote behind the hashes; calling
  // this without that check would be wrong.
  while (*p == '#') {
    ++hashes;
    ++p;
  }
  ++p;  // the opening quote
  const char* content = p;
  for (;;) {
    const void* found = std::memchr(p, '"', static_cast<std::size_t>(end_ - p));
    if (!found) return Err(error_at(start, ErrorKind::UnterminatedString, "unterminated raw string"));
    const char* q = static_cast<const char*>(found);
    // A quote ends the string only with as many hashes behind it as at the start. In r#"a"b"# the
    // quote after a has none, so the search goes on and the content is a"b.
    std::size_t k = 0;
    while (k < hashes && q + 1 + k < end_ && q[1 + k] == '#') ++k;
    if (k == hashes) {
      // The content is checked only up to its closing quote, so a sequence cut short by the quote
      // is invalid. This happens before cur_ moves.
      for (const char* v = content; v < q;) {
        char32_t cp;
        const std::size_t n = utf8_sequence(v, q, &cp);
        if (n == 0) return Err(error_at(v, ErrorKind::InvalidUtf8, "invalid UTF-8 in a string"));
        v += n;
      }
      token_ = start;
      cur_ = q + 1 + hashes;
      return std::string(content, static_cast<std::size_t>(q - content));
    }
    p = q + 1;
  }
}

Result<std::string> Reader::read_string() {
  take_newtype_variant();
  NOTATION_WS();
  if (peek() == '"' && !at_end()) return quoted_string();
  if (raw_string_start(cur_, end_)) return raw_string();
  return Err(expected_value("a string"));
}

Result<char32_t> Reader::char_literal() {
  const char* quote = cur_;
  if (peek() != '\'' || at_end()) return Err(expected_value("a char"));
  ++cur_;
  if (at_end()) return Err(error_at(quote, ErrorKind::UnexpectedEnd, "unexpected end of input in a char literal"));
  char32_t value;
  if (*cur_ == '\'') return Err(error_at(quote, ErrorKind::InvalidChar, "empty char literal"));
  if (*cur_ == '\\') {
    auto cp = escape(quote);
    if (cp.is_err()) {
      Error e = std::move(cp).error();
      // escape words this case for strings, so it is restated for a char literal.
      if (e.kind == ErrorKind::UnterminatedString)
        e = error_at(quote, ErrorKind::UnexpectedEnd, "unexpected end of input in a char literal");
      return Err(std::move(e));
    }
    value = *cp;
  } else {
    const std::size_t n = utf8_sequence(cur_, end_, &value);
    if (n == 0) return Err(error_at(cur_, ErrorKind::InvalidUtf8, "invalid UTF-8 in a char literal"));
    cur_ += n;
  }
  // Looks for the closing quote straight after one code point, so 'ab' fails, and so does a letter
  // followed by a separate combining accent.
  if (!consume_char('\'')) {
    if (at_end()) return Err(error_at(quote, ErrorKind::UnexpectedEnd, "unexpected end of input in a char literal"));
    return Err(error_at(quote, ErrorKind::InvalidChar, "a char literal holds exactly one character"));
  }
  token_ = quote;
  return value;
}

Result<char32_t> Reader::read_char() {
  take_newtype_variant();
  NOTATION_WS();
  return char_literal();
}

// Spaces and comments may stand between the parentheses. Anything else there is reported as a
// missing parenthesis.
Result<void> Reader::read_unit() {
  take_newtype_variant();
  NOTATION_WS();
  const char* at = cur_;
  if (!consume_char('(')) return Err(expected_value("`()`"));
  NOTATION_WS();
  if (!consume_char(')')) return Err(expected_token("`)`"));
  token_ = at;
  return {};
}

Result<std::string_view> Reader::read_identifier() {
  take_newtype_variant();
  NOTATION_WS();
  std::string_view name;
  if (raw_string_start(cur_, end_) || !identifier_token(name)) return Err(expected_value("an identifier"));
  return name;
}

// ---------------------------------------------------------------------------------------------
// Any value

Result<ValueKind> Reader::peek_kind() {
  // Moves past spaces and comments but no further, so the reader for the kind found can be called
  // next. The variant flag is left alone for that reader.
  NOTATION_WS();
  if (at_end()) return Err(expected_value("a value"));
  const char c = *cur_;
  switch (c) {
    case '(': {
      const char* p = skip_ws_from(cur_ + 1, end_, nullptr);
      // Has to come before struct_fields_follow, which also says true for an empty pair.
      if (p < end_ && *p == ')') return ValueKind::Unit;
      return struct_fields_follow(p) ? ValueKind::Struct : ValueKind::Tuple;
    }
    case '[': return ValueKind::List;
    case '{': return ValueKind::Map;
    case '"': return ValueKind::String;
    case '\'': return ValueKind::Char;
    default: break;
  }
  if (raw_string_start(cur_, end_)) return ValueKind::String;
  if (is_digit(c) || c == '+' || c == '-' || c == '.') {
    auto n = number_token("a value");
    if (n.is_err()) return Err(std::move(n).error());
    return n->is_float ? ValueKind::Float : ValueKind::Integer;
  }
  std::string_view name;
  const char* q = scan_any_ident(cur_, end_, &name);
  if (q == cur_) return Err(expected_value("a value"));
  // A raw name is longer in the text than in the view, by its r#. Such a name is an identifier
  // even when it spells a keyword: r#true is no Bool.
  const bool raw = q - cur_ != static_cast<std::ptrdiff_t>(name.size());
  if (!raw) {
    if (name == "true" || name == "false") return ValueKind::Bool;
    if (name == "inf" || name == "NaN") return ValueKind::Float;
    if (name == "None") return ValueKind::None;
  }
  const char* paren = skip_ws_from(q, end_, nullptr);
  if (paren >= end_ || *paren != '(') return ValueKind::Identifier;
  if (!raw && name == "Some") return ValueKind::Some;
  const char* inner = skip_ws_from(paren + 1, end_, nullptr);
  // An empty pair behind a name could be either form; it is settled as NamedTuple here, before
  // struct_fields_follow would call it a struct.
  if (inner < end_ && *inner == ')') return ValueKind::NamedTuple;
  return struct_fields_follow(inner) ? ValueKind::NamedStruct : ValueKind::NamedTuple;
}

// Strings and chars are decoded in full and dropped, so a malformed literal fails here just as it
// would when read.
Result<void> Reader::skip_scalar() {
  const char c = peek();
  if (c == '"' && !at_end()) {
    NOTATION_TRY(quoted_string());
  } else if (raw_string_start(cur_, end_)) {
    NOTATION_TRY(raw_string());
  } else if (c == '\'' && !at_end()) {
    NOTATION_TRY(char_literal());
  } else {
    auto n = number_token("a value");
    if (n.is_err()) return Err(std::move(n).error());
    token_ = cur_;
    cur_ = n->end;
  }
  return {};
}

Result<void> Reader::skip_value() {
  take_newtype_variant();
  struct Frame {
    char close;
    char kind;  // 's' struct fields, 't' elements, 'm' map entries
    bool after_key;
  };
  // An explicit stack instead of recursion, so deep nesting takes no call stack. depth_ itself
  // isn't changed; the levels open here are added to it for the limit.
  std::vector<Frame> stack;
  const std::uint32_t base = depth_;
  // Opens the compound at cur_ (after an optional name); true when it is already closed again.
  auto open = [&](char close) -> Result<bool> {
    if (base + stack.size() >= options_.recursion_limit)
      return Err(error_at(cur_, ErrorKind::RecursionLimit,
                          "nesting deeper than " + std::to_string(options_.recursion_limit) + " levels"));
    const char open_char = *cur_;
    token_ = cur_++;
    NOTATION_WS();
    if (consume_char(close)) return true;
    // For a struct the first key is taken at once, so the outer loop finds a value next in
    // structs, lists and maps alike.
    if (open_char == '(' && struct_fields_follow(cur_)) {
      stack.push_back({close, 's', false});
      NOTATION_TRY(field_key());
    } else {
      stack.push_back({close, open_char == '{' ? 'm' : 't', false});
    }
    return false;
  };
  for (;;) {
    // One value.
    NOTATION_WS();
    const char c = peek();
    Result<bool> closed = false;
    if (at_end()) return Err(expected_value("a value"));
    if (c == '(') {
      closed = open(')');
    } else if (c == '[') {
      closed = open(']');
    } else if (c == '{') {
      closed = open('}');
    } else if (is_ident_start(c) && !raw_string_start(cur_, end_) &&
               !(scan_ident(cur_, end_) - cur_ == 3 && std::memcmp(cur_, "inf", 3) == 0) &&
               !(scan_ident(cur_, end_) - cur_ == 3 && std::memcmp(cur_, "NaN", 3) == 0)) {
      std::string_view name;
      identifier_token(name);
      NOTATION_WS();
      // A name without a parenthesis is a complete value, as with true, None or a unit variant.
      closed = peek() == '(' && !at_end() ? open(')') : Result<bool>(true);
    } else {
      NOTATION_TRY(skip_scalar());
      closed = true;
    }
    if (closed.is_err()) return Err(std::move(closed).error());
    if (!*closed) continue;  // the first value inside the compound follows
    // After a value: separators and closing delimiters until the next value.
    for (;;) {
      if (stack.empty()) return {};
      Frame& f = stack.back();
      NOTATION_WS();
      // In a map the value just skipped may have been a key. For {1: 2} the 1 is followed by the
      // colon, which sets after_key, and the 2 is then followed by a comma or the brace.
      if (f.kind == 'm' && !f.after_key) {
        if (!consume_char(':')) return Err(expected_token("`:`"));
        f.after_key = true;
        break;
      }
      bool close_now = false;
      if (consume_char(',')) {
        NOTATION_WS();
        close_now = peek() == f.close && !at_end();
      } else if (peek() == f.close && !at_end()) {
        close_now = true;
      } else {
        const char close[] = {'`', ',', '`', ' ', 'o', 'r', ' ', '`', f.close, '`', '\0'};
        return Err(expected_token(close));
      }
      if (close_now) {
        token_ = cur_++;
        stack.pop_back();
        // The compound just closed is itself a value of the one around it, so the loop goes on
        // with that one's separator.
        continue;
      }
      if (f.kind == 's') NOTATION_TRY(field_key());
      f.after_key = false;
      break;
    }
  }
}

// To be called once the outermost value has been read; spaces and comments may still follow it.
Result<void> Reader::finish() {
  NOTATION_WS();
  if (!at_end())
    return Err(error_at(cur_, ErrorKind::TrailingCharacters, "trailing characters after the value: " + describe(cur_)));
  return {};
}

}  // namespace notation
