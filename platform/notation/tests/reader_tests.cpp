/*
 * Drives the notation reader over in-memory texts and compares what comes back with expected
 * values, canonical strings and error positions. Two mutually recursive helpers, dump and
 * dump_compound, turn any value into one canonical string by asking peek_kind what follows and
 * then making the matching typed request. dump_text wraps them between opening the text and
 * finish(), so text left behind the value counts as an error. The table tests run on that path,
 * while the others issue requests by hand in the order a typed reader would. A reader only views
 * its text, so texts here are string literals, or strings and arguments that stay alive while it
 * reads.
 */
#include "notation/reader.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <functional>
#include <string>

#include "quorvel_utils/format.hpp"

namespace {

using notation::ErrorKind;
using notation::Reader;
using notation::ValueKind;

// Reads any value through peek_kind and the typed requests and writes it back in one canonical
// form, so a table can state what the reader understood.
notation::Result<std::string> dump(Reader& r);

// Writes the body of an already opened compound, taking it by value because the loop alone
// advances it from here on. There is no call to end(): the next_key or next_element call that
// reports no more items has also read the closing delimiter. `fields` selects named fields over
// plain elements, and a `close` of '}' marks a map.
notation::Result<std::string> dump_compound(Reader& r, notation::Compound c, bool fields, char open, char close) {
  std::string out(1, open);
  for (bool first = true;; first = false) {
    std::string item;
    if (fields) {
      auto key = r.next_key(c);
      if (key.is_err()) return notation::Err(key.error());
      if (!*key) break;
      item = std::string(**key) + ": ";
    } else {
      auto more = r.next_element(c);
      if (more.is_err()) return notation::Err(more.error());
      if (!*more) break;
    }
    auto v = dump(r);
    if (v.is_err()) return v;
    item += *v;
    // For a map, the item dumped above was only the entry's key. The ":" must be taken by
    // entry_value before the value can be read, so {"a": 1} goes next_element, dump, entry_value,
    // dump.
    if (close == '}') {
      auto colon = r.entry_value(c);
      if (colon.is_err()) return notation::Err(colon.error());
      auto value = dump(r);
      if (value.is_err()) return value;
      item += ": " + *value;
    }
    out += (first ? "" : ", ") + item;
  }
  return out + close;
}

// Peeking leaves the value unread, so the typed request chosen below starts at its first token.
// Compounds recurse through dump_compound; the reader's own level limit is what bounds that
// recursion, as every begin_* request on the way down counts a level.
notation::Result<std::string> dump(Reader& r) {
  auto kind = r.peek_kind();
  if (kind.is_err()) return notation::Err(kind.error());
  // Passes an error on and otherwise hands the value to `f`. The explicit return type lets `f`
  // return either a plain string, as the scalars do, or a whole Result, as the dump_compound calls
  // do.
  auto wrap = [](auto res, auto f) -> notation::Result<std::string> {
    if (res.is_err()) return notation::Err(res.error());
    return f(*res);
  };
  switch (*kind) {
    case ValueKind::Bool: return wrap(r.read_bool(), [](bool b) { return std::string(b ? "true" : "false"); });
    case ValueKind::Integer: {
      auto v = r.read_i64();
      // Integers are tried as i64 first, and one outside that range is read again from the same
      // token as u64. 18446744073709551615 succeeds on the second attempt; 99999999999999999999
      // fails both, which is why its expected message names u64. Other errors, such as a malformed
      // number, are reported from the first attempt.
      if (v.is_err() && v.error().kind == ErrorKind::IntegerOutOfRange)
        return wrap(r.read_u64(), [](std::uint64_t u) { return std::to_string(u); });
      return wrap(v, [](std::int64_t i) { return std::to_string(i); });
    }
    case ValueKind::Float: return wrap(r.read_f64(), [](double d) { return quorvel_utils::debug_f64(d); });
    case ValueKind::String:
      return wrap(r.read_string(), [](const std::string& s) { return quorvel_utils::debug_str(s); });
    case ValueKind::Char: return wrap(r.read_char(), [](char32_t c) { return quorvel_utils::debug_char(c); });
    case ValueKind::Unit: {
      auto u = r.read_unit();
      if (u.is_err()) return notation::Err(u.error());
      return std::string("()");
    }
    // Both kinds go through begin_option, which answers nullopt for None. Only a written Some(..)
    // arrives here: under implicit_some a bare value still peeks as its own kind, so (a: 1) is
    // dumped without a Some around it.
    case ValueKind::None:
    case ValueKind::Some: {
      auto o = r.begin_option();
      if (o.is_err()) return notation::Err(o.error());
      if (!*o) return std::string("None");
      auto v = dump(r);
      if (v.is_err()) return v;
      // The payload has been read but its ")" has not. end() takes it together with an optional
      // trailing comma, so `Some ( 5 , )` comes out as Some(5).
      auto e = r.end(**o);
      if (e.is_err()) return notation::Err(e.error());
      return "Some(" + *v + ")";
    }
    case ValueKind::Identifier: return wrap(r.read_identifier(), [](std::string_view s) { return std::string(s); });
    case ValueKind::Struct:
      // The empty name means that no particular struct name is required, since dump doesn't know
      // the type it is reading.
      return wrap(r.begin_struct(""), [&](notation::Compound c) { return dump_compound(r, c, true, '(', ')'); });
    case ValueKind::Tuple:
      return wrap(r.begin_tuple(), [&](notation::Compound c) { return dump_compound(r, c, false, '(', ')'); });
    case ValueKind::NamedStruct:
    // The text alone can't tell a named struct from an enum variant, so both are read as variants:
    // first the name, then the parentheses. A newtype such as Id(7) is read as a tuple of one
    // element and comes out the same.
    case ValueKind::NamedTuple: {
      auto name = r.read_variant();
      if (name.is_err()) return notation::Err(name.error());
      const bool fields = *kind == ValueKind::NamedStruct;
      auto c = fields ? r.begin_struct_variant() : r.begin_tuple_variant();
      if (c.is_err()) return notation::Err(c.error());
      auto body = dump_compound(r, *c, fields, '(', ')');
      if (body.is_err()) return body;
      return std::string(*name) + *body;
    }
    case ValueKind::List:
      return wrap(r.begin_seq(), [&](notation::Compound c) { return dump_compound(r, c, false, '[', ']'); });
    case ValueKind::Map:
      return wrap(r.begin_map(), [&](notation::Compound c) { return dump_compound(r, c, false, '{', '}'); });
  }
  // Each enumerator has returned by now; this only gives the function a result for a value outside
  // the enumeration.
  return std::string("?");
}

// Runs a whole read and folds its outcome into one string. A failure at any of the three stages
// gives "error " followed by the positioned message, so a table row that fails shows where and why
// in the comparison itself.
std::string dump_text(std::string_view text) {
  auto r = Reader::open(text);
  if (r.is_err()) return "error " + r.error().display_format();
  auto v = dump(*r);
  if (v.is_err()) return "error " + v.error().display_format();
  auto f = r->finish();
  if (f.is_err()) return "error " + f.error().display_format();
  return *v;
}

TEST(NotationReader, ReadsEveryValueShape) {
  struct Case {
    const char* text;
    const char* canonical;
  };
  // The right-hand side is a normal form, not the input: radix, `_`, a leading +, comments and
  // trailing commas disappear, so 0x1F gives 31 and 1_0.2_5 gives 10.25. Floats beyond the range
  // of a double are not errors, unlike integers: 1e400 becomes inf and 1e-400 becomes 0.0.
  const Case cases[] = {
      {"true", "true"},
      {" false ", "false"},
      {"42", "42"},
      {"-17", "-17"},
      {"+5", "5"},
      {"1_000_000", "1000000"},
      {"0x1F", "31"},
      {"-0x80", "-128"},
      {"0o17", "15"},
      {"0b1010_1010", "170"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"1.5", "1.5"},
      {"-2.25e3", "-2250.0"},
      {"1e-3", "0.001"},
      {"1.", "1.0"},
      {".5", "0.5"},
      {"1_0.2_5", "10.25"},
      {"inf", "inf"},
      {"-inf", "-inf"},
      {"NaN", "NaN"},
      {"1e400", "inf"},
      {"1e-400", "0.0"},
      {R"("plain")", R"("plain")"},
      {R"("a\nb\t\"q\" \\ \0 \x41 \u{48}\u{1F600} \'")", "\"a\\nb\\t\\\"q\\\" \\\\ \\0 A H\xF0\x9F\x98\x80 '\""},
      {"\"joined \\\n     line\"", R"("joined line")"},
      {"\"grüße\"", "\"grüße\""},
      {R"(r"raw \n")", R"("raw \\n")"},
      {R"##(r#"with "quotes""#)##", R"("with \"quotes\"")"},
      {"'a'", "'a'"},
      {R"('\n')", R"('\n')"},
      {R"('\'')", R"('\'')"},
      {"'ß'", "'ß'"},
      {"()", "()"},
      {"( )", "()"},
      {"None", "None"},
      {"Some(5)", "Some(5)"},
      {"Some ( 5 , )", "Some(5)"},
      {"Ignore", "Ignore"},
      {"r#type", "type"},
      {"(x: 1, y: -2.5)", "(x: 1, y: -2.5)"},
      {"(x: 1,)", "(x: 1)"},
      {"Transform(translation: (1, 2, 3), scale: 2.0)", "Transform(translation: (1, 2, 3), scale: 2.0)"},
      {"(1, \"two\", [3])", "(1, \"two\", [3])"},
      {"Name()", "Name()"},
      {"Load(loader: \"x\", settings: ())", "Load(loader: \"x\", settings: ())"},
      {"[]", "[]"},
      {"[1, 2, 3,]", "[1, 2, 3]"},
      {"[[], [[]]]", "[[], [[]]]"},
      {"{}", "{}"},
      {"{\"a\": 1, 2: [true]}", "{\"a\": 1, 2: [true]}"},
      {"{4294967296: (components: {})}", "{4294967296: (components: {})}"},
      {"// line\n/* block /* nested */ */ [1, /* in */ 2] // end", "[1, 2]"},
      {"\xEF\xBB\xBF[1]", "[1]"},
      {"#![enable(implicit_some)]\n(a: 1)", "(a: 1)"},
      {"#![enable(unwrap_newtypes, implicit_some,)] #![enable(explicit_struct_names)] 3", "3"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump_text(c.text), c.canonical) << c.text;
}

TEST(NotationReader, ReadsTheExtensionSwitches) {
  auto r = Reader::open("#![enable(implicit_some, unwrap_variant_newtypes)] // note\n 1");
  ASSERT_TRUE(r.is_ok());
  EXPECT_TRUE(r->extensions().implicit_some);
  EXPECT_TRUE(r->extensions().unwrap_variant_newtypes);
  EXPECT_FALSE(r->extensions().unwrap_newtypes);
  EXPECT_FALSE(r->extensions().explicit_struct_names);
  notation::Options options;
  // The header adds to the caller's switches and does not replace them: unwrap_newtypes comes from
  // the options and explicit_struct_names from the text, and both must be on afterwards.
  options.extensions.unwrap_newtypes = true;
  auto with = Reader::open("#![enable(explicit_struct_names)] 1", options);
  ASSERT_TRUE(with.is_ok());
  EXPECT_TRUE(with->extensions().unwrap_newtypes);
  EXPECT_TRUE(with->extensions().explicit_struct_names);
}

TEST(NotationReader, ReadsIntegersOfEachWidth) {
  auto reader = [](const char* text) { return Reader::open(text).unwrap(); };
  EXPECT_EQ(reader("-128").read_i8().unwrap(), -128);
  EXPECT_EQ(reader("127").read_i8().unwrap(), 127);
  EXPECT_EQ(reader("255").read_u8().unwrap(), 255);
  EXPECT_EQ(reader("0xFFFF").read_u16().unwrap(), 0xFFFF);
  EXPECT_EQ(reader("-32768").read_i16().unwrap(), -32768);
  EXPECT_EQ(reader("4294967295").read_u32().unwrap(), 4294967295u);
  EXPECT_EQ(reader("-2147483648").read_i32().unwrap(), INT32_MIN);
  // A minus sign is no error in itself for an unsigned type. Zero stays in range when negated,
  // while -1 is refused as out of range in the error table.
  EXPECT_EQ(reader("-0").read_u64().unwrap(), 0u);
  EXPECT_EQ(reader("0xFFFF_FFFF_FFFF_FFFF").read_u64().unwrap(), UINT64_MAX);
  EXPECT_EQ(reader("7").read_f32().unwrap(), 7.0f);
  // Float requests accept integer tokens too, including those with a radix prefix.
  EXPECT_EQ(reader("0x10").read_f64().unwrap(), 16.0);
  EXPECT_EQ(reader("0.1").read_f32().unwrap(), 0.1f);
  // NaN compares unequal to itself, so an equality check could not pass here.
  EXPECT_TRUE(std::isnan(reader("-NaN").read_f64().unwrap()));
  for (const char* text : {"128", "-129", "0x100"}) {
    auto r = reader(text);
    // Each text lies just outside its type: 128 and -129 for i8, and 0x100, which is 256, for u8.
    // `v` is true when the read was refused.
    auto v = std::string(text) == "0x100" ? r.read_u8().is_err() : r.read_i8().is_err();
    EXPECT_TRUE(v) << text;
  }
}

// The requests a typed reader makes: named and unnamed structs, newtypes, options, enums.
TEST(NotationReader, ServesTypedRequests) {
  auto r = Reader::open(R"(Scene(
      resources: {},
      entities: {
        4294967296: (components: {
          "a::Transform": (translation: (1.0, 2.0, 3.0)),
          "a::Name": Name("x"),
          "a::Mode": Fixed(3, 4),
          "a::Shape": Box(w: 2),
          "a::Off": Off,
          "a::Maybe": Some(Id(7)),
        }),
      },
    ) trailing text the scene loader ignores)")
               .unwrap();
  auto scene = r.begin_struct("Scene").unwrap();
  EXPECT_EQ(r.next_key(scene).unwrap(), "resources");
  auto res = r.begin_map().unwrap();
  // Even an empty map needs this call, because it is what reads the "}". Without it the following
  // next_key would still face the open map.
  EXPECT_FALSE(r.next_element(res).unwrap());
  EXPECT_EQ(r.next_key(scene).unwrap(), "entities");
  auto entities = r.begin_map().unwrap();
  ASSERT_TRUE(r.next_element(entities).unwrap());
  // A map key is an ordinary value, read with whichever request fits its type, between
  // next_element and entry_value.
  EXPECT_EQ(r.read_u64().unwrap(), 4294967296u);
  r.entry_value(entities).unwrap();
  // The text gives this struct no name, which is accepted as long as explicit_struct_names is off;
  // a written name would have to equal "Entity".
  auto entity = r.begin_struct("Entity").unwrap();
  EXPECT_EQ(r.next_key(entity).unwrap(), "components");
  auto components = r.begin_map().unwrap();

  ASSERT_TRUE(r.next_element(components).unwrap());
  EXPECT_EQ(r.read_string().unwrap(), "a::Transform");
  r.entry_value(components).unwrap();
  auto transform = r.begin_struct("Transform").unwrap();
  EXPECT_EQ(r.next_key(transform).unwrap(), "translation");
  auto vec = r.begin_tuple().unwrap();
  for (double want : {1.0, 2.0, 3.0}) {
    ASSERT_TRUE(r.next_element(vec).unwrap());
    EXPECT_EQ(r.read_f32().unwrap(), want);
  }
  // The loop stopped after the third element without asking for a fourth, so the ")" is still
  // unread and end() has to take it.
  r.end(vec).unwrap();
  // The nullopt is not just a check: this call reads the ")" of the struct, and the next request
  // on `components` depends on that.
  EXPECT_EQ(r.next_key(transform).unwrap(), std::nullopt);

  ASSERT_TRUE(r.next_element(components).unwrap());
  EXPECT_EQ(r.read_string().unwrap(), "a::Name");
  r.entry_value(components).unwrap();
  auto name = r.begin_newtype_struct("Name").unwrap();
  EXPECT_EQ(r.read_string().unwrap(), "x");
  r.end(name).unwrap();

  ASSERT_TRUE(r.next_element(components).unwrap());
  // Keys can be skipped like any other value. The entry stays in step as long as entry_value
  // follows.
  r.skip_value().unwrap();
  r.entry_value(components).unwrap();
  EXPECT_EQ(r.read_variant().unwrap(), "Fixed");
  auto fixed = r.begin_tuple_variant().unwrap();
  ASSERT_TRUE(r.next_element(fixed).unwrap());
  EXPECT_EQ(r.read_u32().unwrap(), 3u);
  ASSERT_TRUE(r.next_element(fixed).unwrap());
  EXPECT_EQ(r.read_u32().unwrap(), 4u);
  r.end(fixed).unwrap();

  ASSERT_TRUE(r.next_element(components).unwrap());
  r.skip_value().unwrap();
  r.entry_value(components).unwrap();
  EXPECT_EQ(r.read_variant().unwrap(), "Box");
  auto box = r.begin_struct_variant().unwrap();
  EXPECT_EQ(r.next_key(box).unwrap(), "w");
  EXPECT_EQ(r.read_i64().unwrap(), 2);
  EXPECT_EQ(r.next_key(box).unwrap(), std::nullopt);

  ASSERT_TRUE(r.next_element(components).unwrap());
  r.skip_value().unwrap();
  r.entry_value(components).unwrap();
  EXPECT_EQ(r.read_variant().unwrap(), "Off");
  // A unit variant opens no compound, so there is nothing to close, but the request still has to
  // complete the read_variant before it.
  r.read_unit_variant().unwrap();

  ASSERT_TRUE(r.next_element(components).unwrap());
  r.skip_value().unwrap();
  r.entry_value(components).unwrap();
  auto some = r.begin_option().unwrap();
  ASSERT_TRUE(some.has_value());
  auto id = r.begin_newtype_struct("Id").unwrap();
  EXPECT_EQ(r.read_u8().unwrap(), 7);
  // Two levels are open here, Some( and Id(, and they close from the inside out: the first end()
  // reads the ")" of Id and the second that of Some.
  r.end(id).unwrap();
  r.end(*some).unwrap();

  // The remaining compounds are closed innermost first, each by the call that finds no further
  // item. With the last one the depth is back to zero, which shows that every level opened above
  // was returned.
  EXPECT_FALSE(r.next_element(components).unwrap());
  EXPECT_EQ(r.next_key(entity).unwrap(), std::nullopt);
  EXPECT_FALSE(r.next_element(entities).unwrap());
  EXPECT_EQ(r.next_key(scene).unwrap(), std::nullopt);
  EXPECT_EQ(r.depth(), 0u);
  // Text behind the value goes unnoticed until finish() is called, so a caller that accepts such a
  // tail simply leaves this call out.
  EXPECT_EQ(r.finish().error().kind, ErrorKind::TrailingCharacters);
}

TEST(NotationReader, ExtensionsChangeTheAcceptedForms) {
  {  // implicit_some: a bare value is Some; None and Some(..) still work.
    auto r = Reader::open("#![enable(implicit_some)] [5, None, Some(6)]").unwrap();
    auto list = r.begin_seq().unwrap();
    std::string seen;
    while (r.next_element(list).unwrap()) {
      auto o = r.begin_option().unwrap();
      // None opens no level, so this branch must not call end(). The bare 5 does open one although
      // it has no parentheses, and the end() below gives it back.
      if (!o) {
        seen += "none ";
        continue;
      }
      seen += std::to_string(r.read_i32().unwrap()) + " ";
      r.end(*o).unwrap();
    }
    EXPECT_EQ(seen, "5 none 6 ");
    EXPECT_EQ(r.depth(), 0u);
  }
  {  // unwrap_newtypes: the newtype is its value alone.
    auto r = Reader::open("#![enable(unwrap_newtypes)] (id: 5)").unwrap();
    auto s = r.begin_struct("").unwrap();
    EXPECT_EQ(r.next_key(s).unwrap(), "id");
    auto id = r.begin_newtype_struct("Id").unwrap();
    EXPECT_EQ(r.read_i32().unwrap(), 5);
    // The unwrapped newtype has no delimiter to read, yet end() is still due to close its level.
    // The ")" that follows belongs to the outer struct.
    r.end(id).unwrap();
    EXPECT_EQ(r.next_key(s).unwrap(), std::nullopt);
  }
  {  // unwrap_variant_newtypes: the variant's parentheses hold the struct's fields.
    // The four elements cover fields sharing the variant's parentheses, a struct that keeps its
    // own, a tuple sharing them, and empty parentheses standing for a struct without fields.
    auto r = Reader::open("#![enable(unwrap_variant_newtypes)] [V(a: 1,), V((a: 2)), W(3, 4), V()]").unwrap();
    auto list = r.begin_seq().unwrap();
    std::string seen;
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(r.next_element(list).unwrap());
      seen += std::string(r.read_variant().unwrap());
      auto v = r.begin_newtype_variant().unwrap();
      if (i == 2) {
        auto t = r.begin_tuple().unwrap();
        while (r.next_element(t).unwrap()) seen += std::to_string(r.read_i32().unwrap());
      } else {
        auto s = r.begin_struct("S").unwrap();
        while (auto key = r.next_key(s).unwrap()) seen += std::string(*key) + std::to_string(r.read_i32().unwrap());
      }
      // Where the parentheses are shared, the ")" belongs to the variant: the inner struct or
      // tuple stops in front of it and this end() reads it. For V((a: 2)) the inner struct reads
      // its own ")" first. The calls are the same in both cases.
      r.end(v).unwrap();
      seen += " ";
    }
    EXPECT_FALSE(r.next_element(list).unwrap());
    EXPECT_EQ(seen, "Va1 Va2 W34 V ");
    EXPECT_EQ(r.depth(), 0u);
  }
  {  // Without the switch the struct needs its own parentheses.
    auto r = Reader::open("V(a: 1)").unwrap();
    r.read_variant().unwrap();
    r.begin_newtype_variant().unwrap();
    // The struct request finds `a` where "(" or the name S has to stand and takes it for a written
    // name, hence a name mismatch and not a missing token.
    EXPECT_EQ(r.begin_struct("S").error().kind, ErrorKind::StructNameMismatch);
  }
  {  // explicit_struct_names: the name is required, for named and for tuple structs.
    auto r = Reader::open("#![enable(explicit_struct_names)] [P(1), (1)]").unwrap();
    auto list = r.begin_seq().unwrap();
    ASSERT_TRUE(r.next_element(list).unwrap());
    auto p = r.begin_tuple_struct("P").unwrap();
    ASSERT_TRUE(r.next_element(p).unwrap());
    r.read_i32().unwrap();
    r.end(p).unwrap();
    ASSERT_TRUE(r.next_element(list).unwrap());
    EXPECT_EQ(r.begin_tuple_struct("P").error().kind, ErrorKind::MissingStructName);
  }
}

TEST(NotationReader, SkipsAnyValueAndKeepsPositions) {
  auto r = Reader::open(R"((
    meta_format_version: "1.0",
    processed_info: Some((hash: (1, 2, 3), deps: [(full_hash: (0), path: r#"a/b.png"#)])),
    asset: Load(loader: "L", settings: (nested: {1: [Some(A(x: 'c')), None], "k": -inf}, unit: ())),
    last: 1,
  ))")
               .unwrap();
  auto s = r.begin_struct("").unwrap();
  std::string keys;
  while (auto key = r.next_key(s).unwrap()) {
    keys += std::string(*key) + " ";
    if (*key == "last") {
      EXPECT_EQ(r.read_i32().unwrap(), 1);
      EXPECT_EQ(r.position(), (notation::Position{5, 12}));
    } else {
      r.skip_value().unwrap();
    }
  }
  EXPECT_EQ(keys, "meta_format_version processed_info asset last ");
  r.finish().unwrap();
}

TEST(NotationReader, NestingLimitIsAnError) {
  const auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  notation::Options options;
  EXPECT_EQ(options.recursion_limit, 128u);
  EXPECT_EQ(dump_text(nested(128)).substr(0, 4), "[[[[");
  // The text is kept in a variable because the reader views it beyond this statement; the same
  // goes for the other named texts in this test.
  const std::string text129 = nested(129);
  auto deep = Reader::open(text129).unwrap();
  auto err = dump(deep).error();
  EXPECT_EQ(err.kind, ErrorKind::RecursionLimit);
  // The bracket that goes one level too deep is the 129th character, and the error points at it.
  EXPECT_EQ(err.position, (notation::Position{1, 129}));
  EXPECT_EQ(err.message, "nesting deeper than 128 levels");

  // skip_value is iterative but keeps the same limit, counted from where it starts.
  const std::string text128 = nested(128), text130 = "[" + nested(128) + "]";
  EXPECT_TRUE(Reader::open(text128).unwrap().skip_value().is_ok());
  // The text holds 129 levels. The outer list, opened by request, already uses one, so skipping
  // the 128 inside it needs a 129th and fails, although the same 128 are skipped without error on
  // their own just above.
  auto skip = Reader::open(text130).unwrap();
  auto outer = skip.begin_seq().unwrap();
  ASSERT_TRUE(skip.next_element(outer).unwrap());
  EXPECT_EQ(skip.skip_value().error().kind, ErrorKind::RecursionLimit);

  // Delimiter-less levels count too: an implicit Some nests without consuming text.
  options.recursion_limit = 4;
  auto implicit = Reader::open("#![enable(implicit_some)] 1", options).unwrap();
  // Each request wraps the same `1` in another Some that is never closed, so the depth reaches 4
  // with no text read and the fifth request crosses the limit.
  for (int i = 0; i < 4; ++i) implicit.begin_option().unwrap();
  EXPECT_EQ(implicit.begin_option().error().kind, ErrorKind::RecursionLimit);

  // A huge nesting never recurses in the reader itself.
  const std::string huge(1'000'000, '[');
  // The limit stops the read long before the text runs out; otherwise the missing closing brackets
  // would give UnexpectedEnd.
  EXPECT_EQ(Reader::open(huge).unwrap().skip_value().error().kind, ErrorKind::RecursionLimit);
}

// A recursive reader of values (like the reflected value deserializer) may nest to the limit on a
// 2 MiB thread stack, also in sanitized builds.
TEST(NotationReader, NestingLimitFitsATwoMebibyteStack) {
  struct Job {
    std::string text =
        std::string(63, '[') + std::string(64, '(') + "Some(1)" + std::string(64, ')') + std::string(63, ']');
    std::string result;
  } job;
  // Index 64 is just behind the 63 brackets and the first parenthesis, so that parenthesis becomes
  // the struct (a: ..) and the other 63 stay one-element tuples. The levels are 63 lists, 1
  // struct, 63 tuples and the Some: 128, exactly the limit.
  job.text.insert(64, "a: ");  // one struct among the tuples; 128 levels with the Some
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 2u << 20);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* arg) -> void* {
                  auto* j = static_cast<Job*>(arg);
                  j->result = dump_text(j->text);
                  return nullptr;
                },
                &job),
            0);
  // Joining first is required: the thread reads and writes `job` on this stack frame, and its
  // result may be looked at only once it has ended.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(job.result.find("error"), std::string::npos) << job.result;
  EXPECT_NE(job.result.find("Some(1)"), std::string::npos);
}

// Every error kind, with the line and column where its token starts.
TEST(NotationReader, ErrorsCarryKindLineAndColumn) {
  using Request = std::function<notation::Result<std::string>(Reader&)>;
  const Request any = [](Reader& r) { return dump(r); };
  // Brings results of any type to the one type a Request returns. The value is never touched, so
  // this also works for Result<void>.
  const auto as_text = [](auto res) -> notation::Result<std::string> {
    if (res.is_err()) return notation::Err(res.error());
    return std::string("ok");
  };
  struct Case {
    const char* text;
    Request request;
    ErrorKind kind;
    // Both count from 1, and columns count characters, not bytes: in the row with `ü` before a bad
    // byte, the error is in column 3 although `ü` takes two bytes.
    std::uint32_t line, column;
    const char* message;
  };
  // Errors inside a longer token differ in where they point: a bad escape at its backslash, but an
  // unterminated string or comment at its opening, since the end of the text would say nothing
  // about the cause. For nested comments that is the outermost one.
  const Case cases[] = {
      {"[1,\n  2", any, ErrorKind::UnexpectedEnd, 2, 4, "unexpected end of input, expected `,` or `]`"},
      {"(a: 1,\n @)", any, ErrorKind::UnexpectedCharacter, 2, 2, "unexpected character `@`, expected a field name"},
      {"(a: 1\n b: 2)", any, ErrorKind::ExpectedToken, 2, 2, "expected `,` or `)`, found `b`"},
      {"{1 2}", any, ErrorKind::ExpectedToken, 1, 4, "expected `:`, found `2`"},
      {"(a 1)", [&](Reader& r) { return as_text(r.skip_value()); }, ErrorKind::ExpectedToken, 1, 4,
       "expected `,` or `)`, found `1`"},
      {"  \"x\"", [&](Reader& r) { return as_text(r.read_i32()); }, ErrorKind::ExpectedValue, 1, 3,
       "expected an integer, found a string"},
      {"\n  1.5", [&](Reader& r) { return as_text(r.read_u8()); }, ErrorKind::ExpectedValue, 2, 3,
       "expected an integer, found `1.5`"},
      {"[1, ]]", any, ErrorKind::TrailingCharacters, 1, 6, "trailing characters after the value: `]`"},
      {"[0x, 1]", any, ErrorKind::InvalidNumber, 1, 2, "invalid number `0x`"},
      {"[1, 0b102]", any, ErrorKind::InvalidNumber, 1, 5, "invalid number `0b102`"},
      {"[12abc]", any, ErrorKind::InvalidNumber, 1, 2, "invalid number `12abc`"},
      {"(a: 1e)", any, ErrorKind::InvalidNumber, 1, 5, "invalid number `1e`"},
      {"\n\n  256", [&](Reader& r) { return as_text(r.read_u8()); }, ErrorKind::IntegerOutOfRange, 3, 3,
       "integer `256` out of range for u8"},
      {"-1", [&](Reader& r) { return as_text(r.read_u64()); }, ErrorKind::IntegerOutOfRange, 1, 1,
       "integer `-1` out of range for u64"},
      {"99999999999999999999", any, ErrorKind::IntegerOutOfRange, 1, 1,
       "integer `99999999999999999999` out of range for u64"},
      {"[\"ok\", \"b\\qd\"]", any, ErrorKind::InvalidEscape, 1, 10, "unknown escape `\\q`"},
      {"\"\\u{D800}\"", any, ErrorKind::InvalidEscape, 1, 2,
       "invalid escape `\\u`: a code point of one to six hex digits in braces must follow"},
      {"\"\\x80\"", any, ErrorKind::InvalidEscape, 1, 2, "invalid escape `\\x`: two hex digits up to 7F must follow"},
      {"\"ü\xFF\"", any, ErrorKind::InvalidUtf8, 1, 3, "invalid UTF-8 in a string"},
      {"r\"\xC0\xAF\"", any, ErrorKind::InvalidUtf8, 1, 3, "invalid UTF-8 in a string"},
      {"'\xED\xA0\x80'", any, ErrorKind::InvalidUtf8, 1, 2, "invalid UTF-8 in a char literal"},
      {"[\n \"open", any, ErrorKind::UnterminatedString, 2, 2, "unterminated string"},
      {"r##\"a\"#", any, ErrorKind::UnterminatedString, 1, 1, "unterminated raw string"},
      {"[1, /* a /* b */\n", any, ErrorKind::UnterminatedComment, 1, 5, "unterminated block comment"},
      {"''", any, ErrorKind::InvalidChar, 1, 1, "empty char literal"},
      {" 'ab'", any, ErrorKind::InvalidChar, 1, 2, "a char literal holds exactly one character"},
      {"Other(a: 1)", [&](Reader& r) { return as_text(r.begin_struct("Scene")); }, ErrorKind::StructNameMismatch, 1, 1,
       "expected struct `Scene`, found `Other`"},
      {"#![enable(explicit_struct_names)]\n(a: 1)", [&](Reader& r) { return as_text(r.begin_struct("S")); },
       ErrorKind::MissingStructName, 2, 1, "missing the struct name `S`"},
      {"#![enable(implicit_some, magic)] 1", any, ErrorKind::InvalidAttribute, 1, 26, "unknown extension `magic`"},
      {"\n#![allow(x)]", any, ErrorKind::InvalidAttribute, 2, 4, "unknown attribute `allow`, expected `enable`"},
      {"#![enable(implicit_some", any, ErrorKind::InvalidAttribute, 1, 24, "expected `,` or `)` in the extension list"},
      {"5", [&](Reader& r) { return as_text(r.begin_option()); }, ErrorKind::ExpectedValue, 1, 1,
       "expected `None` or `Some(..)`, found `5`"},
      {"[1] x", any, ErrorKind::TrailingCharacters, 1, 5, "trailing characters after the value: `x`"},
      {"", any, ErrorKind::UnexpectedEnd, 1, 1, "unexpected end of input, expected a value"},
      {"(1, 2, 3)",
       [&](Reader& r) -> notation::Result<std::string> {
         auto t = r.begin_tuple();
         for (int i = 0; i < 2; ++i) {
           (void)r.next_element(*t);
           (void)r.read_i32();
         }
         // Two of three elements are read. end() then allows the comma but nothing except ")"
         // after it, so the error lands on the `3` in column 8 and names only ")" as expected.
         return as_text(r.end(*t));
       },
       ErrorKind::ExpectedToken, 1, 8, "expected `)`, found `3`"},
      {"(1,\n  2)",
       [&](Reader& r) -> notation::Result<std::string> {
         auto t = r.begin_tuple();
         std::size_t n = 0;
         while (*r.next_element(*t)) {
           (void)r.read_i32();
           ++n;
         }
         return notation::Err(r.invalid_length(n, "3"));
       },
       ErrorKind::InvalidLength, 2, 4, "invalid length 2, expected 3"},
      {"(a: 1,\n  zz: 2)",
       [&](Reader& r) -> notation::Result<std::string> {
         auto s = r.begin_struct("");
         (void)r.next_key(*s);
         (void)r.read_i32();
         auto key = r.next_key(*s);
         // next_key has already read the ":" as well, but the error still points at the key, so a
         // caller can reject an unknown field after receiving its name.
         return notation::Err(r.custom_error("unknown field `" + std::string(**key) + "`"));
       },
       ErrorKind::Custom, 2, 3, "unknown field `zz`"},
  };
  for (const auto& c : cases) {
    auto opened = Reader::open(c.text);
    notation::Error error;
    // Errors in the #![enable(..)] header surface here, before any request is made.
    if (opened.is_err()) {
      error = opened.error();
    } else {
      auto result = c.request(*opened);
      // A request that succeeds is not yet a failed row: those expecting TrailingCharacters get
      // their error from finish().
      if (result.is_ok()) {
        auto f = opened->finish();
        ASSERT_TRUE(f.is_err()) << c.text;
        error = f.error();
      } else {
        error = result.error();
      }
    }
    // Comparing names instead of enumerators makes a mismatch print readable words, and the
    // std::string has the text itself compared.
    EXPECT_EQ(notation::error_kind_name(error.kind), std::string(notation::error_kind_name(c.kind))) << c.text;
    EXPECT_EQ(error.position, (notation::Position{c.line, c.column}))
        << c.text << " -> " << error.position.line << ":" << error.position.column;
    EXPECT_EQ(error.message, c.message) << c.text;
  }
}

TEST(NotationReader, ErrorForms) {
  const notation::Error e{ErrorKind::ExpectedToken, "expected `:`, found `}`", {3, 14}};
  // The short form puts line and column in front of the message; the debug form lists them as
  // fields of the error, without a nested position.
  EXPECT_EQ(e.display_format(), "3:14: expected `:`, found `}`");
  EXPECT_EQ(e.debug_format(),
            "Error { kind: ExpectedToken, message: \"expected `:`, found `}`\", line: 3, column: 14 }");
}

}  // namespace
