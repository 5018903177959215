/*
 * Turns the bytes of a scene file into a `DynamicScene`. `load` drains the asset reader and passes
 * the bytes to `load_bytes`, which parses them against the shared type registry. Failure in either
 * step returns a `SceneFileError` that keeps its cause for the two text forms.
 */
#include "quorvel_scene/scene_loader.hpp"

#include <string_view>

#include "quorvel_scene/scene_file.hpp"

namespace quorvel_scene::scene_loader {

std::string SceneFileError::display_format() const {
  if (const auto* io = std::get_if<quorvel_asset::io::source::IoError>(&v_)) {
    return "Error while trying to read the scene file: " + io->display_format();
  }
  return "Could not parse RON: " + std::get<notation::Error>(v_).display_format();
}

std::string SceneFileError::debug_format() const {
  if (const auto* io = std::get_if<quorvel_asset::io::source::IoError>(&v_)) return "Io(" + io->debug_format() + ")";
  return "ParseError(" + std::get<notation::Error>(v_).debug_format() + ")";
}

quorvel_utils::Result<DynamicScene, SceneFileError> SceneLoader::load(quorvel_asset::io::source::Reader& reader,
                                                                      const Settings&,
                                                                      quorvel_asset::LoadContext&) const {
  std::vector<std::uint8_t> bytes;
  auto read = reader.read_to_end(bytes);
  if (read.is_err()) return quorvel_utils::Err(SceneFileError::io(std::move(read).error()));
  return load_bytes(bytes);
}

quorvel_utils::Result<DynamicScene, SceneFileError> SceneLoader::load_bytes(
    const std::vector<std::uint8_t>& bytes) const {
  // A view without a copy or a closing zero, so the length is passed along and `bytes` must stay
  // unchanged during the parse.
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The read lock is held until the function returns, as the parser looks up types throughout.
  auto registry = registry_.read();
  auto scene = scene_file::read_scene_file(text, *registry);
  if (scene.is_err()) return quorvel_utils::Err(SceneFileError::parse(std::move(scene).error()));
  return std::move(scene).value();
}

}  // namespace quorvel_scene::scene_loader
