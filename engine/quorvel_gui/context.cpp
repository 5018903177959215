/*
 * Manages the lifetime of GUI contexts, the ids of user images and the lookup of contexts for
 * systems. Lookups walk one query over windows and image targets; the `try_` forms return null
 * where their counterparts panic. The pointers handed out belong to the `GuiContext` components.
 */
#include "quorvel_gui/context.hpp"

#include "quorvel_utils/log.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_gui::context {

// The old context moves into `dropped`, whose destructor ends a frame in progress; a plain pointer
// move would skip that.
GuiContext& GuiContext::operator=(GuiContext&& other) noexcept {
  if (this != &other) {
    GuiContext dropped(std::move(*this));
    context_ = std::move(other.context_);
  }
  return *this;
}

GuiContext::~GuiContext() {
  // A moved-from object holds no context, hence the null test.
  if (context_ && context_->in_frame()) (void)context_->end_frame();
}

GuiContext GuiContext::make_default() {
  auto full = gui::Context::create();
  if (full.is_ok()) return GuiContext(std::move(full.value()));
  QUORVEL_WARN("quorvel_gui::context", "GUI fonts: ", full.error().display_format(), "; emoji are left out");
  gui::ContextOptions plain;
  // Clearing the emoji fonts lets the second attempt succeed with text fonts alone.
  plain.fonts.emoji.clear();
  auto text_only = gui::Context::create(plain);
  if (text_only.is_ok()) return GuiContext(std::move(text_only.value()));
  quorvel_utils::panic("GUI fonts: " + text_only.error().display_format());
}

gui::TextureId GuiUserTextures::add_image(const quorvel_asset::Handle<quorvel_image::image::Image>& image) {
  if (auto id = image_id(image.id())) return *id;
  // Ids only count up, so an image removed and added again gets a new id, and a stale id never
  // names another image.
  const gui::TextureId id = next_++;
  images_.emplace(id, image);
  return id;
}

std::optional<gui::TextureId> GuiUserTextures::remove_image(
    const quorvel_asset::Handle<quorvel_image::image::Image>& image) {
  auto id = image_id(image.id());
  if (id) images_.erase(*id);
  return id;
}

std::optional<gui::TextureId> GuiUserTextures::image_id(
    quorvel_asset::id::AssetId<quorvel_image::image::Image> image) const {
  for (const auto& [id, handle] : images_) {
    if (handle.id() == image) return id;
  }
  return std::nullopt;
}

gui::Context* GuiContexts::try_ctx_mut() {
  for (auto [entity, context, primary] : contexts_) {
    // `primary` is an optional part of the query, empty for other windows and image targets.
    if (primary) return &context->get();
  }
  return nullptr;
}

gui::Context& GuiContexts::ctx_mut() {
  gui::Context* ctx = try_ctx_mut();
  if (!ctx) {
    quorvel_utils::panic(
        "`GuiContexts::ctx_mut` was called for an uninitialized context (primary window), make sure your system is "
        "run after `GuiSet::InitContexts` (or `PreStartup` for start-up systems)");
  }
  return *ctx;
}

gui::Context* GuiContexts::try_ctx_for_entity_mut(Entity entity) {
  auto item = contexts_.get(entity);
  if (item.is_err()) return nullptr;
  auto [e, context, primary] = item.value().get();
  return &context->get();
}

gui::Context& GuiContexts::ctx_for_entity_mut(Entity entity) {
  gui::Context* ctx = try_ctx_for_entity_mut(entity);
  if (!ctx) {
    quorvel_utils::panic("`GuiContexts::ctx_for_entity_mut` was called for an uninitialized context (entity " +
                         entity.debug_format() + ")");
  }
  return *ctx;
}

std::vector<std::pair<Entity, gui::Context*>> GuiContexts::all_mut() {
  std::vector<std::pair<Entity, gui::Context*>> out;
  for (auto [entity, context, primary] : contexts_) {
    gui::Context* ctx = &context->get();
    if (primary) {
      // Inserting at the front puts the primary first wherever the query meets it; the others keep
      // query order.
      out.insert(out.begin(), {entity, ctx});
    } else {
      out.emplace_back(entity, ctx);
    }
  }
  return out;
}

}  // namespace quorvel_gui::context
