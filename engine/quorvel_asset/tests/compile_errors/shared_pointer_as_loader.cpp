// expect: register_asset_loader takes an erased loader: give the loader by value to erase_loader
// A loader of one's own handed over in a shared pointer.
#include <memory>
#include <string>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_asset/plugin.hpp"

namespace game {
struct Note {
  std::string text;
};
struct NoteError {
  std::string message;
  std::string display_format() const { return message; }
};
struct NoteLoader {
  using Asset = Note;
  using Settings = quorvel_asset::meta::EmptySettings;
  std::vector<std::string> extensions() const { return {"note"}; }
  quorvel_utils::Result<Note, NoteError> load(quorvel_asset::io::source::Reader&, const Settings&,
                                              quorvel_asset::LoadContext&) const {
    return Note{};
  }
};
}  // namespace game

QUORVEL_TYPE(game::Note);
QUORVEL_TYPE(game::NoteLoader);

void build(quorvel_app::App& app) {
#ifdef QUORVEL_AS_THE_HINT_SAYS
  quorvel_asset::register_asset_loader(app, quorvel_asset::server::erase_loader(game::NoteLoader{}));
#else
  quorvel_asset::register_asset_loader(app, std::make_shared<game::NoteLoader>());
#endif
}
