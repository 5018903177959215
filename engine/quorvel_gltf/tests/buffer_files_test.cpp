// A document's buffer file that is no regular file within the asset reader's bound: the load
// fails, naming the file, instead of ending the program or waiting for ever.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support.hpp"

namespace {

using namespace gltf_test;

void load_each_buffer_file() {
  GltfApp app;
  {
    const int fd = ::open((app.root() / "endless.bin").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{8} << 30), 0);  // sparse: no byte of it is on the disk
    ::close(fd);
  }
  ASSERT_EQ(::mkfifo((app.root() / "fifo.bin").c_str(), 0644), 0);
  fs::create_symlink("/dev/zero", app.root() / "zero.bin");
  fs::create_directory(app.root() / "folder.bin");
  struct Case {
    const char* file;
    const char* reason;
  } cases[] = {
      {"endless.bin", "the file is 8589934592 bytes, more than the 4 bytes it may hold"},
      {"fifo.bin", "a FIFO, not a regular file"},
      {"zero.bin", "a character device, not a regular file"},
      {"folder.bin", "a folder, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string doc = std::string(R"({"asset":{"version":"2.0"},"buffers":[{"uri":")") + c.file +
                            R"(","byteLength":4}]})";
    const std::string name = std::string(c.file) + ".gltf";
    app.write(name, doc);
    const std::string error = app.load_error(name);
    EXPECT_NE(error.find((app.root() / c.file).string() + ": " + c.reason), std::string::npos) << error;
  }
}

TEST(GltfBufferFiles, AFileThatIsNoRegularFileWithinTheBoundFailsTheLoadByName) {
  // The app's end waits for its loads: it is inside the deadline too.
  // A load that blocks (or reads without end) fails the test instead of hanging the run.
  quorvel_utils::testing::within_seconds(10, load_each_buffer_file);
}

}  // namespace
