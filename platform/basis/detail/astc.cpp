/*
 * Reads and writes ASTC integer sequences, turns their color values into 8-bit levels and finds
 * the partition of a pixel in a 4x4 block. A value is held in two parts, a trit or quint digit and
 * its plain bits, and the range table gives the share of each. Encoding inverts decoding through
 * tables filled by running the decoder over every code, so a change to the digit decoding changes
 * what is written too.
 */
#include "basis/detail/astc.hpp"

#include "basis/detail/bits.hpp"

namespace basis::detail {

// Entries hold bits, trits and quints, in rising number of levels: entry 4 is one bit and a trit,
// 2 * 3 = 6 levels, and entry 20 is 8 bits, 256 levels. range_index is used as it comes and must
// be 0 to 20.
AstcRange astc_range(uint32_t range_index) {
  static constexpr AstcRange kRanges[21] = {{1, 0, 0}, {0, 1, 0}, {2, 0, 0}, {0, 0, 1}, {1, 1, 0}, {3, 0, 0},
                                            {1, 0, 1}, {2, 1, 0}, {4, 0, 0}, {2, 0, 1}, {3, 1, 0}, {5, 0, 0},
                                            {3, 0, 1}, {4, 1, 0}, {6, 0, 0}, {4, 0, 1}, {5, 1, 0}, {7, 0, 0},
                                            {5, 0, 1}, {6, 1, 0}, {8, 0, 0}};
  return kRanges[range_index];
}

// Five trits share 8 bits and three quints share 7; a partial group takes its share rounded up.
// Four values of range 4 need 4 plain bits and (4 * 8 + 4) / 5 = 7 trit bits, 11 in all.
uint32_t astc_sequence_bits(uint32_t range_index, uint32_t count) {
  const AstcRange r = astc_range(range_index);
  uint32_t bits = count * r.bits;
  if (r.trits) bits += (count * 8 + 4) / 5;
  if (r.quints) bits += (count * 7 + 2) / 3;
  return bits;
}

namespace {

// Unpacks 8 bits into five digits of 0 to 2. Bit pairs that would read as 3 mark digits that are
// 2, which moves the remaining digits to other bits. For 255, c becomes 31 and the digits are 2,
// 1, 2, 2, 2.
void decode_trits(uint32_t t, uint8_t out[5]) {
  uint32_t c, t3, t4;
  auto bit = [](uint32_t v, int i) { return (v >> i) & 1u; };
  if (((t >> 2) & 7) == 7) {
    c = (((t >> 5) & 7) << 2) | (t & 3);
    t4 = 2;
    t3 = 2;
  } else {
    c = t & 31;
    if (((t >> 5) & 3) == 3) {
      t4 = 2;
      t3 = bit(t, 7);
    } else {
      t4 = bit(t, 7);
      t3 = (t >> 5) & 3;
    }
  }
  uint32_t t0, t1, t2;
  if ((c & 3) == 3) {
    t2 = 2;
    t1 = bit(c, 4);
    t0 = (bit(c, 3) << 1) | (bit(c, 2) & ~bit(c, 3) & 1);
  } else if (((c >> 2) & 3) == 3) {
    t2 = 2;
    t1 = 2;
    t0 = c & 3;
  } else {
    t2 = bit(c, 4);
    t1 = (c >> 2) & 3;
    t0 = (bit(c, 1) << 1) | (bit(c, 0) & ~bit(c, 1) & 1);
  }
  out[0] = uint8_t(t0);
  out[1] = uint8_t(t1);
  out[2] = uint8_t(t2);
  out[3] = uint8_t(t3);
  out[4] = uint8_t(t4);
}

// Unpacks 7 bits into three digits of 0 to 4. Bits 1 and 2 both set mark a 4 in q2, or, with bits
// 5 and 6 clear, in q0 and q1: code 7 gives 4, 4, 4.
void decode_quints(uint32_t q, uint8_t out[3]) {
  auto bit = [](uint32_t v, int i) { return (v >> i) & 1u; };
  uint32_t q0, q1, q2;
  if (((q >> 1) & 3) == 3 && ((q >> 5) & 3) == 0) {
    q2 = (bit(q, 0) << 2) | ((bit(q, 4) & ~bit(q, 0) & 1) << 1) | (bit(q, 3) & ~bit(q, 0) & 1);
    q1 = 4;
    q0 = 4;
  } else {
    uint32_t c;
    if (((q >> 1) & 3) == 3) {
      q2 = 4;
      c = (((q >> 3) & 3) << 3) | ((~(q >> 5) & 3) << 1) | bit(q, 0);
    } else {
      q2 = (q >> 5) & 3;
      c = q & 31;
    }
    // c & 7 is at most 5 on both paths, because its upper two bits are never both set. 5 marks a
    // q1 of 4, so q0 stays within 0 to 4.
    if ((c & 7) == 5) {
      q1 = 4;
      q0 = (c >> 3) & 3;
    } else {
      q1 = (c >> 3) & 3;
      q0 = c & 7;
    }
  }
  out[0] = uint8_t(q0);
  out[1] = uint8_t(q1);
  out[2] = uint8_t(q2);
}

}  // namespace

void astc_decode_sequence(const uint8_t* bytes, uint32_t offset, uint32_t range_index, uint32_t count, uint8_t* tq,
                          uint8_t* plain) {
  const AstcRange r = astc_range(range_index);
  const uint32_t n = r.bits;
  if (!r.trits && !r.quints) {
    for (uint32_t i = 0; i < count; ++i) {
      tq[i] = 0;
      plain[i] = uint8_t(read_bits(bytes, offset, n));
      offset += n;
    }
    return;
  }
  // Trit blocks interleave 8 packed bits among 5 values as 2,2,1,2,1; quint blocks 7 bits among 3 as 3,2,2.
  static constexpr uint8_t kTritSplit[5] = {2, 2, 1, 2, 1};
  static constexpr uint8_t kQuintSplit[3] = {3, 2, 2};
  const uint32_t group = r.trits ? 5 : 3;
  const uint8_t* split = r.trits ? kTritSplit : kQuintSplit;
  const uint32_t total = astc_sequence_bits(range_index, count);
  const uint32_t end = offset + total;
  for (uint32_t first = 0; first < count; first += group) {
    uint32_t packed = 0, packed_shift = 0;
    uint8_t values[5] = {};
    // Runs over the whole group even when count ends inside it. Four values of range 4 fill 3 + 3
    // + 2 + 3 = 11 bits; the fifth lies past the end and adds only zeros.
    for (uint32_t j = 0; j < group; ++j) {
      // Bits past the sequence's end read as zero, as the format defines for partial groups.
      auto take = [&](uint32_t bits) {
        uint32_t v = 0;
        for (uint32_t b = 0; b < bits; ++b) {
          if (offset < end) v |= read_bits(bytes, offset, 1) << b;
          ++offset;
        }
        return v;
      };
      values[j] = uint8_t(take(n));
      packed |= take(split[j]) << packed_shift;
      packed_shift += split[j];
    }
    uint8_t digits[5];
    if (r.trits) {
      decode_trits(packed, digits);
    } else {
      decode_quints(packed, digits);
    }
    for (uint32_t j = 0; j < group && first + j < count; ++j) {
      tq[first + j] = digits[j];
      plain[first + j] = values[j];
    }
  }
}

namespace {

// Packed trit (8-bit) and quint (7-bit) codes of every digit combination.
struct PackTables {
  uint8_t trits[243];
  uint8_t quints[125];
  // Files each code under its digits read as a base-3 or base-5 number, first digit lowest. Where
  // several codes give the same digits, as 223 and 255 both give 2, 1, 2, 2, 2, the lowest is
  // kept.
  PackTables() {
    bool seen_t[243] = {}, seen_q[125] = {};
    for (uint32_t t = 0; t < 256; ++t) {
      uint8_t d[5];
      decode_trits(t, d);
      const uint32_t k = d[0] + 3 * (d[1] + 3 * (d[2] + 3 * (d[3] + 3 * d[4])));
      if (!seen_t[k]) trits[k] = uint8_t(t);
      seen_t[k] = true;
    }
    for (uint32_t q = 0; q < 128; ++q) {
      uint8_t d[3];
      decode_quints(q, d);
      const uint32_t k = d[0] + 5 * (d[1] + 5 * d[2]);
      if (!seen_q[k]) quints[k] = uint8_t(q);
      seen_q[k] = true;
    }
  }
};

const PackTables& pack_tables() {
  static const PackTables kTables;
  return kTables;
}

}  // namespace

void astc_encode_sequence(uint8_t* bytes, uint32_t offset, uint32_t range_index, uint32_t count, const uint8_t* tq,
                          const uint8_t* plain) {
  const AstcRange r = astc_range(range_index);
  const uint32_t n = r.bits;
  const uint32_t end = offset + astc_sequence_bits(range_index, count);
  // Bits past the end advance the offset but are not written, so a padded last group leaves what
  // follows the sequence untouched.
  auto put = [&](uint32_t bits, uint32_t value) {
    for (uint32_t b = 0; b < bits; ++b, ++offset)
      if (offset < end) write_bits(bytes, offset, 1, (value >> b) & 1);
  };
  if (!r.trits && !r.quints) {
    for (uint32_t i = 0; i < count; ++i) put(n, plain[i]);
    return;
  }
  static constexpr uint8_t kTritSplit[5] = {2, 2, 1, 2, 1};
  static constexpr uint8_t kQuintSplit[3] = {3, 2, 2};
  const uint32_t group = r.trits ? 5 : 3;
  const uint8_t* split = r.trits ? kTritSplit : kQuintSplit;
  for (uint32_t first = 0; first < count; first += group) {
    uint32_t key = 0;
    // Digits missing from the last group count as 0, which also makes the cut-off high bits of the
    // code 0, as the decoder assumes. The order must match the tables: digits 2, 1 give 1 * 3 + 2
    // = 5.
    for (uint32_t j = group; j-- > 0;) key = key * (r.trits ? 3 : 5) + (first + j < count ? tq[first + j] : 0);
    uint32_t packed = r.trits ? pack_tables().trits[key] : pack_tables().quints[key];
    for (uint32_t j = 0; j < group; ++j) {
      put(n, first + j < count ? plain[first + j] : 0);
      put(split[j], packed & ((1u << split[j]) - 1));
      packed >>= split[j];
    }
  }
}

uint8_t astc_unquantize_color(uint32_t range_index, uint32_t tq, uint32_t plain) {
  const AstcRange r = astc_range(range_index);
  const uint32_t n = r.bits;
  if (!r.trits && !r.quints) {
    // Bit replication up to 8 bits.
    uint32_t v = plain << (8 - n);
    // With 3 bits, 101 starts as 10100000 and ends as 10110110, which is 182.
    for (uint32_t s = n; s < 8; s += n) v |= v >> n;
    return uint8_t(v);
  }
  // The lowest bit mirrors the scale by flipping all 9 bits of t, and supplies the top bit of the
  // result. With one bit and a trit, digits 0, 1, 2 give 0, 51, 102 when it is clear and 255, 204,
  // 153 when it is set.
  const uint32_t a = (plain & 1) ? 0x1FF : 0;
  const uint32_t b = (plain >> 1) & 1, c = (plain >> 2) & 1, d = (plain >> 3) & 1, e = (plain >> 4) & 1,
                 f = (plain >> 5) & 1;
  uint32_t bb = 0, cc = 0;
  if (r.trits) {
    switch (n) {
      case 1: cc = 204; break;
      case 2:
        bb = (b << 8) | (b << 4) | (b << 2) | (b << 1);
        cc = 93;
        break;
      case 3:
        bb = (c << 8) | (b << 7) | (c << 3) | (b << 2) | (c << 1) | b;
        cc = 44;
        break;
      case 4:
        bb = (d << 8) | (c << 7) | (b << 6) | (d << 2) | (c << 1) | b;
        cc = 22;
        break;
      case 5:
        bb = (e << 8) | (d << 7) | (c << 6) | (b << 5) | (e << 1) | d;
        cc = 11;
        break;
      case 6:
        bb = (f << 8) | (e << 7) | (d << 6) | (c << 5) | (b << 4) | f;
        cc = 5;
        break;
      default: break;
    }
  } else {
    switch (n) {
      case 1: cc = 113; break;
      case 2:
        bb = (b << 8) | (b << 3) | (b << 2);
        cc = 54;
        break;
      case 3:
        bb = (c << 8) | (b << 7) | (c << 2) | (b << 1) | c;
        cc = 26;
        break;
      case 4:
        bb = (d << 8) | (c << 7) | (b << 6) | (d << 1) | c;
        cc = 13;
        break;
      case 5:
        bb = (e << 8) | (d << 7) | (c << 6) | (b << 5) | e;
        cc = 6;
        break;
      default: break;
    }
  }
  uint32_t t = tq * cc + bb;
  t ^= a;
  return uint8_t((a & 0x80) | (t >> 2));
}

// A dense number from 0 to the count of levels less one, not an order by color: in range 4, digit
// 0 with plain bit 1 ranks 1 but unquantizes to 255, while digit 1 with bit 0 ranks 2 and gives
// 51.
uint32_t astc_rank(uint32_t range_index, uint32_t tq, uint32_t plain) {
  const AstcRange r = astc_range(range_index);
  return (tq << r.bits) | plain;
}

namespace {
// The format fixes these steps and their order; another mix would give partitions that differ from
// a decoder's. Arithmetic wraps at 32 bits.
uint32_t hash52(uint32_t p) {
  p ^= p >> 15;
  p *= 0xEEDE0891u;
  p ^= p >> 5;
  p += p << 16;
  p ^= p >> 7;
  p ^= p >> 3;
  p ^= p << 6;
  p ^= p >> 17;
  return p;
}
}  // namespace

uint32_t astc_partition(uint32_t seed, uint32_t x, uint32_t y, uint32_t partitions) {
  if (partitions <= 1) return 0;
  // 4x4 is a small block: coordinates are doubled.
  x <<= 1;
  y <<= 1;
  // Gives each partition count its own patterns. Multiples of 1,024 leave the low bits alone, so
  // the tests of seed below still see the caller's.
  seed += (partitions - 1) * 1024;
  const uint32_t rnum = hash52(seed);
  uint32_t s[12];
  s[0] = rnum & 0xF;
  s[1] = (rnum >> 4) & 0xF;
  s[2] = (rnum >> 8) & 0xF;
  s[3] = (rnum >> 12) & 0xF;
  s[4] = (rnum >> 16) & 0xF;
  s[5] = (rnum >> 20) & 0xF;
  s[6] = (rnum >> 24) & 0xF;
  s[7] = (rnum >> 28) & 0xF;
  s[8] = (rnum >> 18) & 0xF;
  s[9] = (rnum >> 22) & 0xF;
  s[10] = (rnum >> 26) & 0xF;
  s[11] = ((rnum >> 30) | (rnum << 2)) & 0xF;
  for (uint32_t& v : s) v *= v;
  uint32_t sh1, sh2;
  if (seed & 1) {
    sh1 = (seed & 2) ? 4 : 5;
    sh2 = (partitions == 3) ? 6 : 5;
  } else {
    sh1 = (partitions == 3) ? 6 : 5;
    sh2 = (seed & 2) ? 4 : 5;
  }
  const uint32_t sh3 = (seed & 0x10) ? sh1 : sh2;
  s[0] >>= sh1;
  s[1] >>= sh2;
  s[2] >>= sh1;
  s[3] >>= sh2;
  s[4] >>= sh1;
  s[5] >>= sh2;
  s[6] >>= sh1;
  s[7] >>= sh2;
  s[8] >>= sh3;
  s[9] >>= sh3;
  s[10] >>= sh3;
  s[11] >>= sh3;
  uint32_t a = (s[0] * x + s[1] * y + (rnum >> 14)) & 0x3F;
  uint32_t b = (s[2] * x + s[3] * y + (rnum >> 10)) & 0x3F;
  uint32_t c = (s[4] * x + s[5] * y + (rnum >> 6)) & 0x3F;
  uint32_t d = (s[6] * x + s[7] * y + (rnum >> 2)) & 0x3F;
  // Unused partitions score 0 and ties go to the lower number, so they are never returned: with
  // two partitions, either a >= b gives 0 or b is above 0 and gives 1.
  if (partitions < 4) d = 0;
  if (partitions < 3) c = 0;
  if (a >= b && a >= c && a >= d) return 0;
  if (b >= c && b >= d) return 1;
  if (c >= d) return 2;
  return 3;
}

}  // namespace basis::detail
