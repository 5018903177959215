// Choosing and configuring a window surface's format, what a failed frame acquisition leads to, and
// the capture buffer's row padding.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "quorvel_image/image_texture_conversion.hpp"
#include "quorvel_render/view/window.hpp"
#include "quorvel_render/view/window/screenshot.hpp"
#include "quorvel_utils/file.hpp"
#include "quorvel_utils/test_conditions.hpp"
#include "quorvel_utils/testing.hpp"

namespace {

using F = gpu::TextureFormat;
using quorvel_render::view::window::choose_surface_format;
using quorvel_render::view::window::ExtractedWindow;
using quorvel_render::view::window::surface_configuration;

// The order of the offered list decides between accepted formats: the third row takes
// Bgra8UnormSrgb because it stands before Rgba8UnormSrgb. Being sRGB is not enough, since the
// block-compressed Bc1RgbaUnormSrgb is passed over and the first format is taken.
TEST(SurfaceFormat, TheFirstAcceptedSrgbFormatWinsElseTheFirstFormat) {
  struct Case {
    std::vector<F> offered;
    F chosen;
    // Empty when the chosen format is already sRGB. Otherwise it holds the format's sRGB variant,
    // as Bgra8Unorm lists Bgra8UnormSrgb, or the format itself where there is none, as with
    // Rgba16Float.
    std::vector<F> view_formats;
  };
  const Case cases[] = {
      {{F::Bgra8Unorm, F::Bgra8UnormSrgb, F::Rgba16Float}, F::Bgra8UnormSrgb, {}},
      {{F::Rgba16Float, F::Rgba8Unorm}, F::Rgba16Float, {F::Rgba16Float}},
      {{F::Rgba8Unorm, F::Bgra8UnormSrgb, F::Rgba8UnormSrgb}, F::Bgra8UnormSrgb, {}},
      {{F::Rgba16Float, F::Bc1RgbaUnormSrgb}, F::Rgba16Float, {F::Rgba16Float}},
      {{F::Bgra8Unorm}, F::Bgra8Unorm, {F::Bgra8UnormSrgb}},
  };
  // One window serves all rows, so a difference in view formats can only come from the chosen
  // format.
  ExtractedWindow window;
  window.physical_width = 640;
  window.physical_height = 360;
  for (const Case& c : cases) {
    SCOPED_TRACE(gpu::format_info(c.offered[0]).name);
    F chosen = choose_surface_format(c.offered);
    EXPECT_EQ(chosen, c.chosen);
    EXPECT_EQ(surface_configuration(window, chosen).view_formats, c.view_formats);
  }
}

TEST(SurfaceFormat, ConfigurationTakesTheWindowsLatencyModesAndSize) {
  ExtractedWindow window;
  window.physical_width = 800;
  window.physical_height = 600;
  // The window crate's enums and the gpu ones are separate types, so the configuration has to
  // translate them. Values other than the plain defaults make a dropped translation visible.
  window.present_mode = quorvel_window::window::PresentMode::Mailbox;
  window.alpha_mode = quorvel_window::window::CompositeAlphaMode::PreMultiplied;
  auto c = surface_configuration(window, F::Bgra8UnormSrgb);
  EXPECT_EQ(c.width, 800u);
  EXPECT_EQ(c.height, 600u);
  EXPECT_EQ(c.present_mode, gpu::PresentMode::Mailbox);
  EXPECT_EQ(c.alpha_mode, gpu::CompositeAlphaMode::PreMultiplied);
  EXPECT_EQ(c.usage, gpu::TextureUsages::RENDER_ATTACHMENT);
  EXPECT_EQ(c.desired_maximum_frame_latency, 2u) << "2 without a window value";
  // The window's value is passed on as it is once set; the 2 checked above stands in only while
  // there is none.
  window.desired_maximum_frame_latency = 1;
  EXPECT_EQ(surface_configuration(window, F::Bgra8UnormSrgb).desired_maximum_frame_latency, 1u);
}

// The acquisitions' outcomes in order, as the surface would report them.
struct ScriptedSurface {
  // An empty entry means that the acquisition delivers a frame; a status means that it fails with
  // that status.
  std::vector<std::optional<gpu::SurfaceStatus>> outcomes;
  // Both the position in the script and the number of attempts. Compared with the script's length,
  // it proves that no scripted outcome was left over.
  std::size_t acquired = 0;
  int reconfigured = 0;
  int recreated = 0;
  // Set only when a frame was delivered. It is kept apart from the result of run() so the test can
  // check that the two agree.
  bool stored = false;
  bool device_lost = false;
  std::optional<gpu::Error> acquire() {
    // Uses at(), which throws past the end, so an attempt beyond the scripted ones fails the test
    // instead of reading outside the vector.
    const std::optional<gpu::SurfaceStatus> status = outcomes.at(acquired++);
    if (!status) {
      stored = true;
      return std::nullopt;
    }
    gpu::Error error;
    // Only running out of memory has an error type of its own. The other statuses share Internal,
    // so the code under test has to read surface_status to tell Lost from Timeout or Outdated.
    error.type =
        *status == gpu::SurfaceStatus::OutOfMemory ? gpu::ErrorFilter::OutOfMemory : gpu::ErrorFilter::Internal;
    error.message = "surface says no";
    error.surface_status = *status;
    return error;
  }
  bool run() {
    // The callbacks are, in order, acquire, reconfigure, recreate and the question whether the
    // device is lost. They capture this object by reference, so the counters can be read once the
    // call returns.
    return quorvel_render::view::window::acquire_window_frame([&] { return acquire(); }, [&] { ++reconfigured; },
                                                              [&] { ++recreated; }, [&] { return device_lost; });
  }
};

// Outdated is the one status that leads to a second attempt, after one reconfiguration. Lost
// recreates the surface without trying again in this frame, and the remaining statuses give the
// frame up at once.
TEST(FrameAcquisition, EveryFailureButAnUnknownOneSkipsTheFrame) {
  using S = gpu::SurfaceStatus;
  // Used whenever the second attempt fails with Outdated or Timeout; a Timeout on the first
  // attempt has its own text. Lost and OutOfMemory keep their usual messages on either attempt.
  const std::string after_configuring = "Couldn't get swap chain texture after configuring. Cause: 'surface says no'";
  const std::string lost = "The window's surface was lost; it is made again and this frame skipped: surface says no";
  const std::string no_memory = "Out of memory for the swap chain texture, skipping this frame: surface says no";
  struct Case {
    const char* what;
    std::vector<std::optional<S>> outcomes;
    bool stored;
    int reconfigured;
    int recreated;
    std::vector<std::string> logged;
    // Has a default and stands last, so only the two rows about a lost device need to give it.
    bool device_lost = false;
  };
  // Take the row with Outdated and then Lost: the first attempt reconfigures, the second
  // recreates, so both counters are 1, two attempts are used, no frame is stored and the lost
  // message is logged once. With the device gone, Lost neither recreates nor logs.
  const Case cases[] = {
      {"a frame at once", {std::nullopt}, true, 0, 0, {}},
      {"outdated, then a frame", {S::Outdated, std::nullopt}, true, 1, 0, {}},
      {"outdated twice", {S::Outdated, S::Outdated}, false, 1, 0, {after_configuring}},
      {"outdated, then timed out", {S::Outdated, S::Timeout}, false, 1, 0, {after_configuring}},
      {"timed out",
       {S::Timeout},
       false,
       0,
       0,
       {"Couldn't get swap chain texture in time, skipping this frame: surface says no"}},
      {"lost", {S::Lost}, false, 0, 1, {lost}},
      {"outdated, then lost", {S::Outdated, S::Lost}, false, 1, 1, {lost}},
      {"out of memory", {S::OutOfMemory}, false, 0, 0, {no_memory}},
      {"outdated, then out of memory", {S::Outdated, S::OutOfMemory}, false, 1, 0, {no_memory}},
      // The device went between the render system's check and the acquisition: its loss is told.
      {"lost with the device", {S::Lost}, false, 0, 0, {}, true},
      {"a frame as the device goes", {std::nullopt}, true, 0, 0, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew for each row, so messages of an earlier row cannot appear in the list compared
    // below.
    quorvel_utils::testing::ScopedLogCapture logs(quorvel_utils::log::LevelFilter::Warn);
    ScriptedSurface surface{c.outcomes};
    surface.device_lost = c.device_lost;
    EXPECT_EQ(surface.run(), c.stored);
    EXPECT_EQ(surface.stored, c.stored);
    // Shows that Lost, Timeout and OutOfMemory are not retried and that Outdated is retried
    // exactly once.
    EXPECT_EQ(surface.acquired, c.outcomes.size());
    EXPECT_EQ(surface.reconfigured, c.reconfigured);
    EXPECT_EQ(surface.recreated, c.recreated);
    EXPECT_EQ(logs.sink().messages(), c.logged);
  }
  // An allocation failure that names no surface status still only costs the frame.
  {
    quorvel_utils::testing::ScopedLogCapture logs(quorvel_utils::log::LevelFilter::Warn);
    // This error carries a type but no surface status, so the type alone has to select the
    // out-of-memory path. The device question is left out here, as that argument is optional.
    const bool got = quorvel_render::view::window::acquire_window_frame(
        [] {
          return std::optional(gpu::Error{gpu::ErrorFilter::OutOfMemory, "no room"});
        },
        [] {}, [] {});
    EXPECT_FALSE(got);
    EXPECT_EQ(logs.sink().messages(),
              std::vector<std::string>{"Out of memory for the swap chain texture, skipping this frame: no room"});
  }
  // An Internal error without a surface status matches no known outcome, so it panics. The same
  // call with OutOfMemory above only returned false.
  EXPECT_TRUE(quorvel_utils::testing::expect_panic(
      [] {
        (void)quorvel_render::view::window::acquire_window_frame(
            [] {
              return std::optional(gpu::Error{gpu::ErrorFilter::Internal, "surface says no"});
            },
            [] {}, [] {});
      },
      "Couldn't get swap chain texture, operation unrecoverable: surface says no"));
}

TEST(ScreenshotBuffer, RowsArePaddedTo256Bytes) {
  using quorvel_render::view::window::screenshot::readback_buffer_size;
  // 1280 * 4 is 5120, already 20 * 256, so no padding is added.
  EXPECT_EQ(readback_buffer_size(1280, 720, 4), 5120u * 720u);
  // 1366 * 4 is 5464, which lies between 21 * 256 and 22 * 256, so each row grows to 5632 bytes.
  EXPECT_EQ(readback_buffer_size(1366, 768, 4), 5632u * 768u);
  EXPECT_EQ(readback_buffer_size(64, 1, 4), 256u);
  // 12 bytes of pixels still take a full 256, while the 64-pixel row above fills its 256 exactly.
  // A single row is padded like the others.
  EXPECT_EQ(readback_buffer_size(3, 1, 4), 256u);
}

TEST(ScreenshotPng, ABgraCaptureIsSavedAsRgbaAndAFloatOneIsRefused) {
  using quorvel_render::view::window::screenshot::save_png;
  // Two pixels: blue then red, in BGRA byte order.
  auto image =
      quorvel_image::image::Image::new_image({2, 1, 1}, gpu::TextureDimension::D2, {255, 0, 0, 255, 0, 0, 255, 255},
                                             F::Bgra8UnormSrgb, quorvel_asset::render_asset::RenderAssetUsages::all());
  // Named per process: another run of the suite on this machine writes the same test's file.
  const std::string path =
      (std::filesystem::temp_directory_path() / ("quorvel_screenshot_test_" + std::to_string(getpid()) + ".png"))
          .string();
  ASSERT_TRUE(save_png(image, path).is_ok());
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first argument keep the line from being parsed as a function
  // declaration.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto decoded = quorvel_image::image::decode_png(bytes);
  ASSERT_TRUE(decoded.is_ok());
  std::filesystem::remove(path);
  auto rgba = quorvel_image::image::Image::from_dynamic(std::move(decoded).value(), false,
                                                        quorvel_asset::render_asset::RenderAssetUsages::all());
  // Red and blue have changed places and green and alpha have stayed: the first pixel's 255, 0, 0,
  // 255 became 0, 0, 255, 255, which is blue in RGBA order.
  EXPECT_EQ(rgba.data, (std::vector<std::uint8_t>{0, 0, 255, 255, 255, 0, 0, 255}));

  // Eight bytes are one pixel of four 16-bit channels, so the image itself is well formed and the
  // format is the only reason to refuse it.
  auto hdr =
      quorvel_image::image::Image::new_image({1, 1, 1}, gpu::TextureDimension::D2, std::vector<std::uint8_t>(8),
                                             F::Rgba16Float, quorvel_asset::render_asset::RenderAssetUsages::all());
  auto refused = save_png(hdr, path);
  ASSERT_TRUE(refused.is_err());
  EXPECT_NE(refused.error().message.find("only 8-bit RGBA or BGRA"), std::string::npos);
}

namespace fs = std::filesystem;

using ScratchFolder = quorvel_utils::testing::TempFolder;
using quorvel_utils::testing::SmallDisk;

// Reads in binary mode, so the bytes come back unchanged. A file that cannot be opened gives an
// empty string.
std::string contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// The stream is a temporary, so it is flushed and closed before the function returns and the text
// is on file for the next step.
void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
// Asks about the path itself and does not follow a link, so a link left in place would report its
// own mode. The mask keeps the permission bits and drops the file type.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}
void expect_no_temporaries(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder))
    EXPECT_FALSE(quorvel_utils::is_temporary_name(entry.path().filename().native())) << "left behind: " << entry.path();
}

// A capture whose PNG is larger than the small disk: noise does not compress.
quorvel_image::image::Image noise(std::uint32_t side) {
  // The side is widened before the multiplication, so the product is computed in size_t and not in
  // 32 bits.
  std::vector<std::uint8_t> texels(std::size_t{side} * side * 4);
  std::uint32_t state = 12345;
  // Unsigned arithmetic wraps by definition, and the fixed start value makes the same image on
  // each run. The top byte is used because the low bits of such a generator repeat after short
  // periods.
  for (std::uint8_t& t : texels) t = static_cast<std::uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
  return quorvel_image::image::Image::new_image({side, side, 1}, gpu::TextureDimension::D2, std::move(texels),
                                                F::Rgba8UnormSrgb, quorvel_asset::render_asset::RenderAssetUsages::all());
}

// Each row plants something at the target path or beside it, saves, and then checks the result,
// the state of the target and the untouched victim file.
TEST(ScreenshotPng, ASaveReplacesItsFileWholeAndFollowsNoLink) {
  using quorvel_render::view::window::screenshot::save_png;
  ScratchFolder dir;
  const fs::path victim = dir / "victim.txt";
  put(victim, "victim");
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
    std::string error;  // the reason after the file's name; none: the save succeeds
    // May be empty, as in the row that plants links beside the target; the loop tests it before
    // calling.
    std::function<void(const fs::path&)> check;
  } cases[] = {
      {"protected.png",
       [](const fs::path& p) {
         // The save must succeed over a read-only file, and the file found afterwards must still
         // have mode 0444.
         put(p, "old");
         ::chmod(p.c_str(), 0444);
       },
       "", [](const fs::path& p) { EXPECT_EQ(mode_of(p), 0444u); }},
      {"linked.png", [&](const fs::path& p) { fs::create_symlink(victim, p); }, "",
       [](const fs::path& p) { EXPECT_FALSE(fs::is_symlink(p)); }},
      {"beside.png",
       [&](const fs::path& p) {
         // Three neighbouring names that a writer might use for its temporary file, each a link to
         // the victim. Writing through one of them would change the victim's text, which the loop
         // checks after every row.
         for (const std::string& name : {quorvel_utils::temporary_name_prefix(::getpid()) + "XXXXXX",
                                         "." + p.filename().string() + ".tmp", p.filename().string() + ".tmp"})
           fs::create_symlink(victim, p.parent_path() / name);
       },
       "", nullptr},
      {"folder.png", [](const fs::path& p) { fs::create_directory(p); }, "Is a directory",
       [](const fs::path& p) { EXPECT_TRUE(fs::is_directory(p)); }},
  };
  const auto image = noise(4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = dir / c.name;
    c.plant(target);
    auto saved = save_png(image, target.string());
    if (c.error.empty()) {
      // The error text is streamed only if the assertion fails, so error() is not asked of a
      // successful result.
      ASSERT_TRUE(saved.is_ok()) << saved.error().message;
      const std::string png = contents(target);
      EXPECT_TRUE(quorvel_image::image::decode_png(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()))
                      .is_ok());
    } else {
      ASSERT_TRUE(saved.is_err());
      EXPECT_EQ(saved.error().message, "could not write " + target.string() + ": " + c.error);
    }
    if (c.check) c.check(target);
    EXPECT_EQ(contents(victim), "victim");
  }
  // The planted links are removed first. One of them begins with the prefix for temporary names
  // and could be counted as a leftover by the check that follows.
  for (const auto& entry : fs::directory_iterator(dir.path()))
    if (fs::is_symlink(entry.path())) fs::remove(entry.path());
  expect_no_temporaries(dir.path());
}

TEST(ScreenshotPng, ASaveThatFillsTheDiskKeepsTheLastScreenshot) {
  using quorvel_render::view::window::screenshot::save_png;
  ScratchFolder dir;
  // Declared after dir and therefore destroyed before it, while the folder that contains it still
  // exists.
  SmallDisk disk(dir / "disk");
  if (!disk.mounted) QUORVEL_SKIP_NOT_APPLICABLE() << "mounting a small file system to fill takes root";
  const fs::path last = disk.path / "last.png", fresh = disk.path / "fresh.png";
  ASSERT_TRUE(save_png(noise(4), last.string()).is_ok());
  const std::string kept = contents(last);
  // 256 * 256 * 4 is 262144 bytes of texels, against 64 for the image saved first, so only the
  // later saves run out of room.
  const auto large = noise(256);
  // Fails once over an existing file and once at a new name: the first must keep its old bytes,
  // the second must not appear at all.
  for (const fs::path& target : {last, fresh}) {
    SCOPED_TRACE(target.filename().string());
    auto saved = save_png(large, target.string());
    ASSERT_TRUE(saved.is_err());
    EXPECT_EQ(saved.error().message, "could not write " + target.string() + ": No space left on device");
  }
  // A plain comparison, so a failure does not print the two binary strings.
  EXPECT_TRUE(contents(last) == kept);
  EXPECT_FALSE(fs::exists(fresh));
  expect_no_temporaries(disk.path);
}

}  // namespace
