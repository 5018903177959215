/*
 * Exercises the path from a buffer's URI to its bytes: base64 decoding, data URI splitting,
 * percent decoding, reduction to a relative path, and load_buffers, which does this for a whole
 * document. Loading takes a document from gltf::parse and a FileReader callback, so no files on
 * disk are needed. Failures are compared by error kind and, for documents, by the JSON pointer to
 * the offending member.
 */
#include "gltf/buffers.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "glb.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Base64, DecodesAndRefusesMalformedInput) {
  EXPECT_EQ(gltf::decode_base64("AAEC").unwrap(), (Bytes{0, 1, 2}));
  EXPECT_EQ(gltf::decode_base64("").unwrap(), Bytes{});
  EXPECT_EQ(gltf::decode_base64("YQ==").unwrap(), bytes("a"));
  EXPECT_EQ(gltf::decode_base64("YWI=").unwrap(), bytes("ab"));
  // The last two symbols of the alphabet, 62 and 63, give 111110 111111 111110 111111, which
  // regroups to fb ff bf.
  EXPECT_EQ(gltf::decode_base64("+/+/").unwrap(), (Bytes{0xfb, 0xff, 0xbf}));
  // Besides wrong lengths, misplaced padding and foreign characters, leftover bits that are not
  // zero are refused: R is 17 (010001), and the low four bits of it in YR== belong to no output
  // byte.
  for (std::string_view bad : {"YQ", "YQ=", "Y===", "YR==", "YWJ=", "YQ==YQ==", "Y=Q=", "A-B_", "AA\nC", "AAE?"}) {
    auto r = gltf::decode_base64(bad);
    ASSERT_TRUE(r.is_err()) << bad;
    EXPECT_EQ(r.error().kind, gltf::ErrorKind::Base64) << bad;
  }
}

TEST(DataUri, SplitsMediaTypeAndPayload) {
  auto a = gltf::parse_data_uri("data:application/octet-stream;base64,AAEC");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->media_type, "application/octet-stream");
  EXPECT_TRUE(a->is_base64);
  EXPECT_EQ(gltf::decode_data_uri(*a).unwrap(), (Bytes{0, 1, 2}));
  // The split is at the first comma, so later commas belong to the payload.
  auto b = gltf::parse_data_uri("data:application/gltf-buffer,a,b");
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->is_base64);
  EXPECT_EQ(b->payload, "a,b");
  EXPECT_FALSE(gltf::parse_data_uri("data:nocomma"));
  EXPECT_FALSE(gltf::parse_data_uri("DATA:x,y"));
  EXPECT_FALSE(gltf::parse_data_uri("file.bin"));
}

TEST(Uri, PercentDecodingAndRelativePaths) {
  // An escaped slash becomes a real one, while a % without two hex digits stays literal. %FF
  // decodes to a byte that is not valid UTF-8, so it is an error.
  EXPECT_EQ(gltf::percent_decode("a%20b%2Fc%zz%4").unwrap(), "a b/c%zz%4");
  EXPECT_EQ(gltf::percent_decode("%FF").error().kind, gltf::ErrorKind::Uri);
  struct Case {
    std::string_view uri;
    std::string_view path;  // empty: refused
  };
  // Dot segments are resolved first: ./sub/../a.bin is accepted as a.bin, sub/../../a.bin climbs
  // out of the base, and sub/.. leaves no file name. Backslashes become slashes, as sub\a.bin
  // shows.
  const Case cases[] = {
      {"a.bin", "a.bin"}, {"sub/a.bin", "sub/a.bin"}, {"./sub/../a.bin", "a.bin"}, {"sub\\a.bin", "sub/a.bin"},
      {"../a.bin", ""},   {"sub/../../a.bin", ""},    {"/etc/passwd", ""},         {"\\\\server\\x", ""},
      {"C:/x.bin", ""},   {"file:///x.bin", ""},      {"http://h/x", ""},          {"", ""},
      {"sub/..", ""},     {"data:nocomma", ""},
  };
  for (const auto& c : cases) {
    auto r = gltf::relative_file_path(c.uri);
    if (c.path.empty()) {
      ASSERT_TRUE(r.is_err()) << c.uri;
      EXPECT_EQ(r.error().kind, gltf::ErrorKind::Uri);
    } else {
      ASSERT_TRUE(r.is_ok()) << c.uri << ": " << r.error().display_format();
      EXPECT_EQ(*r, c.path);
    }
  }
}

TEST(LoadBuffers, ReadsEachSource) {
  const std::string json = R"({"asset":{"version":"2.0"},"buffers":[
    {"byteLength":4},
    {"byteLength":3,"uri":"data:application/octet-stream;base64,AAEC"},
    {"byteLength":3,"uri":"data:application/gltf-buffer,abc"},
    {"byteLength":2,"uri":"sub/my%20file.bin"}]})";
  auto doc = gltf::parse(gltf_test::make_glb(json, std::string("wxyz"))).unwrap();
  std::vector<std::string> asked;
  gltf::FileReader reader = [&](std::string_view path) -> quorvel_utils::Result<Bytes, std::string> {
    asked.emplace_back(path);
    return bytes("hi");
  };
  auto buffers = gltf::load_buffers(doc, reader).unwrap();
  ASSERT_EQ(buffers.size(), 4u);
  EXPECT_EQ(buffers[0], bytes("wxyz"));
  EXPECT_EQ(buffers[1], (Bytes{0, 1, 2}));
  EXPECT_EQ(buffers[2], bytes("abc"));
  EXPECT_EQ(buffers[3], bytes("hi"));
  // The reader is asked for the file URI alone, and the name arrives already percent-decoded.
  EXPECT_EQ(asked, std::vector<std::string>{"sub/my file.bin"});
}

// Over a shared file the binary chunk stays where the file holds it; over bytes the caller
// keeps, it is copied once. Either way buffer 0 is the chunk itself, byte for byte.
TEST(LoadBuffers, TheBinaryChunkIsReadInPlaceOnce) {
  std::string bin(4099, '\0');
  for (std::size_t i = 0; i < bin.size(); ++i) bin[i] = static_cast<char>((i * 131) ^ (i >> 8));
  const std::string json =
      R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":)" + std::to_string(bin.size()) + "}]}";
  const std::string glb = gltf_test::make_glb(json, bin);
  // The binary chunk is last in the container, so its start is counted from the end. Its 4099
  // bytes are padded to (4099 + 3) / 4 * 4 = 4100.
  const std::size_t chunk_at = glb.size() - (bin.size() + 3) / 4 * 4;
  Bytes want = bytes(bin);
  while (want.size() % 4) want.push_back(0);

  auto file = std::make_shared<const Bytes>(glb.begin(), glb.end());
  // Taken before the move below; moving the shared_ptr leaves the vector's storage where it is, so
  // the address stays comparable.
  const std::uint8_t* const file_data = file->data();
  auto shared = gltf::parse(gltf::Bytes(std::move(file))).unwrap();
  ASSERT_TRUE(shared.blob);
  EXPECT_EQ(shared.blob->data(), file_data + chunk_at);
  EXPECT_EQ(*shared.blob, want);
  auto from_shared = gltf::load_buffers(shared, nullptr).unwrap();
  ASSERT_EQ(from_shared.size(), 1u);
  EXPECT_EQ(from_shared[0].data(), shared.blob->data());
  // The buffer keeps the file alive after the document is gone.
  shared = gltf::Document{};
  // want includes the padding byte: the buffer spans the whole chunk, one byte more than its
  // byteLength of 4099.
  EXPECT_EQ(from_shared[0], want);

  auto copied = gltf::parse(glb).unwrap();
  ASSERT_TRUE(copied.blob);
  EXPECT_EQ(*copied.blob, want);
  const auto* input = reinterpret_cast<const std::uint8_t*>(glb.data());
  EXPECT_FALSE(copied.blob->data() >= input && copied.blob->data() < input + glb.size());
  auto from_copy = gltf::load_buffers(copied, nullptr).unwrap();
  EXPECT_EQ(from_copy[0].data(), copied.blob->data());
  EXPECT_EQ(from_copy[0], want);
}

TEST(LoadBuffers, Failures) {
  struct Case {
    std::string_view buffer;
    gltf::ErrorKind kind;
    std::string_view path;
  };
  // The text/plain payload decodes to the one byte asked for, so the media type is the sole fault.
  // %2E%2E is refused just as .. is, which needs decoding before the path check. The last case
  // supplies 3 bytes where 9 are declared, and its error points at byteLength instead of the URI.
  const Case cases[] = {
      {R"({"byteLength":1})", gltf::ErrorKind::MissingBlob, "/buffers/0"},
      {R"({"byteLength":1,"uri":"data:text/plain;base64,AA=="})", gltf::ErrorKind::BufferFormat, "/buffers/0/uri"},
      {R"({"byteLength":1,"uri":"data:application/octet-stream;base64,A*=="})", gltf::ErrorKind::Base64,
       "/buffers/0/uri"},
      {R"({"byteLength":1,"uri":"../up.bin"})", gltf::ErrorKind::Uri, "/buffers/0/uri"},
      {R"({"byteLength":1,"uri":"%2E%2E/up.bin"})", gltf::ErrorKind::Uri, "/buffers/0/uri"},
      {R"({"byteLength":1,"uri":"/abs.bin"})", gltf::ErrorKind::Uri, "/buffers/0/uri"},
      {R"({"byteLength":1,"uri":"%FF.bin"})", gltf::ErrorKind::Uri, "/buffers/0/uri"},
      {R"({"byteLength":1,"uri":"missing.bin"})", gltf::ErrorKind::Io, "/buffers/0/uri"},
      {R"({"byteLength":9,"uri":"data:application/octet-stream;base64,AAEC"})", gltf::ErrorKind::Invalid,
       "/buffers/0/byteLength"},
  };
  // This reader fails on each call, and its failure surfaces as Io; a Uri result therefore comes
  // from the path check, not from here.
  gltf::FileReader reader = [](std::string_view path) -> quorvel_utils::Result<Bytes, std::string> {
    return quorvel_utils::Err(std::string("not found: ") + std::string(path));
  };
  for (const auto& c : cases) {
    const std::string json = R"({"asset":{"version":"2.0"},"buffers":[)" + std::string(c.buffer) + "]}";
    // Parsing accepts these documents; the errors appear when the buffers are loaded.
    auto doc = gltf::parse(json).unwrap();
    auto r = gltf::load_buffers(doc, reader);
    ASSERT_TRUE(r.is_err()) << c.buffer;
    EXPECT_EQ(r.error().kind, c.kind) << c.buffer << " " << r.error().display_format();
    EXPECT_EQ(r.error().path, c.path) << c.buffer;
  }
}

}  // namespace
