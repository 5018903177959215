#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "velmora/src/scene3d/animation_file.hpp"
#include "velmora/src/scene3d/animation_tool.hpp"

namespace velmora::scene3d::animation_tool {

namespace fs = std::filesystem;
using quorvel_utils::Err;

namespace {

AnimationToolError io_error(const std::error_code& ec) { return AnimationToolError{ec.message()}; }

}  // namespace

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    std::uint32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

quorvel_utils::Result<std::string, AnimationToolError> read_text_file(const std::string& path) {
  // A stream opened on a folder reads as an empty file; read(2) reports the folder.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err(AnimationToolError{std::strerror(errno)});
  std::string text;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return Err(AnimationToolError{std::strerror(err)});
    }
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!valid_utf8(text)) return Err(AnimationToolError{"stream did not contain valid UTF-8"});
  return text;
}

quorvel_utils::Result<void, AnimationToolError> check_animation_name(std::string_view name) {
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
    return Err(AnimationToolError{"Invalid animation name \"" + std::string(name) +
                                  "\": a name must not contain a path separator"});
  if (name == "..")
    return Err(AnimationToolError{"Invalid animation name \"..\": a name must name a file inside the folder"});
  return {};
}

void select_loaded_file(AnimationTool& tool) {
  const auto& names = tool.available_animations;
  const auto it = tool.loaded_file.empty() ? names.end() : std::find(names.begin(), names.end(), tool.loaded_file);
  tool.selected_animation = static_cast<std::size_t>(it - names.begin());
}

namespace {

quorvel_utils::Result<void, AnimationToolError> read_animation_folder(std::vector<std::string>& names) {
  names.clear();
  std::error_code ec;
  const fs::path folder(kAnimationsFolder);
  const fs::file_status st = fs::status(folder, ec);
  if (ec || st.type() == fs::file_type::not_found) return {};
  fs::directory_iterator it(folder, ec);
  if (ec) return Err(io_error(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return Err(io_error(ec));
    const std::string file = it->path().filename().string();
    const auto dot = file.rfind('.');
    if (dot == std::string::npos || dot == 0 || file == "..") continue;
    if (file.substr(dot + 1) != "toml") continue;
    const std::string stem = file.substr(0, dot);
    if (valid_utf8(stem)) names.push_back(stem);
  }
  if (ec) return Err(io_error(ec));
  std::stable_sort(names.begin(), names.end());
  return {};
}

}  // namespace

quorvel_utils::Result<void, AnimationToolError> list_animation_files(AnimationTool& tool) {
  auto listed = read_animation_folder(tool.available_animations);
  select_loaded_file(tool);
  return listed;
}

quorvel_utils::Result<void, AnimationToolError> load_animation(AnimationTool& tool, std::string_view name,
                                                               ui::ModelPlacement& model_target) {
  if (auto ok = check_animation_name(name); ok.is_err()) return ok;
  const std::string path = std::string(kAnimationsFolder) + "/" + std::string(name) + ".toml";
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec || st.type() == fs::file_type::not_found) return Err(AnimationToolError{"Animation file not found: " + path});
  auto text = read_text_file(path);
  if (text.is_err()) return Err(text.error());
  auto parsed = animation_file::parse_animation_document(text.value());
  if (parsed.is_err()) return Err(AnimationToolError{parsed.error().message});
  tool.animation = std::move(parsed.value());
  tool.loaded_file = std::string(name);
  select_loaded_file(tool);
  // A selection made in the previous animation names nothing in this one.
  tool.selected_snapshot.reset();
  tool.hovered_snapshot.reset();
  tool.current_time = 0.0f;
  tool.scrub_time = 0.0f;
  tool.is_playing = false;
  init_play_times(tool);
  if (!tool.animation.snapshots.empty()) {
    const AnimationSnapshot& first = tool.animation.snapshots.front();
    model_target.position = first.position;
    model_target.rotation = first.rotation;
    model_target.model_animation_speed = first.model_animation_speed;
  }
  return {};
}

quorvel_utils::Result<void, AnimationToolError> write_file_atomically(const std::string& path, std::string_view text) {
  const fs::path target(path);
  fs::path temp = target;
  temp.replace_filename("." + target.filename().string() + ".tmp-" + std::to_string(::getpid()));
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) return Err(AnimationToolError{std::strerror(errno)});
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  int err = written ? 0 : errno;
  if (std::fflush(f) != 0 && err == 0) err = errno;
  if (::fsync(::fileno(f)) != 0 && err == 0) err = errno;
  if (std::fclose(f) != 0 && err == 0) err = errno;
  if (err == 0 && std::rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    std::remove(temp.c_str());
    return Err(AnimationToolError{std::strerror(err)});
  }
  return {};
}

quorvel_utils::Result<std::string, AnimationToolError> save_animation(AnimationTool& tool) {
  const std::string file = tool.animation.name.empty() ? "current_animation" : tool.animation.name;
  if (auto ok = check_animation_name(file); ok.is_err()) return Err(ok.error());
  std::error_code ec;
  if (!fs::exists(kAnimationsFolder, ec)) {
    fs::create_directories(kAnimationsFolder, ec);
    if (ec) return Err(io_error(ec));
  }
  auto text = animation_file::write_animation_document(tool.animation);
  if (text.is_err()) return Err(AnimationToolError{text.error().message});
  const std::string path = std::string(kAnimationsFolder) + "/" + file + ".toml";
  if (auto ok = write_file_atomically(path, text.value()); ok.is_err()) return Err(ok.error());
  tool.loaded_file = file;
  select_loaded_file(tool);
  return path;
}

}  // namespace velmora::scene3d::animation_tool
