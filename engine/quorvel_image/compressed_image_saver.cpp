/*
 * Encodes an image's texels into a Basis Universal file by running an external program, then hands
 * the bytes to an asset writer. Saving first encodes: the texels become a PNG in a private folder,
 * the program turns it into the output file, and that file is read back into memory before the
 * folder goes. Nothing reaches the writer unless the whole encode succeeded. The encoder's colour
 * flag and the returned loader settings both come from the same sRGB format test, so they agree.
 */
#include "quorvel_image/compressed_image_saver.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "quorvel_image/image_texture_conversion.hpp"
#include "quorvel_utils/file.hpp"
#include "quorvel_utils/format.hpp"

extern char** environ;

namespace quorvel_image::compressed_image_saver {
namespace {

using quorvel_utils::Err;
using E = CompressedImageSaverError;

E error(E::Kind kind, std::string message) {
  E e;
  e.kind = kind;
  e.message = std::move(message);
  return e;
}

// A private folder removed with everything in it when the save ends.
struct TempDir {
  std::filesystem::path path;
  // mkdtemp replaces the trailing X characters in the buffer itself, so the path is taken from it
  // afterwards. On failure the path stays empty, which callers must check before use.
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-basis-XXXXXX").string();
    if (mkdtemp(pattern.data())) path = pattern;
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor; the
    // empty check skips removal when no folder was made.
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

// Starts the program, waits for it to end and returns its exit code. An error result means that it
// could not be started; a program that ran and failed is a successful result with a nonzero code,
// which the caller has to test.
quorvel_utils::Result<int, E> run(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string name = program.string();
  argv.push_back(name.data());
  // The argument vector needs mutable, null-terminated strings that outlive the spawn call. All
  // copies exist before the first pointer is taken, so no later growth can move them.
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptors 1 and 2 are standard output and standard error. Both are discarded in the child,
  // which leaves the exit code as the only account of what went wrong.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, name.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number directly, so that value is turned into text instead of
  // errno.
  if (spawned != 0)
    return Err(error(E::Kind::Encode, "cannot start the Basis Universal encoder " + name + ": " +
                                          quorvel_asset::io::source::IoError::from_errno(spawned).display_format()));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  // Death by a signal is folded into the same integer in the shell's manner: signal 9 gives 128 +
  // 9 = 137, which callers see as a nonzero code.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

std::string CompressedImageSaverError::display_format() const {
  switch (kind) {
    case Kind::Io: return "I/O error while writing the compressed image: " + io.display_format();
    case Kind::UnsupportedImage: return "the image cannot be saved compressed: " + message;
    case Kind::Encode: return "Basis Universal encoding failed: " + message;
  }
  // Reached only if the kind holds a value outside the enumerators.
  return message;
}

std::string CompressedImageSaverError::debug_format() const {
  switch (kind) {
    case Kind::Io: return "Io(" + io.debug_format() + ")";
    case Kind::UnsupportedImage: return "UnsupportedImage(" + quorvel_utils::debug_str(message) + ")";
    case Kind::Encode: return "Encode(" + quorvel_utils::debug_str(message) + ")";
  }
  return message;
}

// With the default parameters this yields -uastc -uastc_level 2 -q 128 -mipmap, then the two file
// options. Each option and its value are separate elements because no shell splits them, so paths
// with spaces need no quoting.
std::vector<std::string> BasisEncodeParams::command_line(const std::string& source_png,
                                                         const std::string& output) const {
  std::vector<std::string> args;
  if (uastc) args.insert(args.end(), {"-uastc", "-uastc_level", std::to_string(uastc_level)});
  args.insert(args.end(), {"-q", std::to_string(etc1s_quality)});
  if (mipmaps) args.push_back("-mipmap");
  if (!perceptual) args.push_back("-linear");
  if (threads <= 1) args.push_back("-no_multithreading");
  args.insert(args.end(), {"-file", source_png, "-output_file", output});
  return args;
}

bool is_srgb_format(gpu::TextureFormat format) {
  using F = gpu::TextureFormat;
  switch (format) {
    case F::Rgba8UnormSrgb:
    case F::Bgra8UnormSrgb:
    case F::Bc1RgbaUnormSrgb:
    case F::Bc2RgbaUnormSrgb:
    case F::Bc3RgbaUnormSrgb:
    case F::Bc7RgbaUnormSrgb:
    case F::Etc2Rgb8UnormSrgb:
    case F::Etc2Rgb8A1UnormSrgb:
    case F::Etc2Rgba8UnormSrgb: return true;
    default: break;
  }
  // The ASTC test relies on the enumerators running in threes per block size, with the sRGB
  // variant second: offset 0 is Astc4x4Unorm and fails, offsets 1 and 4 pass. Formats outside the
  // ASTC range are ruled out by the two comparisons before the remainder counts.
  const int astc = static_cast<int>(format) - static_cast<int>(F::Astc4x4Unorm);
  return format >= F::Astc4x4Unorm && format <= F::Astc12x12Hdr && astc % 3 == 1;
}

std::filesystem::path CompressedImageSaver::default_encoder() {
#ifdef QUORVEL_BASISU_ENCODER
  return QUORVEL_BASISU_ENCODER;
#else
  return "basisu";
#endif
}

// Only the colour handling and the size depend on the image; the other parameters keep their
// defaults.
BasisEncodeParams CompressedImageSaver::params_for(const Image& image) {
  BasisEncodeParams p;
  p.perceptual = is_srgb_format(image.texture_descriptor.format);
  p.width = image.width();
  p.height = image.height();
  return p;
}

quorvel_utils::Result<std::vector<std::uint8_t>, E> CompressedImageSaver::encode(const Image& image) const {
  const BasisEncodeParams params = params_for(image);
  // The product is taken in 64 bits so that large sides cannot wrap. A 4 x 2 image must hold
  // exactly 32 bytes, so data with stored mip levels or extra layers is refused here.
  if (image.data.size() != std::uint64_t{params.width} * params.height * 4)
    return Err(error(E::Kind::UnsupportedImage,
                     quorvel_utils::concat(image.data.size(), " bytes of data are not ", params.width, " x ",
                                           params.height, " texels of four 8-bit channels")));
  auto png = image::encode_png_rgba8(params.width, params.height, image.data);
  if (png.is_err()) return Err(error(E::Kind::UnsupportedImage, png.error().message));
  // Created after the image has been accepted, so a refused image touches no disk. The folder
  // lives until this function returns, on failing paths as well.
  TempDir dir;
  if (dir.path.empty()) return Err(error(E::Kind::Encode, "cannot make a temporary folder"));
  const std::filesystem::path source = dir.path / "source.png", output = dir.path / "out.basis";
  auto written = quorvel_utils::replace_file(
      source, std::string_view(reinterpret_cast<const char*>(png.value().data()), png.value().size()));
  if (written.is_err())
    return Err(error(E::Kind::Encode, "cannot write the encoder's source picture: " + written.error().message));
  auto code = run(encoder, params.command_line(source.string(), output.string()));
  if (code.is_err()) return Err(code.error());
  if (code.value() != 0)
    return Err(error(E::Kind::Encode, quorvel_utils::concat("the encoder exited with code ", code.value())));
  // UASTC keeps a byte a texel and the mipmaps a third more: twice the texels' own bytes, with
  // room for the headers, is more than the encoder ever writes.
  const std::uint64_t bound = 2 * std::uint64_t{params.width} * params.height * 4 + (std::uint64_t{1} << 20);
  auto read = quorvel_utils::read_file(output, bound);
  if (read.is_err()) {
    const quorvel_utils::FileError& e = read.error();
    // A zero exit code does not prove that a file exists, so a missing output gets its own
    // message, shared with the empty file below.
    if (e.kind == quorvel_utils::FileError::Kind::Io && e.code == ENOENT)
      return Err(error(E::Kind::Encode, "the encoder wrote no file"));
    return Err(error(E::Kind::Encode, "cannot read the encoder's output: " + e.message));
  }
  if (read.value().empty()) return Err(error(E::Kind::Encode, "the encoder wrote no file"));
  return std::vector<std::uint8_t>(read.value().begin(), read.value().end());
}

quorvel_utils::Result<ImageLoaderSettings, E> CompressedImageSaver::save(quorvel_asset::io::source::ByteWriter& writer,
                                                                         const Image& image) const {
  auto encoded = encode(image);
  if (encoded.is_err()) return Err(encoded.error());
  std::span<const std::uint8_t> rest = encoded.value();
  while (!rest.empty()) {
    auto wrote = writer.write(rest);
    // Accepting zero bytes is treated as an error, since retrying without progress could loop
    // forever.
    if (wrote.is_err() || wrote.value() == 0) {
      E e;
      e.kind = E::Kind::Io;
      e.io = wrote.is_err() ? wrote.error()
                            : quorvel_asset::io::source::IoError::custom(
                                  quorvel_asset::io::source::IoError::Kind::WriteZero, "failed to write whole buffer");
      return Err(std::move(e));
    }
    // Drops what was accepted: 10 bytes with 4 written leave 6 for the next round. The minimum
    // keeps subspan within range even if the writer reports more than it was given.
    rest = rest.subspan(std::min(wrote.value(), rest.size()));
  }
  ImageLoaderSettings settings;
  // The loader must be told the format of the bytes just written, Basis, and not the texel format
  // of the source image.
  settings.format = image_loader::ImageFormatSetting::of(image::ImageFormat::Basis);
  settings.is_srgb = is_srgb_format(image.texture_descriptor.format);
  settings.sampler = image.sampler;
  settings.asset_usage = image.asset_usage;
  return settings;
}

}  // namespace quorvel_image::compressed_image_saver
