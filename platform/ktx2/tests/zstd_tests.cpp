/*
 * Exercises ZstdDecoder and the one-call zstd_decompress against frames built here with libzstd
 * itself, so the encoder side does not depend on the code under test. The helpers build frames
 * with or without a content size and a checksum, add skippable frames and join the pieces into one
 * input. The tests then go from whole round trips to piecewise reads, output limits, damaged input
 * and the text forms of errors. Inputs that get decoded are kept in named variables, because a
 * decoder holds a view of its input and not a copy.
 */
#include "ktx2/zstd.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

#include <string>
#include <vector>

#include "ktx2_writer.hpp"

namespace {

using ktx2::ZstdDecoder;
using ktx2::ZstdErrorKind;
using ktx2_test::Bytes;

// The cases fill this by position, so the field order matters: {false, true, 5} means no content
// size, a checksum, level 5.
struct FrameOptions {
  bool content_size = true;
  bool checksum = false;
  int level = 3;
};

// Goes through a compression context because the content size and checksum flags can only be set
// there; the library's own zstd_compress takes just a level.
Bytes compress(const Bytes& in, FrameOptions o = {}) {
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_compressionLevel, o.level);
  // A one-shot compression knows the input size and writes it into the frame header by default, so
  // the flag has to be cleared to get a frame whose size the decoder can't learn in advance.
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_contentSizeFlag, o.content_size ? 1 : 0);
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_checksumFlag, o.checksum ? 1 : 0);
  Bytes out(ZSTD_compressBound(in.size()));
  const std::size_t n = ZSTD_compress2(ctx, out.data(), out.size(), in.data(), in.size());
  ZSTD_freeCCtx(ctx);
  // EXPECT and not ASSERT: the ASSERT macros return without a value, which does not compile in a
  // function that returns Bytes.
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

// Zstandard frames may follow one another directly, so plain joining gives a valid multi-frame
// input.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A skippable frame of `n` payload bytes.
Bytes skippable(std::uint32_t n) {
  // Four bytes of magic, four of payload length, then the payload: skippable(5) is 13 bytes and
  // skippable(0) is a bare 8-byte header.
  Bytes b(8 + n, 0x11);
  ktx2_test::put_u32(b, 0, 0x184D2A50u);
  ktx2_test::put_u32(b, 4, n);
  return b;
}

TEST(Ktx2Zstd, DecompressesWholeContent) {
  struct Case {
    const char* name;
    Bytes content;
    FrameOptions options;
  };
  // The sizes reach different buffer paths in read_to_end. The empty content still needs a read to
  // see the end of the frame, and 300000 bytes without a declared size make the first 64 KiB
  // buffer grow several times.
  const std::vector<Case> cases = {
      {"empty", {}, {}},
      {"one byte", {42}, {}},
      {"pattern", ktx2_test::pattern(100000, 3), {}},
      {"without a content size", ktx2_test::pattern(300000, 5), {false, false, 3}},
      {"with a checksum", ktx2_test::pattern(70000, 9), {true, true, 19}},
      {"incompressible",
       [] {
         Bytes b(50000);
         std::uint32_t x = 1;
         // A linear congruential generator with 32-bit wraparound. The top byte is taken because
         // the low bits of such a generator repeat after short periods, which would give the
         // compressor something to find.
         for (auto& v : b) v = static_cast<std::uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
         return b;
       }(),
       {}},
      {"above the first buffer", Bytes(6u << 20, 7), {false, false, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must stay a named variable: the decoder reads from these bytes until read_to_end returns.
    const Bytes frame = compress(c.content, c.options);
    auto d = ZstdDecoder::open(frame).unwrap();
    if (c.options.content_size) {
      EXPECT_EQ(d.declared_size(), c.content.size());
    } else {
      EXPECT_EQ(d.declared_size(), std::nullopt);
    }
    EXPECT_EQ(d.read_to_end().unwrap(), c.content);
  }
}

TEST(Ktx2Zstd, ReadsInPiecesAndAcrossFrames) {
  const Bytes a = ktx2_test::pattern(40000, 1), b = ktx2_test::pattern(1234, 2);
  // The leading skippable frame checks that open accepts one as the start of the input, and the
  // empty one between the data frames checks that a step without output is not reported as the
  // end.
  const Bytes input = concat({skippable(5), compress(a), skippable(0), compress(b, {false, true, 5})});
  // A piece of 1 byte leaves decoded data waiting inside the decoder over many calls, while 1 MiB
  // is more than the whole content of 41234 bytes.
  for (std::size_t piece : {1u, 7u, 4096u, 1u << 20}) {
    SCOPED_TRACE(piece);
    auto d = ZstdDecoder::open(input).unwrap();
    Bytes got, buf(piece);
    for (;;) {
      const std::size_t n = d.read(buf).unwrap();
      if (n == 0) break;
      got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    }
    EXPECT_EQ(got, concat({a, b}));
    // The end is stable: reading again after the first 0 gives 0 and no error.
    EXPECT_EQ(d.read(buf).unwrap(), 0u);
  }
  // What is left after a partial read.
  auto d = ZstdDecoder::open(input).unwrap();
  Bytes first(100);
  ASSERT_EQ(d.read(first).unwrap(), 100u);
  // read_to_end continues from the current position, so the 100 bytes already taken have to be put
  // back in front before comparing.
  Bytes rest = d.read_to_end().unwrap();
  rest.insert(rest.begin(), first.begin(), first.end());
  EXPECT_EQ(rest, concat({a, b}));
}

TEST(Ktx2Zstd, BoundsTheOutput) {
  const Bytes content = ktx2_test::pattern(10000, 4);
  // At the limit exactly: fine, with or without a declared size.
  EXPECT_EQ(ktx2::zstd_decompress(compress(content), 10000).unwrap(), content);
  EXPECT_EQ(ktx2::zstd_decompress(compress(content, {false, false, 3}), 10000).unwrap(), content);

  // Passing a temporary is fine here because open refuses it from the header alone and no decoder
  // is left that could read it.
  auto declared = ZstdDecoder::open(compress(content), 9999);
  ASSERT_TRUE(declared.is_err());
  EXPECT_EQ(declared.error().kind, ZstdErrorKind::TooLarge);
  EXPECT_EQ(declared.error().message, "Zstandard frame declares 10000 bytes, more than the limit of 9999");

  // Without a declared size the excess shows only while decoding: read_to_end fills a buffer of
  // 9999 bytes, then asks for one more byte, and the 10000th byte turns that request into the
  // error.
  auto produced = ktx2::zstd_decompress(compress(content, {false, false, 3}), 9999);
  ASSERT_TRUE(produced.is_err());
  EXPECT_EQ(produced.error(),
            (ktx2::ZstdError{ZstdErrorKind::TooLarge, "Zstandard content is larger than the limit of 9999 bytes"}));

  // Through read(): the bytes past the limit are an error, not data.
  const Bytes unsized = compress(content, {false, false, 3});
  auto d = ZstdDecoder::open(unsized, 5000).unwrap();
  // Larger than the limit of 5000 on purpose, so that a single read can run past it.
  Bytes buf(8000);
  auto r = d.read(buf);
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.error().kind, ZstdErrorKind::TooLarge) << r.error().debug_format();
  // The decoder keeps its first error, so a second read must give an equal one and not go on
  // decoding.
  auto again = d.read(buf);
  ASSERT_TRUE(again.is_err());
  EXPECT_EQ(again.error(), r.error());

  // A frame header claiming a huge size, in a few bytes: refused before anything is allocated.
  // Frame header descriptor 0xE0: single segment, 8-byte content size (2^62).
  const Bytes header_only = {0x28, 0xB5, 0x2F, 0xFD, 0xE0, 0, 0, 0, 0, 0, 0, 0, 0x40};
  // Uses the default limit, which therefore has to stay below 2^62 for this check to hold.
  auto h = ZstdDecoder::open(header_only);
  ASSERT_TRUE(h.is_err());
  EXPECT_EQ(h.error().kind, ZstdErrorKind::TooLarge);
}

TEST(Ktx2Zstd, RefusesBrokenInput) {
  const Bytes content = ktx2_test::pattern(20000, 8);
  const Bytes frame = compress(content, {true, true, 3});
  struct Case {
    const char* name;
    Bytes input;
    // Whether open succeeds. Open looks only at the first frame header, so damage behind it has to
    // show up in read_to_end instead.
    bool opens;
    ZstdErrorKind kind;
  };
  // Kept out of the table because the kind of error depends on which part of the frame the changed
  // byte hits.
  Bytes flipped = frame;
  flipped[frame.size() / 2] ^= 0x5A;
  Bytes bad_checksum = frame;
  // The checksum is the last four bytes of the frame, so this changes the stored checksum and
  // leaves the compressed data intact.
  bad_checksum.back() ^= 1;
  // A cut anywhere behind the header gives Truncated, even when only the checksum is gone and all
  // content could be decoded. Bytes behind a complete frame are taken as the start of another
  // frame, so garbage there gives Corrupt and is not ignored.
  const std::vector<Case> cases = {
      {"empty", {}, false, ZstdErrorKind::InvalidFrame},
      {"not a frame", Bytes{'K', 'T', 'X', ' ', '2', '0', 0, 0}, false, ZstdErrorKind::InvalidFrame},
      {"magic only", Bytes(frame.begin(), frame.begin() + 4), false, ZstdErrorKind::InvalidFrame},
      {"cut after the frame header", Bytes(frame.begin(), frame.begin() + 9), true, ZstdErrorKind::Truncated},
      {"cut in the middle", Bytes(frame.begin(), frame.begin() + frame.size() / 2), true, ZstdErrorKind::Truncated},
      {"cut before the checksum", Bytes(frame.begin(), frame.end() - 4), true, ZstdErrorKind::Truncated},
      {"wrong checksum", bad_checksum, true, ZstdErrorKind::Corrupt},
      {"garbage after the frame", concat({frame, Bytes{1, 2, 3, 4, 5, 6, 7, 8}}), true, ZstdErrorKind::Corrupt},
      {"skippable frame cut short", Bytes(8, 0), false, ZstdErrorKind::InvalidFrame},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = ZstdDecoder::open(c.input);
    if (!c.opens) {
      ASSERT_TRUE(d.is_err());
      EXPECT_EQ(d.error().kind, c.kind);
      continue;
    }
    // The message is evaluated only when the assertion fails, which is when d.error() exists.
    ASSERT_TRUE(d.is_ok()) << d.error().debug_format();
    auto out = d->read_to_end();
    ASSERT_TRUE(out.is_err());
    EXPECT_EQ(out.error().kind, c.kind) << out.error().debug_format();
  }
  // Damage inside checksummed data is an error of some kind, never wrong bytes returned.
  EXPECT_TRUE(ktx2::zstd_decompress(flipped).is_err());
}

TEST(Ktx2Zstd, ErrorForms) {
  const ktx2::ZstdError e{ZstdErrorKind::Truncated, "Zstandard input ends inside a frame"};
  EXPECT_EQ(e.display_format(), "Zstandard input ends inside a frame");
  EXPECT_EQ(e.debug_format(), "ZstdError { kind: Truncated, message: \"Zstandard input ends inside a frame\" }");
  // Five bytes without the magic number, to pin the exact text open gives for foreign input.
  auto d = ZstdDecoder::open(Bytes{0, 1, 2, 3, 4});
  ASSERT_TRUE(d.is_err());
  EXPECT_EQ(d.error().display_format(), "input does not start with a Zstandard frame header");
}

}  // namespace
