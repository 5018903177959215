#pragma once
// Pull reader of the textual object notation (RON) that scene, meta and animation-graph files use.
//
// The caller knows the shape it expects and asks for it piece by piece; the reader owns the
// syntax, the delimiters, the positions, the nesting limit and its own error texts. The text
// must outlive the reader (never open a temporary string): identifiers and keys are views into
// it. A Reader is a small value; a copy keeps a point to read from again.
//
//   auto reader = notation::Reader::open(text);               // reads the #![enable(..)] header
//   auto s = reader->begin_struct("Scene");                   // Scene( ... ) or ( ... )
//   while (true) {
//     auto key = reader->next_key(*s);                        // nullopt at ")"
//     if (!*key) break;
//     ... read the field's value with any request below ...
//   }
//
// Requests and the text they accept (whitespace, // and nested /* */ comments anywhere between
// tokens; a trailing comma is allowed before every closing delimiter):
//   struct          begin_struct(name)          Name(a: 1, b: 2) or (a: 1, b: 2); next_key()
//   tuple struct    begin_tuple_struct(name)    Name(1, 2) or (1, 2); next_element() / end()
//   newtype struct  begin_newtype_struct(name)  Name(v) or (v); `v` alone with unwrap_newtypes; end()
//   tuple / array   begin_tuple()               (1, 2, 3); next_element() / end()
//   list / set      begin_seq()                 [1, 2, 3]; next_element()
//   map             begin_map()                 {k: v, ...}; next_element(), the key, entry_value(), the value
//   option          begin_option()              None, Some(v), or `v` alone with implicit_some; end()
//   enum            read_variant(), then one of read_unit_variant() (V), begin_newtype_variant()
//                   (V(v)), begin_tuple_variant() (V(1, 2)), begin_struct_variant() (V(a: 1))
//   scalars         read_bool (true/false), read_i8..read_u64 (decimal, 0x, 0o, 0b, `_` between
//                   digits, a leading + or -), read_f32/read_f64 (decimal with fraction and
//                   exponent, integers, inf, NaN, signed), read_char ('a', '\n', '\u{1F600}'),
//                   read_string ("..." with \n \r \t \0 \\ \" \' \xHH \u{H..}, a backslash before
//                   a line break skipping the break and the next line's indentation; raw r"..",
//                   r#".."#), read_unit (()), read_identifier (name, or r#name)
//   any value       peek_kind() tells what the next value looks like; skip_value() reads over one
//                   value of any shape (a field nobody asked for)
//   end of text     finish(): only whitespace and comments may follow
//
// File-level switches before the value, e.g. #![enable(implicit_some, unwrap_newtypes)]:
//   implicit_some            a bare value stands for Some(value)
//   unwrap_newtypes          a newtype struct is written as its value alone
//   unwrap_variant_newtypes  a newtype variant holding a struct or a tuple shares its parentheses:
//                            V(a: 1) for V((a: 1)), V(1, 2) for V((1, 2))
//   explicit_struct_names    structs, tuple structs and newtype structs must carry their name
//
// How a typed reader maps its kinds: a struct reads keys until nullopt; a tuple, tuple struct or
// tuple variant of n fields calls next_element() per field (false early: invalid_length(index,
// "n")) and then end(), which refuses surplus elements; a fixed-length array is a tuple whose
// elements are counted until next_element() is false; a tuple struct with one field is a newtype.
// With unwrap_variant_newtypes a tuple inside a newtype variant always shares its parentheses.
//
// Nesting: every begin_* request (also the delimiter-less ones: an implicit Some, an unwrapped
// newtype) counts one level until its value is closed; going past `recursion_limit` is a
// RecursionLimit error, so hostile text never recurses without bound in the caller either.
//
// Errors carry the line and column where the offending token starts. custom_error and
// invalid_length make errors for the caller's own checks, positioned at the last token read.
// After an error the reader's state is unspecified: the first failure ends the read.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "notation/error.hpp"

namespace notation {

struct Extensions {
  bool implicit_some = false;
  bool unwrap_newtypes = false;
  bool unwrap_variant_newtypes = false;
  bool explicit_struct_names = false;
  friend bool operator==(const Extensions&, const Extensions&) = default;
};

struct Options {
  // Switched on in addition to those the text's own header enables.
  Extensions extensions;
  // Levels of nesting; 128 keeps the deserializer above well inside a 2 MiB stack, also when
  // sanitized.
  std::uint32_t recursion_limit = 128;
};

// What the next value looks like, judged from its first tokens (peek_kind).
enum class ValueKind : unsigned char {
  Bool,         // true, false
  Integer,      // 12, -0x1F
  Float,        // 1.5, 2e3, inf, -NaN
  String,       // "..", r#".."#
  Char,         // 'a'
  Unit,         // ()
  None,         // None
  Some,         // Some(..)
  Identifier,   // a bare name: a unit variant or a unit struct
  Struct,       // (a: ..)
  Tuple,        // (1, 2)
  NamedStruct,  // Name(a: ..): a named struct or a struct variant
  NamedTuple,   // Name(..): a named tuple struct, a newtype, or a tuple or newtype variant
  List,         // [..]
  Map,          // {..}
};

// One compound value being read, made by a begin_* request and handed back to next_key,
// next_element, entry_value and end. It is closed once its closing delimiter was read.
class Compound {
 public:
  bool is_open() const { return open_; }
  std::string debug_format() const;  // Compound { close: ')', open: true }

 private:
  friend class Reader;
  char close_ = ')';        // '\0' when the value has no delimiters of its own
  bool first_ = true;       // no element or key read yet
  bool open_ = true;        // the closing delimiter is not yet read
  bool owns_close_ = true;  // false when an enclosing newtype variant owns the ")"
  bool map_ = false;
};

class Reader {
 public:
  // Reads the file-level switches at the start of the text (a UTF-8 byte order mark is skipped).
  static Result<Reader> open(std::string_view text, Options options = {});

  // Structs with named fields. `name` is the type's identifier; a name written before "(" must
  // equal it (an empty `name` accepts any written name).
  Result<Compound> begin_struct(std::string_view name);
  // The next field name with its ":" read, or nullopt once the closing ")" is read.
  Result<std::optional<std::string_view>> next_key(Compound& c);

  // Tuples, tuple structs and newtype structs; also the fixed-length arrays.
  Result<Compound> begin_tuple();
  Result<Compound> begin_tuple_struct(std::string_view name);
  Result<Compound> begin_newtype_struct(std::string_view name);

  // Lists, sets and maps.
  Result<Compound> begin_seq();
  Result<Compound> begin_map();

  // True when an element (for maps: an entry's key) follows; false once the closing delimiter is
  // read. Works on tuples, sequences and maps.
  Result<bool> next_element(Compound& c);
  // Between a map entry's key and its value: the ":".
  Result<void> entry_value(Compound& c);
  // Requires the closing delimiter now (after an optional trailing comma): ends a tuple after its
  // fields, a newtype or a Some after its value, a variant after its payload. Surplus elements
  // are an error here. A closed compound is left as it is.
  Result<void> end(Compound& c);

  // Optional values: nullopt for None; otherwise the Some whose value is read next, then end().
  Result<std::optional<Compound>> begin_option();

  // Enums: the variant identifier, then the access for the variant's kind.
  Result<std::string_view> read_variant();
  Result<void> read_unit_variant();
  Result<Compound> begin_newtype_variant();  // one value, then end()
  Result<Compound> begin_tuple_variant();    // next_element() / end()
  Result<Compound> begin_struct_variant();   // next_key()

  Result<bool> read_bool();
  Result<std::int8_t> read_i8();
  Result<std::int16_t> read_i16();
  Result<std::int32_t> read_i32();
  Result<std::int64_t> read_i64();
  Result<std::uint8_t> read_u8();
  Result<std::uint16_t> read_u16();
  Result<std::uint32_t> read_u32();
  Result<std::uint64_t> read_u64();
  Result<float> read_f32();
  Result<double> read_f64();
  Result<char32_t> read_char();
  Result<std::string> read_string();
  Result<void> read_unit();
  Result<std::string_view> read_identifier();

  Result<ValueKind> peek_kind();
  Result<void> skip_value();

  Result<void> finish();

  // Where reading stands now.
  Position position() const;
  Error custom_error(std::string message) const;
  // "invalid length {found}, expected {expected}"
  Error invalid_length(std::size_t found, std::string_view expected) const;

  const Extensions& extensions() const { return options_.extensions; }
  std::uint32_t depth() const { return depth_; }

 private:
  Reader(std::string_view text, Options options);

  struct Number;

  bool skip_ws();  // false on an unterminated block comment
  Error comment_error() const;
  bool at_end() const { return cur_ == end_; }
  char peek() const { return cur_ < end_ ? *cur_ : '\0'; }
  bool consume_char(char c) {
    if (cur_ == end_ || *cur_ != c) return false;
    ++cur_;
    return true;
  }
  bool take_newtype_variant();
  Error error_at(const char* at, ErrorKind kind, std::string message) const;
  Error expected_token(std::string_view what) const;
  Error expected_value(std::string_view what) const;
  std::string describe(const char* at) const;
  Position position_of(const char* at) const;

  Result<void> read_header();
  Result<void> push_level(const char* at);
  void pop_level();
  Result<Compound> open_delimited(char open);
  Result<void> struct_name(std::string_view name);
  Compound unwrapped(char close);
  void read_close(Compound& c);
  Result<bool> separator(Compound& c);
  bool struct_fields_follow(const char* at) const;
  bool identifier_token(std::string_view& out);
  Result<std::string_view> field_key();

  Result<Number> number_token(std::string_view what) const;
  Result<std::uint64_t> number_magnitude(const Number& n, const char* type) const;
  Error out_of_range(const Number& n, const char* type) const;
  // The next token as an integer, with its magnitude; not yet consumed.
  Result<Number> integer_token(const char* type);
  Result<std::int64_t> read_signed(std::int64_t min, std::int64_t max, const char* type);
  Result<std::uint64_t> read_unsigned(std::uint64_t max, const char* type);
  template <class F>
  Result<F> read_float(const char* type);
  Result<char32_t> escape(const char* quote);
  Result<char32_t> char_literal();
  Result<std::string> quoted_string();
  Result<std::string> raw_string();
  Result<void> skip_scalar();

  const char* begin_ = nullptr;
  const char* cur_ = nullptr;
  const char* end_ = nullptr;
  const char* token_ = nullptr;          // start of the last token read
  const char* comment_start_ = nullptr;  // the unterminated block comment skip_ws met
  Options options_;
  std::uint32_t depth_ = 0;
  bool newtype_variant_ = false;  // the last request opened a newtype variant that may be unwrapped
};

const char* value_kind_name(ValueKind kind);

}  // namespace notation
