#pragma once
// The GUI state the show's systems see: a context on every window (and on every entity drawn
// to an image), the table of images the GUI may draw, and `GuiContexts`, the system parameter
// that hands a system those contexts with the primary window's first.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "gui/context.hpp"
#include "quorvel_asset/handle.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_ecs/system/system_param.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_render/camera/manual_texture_view.hpp"
#include "quorvel_window/window.hpp"

namespace quorvel_gui::context {

using quorvel_ecs::Entity;

// One GUI context. Its frame runs from before `Update` to after it; the output of the frame
// last ended is what the render world draws.
class GuiContext {
 public:
  explicit GuiContext(gui::Context context) : context_(std::make_unique<gui::Context>(std::move(context))) {}
  GuiContext(GuiContext&&) noexcept = default;
  GuiContext& operator=(GuiContext&&) noexcept;
  // A frame still in progress (a system stopped mid-frame) is ended first: the GUI library
  // refuses to drop a context inside a frame.
  ~GuiContext();
  // With the default fonts; when an emoji font is missing the context is made without emoji
  // (with a warning); a missing text font stops the program.
  static GuiContext make_default();

  gui::Context& get() { return *context_; }
  const gui::Context& get() const { return *context_; }

 private:
  std::unique_ptr<gui::Context> context_;
};

// An entity that is no window but whose GUI draws onto an image or a texture view handed in
// by handle. Its context is sized to the target.
struct GuiRenderToImage {
  std::variant<quorvel_asset::Handle<quorvel_image::image::Image>,
               quorvel_render::camera::manual_texture_view::ManualTextureViewHandle>
      target;
};

// Images the GUI may draw by texture id, next to the font atlas. Ids start after the atlas's.
class GuiUserTextures {
 public:
  // The image's id, the same for every call with one image.
  gui::TextureId add_image(const quorvel_asset::Handle<quorvel_image::image::Image>& image);
  // The id it had, or nothing when it was never added.
  std::optional<gui::TextureId> remove_image(const quorvel_asset::Handle<quorvel_image::image::Image>& image);
  std::optional<gui::TextureId> image_id(quorvel_asset::id::AssetId<quorvel_image::image::Image> image) const;
  const std::unordered_map<gui::TextureId, quorvel_asset::Handle<quorvel_image::image::Image>>& images() const {
    return images_;
  }

 private:
  gui::TextureId next_ = gui::kFontTexture + 1;
  std::unordered_map<gui::TextureId, quorvel_asset::Handle<quorvel_image::image::Image>> images_;
};

// What the GUI takes in the frame in progress, over every context: set while a widget is held
// or typed into (Dear ImGui's capture flags as the frame began). A system that acts on keys or
// clicks of its own leaves them to the GUI while these are set.
struct GuiInputCapture {
  bool keyboard = false;  // a widget has the keyboard, or a text or number field is being typed into
  bool pointer = false;
};

using GuiContextQuery = quorvel_ecs::Query<
    std::tuple<Entity, GuiContext&, quorvel_ecs::query::fetch::Option<const quorvel_window::window::PrimaryWindow&>>,
    quorvel_ecs::query::filter::Or<quorvel_ecs::query::filter::With<quorvel_window::window::Window>,
                                   quorvel_ecs::query::filter::With<GuiRenderToImage>>>;

// The system parameter: write access to every context and to the user-texture table. It is
// unavailable (and the system skipped by its warning policy) while the table is missing.
class GuiContexts {
 public:
  GuiContexts(GuiContextQuery contexts, quorvel_ecs::ResMut<GuiUserTextures> textures)
      : contexts_(std::move(contexts)), textures_(std::move(textures)) {}

  // The primary window's context; stops the program when there is none.
  gui::Context& ctx_mut();
  gui::Context* try_ctx_mut();
  // The context of a window or image-target entity; stops the program when it has none.
  gui::Context& ctx_for_entity_mut(Entity entity);
  gui::Context* try_ctx_for_entity_mut(Entity entity);
  // Every context with its entity, the primary window's first.
  std::vector<std::pair<Entity, gui::Context*>> all_mut();

  GuiUserTextures& user_textures() { return *textures_; }
  gui::TextureId add_image(const quorvel_asset::Handle<quorvel_image::image::Image>& image) {
    return textures_->add_image(image);
  }

 private:
  GuiContextQuery contexts_;
  quorvel_ecs::ResMut<GuiUserTextures> textures_;
};

}  // namespace quorvel_gui::context

QUORVEL_TYPE_AS(quorvel_gui::context::GuiContext, "quorvel_gui::GuiContext");
QUORVEL_TYPE_AS(quorvel_gui::context::GuiRenderToImage, "quorvel_gui::GuiRenderToImage");
QUORVEL_TYPE_AS(quorvel_gui::context::GuiUserTextures, "quorvel_gui::GuiUserTextures");
QUORVEL_TYPE_AS(quorvel_gui::context::GuiContexts, "quorvel_gui::GuiContexts");
QUORVEL_TYPE_AS(quorvel_gui::context::GuiInputCapture, "quorvel_gui::GuiInputCapture");

namespace quorvel_ecs::system::system_param {
// A query and a resource write, as two parameters in a row would record them.
template <>
struct SystemParamTraits<quorvel_gui::context::GuiContexts> {
  using Members = std::tuple<quorvel_gui::context::GuiContextQuery, ResMut<quorvel_gui::context::GuiUserTextures>>;
  using Inner = SystemParamTraits<Members>;
  using State = Inner::State;
  static constexpr bool kHasCheck = true;
  static constexpr bool kHasDeferred = false;
  static constexpr bool kSeesArchetypes = true;
  static State init(World& world, SystemMetadata& meta) { return Inner::init(world, meta); }
  static void new_archetype(State& s, const Archetype& a, SystemMetadata& meta) { Inner::new_archetype(s, a, meta); }
  static bool check(const State& s, const SystemMetadata& meta, SharedWorldView world) {
    return Inner::check(s, meta, world);
  }
  static quorvel_gui::context::GuiContexts fetch(State& s, const SystemMetadata& meta, SharedWorldView world,
                                                 Tick this_run) {
    auto [contexts, textures] = Inner::fetch(s, meta, world, this_run);
    return quorvel_gui::context::GuiContexts(std::move(contexts), std::move(textures));
  }
  static void apply(State&, const SystemMetadata&, World&) {}
  static void queue(State&, const SystemMetadata&, DeferredWorldView) {}
};
}  // namespace quorvel_ecs::system::system_param

namespace quorvel_gui {
using context::GuiContext;
using context::GuiContexts;
using context::GuiInputCapture;
using context::GuiRenderToImage;
using context::GuiUserTextures;
}  // namespace quorvel_gui
