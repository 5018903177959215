// The textual object notation reader (scene, meta and animation-graph files): any text, read as
// a value of any shape and through requests of shapes chosen from the input, ends in a value or
// an error, never a crash, a hang or a read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "notation/reader.hpp"

namespace {

using notation::Reader;
using notation::ValueKind;

// Drives the notation reader over one text in two ways. walk_any follows the text, picking the
// read that fits the kind it peeks, and recurses through walk_elements for anything with contents.
// request ignores what the text holds and asks for shapes drawn from a seeded generator, so many
// requests do not match. run gives each pass its own copy of one opened reader, and the entry
// point calls run twice, under two sets of options. In the walking and requesting functions false
// means a read failed and the caller must stop.
bool walk_any(Reader& r);

// The caller has already opened c. An empty key or a false element is the reader's sign that c has
// ended, so r.end is not called here. In a map each element is a key, and entry_value must come
// between it and its value: {1: 2} runs next_element, walk_any for 1, entry_value, walk_any for 2,
// then next_element once more.
bool walk_elements(Reader& r, notation::Compound& c, bool fields, bool map) {
  for (;;) {
    if (fields) {
      auto key = r.next_key(c);
      if (key.is_err()) return false;
      if (!*key) return true;
    } else {
      auto more = r.next_element(c);
      if (more.is_err()) return false;
      if (!*more) return true;
    }
    if (!walk_any(r)) return false;
    if (map) {
      if (r.entry_value(c).is_err() || !walk_any(r)) return false;
    }
  }
}

bool walk_any(Reader& r) {
  auto kind = r.peek_kind();
  if (kind.is_err()) {
    (void)kind.error().debug_format();
    return false;
  }
  switch (*kind) {
    case ValueKind::Bool: return r.read_bool().is_ok();
    // The unsigned read is tried only when the signed one fails, as it must for
    // 9223372036854775808, one above the largest int64.
    case ValueKind::Integer: return r.read_i64().is_ok() || r.read_u64().is_ok();
    case ValueKind::Float: return r.read_f64().is_ok();
    case ValueKind::String: return r.read_string().is_ok();
    case ValueKind::Char: return r.read_char().is_ok();
    case ValueKind::Unit: return r.read_unit().is_ok();
    case ValueKind::Identifier: return r.read_identifier().is_ok();
    case ValueKind::None:
    case ValueKind::Some: {
      auto o = r.begin_option();
      if (o.is_err()) return false;
      if (!*o) return true;
      // A present option is an open compound: its one inner value is read first, then it is ended.
      // An absent one has nothing to end.
      return walk_any(r) && r.end(**o).is_ok();
    }
    case ValueKind::Struct:
    case ValueKind::Tuple: {
      const bool fields = *kind == ValueKind::Struct;
      auto c = fields ? r.begin_struct("") : r.begin_tuple();
      return c.is_ok() && walk_elements(r, *c, fields, false);
    }
    case ValueKind::NamedStruct:
    case ValueKind::NamedTuple: {
      const bool fields = *kind == ValueKind::NamedStruct;
      // The variant's name has to be consumed before its contents can be opened.
      if (r.read_variant().is_err()) return false;
      auto c = fields ? r.begin_struct_variant() : r.begin_tuple_variant();
      return c.is_ok() && walk_elements(r, *c, fields, false);
    }
    case ValueKind::List: {
      auto c = r.begin_seq();
      return c.is_ok() && walk_elements(r, *c, false, false);
    }
    case ValueKind::Map: {
      auto c = r.begin_map();
      return c.is_ok() && walk_elements(r, *c, false, true);
    }
  }
  return false;
}

// Requests of shapes picked by a generator seeded from the text, as a typed reader would make
// them for types that may or may not match the text.
struct Rng {
  std::uint64_t state;
  std::uint32_t next() {
    // Unsigned arithmetic wraps, so the step is taken modulo 2^64. The low bits of such a
    // generator repeat after short periods, so only the top 31 bits are handed out, as 0 to
    // 2147483647.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(state >> 33);
  }
};

bool request(Reader& r, Rng& rng, int budget);

// With fixed set, this asks for a tuple of 0 to 3 elements whatever the text holds: for a count of
// 2 against (1, 2, 3) it reads two and calls end with the third unread. Otherwise it reads until
// the reader reports no more, or ends c after 16 elements. end is called only when the loop stops
// before the reader has reported the end itself.
bool request_elements(Reader& r, Rng& rng, notation::Compound& c, int budget, bool map, bool fixed) {
  const std::uint32_t count = rng.next() % 4;
  for (std::uint32_t i = 0; i < 16; ++i) {
    if (fixed && i == count) return r.end(c).is_ok();
    auto more = r.next_element(c);
    if (more.is_err()) return false;
    if (!*more) return true;
    if (!request(r, rng, budget - 1)) return false;
    if (map && (r.entry_value(c).is_err() || !request(r, rng, budget - 1))) return false;
  }
  return r.end(c).is_ok();
}

bool request_fields(Reader& r, Rng& rng, notation::Compound& c, int budget) {
  for (int i = 0; i < 16; ++i) {
    auto key = r.next_key(c);
    if (key.is_err()) return false;
    if (!*key) return true;
    // About one field in four is skipped, as a typed reader does with a key it does not know; the
    // others are read as a random shape.
    if ((rng.next() & 3) == 0) {
      if (r.skip_value().is_err()) return false;
    } else if (!request(r, rng, budget - 1)) {
      return false;
    }
  }
  return r.end(c).is_ok();
}

bool request(Reader& r, Rng& rng, int budget) {
  // Each nested request gets a smaller budget, so recursion stops here even when the text nests
  // deeper than the generator should follow.
  if (budget <= 0) return r.skip_value().is_ok();
  // Values 19 to 21 have no case of their own and fall to default, so variants are asked for in 3
  // of 22 draws.
  switch (rng.next() % 22) {
    case 0: return r.read_bool().is_ok();
    case 1: return r.read_i8().is_ok();
    case 2: return r.read_u16().is_ok();
    case 3: return r.read_i32().is_ok();
    case 4: return r.read_u64().is_ok();
    case 5: return r.read_f32().is_ok();
    case 6: return r.read_f64().is_ok();
    case 7: return r.read_char().is_ok();
    case 8: return r.read_string().is_ok();
    case 9: return r.read_unit().is_ok();
    case 10: return r.read_identifier().is_ok();
    case 11: return r.skip_value().is_ok();
    case 12: {
      auto c = r.begin_struct((rng.next() & 1) ? "" : "Scene");
      return c.is_ok() && request_fields(r, rng, *c, budget);
    }
    case 13: {
      auto c = r.begin_tuple();
      return c.is_ok() && request_elements(r, rng, *c, budget, false, true);
    }
    case 14: {
      auto c = r.begin_tuple_struct("Vec3");
      return c.is_ok() && request_elements(r, rng, *c, budget, false, true);
    }
    case 15: {
      auto c = r.begin_newtype_struct("Name");
      return c.is_ok() && request(r, rng, budget - 1) && r.end(*c).is_ok();
    }
    case 16: {
      auto c = r.begin_seq();
      return c.is_ok() && request_elements(r, rng, *c, budget, false, false);
    }
    case 17: {
      auto c = r.begin_map();
      return c.is_ok() && request_elements(r, rng, *c, budget, true, false);
    }
    case 18: {
      auto o = r.begin_option();
      if (o.is_err()) return false;
      return !*o || (request(r, rng, budget - 1) && r.end(**o).is_ok());
    }
    default: {
      if (r.read_variant().is_err()) return false;
      switch (rng.next() % 4) {
        case 0: return r.read_unit_variant().is_ok();
        case 1: {
          auto c = r.begin_newtype_variant();
          return c.is_ok() && request(r, rng, budget - 1) && r.end(*c).is_ok();
        }
        case 2: {
          auto c = r.begin_tuple_variant();
          return c.is_ok() && request_elements(r, rng, *c, budget, false, true);
        }
        default: {
          auto c = r.begin_struct_variant();
          return c.is_ok() && request_fields(r, rng, *c, budget);
        }
      }
    }
  }
}

void run(std::string_view text, notation::Options options, std::uint64_t seed) {
  auto opened = Reader::open(text, options);
  if (opened.is_err()) {
    (void)opened.error().display_format();
    return;
  }
  {
    Reader r = *opened;
    if (walk_any(r)) (void)r.finish();
    (void)r.position();
  }
  Rng rng{seed};
  // rng carries on from round to round, so the three rounds ask for different series of shapes
  // from the same text.
  for (int round = 0; round < 3; ++round) {
    Reader r = *opened;
    const bool ok = request(r, rng, 24);
    // After a failure the reader may be in any state; further requests must still be safe.
    (void)request(r, rng, 4);
    if (ok) (void)r.finish();
    (void)r.custom_error("x").debug_format();
    (void)r.invalid_length(1, "2").display_format();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::uint64_t seed = 1469598103934665603ull;
  // The seed depends on the input alone, so a failing input repeats the same requests when
  // replayed. Mixing stops after 64 bytes.
  for (std::size_t i = 0; i < size && i < 64; ++i) seed = (seed ^ data[i]) * 1099511628211ull;
  run(text, {}, seed);
  notation::Options all;
  all.extensions = {true, true, true, true};
  all.recursion_limit = 16;
  run(text, all, seed ^ size);
  return 0;
}
