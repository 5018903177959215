// WGSL's tokens as the front end reads them: identifiers, blankspace, comments and the values of
// integer and float literals. Each case is accepted (its const_asserts holding) or refused with a
// message naming the rule; every verdict here was compared with a second WGSL implementation,
// which differs only where the oracle's known-differences.txt or a case's comment says. The
// numeric literals are also drawn from the grammar's own expressions and held to them and to
// values computed exactly.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "quorvel_utils/test_conditions.hpp"
#include "support.hpp"

using namespace shader;
using shader_test::describe;

namespace {

struct LexCase {
  const char* src;
  const char* refusal;  // occurs in the error; null when the text is valid
};

const LexCase kLexCases[] = {
    // Identifiers: XID_Start or '_', then XID_Continue.
    {"const \xCE\xB1\xCE\xB2 = 1;", nullptr},                        // αβ
    {"const a\xCC\x81 = 1; const_assert a\xCC\x81 == 1;", nullptr},  // a, combining acute
    {"const a\xD9\xA3 = 1;", nullptr},                               // a, Arabic-Indic three
    {"const _\xCE\xB1 = 1;", nullptr},                               // _α
    {"const a\xE2\x82\xAC = 1;", "invalid character"},               // a€
    {"const \xCC\x81"
     "a = 1;",
     "invalid character"},                         // combining acute first
    {"const \xD9\xA3 = 1;", "invalid character"},  // a digit first
    {"const a\xFF = 1;", "invalid character"},     // no UTF-8
    {"const a\xC2\xA0"
     "b = 1;",
     "invalid character"},  // no-break space is no blank
    // Blankspace beyond ASCII.
    {"const\xC2\x85x = 1; const_assert x == 1;", nullptr},      // U+0085
    {"const\xE2\x80\x8Ex = 1; const_assert x == 1;", nullptr},  // U+200E
    {"const\xE2\x80\x8Fx = 1; const_assert x == 1;", nullptr},  // U+200F
    {"const\xE2\x80\xA8x = 1; const_assert x == 1;", nullptr},  // U+2028
    {"const\xE2\x80\xA9x = 1; const_assert x == 1;", nullptr},  // U+2029
    {"const x = 1;\xE2\x80\x8E", nullptr},                      // blank at the end
    // A line comment ends at every line break: the code after it is read.
    {"// note\rconst x: i32 = 1u;", "cannot"},
    {"// note\r\nconst x: i32 = 1u;", "cannot"},
    {"// note\vconst x: i32 = 1u;", "cannot"},
    {"// note\fconst x: i32 = 1u;", "cannot"},
    {"// note\xC2\x85"
     "const x: i32 = 1u;",
     "cannot"},
    {"// note\xE2\x80\xA8"
     "const x: i32 = 1u;",
     "cannot"},
    {"// note\xE2\x80\xA9"
     "const x: i32 = 1u;",
     "cannot"},
    {"// note\rconst x: i32 = 1;", nullptr},
    {"// note\xE2\x80\x8E"
     "const x: i32 = 1u;",
     nullptr},  // U+200E is blank but breaks no line
    // An integer literal is unsigned text whose value must fit its type: an abstract one in 64
    // signed bits, with or without a minus sign before it.
    {"const x = 9223372036854775807; const_assert x > 0;", nullptr},
    {"const x = 0x7fffffffffffffff; const_assert x > 0;", nullptr},
    {"const x = 9223372036854775808;", "does not fit in an abstract integer"},
    {"const x = 0x8000000000000000;", "does not fit in an abstract integer"},
    {"const x = -9223372036854775808;", "does not fit in an abstract integer"},
    {"const x = -0x8000000000000000;", "does not fit in an abstract integer"},
    {"const x = -(9223372036854775808);", "does not fit in an abstract integer"},
    {"const_assert sign(0x8000000000000000) == -1;", "does not fit in an abstract integer"},
    {"const x = 0xffffffffffffffff;", "does not fit in an abstract integer"},
    {"const x = 18446744073709551616;", "out of range"},
    {"const x = -2147483648i;", "does not fit in i32"},
    // The most negative value is reached by arithmetic, and negates to itself: negation takes
    // every integral type's so, AbstractInt's too (Dawn agrees).
    {"const x = -9223372036854775807 - 1; const_assert -x == x; const_assert x < 0;", nullptr},
    {"const c = -(-9223372036854775807 - 1); const_assert c < 0;", nullptr},
    {"const x = -2147483647i - 1i; const_assert -x == x;", nullptr},
    // A hexadecimal literal of a concrete float type is exact in it.
    {"const x = 0x1.000001p0f;", "not exactly representable as f32"},
    {"const x = 0x1p-150f;", "not exactly representable as f32"},
    {"const x = 0x1.8p-149f;", "not exactly representable as f32"},
    {"const x = 0x1p-149f; const_assert x > 0.0;", nullptr},
    {"const x = 0x1.fffffep127f;", nullptr},
    {"const x = 0x0p-200f; const_assert x == 0.0;", nullptr},
    {"const x = 0x1p128f;", "cannot be represented as f32"},
    {"enable f16;\nconst x = 0x1.001p0h;", "not exactly representable as f16"},
    {"enable f16;\nconst x = 0x1p-25h;", "not exactly representable as f16"},
    {"enable f16;\nconst x = 0x1p-24h;", nullptr},
    // An abstract one, and every decimal one, rounds: only too large a value is refused.
    {"const x = 0x1.00000000000001p0; const_assert x == 1.0;", nullptr},
    {"const x = 0x1p-1080; const_assert x == 0.0;", nullptr},
    {"const x = 0x1p1024;", "out of range"},
    {"const x = 1e-400; const_assert x == 0.0;", nullptr},
    {"const x = 0.00001e-320; const_assert x == 0.0;", nullptr},
    {"const x = 1e-50f; const_assert x == 0.0;", nullptr},
    {"enable f16;\nconst x = 1e-10h; const_assert x == 0.0;", nullptr},
    {"const x = 1e400;", "out of range"},
    {"const x = 100000e304;", "out of range"},
    {"const x = 1e39f;", "cannot be represented as f32"},
    // A hexadecimal float takes a suffix only after its exponent: before one, f is a digit.
    {"const_assert 0x1.8f == 1.55859375;", nullptr},
    {"const c = 0x1.8f; const_assert c == 1.5f;", "const_assert failure"},
    {"const_assert 0x.f == 0.9375;", nullptr},
    {"const_assert 0x1.8fp0 == 1.55859375; const_assert 0x1.8fp0f == 1.55859375f;", nullptr},
    {"enable f16;\nconst c = 0x1.8h;", "a hexadecimal float takes a suffix only after its exponent"},
    {"const c = 0x1p;", "an exponent needs its digits"},
    {"const c = 1e;", "an exponent needs its digits"},
    // A bare suffix follows 0 or digits not led by 0: 01f is 0, then 1f.
    {"const c = 01f;", "no leading zero"},
    {"const c = 00f;", "no leading zero"},
    {"const c = 012f;", "no leading zero"},
    {"const c = 09f;", "no leading zero"},
    {"const c = 012;", "no leading zero"},
    {"const_assert 01.5f == 1.5f; const_assert 09e1 == 90.0; const_assert 00.f == 0.0;", nullptr},
    // A decimal f16 is rounded once: a tie of f16 in the nearest double or f32 is broken by the
    // digits past it (Dawn rounds twice, and gives 1.0h for the first two).
    {"enable f16;\nconst_assert 1.000488281250001h == 1.0009765625h;", nullptr},
    {"enable f16;\nconst_assert 1.000488281250000000001h == 1.0009765625h;", nullptr},
    {"enable f16;\nconst_assert 1.00048828125h == 1.0h;", nullptr},
};

TEST(Lexer, TokensFollowWgsl) {
  for (const LexCase& c : kLexCases) {
    SCOPED_TRACE(c.src);
    std::string error;
    auto parsed = wgsl::parse(c.src);
    if (!parsed.is_ok()) {
      error = describe(parsed.error(), c.src);
    } else {
      auto info = valid::validate(parsed.value(), valid::AllFlags, valid::AllCapabilities);
      if (!info.is_ok()) error = describe(info.error());
    }
    if (!c.refusal)
      EXPECT_EQ(error, "");
    else
      EXPECT_NE(error.find(c.refusal), std::string::npos) << (error.empty() ? "accepted" : error);
  }
}

// Comments are skipped a block of bytes at a time: wherever a comment's end falls in a block,
// and whatever non-ASCII text comes before it, the line break (or `*/`) is found and nothing
// before it ends the comment.
TEST(Lexer, CommentsEndWhereverTheirEndFalls) {
  const char* const breaks[] = {"\n", "\v", "\f", "\r", "\r\n", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};
  // Bytes that start a line break's bytes or lie below \x0E but break no line.
  const char* const not_breaks[] = {"\t", "\xC3\xA9", "\xE2\x80\x94", "\xE2\x80\x8E", "\xC2\xA0", "\x01"};
  const std::string code = "const x: i32 = 1u;";  // refused where it is read
  for (int pad = 0; pad < 20; ++pad) {
    const std::string lead = std::string(size_t(pad), 'x');
    SCOPED_TRACE(pad);
    for (const char* b : breaks) {
      SCOPED_TRACE(b);
      auto r = wgsl::parse("//" + lead + b + code);
      EXPECT_FALSE(r.is_ok()) << "the code after the line break was taken as comment";
      for (const char* nb : not_breaks) {
        auto q = wgsl::parse("//" + lead + nb + lead + nb + code + b + "const y = 1;");
        EXPECT_TRUE(q.is_ok()) << describe(q.error(), "");
      }
    }
    auto block = wgsl::parse("/*" + lead + "* / /" + lead + "/* nested \xE2\x80\xA8*/" + lead + "*/" + code);
    EXPECT_FALSE(block.is_ok()) << "the code after the block comment was taken as comment";
    auto open = wgsl::parse("/*" + lead + "/* */" + lead + "* /" + lead + "*");
    ASSERT_FALSE(open.is_ok());
    EXPECT_NE(open.error().message.find("unterminated block comment"), std::string::npos) << open.error().message;
  }
}

// ---- Numeric literals, drawn from the grammar's own expressions ----

namespace literal_grammar {

// WGSL's numeric literal rules, each alternative as the grammar writes it.
enum class Form { DecimalInt, HexInt, DecimalFloat, HexFloat };
struct Rule {
  Form form;
  const char* expr;
};
const Rule kRules[] = {
    {Form::DecimalInt, "0[iu]?"},
    {Form::DecimalInt, "[1-9][0-9]*[iu]?"},
    {Form::HexInt, "0[xX][0-9a-fA-F]+[iu]?"},
    {Form::DecimalFloat, "0[fh]"},
    {Form::DecimalFloat, "[1-9][0-9]*[fh]"},
    {Form::DecimalFloat, "[0-9]*\\.[0-9]+([eE][+-]?[0-9]+)?[fh]?"},
    {Form::DecimalFloat, "[0-9]+\\.[0-9]*([eE][+-]?[0-9]+)?[fh]?"},
    {Form::DecimalFloat, "[0-9]+[eE][+-]?[0-9]+[fh]?"},
    {Form::HexFloat, "0[xX][0-9a-fA-F]*\\.[0-9a-fA-F]+([pP][+-]?[0-9]+[fh]?)?"},
    {Form::HexFloat, "0[xX][0-9a-fA-F]+\\.[0-9a-fA-F]*([pP][+-]?[0-9]+[fh]?)?"},
    {Form::HexFloat, "0[xX][0-9a-fA-F]+[pP][+-]?[0-9]+[fh]?"},
};

// Strings matching one of these expressions (classes, escapes, groups and ? * +, all they use).
class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}
  std::string match(std::string_view expr) {
    std::string out;
    size_t i = 0;
    sequence(expr, i, out);
    return out;
  }
  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

 private:
  // Reads the atom at i (leaving i past it) and writes one instance of it.
  void atom(std::string_view e, size_t& i, std::string& out) {
    if (e[i] == '(') {
      ++i;
      sequence(e, i, out);
      ++i;  // ')'
    } else if (e[i] == '[') {
      std::string set;
      for (++i; e[i] != ']'; ++i) {
        if (e[i + 1] == '-' && e[i + 2] != ']') {
          for (char c = e[i]; c <= e[i + 2]; ++c) set += c;
          i += 2;
        } else {
          set += e[i];
        }
      }
      ++i;
      out += set[below(set.size())];
    } else {
      if (e[i] == '\\') ++i;
      out += e[i++];
    }
  }
  void sequence(std::string_view e, size_t& i, std::string& out) {
    while (i < e.size() && e[i] != ')') {
      const size_t start = i;
      std::string scratch;
      atom(e, i, scratch);  // finds the atom's end
      const char q = i < e.size() ? e[i] : '\0';
      size_t lo = 1, hi = 1;
      if (q == '?' || q == '*' || q == '+') {
        ++i;
        lo = q == '+' ? 1 : 0;
        // Mostly short runs, now and then long ones: past 64 bits, past every float's digits.
        hi = q == '?' ? 1 : below(8) == 0 ? 30 : 4;
      }
      const size_t count = lo + below(hi - lo + 1);
      for (size_t k = 0; k < count; ++k) {
        size_t j = start;
        atom(e, j, out);
      }
    }
  }
  std::mt19937 rng_;
};

// Strings near a match: a suffix too many, a digit too few, leading zeros, a doubled point, a
// letter's case changed, a character of the literals' alphabet put in or in place.
std::string near_miss(std::string s, Generator& g) {
  static const std::string alphabet = "0123456789abcdefABCDEFxXpPeE.+-fhiul";
  const size_t at = g.below(s.size() + 1);
  switch (g.below(7)) {
    case 0: return s + "fhiuFHIU"[g.below(8)];
    case 1: return s.size() > 1 ? s.erase(std::min(at, s.size() - 1), 1) : s;
    case 2: return std::string(1 + g.below(2), '0') + s;
    case 3: {
      const size_t dot = s.find('.');
      return s.insert(dot == std::string::npos ? at : dot, ".");
    }
    case 4: {
      for (size_t k = 0; k < s.size(); ++k) {
        char& c = s[(at + k) % s.size()];
        if (std::isalpha(static_cast<unsigned char>(c))) {
          c = char(std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c) : std::toupper(c));
          break;
        }
      }
      return s;
    }
    case 5: return s.insert(at, 1, alphabet[g.below(alphabet.size())]);
    default:
      if (!s.empty()) s[std::min(at, s.size() - 1)] = alphabet[g.below(alphabet.size())];
      return s;
  }
}

// The longest prefix of s one of the rules matches (the grammar's longest match rule), and the
// form of that rule; none where no rule matches a prefix.
struct Longest {
  size_t length = 0;
  Form form = Form::DecimalInt;
};
Longest longest_match(const std::string& s) {
  static const std::vector<std::pair<Form, std::regex>> rules = [] {
    std::vector<std::pair<Form, std::regex>> r;
    for (const Rule& rule : kRules) r.emplace_back(rule.form, std::regex(rule.expr));
    return r;
  }();
  Longest best;
  for (size_t n = s.size(); n > 0 && best.length == 0; --n) {
    for (const auto& [form, re] : rules) {
      if (!std::regex_match(s.begin(), s.begin() + std::ptrdiff_t(n), re)) continue;
      if (best.length == n && best.form != form) ADD_FAILURE() << "two forms match " << s.substr(0, n);
      best = {n, form};
    }
  }
  return best;
}

// Unsigned integers of any size, with what exact rounding needs.
struct Big {
  std::vector<uint32_t> w;  // least significant first, no high zero words
  static Big of(uint64_t v) {
    Big b;
    for (; v; v >>= 32) b.w.push_back(uint32_t(v));
    return b;
  }
  bool zero() const { return w.empty(); }
  size_t bits() const { return w.empty() ? 0 : 32 * (w.size() - 1) + size_t(std::bit_width(w.back())); }
  void mul_add(uint32_t m, uint32_t a) {
    uint64_t carry = a;
    for (uint32_t& x : w) {
      const uint64_t t = uint64_t(x) * m + carry;
      x = uint32_t(t);
      carry = t >> 32;
    }
    if (carry) w.push_back(uint32_t(carry));
    trim();
  }
  void shl(size_t k) {
    if (zero()) return;
    w.insert(w.begin(), k / 32, 0u);
    if (const unsigned r = unsigned(k % 32)) {
      uint32_t carry = 0;
      for (uint32_t& x : w) {
        const uint32_t next = x >> (32 - r);
        x = (x << r) | carry;
        carry = next;
      }
      if (carry) w.push_back(carry);
    }
  }
  void sub(const Big& o) {  // *this >= o
    int64_t borrow = 0;
    for (size_t i = 0; i < w.size(); ++i) {
      int64_t t = int64_t(w[i]) - borrow - (i < o.w.size() ? int64_t(o.w[i]) : 0);
      borrow = t < 0;
      w[i] = uint32_t(t + (borrow << 32));
    }
    trim();
  }
  void trim() {
    while (!w.empty() && w.back() == 0) w.pop_back();
  }
  friend int cmp(const Big& a, const Big& b) {
    if (a.w.size() != b.w.size()) return a.w.size() < b.w.size() ? -1 : 1;
    for (size_t i = a.w.size(); i-- > 0;)
      if (a.w[i] != b.w[i]) return a.w[i] < b.w[i] ? -1 : 1;
    return 0;
  }
};

// A binary float format: its precision and its normal exponents.
struct Format {
  int64_t p, emin, emax;
};
constexpr Format kF64{53, -1022, 1023}, kF32{24, -126, 127}, kF16{11, -14, 15};

// The exact value num / den * 2^e2 (num > 0) held as the quotient q * 2^g with some bits past
// every format's precision, and whether a remainder was left.
struct Exact {
  uint64_t q = 0;
  bool sticky = false;
  int64_t g = 0;
};
Exact divide(Big num, Big den, int64_t e2) {
  const int64_t s = kF64.p + 3 - (int64_t(num.bits()) - int64_t(den.bits()));
  if (s > 0)
    num.shl(size_t(s));
  else
    den.shl(size_t(-s));
  Exact x;
  for (int b = 60; b >= 0; --b) {
    Big t = den;
    t.shl(size_t(b));
    if (cmp(num, t) >= 0) {
      num.sub(t);
      x.q |= uint64_t(1) << b;
    }
  }
  x.sticky = !num.zero();
  x.g = e2 - s;
  return x;
}

struct Rounded {
  double value = 0;
  bool exact = true, overflow = false;
};
// x rounded to the nearest value of f, ties to even.
Rounded round_to(const Exact& x, const Format& f) {
  Rounded r;
  const int64_t width = int64_t(std::bit_width(x.q));
  const int64_t lsb = std::max(x.g + width - f.p, f.emin - f.p + 1);
  const int64_t shift = lsb - x.g;
  uint64_t m = 0;
  if (shift >= 63) {
    r.exact = false;  // below half the smallest step: q < 2^61
  } else {
    m = x.q >> shift;
    const uint64_t rem = x.q & ((uint64_t(1) << shift) - 1), half = uint64_t(1) << (shift - 1);
    r.exact = rem == 0 && !x.sticky;
    if (rem > half || (rem == half && (x.sticky || (m & 1)))) ++m;
  }
  r.overflow = m != 0 && int64_t(std::bit_width(m)) - 1 + lsb > f.emax;
  if (!r.overflow) r.value = std::ldexp(double(m), int(lsb));
  return r;
}

int digit_value(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// What a whole literal token denotes, computed from its text alone.
struct Expected {
  wgsl::NumberType type = wgsl::NumberType::AbstractInt;
  bool refused = false;
  ir::Literal value;
};
Expected expected_value(const std::string& t, Form form) {
  using wgsl::NumberType;
  Expected r;
  const bool hex = form == Form::HexInt || form == Form::HexFloat;
  const char last = t.back();
  std::string body = hex ? t.substr(2) : t;
  if (form == Form::DecimalInt || form == Form::HexInt) {
    r.type = last == 'i' ? NumberType::I32 : last == 'u' ? NumberType::U32 : NumberType::AbstractInt;
    if (r.type != NumberType::AbstractInt) body.pop_back();
    uint64_t v = 0;
    bool big = false;
    for (const char c : body) {
      const unsigned base = hex ? 16 : 10;
      big = big || v > (UINT64_MAX - unsigned(digit_value(c))) / base;
      v = v * base + unsigned(digit_value(c));
    }
    const uint64_t limit = r.type == NumberType::I32 ? INT32_MAX : r.type == NumberType::U32 ? UINT32_MAX : INT64_MAX;
    r.refused = big || v > limit;
    r.value.kind = r.type == NumberType::I32   ? ir::Literal::Kind::I32
                   : r.type == NumberType::U32 ? ir::Literal::Kind::U32
                                               : ir::Literal::Kind::AbstractInt;
    if (r.type == NumberType::U32)
      r.value.u = v;
    else
      r.value.i = int64_t(v);
    return r;
  }
  // A hexadecimal float has a suffix only after its exponent.
  const bool suffixed = (last == 'f' || last == 'h') && (!hex || body.find_first_of("pP") != std::string::npos);
  r.type = !suffixed ? NumberType::AbstractFloat : last == 'f' ? NumberType::F32 : NumberType::F16;
  if (suffixed) body.pop_back();
  const size_t e = body.find_first_of(hex ? "pP" : "eE");
  int64_t exponent = 0;
  if (e != std::string::npos) {
    const bool minus = body[e + 1] == '-';
    for (size_t k = e + 1; k < body.size(); ++k)
      if (std::isdigit(static_cast<unsigned char>(body[k])))
        exponent = std::min<int64_t>(exponent * 10 + (body[k] - '0'), 1 << 20);
    if (minus) exponent = -exponent;
  }
  Big digits;
  int64_t scale = 0;  // of the last digit: a power of 2 (hexadecimal) or of 10
  bool point = false;
  for (const char c : body.substr(0, e)) {
    if (c == '.') {
      point = true;
      continue;
    }
    digits.mul_add(hex ? 16 : 10, uint32_t(digit_value(c)));
    if (point) scale -= hex ? 4 : 1;
  }
  scale += exponent;
  const Format f = r.type == NumberType::F32 ? kF32 : r.type == NumberType::F16 ? kF16 : kF64;
  // Beyond these the value is past every format's range or below half its smallest value.
  const int64_t magnitude =
      int64_t(digits.bits()) + (hex ? scale : int64_t(std::floor(double(scale) * 3.3219280948873623)));
  Rounded v, abstract;
  if (digits.zero() || magnitude < -1200) {
    v.exact = abstract.exact = digits.zero();
  } else if (magnitude > 1200) {
    v.overflow = abstract.overflow = true;
  } else {
    Big den = Big::of(1);
    if (!hex)
      for (int64_t k = 0; k < std::abs(scale); ++k) (scale >= 0 ? digits : den).mul_add(10, 0);
    const Exact x = divide(digits, den, hex ? scale : 0);
    v = round_to(x, f);
    abstract = round_to(x, kF64);
  }
  // Abstract floats round. An f32 or f16 is refused where its value as an abstract float is past
  // the type's largest finite value, and a hexadecimal one unless exact; else it rounds once.
  const double largest = std::ldexp(double((uint64_t(1) << f.p) - 1), int(f.emax - f.p + 1));
  r.refused = !suffixed ? v.overflow : hex ? !v.exact || v.overflow : abstract.overflow || abstract.value > largest;
  r.value.kind = r.type == NumberType::F32   ? ir::Literal::Kind::F32
                 : r.type == NumberType::F16 ? ir::Literal::Kind::F16
                                             : ir::Literal::Kind::AbstractFloat;
  r.value.f = v.value;
  return r;
}

// The spellings the grammar decides on its own, and the edges of each range.
const char* const kLiteralSpellings[] = {
    // A suffix of a hexadecimal float only after its exponent; a bare one only after 0 or [1-9][0-9]*.
    "0x1.8f", "0x.f", "0x1.8h", "0x1.8fp0", "0x1.8fp0f", "0x1.8fp0h", "0x1.p1h", "0x1.8i", "01f", "00f", "012f", "09f",
    // Forms cut short or led by zeros.
    "0", "00", "0i", "0u", "0f", "0h", "0x", "0X1", "0x1p", "0x1p+", "0x.p1", "1e", "1e+", "1.e5", ".5e-3h", "1..2",
    "01.5", "09e1", "1lf", "1li",
    // The edges of the integers' ranges.
    "9223372036854775807", "9223372036854775808", "0x7fffffffffffffff", "2147483647i", "2147483648i", "4294967295u",
    "4294967296u", "0xffffffffu",
    // The edges of the floats' ranges, and ties of f16 in the nearest double and f32.
    "1.000488281250001h", "1.000488281250000000001h", "65504h", "65504.1h", "65520h", "3.4028234663852886e38f",
    "3.4028235e38f", "0x1.fffffep127f", "0x1.ffffffp127f", "0x1p-24h", "0x1p-25h", "1.7976931348623157e308",
    "1.7976931348623158e308", "1.797693134862315807e308", "0x1.fffffffffffff8p1023", "0x1.fffffffffffff7p1023",
    "4.9406564584124654e-324", "2.4703282292062327e-324", "2.4703282292062328e-324", "1e-400", "0x1p-1075",
    "0x1.0000000000001p-1075"};

void check_literal(const std::string& s) {
  SCOPED_TRACE("literal text: " + s);
  const Longest want = longest_match(s);
  const wgsl::NumberToken got = wgsl::number_token(s, 0);
  ASSERT_EQ(got.end, want.length) << "the token's extent";
  if (want.length == 0) return;
  const std::string token = s.substr(0, want.length);
  const Expected e = expected_value(token, want.form);
  EXPECT_EQ(int(got.type), int(e.type)) << "the token's type";
  EXPECT_EQ(got.hex, want.form == Form::HexInt || want.form == Form::HexFloat);
  auto v = wgsl::number_value(token);
  if (e.refused) {
    EXPECT_FALSE(v.is_ok()) << "taken as " << (v.is_ok() ? v.value().f : 0.0);
    return;
  }
  ASSERT_TRUE(v.is_ok()) << v.error();
  EXPECT_EQ(int(v.value().kind), int(e.value.kind));
  EXPECT_EQ(v.value().i, e.value.i);
  EXPECT_EQ(v.value().u, e.value.u);
  EXPECT_EQ(std::bit_cast<uint64_t>(v.value().f), std::bit_cast<uint64_t>(e.value.f))
      << v.value().f << " where " << e.value.f << " is exact";
  // The front end reads the whole token so: a program of it alone is taken.
  if (want.length == s.size()) {
    const std::string program = "enable f16;\nconst c = " + s + ";";
    auto parsed = wgsl::parse(program);
    EXPECT_TRUE(parsed.is_ok()) << describe(parsed.error(), program);
  }
}

}  // namespace literal_grammar

TEST(Lexer, NumericLiteralsFollowTheGrammarsExpressions) {
  using namespace literal_grammar;
  for (const char* s : kLiteralSpellings) check_literal(s);
  const quorvel_utils::testing::ChangingSeed seed;
  Generator g(seed);
  for (int n = 0; n < 1000; ++n) {
    for (const Rule& rule : kRules) {
      const std::string m = g.match(rule.expr);
      check_literal(m);
      check_literal(near_miss(m, g));
      check_literal(near_miss(near_miss(m, g), g));
      if (::testing::Test::HasFailure()) return;  // the first fault, not a flood of them
    }
  }
}

}  // namespace
