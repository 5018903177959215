#include "quorvel_asset/server/loaders.hpp"

#include "quorvel_utils/format.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_asset::server::loaders {

namespace {
constexpr std::string_view kTarget = "quorvel_asset::server::loaders";

std::string extension_list(const std::vector<std::string>& extensions) {
  quorvel_utils::DebugList list;
  for (const auto& e : extensions) list.entry(quorvel_utils::debug_str(e));
  return list.finish();
}
}  // namespace

namespace detail {
void panic_missing_settings() { quorvel_utils::panic("Loader settings should exist"); }
void panic_settings_type() { quorvel_utils::panic("AssetLoader settings should match the loader type"); }
}  // namespace detail

std::optional<SharedLoader> LoaderSlot::get() const {
  if (const SharedLoader* ready = std::get_if<SharedLoader>(&value_)) return *ready;
  const auto& pending = std::get<std::shared_ptr<detail::Broadcast>>(value_);
  std::unique_lock lock(pending->mutex);
  pending->ready.wait(lock, [&] { return pending->loader || pending->closed; });
  if (pending->loader) return pending->loader;
  return std::nullopt;
}

bool LoaderSlot::is_settled() const {
  const auto* pending = std::get_if<std::shared_ptr<detail::Broadcast>>(&value_);
  if (!pending) return true;
  std::lock_guard lock((*pending)->mutex);
  return (*pending)->loader || (*pending)->closed;
}

bool LoaderSlot::when_settled(std::function<void()> resume) const {
  const auto* pending = std::get_if<std::shared_ptr<detail::Broadcast>>(&value_);
  if (!pending) return false;
  std::lock_guard lock((*pending)->mutex);
  if ((*pending)->loader || (*pending)->closed) return false;
  (*pending)->resumes.push_back(std::move(resume));
  return true;
}

void LoaderSlot::broadcast(SharedLoader loader) const {
  if (const auto* pending = std::get_if<std::shared_ptr<detail::Broadcast>>(&value_)) {
    std::vector<std::function<void()>> resumes;
    {
      std::lock_guard lock((*pending)->mutex);
      (*pending)->loader = std::move(loader);
      (*pending)->ready.notify_all();
      resumes.swap((*pending)->resumes);
    }
    for (auto& resume : resumes) resume();
  }
}

void LoaderSlot::close() const {
  if (const auto* pending = std::get_if<std::shared_ptr<detail::Broadcast>>(&value_)) {
    std::vector<std::function<void()>> resumes;
    {
      std::lock_guard lock((*pending)->mutex);
      (*pending)->closed = true;
      (*pending)->ready.notify_all();
      resumes.swap((*pending)->resumes);
    }
    for (auto& resume : resumes) resume();
  }
}

AssetLoaders::~AssetLoaders() { close_pending(); }

void AssetLoaders::close_pending() const {
  for (const LoaderSlot& slot : loaders_) slot.close();
}

std::vector<std::string> AssetLoaders::add_extensions(const std::vector<std::string>& extensions, std::size_t index) {
  std::vector<std::string> duplicates;
  for (const std::string& extension : extensions) {
    std::vector<std::size_t>& list = by_extension_[extension];
    if (!list.empty()) duplicates.push_back(extension);
    list.push_back(index);
  }
  return duplicates;
}

void AssetLoaders::register_loader(SharedLoader loader) {
  std::string name = loader->loader_type_name();
  auto pre = preregistered_.find(name);
  if (pre != preregistered_.end()) {
    std::size_t index = pre->second;
    preregistered_.erase(pre);
    LoaderSlot replaced = loaders_[index];
    loaders_[index] = LoaderSlot::ready(loader);
    // Loads that copied the pending slot wake with the loader; later lookups find it ready.
    replaced.broadcast(std::move(loader));
    return;
  }
  std::size_t index = loaders_.size();
  std::vector<std::string> duplicates = add_extensions(loader->extensions(), index);
  by_type_name_.insert_or_assign(name, index);
  std::vector<std::size_t>& by_type = by_asset_type_[loader->asset_type_id()];
  if (!duplicates.empty() && !by_type.empty()) {
    QUORVEL_WARN(kTarget, "Duplicate AssetLoader registered for Asset type `", loader->asset_type_name(),
                 "` with extensions `", extension_list(duplicates),
                 "`. Loader must be specified in a .meta file in order to load assets of this type with these "
                 "extensions.");
  }
  by_type.push_back(index);
  loaders_.push_back(LoaderSlot::ready(std::move(loader)));
}

void AssetLoaders::preregister(std::string loader_type_name, TypeId asset_type_id, std::string asset_type_name,
                               std::vector<std::string> extensions) {
  std::size_t index = loaders_.size();
  preregistered_.insert_or_assign(loader_type_name, index);
  by_type_name_.insert_or_assign(loader_type_name, index);
  std::vector<std::string> duplicates = add_extensions(extensions, index);
  std::vector<std::size_t>& by_type = by_asset_type_[asset_type_id];
  if (!duplicates.empty() && !by_type.empty()) {
    QUORVEL_WARN(kTarget, "Duplicate AssetLoader preregistered for Asset type `", asset_type_name,
                 "` with extensions `", extension_list(duplicates),
                 "`. Loader must be specified in a .meta file in order to load assets of this type with these "
                 "extensions.");
  }
  by_type.push_back(index);
  loaders_.push_back(LoaderSlot::pending());
}

std::optional<LoaderSlot> AssetLoaders::loader_at(std::size_t index) const {
  if (index >= loaders_.size()) return std::nullopt;
  return loaders_[index];
}

std::optional<LoaderSlot> AssetLoaders::find_by_type_name(const std::string& name) const {
  auto it = by_type_name_.find(name);
  if (it == by_type_name_.end()) return std::nullopt;
  return loader_at(it->second);
}

std::optional<std::size_t> AssetLoaders::pick_for_extension(std::string_view extension,
                                                            const std::vector<std::size_t>* candidates) const {
  auto it = by_extension_.find(std::string(extension));
  if (it == by_extension_.end()) return std::nullopt;
  const std::vector<std::size_t>& list = it->second;
  if (candidates && !candidates->empty()) {
    for (auto index = list.rbegin(); index != list.rend(); ++index) {
      for (std::size_t c : *candidates) {
        if (c == *index) return *index;
      }
    }
    return std::nullopt;
  }
  if (list.empty()) return std::nullopt;
  return list.back();
}

std::optional<LoaderSlot> AssetLoaders::find(std::optional<TypeId> asset_type_id, const AssetPath& path) const {
  const std::vector<std::size_t>* candidates = nullptr;
  if (!path.label() && asset_type_id) {
    auto by_type = by_asset_type_.find(*asset_type_id);
    if (by_type == by_asset_type_.end() || by_type->second.empty()) return std::nullopt;
    if (by_type->second.size() == 1) return loader_at(by_type->second.front());
    candidates = &by_type->second;
  }
  if (std::optional<std::string> full = path.full_extension()) {
    if (std::optional<std::size_t> index = pick_for_extension(*full, candidates)) return loader_at(*index);
    for (std::string_view shorter : AssetPath::shorter_extensions(*full)) {
      if (std::optional<std::size_t> index = pick_for_extension(shorter, candidates)) return loader_at(*index);
    }
  }
  if (!candidates) return std::nullopt;
  std::string type_text = "Some(" + id::detail::type_id_text(*asset_type_id) + ")";
  std::string path_text = "Some(" + path.display_format() + ")";
  if (std::optional<LoaderSlot> last = loader_at(candidates->back())) {
    QUORVEL_WARN(kTarget, "Multiple AssetLoaders found for Asset: ", type_text, "; Path: ", path_text,
                 "; Extension: None");
    return last;
  }
  QUORVEL_WARN(kTarget, "No AssetLoader found for Asset: ", type_text, "; Path: ", path_text, "; Extension: None");
  return std::nullopt;
}

}  // namespace quorvel_asset::server::loaders
