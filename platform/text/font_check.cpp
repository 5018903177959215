/*
 * Decides whether bytes can be used as a font and where the tables of one face lie. face_count
 * recognises the container and bounds a collection's offset table; check_face relies on that to
 * find the face's directory, and check_single then walks the directory and validates the tables.
 * The first failure ends the check with its error kind. Nothing is copied or kept: the resulting
 * FaceLayout holds offsets into the caller's bytes, so it has meaning only together with them.
 */
#include "text/font_check.hpp"

#include "text/detail/bytes.hpp"

namespace text {

using detail::be16;
using detail::be32;
using detail::tag;

std::string_view debug_name(FaceParsingError error) {
  switch (error) {
    case FaceParsingError::MalformedFont: return "MalformedFont";
    case FaceParsingError::UnknownMagic: return "UnknownMagic";
    case FaceParsingError::FaceIndexOutOfBounds: return "FaceIndexOutOfBounds";
    case FaceParsingError::NoHeadTable: return "NoHeadTable";
    case FaceParsingError::NoHheaTable: return "NoHheaTable";
    case FaceParsingError::NoMaxpTable: return "NoMaxpTable";
  }
  // Reached only by a value outside the enumerators, which a cast could produce.
  return "MalformedFont";
}

std::string_view display_text(FaceParsingError error) {
  switch (error) {
    case FaceParsingError::MalformedFont: return "malformed font";
    case FaceParsingError::UnknownMagic: return "unknown magic";
    case FaceParsingError::FaceIndexOutOfBounds: return "face index is out of bounds";
    case FaceParsingError::NoHeadTable: return "the head table is missing or malformed";
    case FaceParsingError::NoHheaTable: return "the hhea table is missing or malformed";
    case FaceParsingError::NoMaxpTable: return "the maxp table is missing or malformed";
  }
  return "malformed font";
}

namespace {

constexpr std::uint32_t kTrueType = 0x00010000;
constexpr std::uint32_t kAppleTrue = tag('t', 'r', 'u', 'e');
constexpr std::uint32_t kOpenType = tag('O', 'T', 'T', 'O');
constexpr std::uint32_t kCollection = tag('t', 't', 'c', 'f');

bool single_font_magic(std::uint32_t magic) { return magic == kTrueType || magic == kAppleTrue || magic == kOpenType; }

Err<FontError> fail(FaceParsingError kind) { return Err(FontError{kind}); }

// A table that lies (partly) outside the data counts as absent, like a missing one.
TableRange checked(std::span<const std::uint8_t> bytes, std::uint32_t offset, std::uint32_t length) {
  // Compares by subtraction, since offset + length could wrap in 32 bits: offset 0xFFFFFFF0 with
  // length 0x20 would sum to 0x10.
  if (offset > bytes.size() || bytes.size() - offset < length) return {};
  return {offset, length};
}

Result<FaceLayout> check_single(std::span<const std::uint8_t> bytes, std::uint32_t at, std::uint32_t index) {
  auto magic = be32(bytes, at);
  if (!magic) return fail(FaceParsingError::MalformedFont);
  if (!single_font_magic(*magic)) return fail(FaceParsingError::UnknownMagic);
  auto count = be16(bytes, std::size_t{at} + 4);
  if (!count) return fail(FaceParsingError::MalformedFont);
  const std::size_t records = std::size_t{at} + 12;
  // The directory is a 12-byte header followed by 16-byte records, so 10 tables at offset 0 need
  // 172 bytes. Passing this test is what makes the unconditional dereferences in the loop below
  // valid.
  if (records + std::size_t{*count} * 16 > bytes.size()) return fail(FaceParsingError::MalformedFont);

  FaceLayout face;
  face.index = index;
  face.directory_offset = at;
  for (std::size_t i = 0; i < *count; ++i) {
    const std::size_t r = records + i * 16;
    const std::uint32_t t = *be32(bytes, r);
    // Table offsets count from the start of the whole data, not from this face's directory, so
    // `at` is not added even inside a collection.
    TableRange range = checked(bytes, *be32(bytes, r + 8), *be32(bytes, r + 12));
    TableRange* slot = nullptr;
    if (t == tag('h', 'e', 'a', 'd')) slot = &face.head;
    if (t == tag('h', 'h', 'e', 'a')) slot = &face.hhea;
    if (t == tag('m', 'a', 'x', 'p')) slot = &face.maxp;
    if (t == tag('O', 'S', '/', '2')) slot = &face.os2;
    if (t == tag('n', 'a', 'm', 'e')) slot = &face.name;
    // The first usable record for a tag wins. A record whose range was rejected or is empty leaves
    // the slot absent, so a later duplicate can still fill it.
    if (slot && !slot->present()) *slot = range;
  }

  // head: 54 bytes, version 1.0, a plausible em size and a known loca format.
  if (face.head.length < 54 || *be16(bytes, face.head.offset) != 1) return fail(FaceParsingError::NoHeadTable);
  // The length test above covers this read and those at 50 and 44, the furthest of which ends at
  // byte 52.
  face.units_per_em = *be16(bytes, face.head.offset + 18);
  const std::uint16_t loca_format = *be16(bytes, face.head.offset + 50);
  if (face.units_per_em < 16 || face.units_per_em > 16384 || loca_format > 1) {
    return fail(FaceParsingError::NoHeadTable);
  }
  face.mac_style = *be16(bytes, face.head.offset + 44);
  if (face.hhea.length < 36 || *be16(bytes, face.hhea.offset) != 1) return fail(FaceParsingError::NoHheaTable);
  // maxp: version 0.5 (CFF outlines, 6 bytes) or 1.0 (TrueType outlines, 32 bytes), some glyphs.
  const std::uint32_t maxp_version = face.maxp.length >= 6 ? *be32(bytes, face.maxp.offset) : 0;
  const bool maxp_ok =
      (maxp_version == 0x00005000 && face.maxp.length >= 6) || (maxp_version == 0x00010000 && face.maxp.length >= 32);
  if (!maxp_ok) return fail(FaceParsingError::NoMaxpTable);
  // The glyph count sits at the same offset in both accepted versions, inside even the 6-byte
  // table.
  face.glyph_count = *be16(bytes, face.maxp.offset + 4);
  if (face.glyph_count == 0) return fail(FaceParsingError::NoMaxpTable);
  return face;
}

}  // namespace

Result<std::uint32_t> face_count(std::span<const std::uint8_t> bytes) {
  auto magic = be32(bytes, 0);
  // Data shorter than four bytes has no magic to recognise, so it is reported as unknown rather
  // than malformed.
  if (!magic) return fail(FaceParsingError::UnknownMagic);
  if (single_font_magic(*magic)) return std::uint32_t{1};
  if (*magic != kCollection) return fail(FaceParsingError::UnknownMagic);
  auto count = be32(bytes, 8);
  if (!count) return fail(FaceParsingError::MalformedFont);
  // Widened to 64 bits so that a huge count cannot wrap the product and slip past the size test. A
  // collection of 3 faces needs at least 24 bytes.
  if (bytes.size() < 12 + std::uint64_t{*count} * 4) return fail(FaceParsingError::MalformedFont);
  return *count;
}

Result<FaceLayout> check_face(std::span<const std::uint8_t> bytes, std::uint32_t index) {
  auto count = face_count(bytes);
  if (count.is_err()) return Err(count.error());
  if (index >= count.value()) return fail(FaceParsingError::FaceIndexOutOfBounds);
  if (*be32(bytes, 0) != kCollection) return check_single(bytes, 0, index);
  // Both dereferences hold because face_count has already read the magic and, for a collection,
  // proved that all its offsets fit; the index was compared with that same count.
  const std::uint32_t at = *be32(bytes, 12 + std::size_t{index} * 4);
  if (at >= bytes.size()) return fail(FaceParsingError::MalformedFont);
  return check_single(bytes, at, index);
}

}  // namespace text
