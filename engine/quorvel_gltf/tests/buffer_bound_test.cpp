// A buffer file is read within its own byteLength (and a binary chunk's padding to 4 bytes), not
// within the bound every other read has.
#include "support.hpp"

namespace {

using namespace gltf_test;

TEST(GltfBufferBound, ABufferFileHoldsItsByteLengthAndItsPaddingAtMost) {
  struct Case {
    std::size_t file_bytes;
    const char* error;  // empty: the document loads
  } cases[] = {
      {6, ""},
      {8, ""},  // padded to 4
      {9, "b.bin: the file is 9 bytes, more than the 8 bytes it may hold"},
      {4096, "b.bin: the file is 4096 bytes, more than the 8 bytes it may hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_bytes);
    GltfApp app;
    app.write_bytes("b.bin", std::vector<std::uint8_t>(c.file_bytes, 7));
    app.write("a.gltf", R"({"asset":{"version":"2.0"},"buffers":[{"uri":"b.bin","byteLength":6}]})");
    if (*c.error == '\0') {
      EXPECT_NE(app.load("a.gltf"), nullptr);
    } else {
      const std::string error = app.load_error("a.gltf");
      EXPECT_NE(error.find((app.root() / c.error).string()), std::string::npos) << error;
    }
  }
}

}  // namespace
