/*
 * Moves animations between the tool and the .toml files of one folder, and keeps the list of names
 * and its selected index in step with the loaded file. Loading runs name check, read, UTF-8 check
 * and parse, and changes the tool once all of them have succeeded. Saving serialises the animation
 * before it replaces the file. Listing, loading and saving each end in select_loaded_file, which
 * must run after available_animations or loaded_file changes, because the index is derived from
 * both.
 */
#include <dirent.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <limits>

#include "quorvel_utils/file.hpp"
#include "velmora/src/scene3d/animation_file.hpp"
#include "velmora/src/scene3d/animation_tool.hpp"

namespace velmora::scene3d::animation_tool {

namespace fs = std::filesystem;
using quorvel_utils::Err;

namespace {

AnimationToolError io_error(const std::error_code& ec) { return AnimationToolError{ec.message()}; }

}  // namespace

quorvel_utils::Result<std::string, AnimationToolError> read_text_file(const std::string& path, std::uint64_t limit) {
  auto text = quorvel_utils::read_file(path, limit);
  if (text.is_err()) return Err(AnimationToolError{text.error().message});
  if (!valid_utf8(text.value())) return Err(AnimationToolError{path + ": stream did not contain valid UTF-8"});
  return std::move(text.value());
}

std::size_t remove_stale_saves(const std::string& folder, std::string_view target_suffix) {
  // The sweep of replace_file's own temporaries comes first, so its count is still returned when
  // the folder can't be opened below.
  std::size_t removed = quorvel_utils::remove_stale_temporaries(folder);
  // Earlier versions named a save's temporary ".<target>.tmp-<pid>".
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return removed;
  constexpr std::string_view kOldTemp = ".tmp-";
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    // The last mark is taken, so a target that itself contains ".tmp-" is still split correctly.
    // ".intro.toml.tmp-4242" has its mark at 11, which gives the target "intro.toml" and the
    // digits "4242".
    const std::size_t mark = name.rfind(kOldTemp);
    if (name.size() < 2 || name[0] != '.' || mark == std::string_view::npos || mark < 1) continue;
    const std::string_view target = name.substr(1, mark - 1);
    const std::string_view digits = name.substr(mark + kOldTemp.size());
    if (target.size() < target_suffix.size() || target.substr(target.size() - target_suffix.size()) != target_suffix)
      continue;
    long pid = 0;
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // The whole tail must be a number that fits pid_t. from_chars accepts a minus sign, and kill
    // treats zero and negative ids as process groups, so those must not get through.
    if (digits.empty() || parsed.ec != std::errc{} || parsed.ptr != digits.data() + digits.size() || pid <= 0 ||
        pid > std::numeric_limits<pid_t>::max())
      continue;
    // A running process's temporary may be a save under way.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    // Unlinking relative to the open directory removes the entry from the folder being read, even
    // if its path has since been renamed.
    if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

quorvel_utils::Result<void, AnimationToolError> check_animation_name(std::string_view name) {
  // The explicit length 3 keeps the NUL in the set of refused characters; a view built from the
  // bare literal would end before it. An absolute path is caught here by its leading slash.
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
    return Err(AnimationToolError{"Invalid animation name \"" + std::string(name) +
                                  "\": a name must not contain a path separator"});
  if (name == "..")
    return Err(AnimationToolError{"Invalid animation name \"..\": a name must name a file inside the folder"});
  return {};
}

// With names "a" and "intro", a loaded "intro" gives 1, and a loaded name not in the list gives 2,
// the list's size. Users of the index must check it against the size first.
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
  // A folder that doesn't exist yet, or whose status can't be read, counts as an empty list and
  // not as an error.
  if (ec || st.type() == fs::file_type::not_found) return {};
  fs::directory_iterator it(folder, ec);
  if (ec) return Err(io_error(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return Err(io_error(ec));
    const std::string file = it->path().filename().string();
    const auto dot = file.rfind('.');
    // The last dot splits off the extension, so "intro.v2.toml" is listed as "intro.v2", while
    // ".toml" has no stem and is skipped.
    if (dot == std::string::npos || dot == 0 || file == "..") continue;
    if (file.substr(dot + 1) != "toml") continue;
    const std::string stem = file.substr(0, dot);
    if (valid_utf8(stem)) names.push_back(stem);
  }
  // A failed increment turns the iterator into the end iterator, which leaves the loop before the
  // check inside it can run, so the error has to be picked up here.
  if (ec) return Err(io_error(ec));
  // Directory order is unspecified; sorting gives the author the same order at each listing.
  std::stable_sort(names.begin(), names.end());
  return {};
}

}  // namespace

quorvel_utils::Result<void, AnimationToolError> list_animation_files(AnimationTool& tool) {
  remove_stale_saves(std::string(kAnimationsFolder), ".toml");
  auto listed = read_animation_folder(tool.available_animations);
  // Runs even when the listing failed, since the names were already cleared or partly refilled and
  // the old index no longer fits them.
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
  auto text = read_text_file(path, kAnimationFileLimit);
  if (text.is_err()) return Err(text.error());
  auto parsed = animation_file::parse_animation_document(text.value());
  if (parsed.is_err()) return Err(AnimationToolError{parsed.error().message});
  // From here on nothing returns an error, so a failed load leaves the previous animation, its
  // selection and the model's placement as they were.
  tool.animation = std::move(parsed.value());
  tool.loaded_file = std::string(name);
  select_loaded_file(tool);
  // A selection made in the previous animation names nothing in this one.
  tool.selected_snapshot.reset();
  tool.hovered_snapshot.reset();
  tool.current_time = 0.0f;
  tool.scrub_time = 0.0f;
  tool.is_playing = false;
  // Must follow the assignment of the new animation, whose overlay settings it reads.
  init_play_times(tool);
  if (!tool.animation.snapshots.empty()) {
    const AnimationSnapshot& first = tool.animation.snapshots.front();
    model_target.position = first.position;
    model_target.rotation = first.rotation;
    model_target.model_animation_speed = first.model_animation_speed;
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
  if (auto ok = quorvel_utils::replace_file(path, text.value()); ok.is_err())
    return Err(AnimationToolError{ok.error().message});
  // A first save under a new name is not yet in available_animations, so the selection stands past
  // the end until the folder is listed again.
  tool.loaded_file = file;
  select_loaded_file(tool);
  return path;
}

}  // namespace velmora::scene3d::animation_tool
