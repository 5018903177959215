// What the compressed image saver makes of an encoder's output that is no Basis file it can read:
// encoders stood in for by shell scripts that leave something else under the output's name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "quorvel_image/compressed_image_saver.hpp"
#include "quorvel_utils/testing.hpp"

namespace saver_output_test_local {
namespace {

namespace fs = std::filesystem;
using namespace quorvel_image::compressed_image_saver;
using quorvel_image::image::Image;
using quorvel_image::image::RenderAssetUsages;

using ScratchFolder = quorvel_utils::testing::TempFolder;

TEST(CompressedImageSaverOutput, AnOutputThatIsNoRegularFileWithinItsBoundIsAnEncodeError) {
  ScratchFolder dir;
  const std::vector<std::uint8_t> texel{10, 20, 30, 255};
  const Image image = Image::new_fill({8, 8, 1}, gpu::TextureDimension::D2, texel, gpu::TextureFormat::Rgba8Unorm,
                                      RenderAssetUsages::all());
  // 8 × 8 texels: twice their 256 bytes and a MiB for the headers.
  const std::string bound = std::to_string(2 * 256 + (1 << 20));
  struct Case {
    const char* name;
    std::string command;  // run on the output's path
    std::string reason;   // what the error ends with
  } cases[] = {
      {"sparse", "truncate -s 8G", "the file is 8589934592 bytes, more than the " + bound + " bytes it may hold"},
      {"fifo", "mkfifo", "a FIFO, not a regular file"},
      {"folder", "mkdir", "a folder, not a regular file"},
      {"zero", "ln -s /dev/zero", "a character device, not a regular file"},
      {"empty", "touch", "the encoder wrote no file"},
      {"none", "true", "the encoder wrote no file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path script = dir / c.name;
    std::ofstream(script) << "#!/bin/sh\nfor a; do out=$a; done\n" << c.command << " \"$out\"\n";
    ::chmod(script.c_str(), 0755);
    CompressedImageSaver saver;
    saver.encoder = script;
    auto encoded = quorvel_utils::testing::within_seconds(5, [&] { return saver.encode(image); });
    ASSERT_TRUE(encoded.is_err());
    EXPECT_EQ(encoded.error().kind, CompressedImageSaverError::Kind::Encode);
    const std::string& message = encoded.error().message;
    EXPECT_TRUE(message.size() >= c.reason.size() &&
                message.compare(message.size() - c.reason.size(), c.reason.size(), c.reason) == 0)
        << message;
    if (c.reason.rfind("the encoder", 0) != 0) {
      EXPECT_EQ(message.rfind("cannot read the encoder's output: ", 0), 0u) << message;
      EXPECT_NE(message.find("/out.basis: "), std::string::npos) << message;
    }
  }
}

}  // namespace
}  // namespace saver_output_test_local
