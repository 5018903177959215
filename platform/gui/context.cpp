#include "gui/context.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>

#include "gui/detail/context_impl.hpp"
#include "gui/label_map.hpp"

namespace gui {

namespace {

void set_modifiers(ImGuiIO& io, const Modifiers& m) {
  io.KeyCtrl = m.ctrl;
  io.KeyShift = m.shift;
  io.KeyAlt = m.alt;
  io.KeySuper = m.super;
}

void map_keys(ImGuiIO& io) {
  constexpr std::array<std::pair<ImGuiKey, Key>, 22> kMap{{
      {ImGuiKey_Tab, Key::Tab},
      {ImGuiKey_LeftArrow, Key::Left},
      {ImGuiKey_RightArrow, Key::Right},
      {ImGuiKey_UpArrow, Key::Up},
      {ImGuiKey_DownArrow, Key::Down},
      {ImGuiKey_PageUp, Key::PageUp},
      {ImGuiKey_PageDown, Key::PageDown},
      {ImGuiKey_Home, Key::Home},
      {ImGuiKey_End, Key::End},
      {ImGuiKey_Insert, Key::Insert},
      {ImGuiKey_Delete, Key::Delete},
      {ImGuiKey_Backspace, Key::Backspace},
      {ImGuiKey_Space, Key::Space},
      {ImGuiKey_Enter, Key::Enter},
      {ImGuiKey_Escape, Key::Escape},
      {ImGuiKey_KeyPadEnter, Key::KeypadEnter},
      {ImGuiKey_A, Key::A},
      {ImGuiKey_C, Key::C},
      {ImGuiKey_V, Key::V},
      {ImGuiKey_X, Key::X},
      {ImGuiKey_Y, Key::Y},
      {ImGuiKey_Z, Key::Z},
  }};
  for (auto [imgui_key, key] : kMap) io.KeyMap[imgui_key] = static_cast<int>(key);
}

}  // namespace

Context::Impl::~Impl() {
  if (imgui) ImGui::DestroyContext(imgui);  // leaves another current context current
}

quorvel_utils::Result<Context, FontError> Context::create(const ContextOptions& options) {
  Context context(nullptr);
  context.impl_ = std::make_unique<Impl>(context);
  Impl& impl = *context.impl_;
  impl.fonts = options.fonts;
  impl.scale = options.scale > 0 ? std::min(options.scale, kMaxScale) : 1;
  auto fonts = shared_font_set(impl.fonts, font_scale(impl.scale));
  if (fonts.is_err()) return quorvel_utils::Err(fonts.error());
  impl.font_set = std::move(fonts.value());
  ImGuiContext* previous = ImGui::GetCurrentContext();
  // The atlas stays the set's: the context never owns or frees it.
  impl.imgui = ImGui::CreateContext(&impl.font_set->atlas);
  ImGui::SetCurrentContext(impl.imgui);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  if (options.keyboard_navigation) io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  impl.sections_open = options.sections_open;
  io.BackendPlatformName = "quorvel";
  io.BackendRendererName = "quorvel";
  map_keys(io);
  auto built = use_fonts(impl);
  ImGui::SetCurrentContext(previous);
  if (built.is_err()) return quorvel_utils::Err(built.error());
  context.set_display_size(options.display_width, options.display_height);
  return context;
}

Context::Context(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Context::Context(Context&& other) noexcept : impl_(std::move(other.impl_)) {
  if (impl_) impl_->ui = Ui(*this);
}
Context& Context::operator=(Context&& other) noexcept {
  impl_ = std::move(other.impl_);
  if (impl_) impl_->ui = Ui(*this);
  return *this;
}
Context::~Context() = default;

void Context::set_display_size(float width, float height) {
  // Dear ImGui asserts on a negative or NaN size; a huge one is no display we draw for.
  auto sane = [](float v) { return v >= 0 && v <= 1e6f ? v : 0.0f; };
  impl_->display_width = sane(width);
  impl_->display_height = sane(height);
}

void Context::set_scale(float scale) {
  if (!(scale > 0)) return;
  scale = std::min(scale, kMaxScale);
  if (scale == impl_->scale) return;
  impl_->scale = scale;
  // Mid-frame the current font must stay alive: the rebuild waits for the next frame then.
  if (impl_->in_frame) {
    impl_->fonts_dirty = true;
    return;
  }
  impl_->rebuild_fonts();
}

void Context::Impl::rebuild_fonts() {
  fonts_dirty = false;
  activate();
  // On failure (a font file gone since) the context keeps the fonts it had.
  (void)use_fonts(*this);
}

float Context::scale() const { return impl_->scale; }

void Context::feed(const InputEvent& event) { impl_->pending.push_back(event); }

namespace {

constexpr std::size_t index(Key key) { return static_cast<std::size_t>(key); }

// Letters and digits without Ctrl, Alt or Super: no widget acts on their presses (their text
// comes as TextInput) or reads how long they were down.
bool quiet(Key key, const Modifiers& m) { return key >= Key::A && key <= Key::Digit9 && !m.ctrl && !m.alt && !m.super; }

bool modifier(Key key) { return key >= Key::Ctrl && key <= Key::Super; }

}  // namespace

void Context::Impl::apply_pending_input() {
  ImGuiIO& io = ImGui::GetIO();
  // Quiet keys tapped within the last frame were down for it; they are up from this one.
  for (std::size_t k = 0; k < release_next.size(); ++k) {
    if (release_next[k]) io.KeysDown[k] = false;
  }
  release_next = {};
  std::array<bool, 3> button_changed{};
  std::array<bool, kKeyCount> key_changed{};
  std::array<bool, kKeyCount> went_down{};
  bool any_button = false;
  // Dear ImGui's text fields take the frame's characters before its key presses, so text
  // queued after a change of a key widgets act on waits for the next frame.
  bool key_acted = false;
  // Something of the frame reads the modifiers held (a button, the wheel, a drag, a key widgets
  // act on): Dear ImGui keeps one modifier state a frame, so a modifier changing after that
  // waits for the next; before it, a modifier may change any number of times.
  bool modifiers_read = false;
  while (!pending.empty()) {
    const InputEvent& event = pending.front();
    // Out-of-range keys or buttons and non-finite positions or wheel steps would index past
    // Dear ImGui's tables or fail its assertions: such events are dropped.
    bool valid = std::visit(
        [](const auto& e) -> bool {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, PointerMoved> || std::is_same_v<E, Wheel>) {
            return std::isfinite(e.x) && std::isfinite(e.y);
          } else if constexpr (std::is_same_v<E, ButtonPressed> || std::is_same_v<E, ButtonReleased>) {
            return e.button <= PointerButton::Middle;
          } else if constexpr (std::is_same_v<E, KeyPressed> || std::is_same_v<E, KeyReleased>) {
            return e.key < Key::Count;
          } else {
            return true;
          }
        },
        event);
    if (!valid) {
      pending.pop_front();
      continue;
    }
    // One state change per button or key per frame, and no pointer move after a button change,
    // so a quick click or a press-move-release still reaches the widgets in order. A press of a
    // key already down (the desktop's repeat of a held key) changes nothing and waits for
    // nothing, and the taps of a quiet key, or of a modifier before anything reads it, all fall
    // in one frame (down in it, up from the next): typing is in the frame after it arrived or the
    // one after that, whatever its volume.
    bool defer = std::visit(
        [&](const auto& e) -> bool {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, PointerMoved> || std::is_same_v<E, PointerLeft>) {
            return any_button;
          } else if constexpr (std::is_same_v<E, ButtonPressed> || std::is_same_v<E, ButtonReleased>) {
            return button_changed[static_cast<std::size_t>(e.button)];
          } else if constexpr (std::is_same_v<E, KeyPressed>) {
            const std::size_t k = index(e.key);
            if (io.KeysDown[k] && !release_next[k]) return false;
            if (modifier(e.key)) return modifiers_read;
            // Down only until the next frame: a press that is not quiet must find it up.
            return (release_next[k] || key_changed[k]) && !quiet(e.key, e.modifiers);
          } else if constexpr (std::is_same_v<E, KeyReleased>) {
            const std::size_t k = index(e.key);
            if (!io.KeysDown[k]) return false;
            if (modifier(e.key)) return modifiers_read;
            return key_changed[k] && !(went_down[k] && quiet(e.key, e.modifiers));
          } else if constexpr (std::is_same_v<E, TextInput>) {
            return key_acted;
          } else {
            return false;
          }
        },
        event);
    if (defer) break;
    std::visit(
        [&](const auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, PointerMoved>) {
            io.MousePos = ImVec2(e.x, e.y);
            if (io.MouseDown[0] || io.MouseDown[1] || io.MouseDown[2]) modifiers_read = true;
          } else if constexpr (std::is_same_v<E, PointerLeft>) {
            io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
          } else if constexpr (std::is_same_v<E, ButtonPressed> || std::is_same_v<E, ButtonReleased>) {
            io.MouseDown[static_cast<int>(e.button)] = std::is_same_v<E, ButtonPressed>;
            button_changed[static_cast<std::size_t>(e.button)] = true;
            any_button = true;
            modifiers_read = true;
          } else if constexpr (std::is_same_v<E, Wheel>) {
            modifiers_read = true;
            io.MouseWheel += e.y;
            io.MouseWheelH += e.x;
          } else if constexpr (std::is_same_v<E, KeyPressed>) {
            const std::size_t k = index(e.key);
            set_modifiers(io, e.modifiers);
            if (io.KeysDown[k]) {
              release_next[k] = false;  // tapped again within the frame: it stays down
              return;
            }
            io.KeysDown[k] = true;
            key_changed[k] = true;
            went_down[k] = true;
            if (!quiet(e.key, e.modifiers) && !modifier(e.key)) key_acted = modifiers_read = true;
          } else if constexpr (std::is_same_v<E, KeyReleased>) {
            const std::size_t k = index(e.key);
            set_modifiers(io, e.modifiers);
            if (!io.KeysDown[k]) return;
            if (went_down[k]) {
              release_next[k] = true;  // a quiet tap: seen down this frame
              return;
            }
            io.KeysDown[k] = false;
            key_changed[k] = true;
            if (!quiet(e.key, e.modifiers) && !modifier(e.key)) key_acted = modifiers_read = true;
          } else if constexpr (std::is_same_v<E, TextInput>) {
            io.AddInputCharacter(static_cast<unsigned>(e.character));
          } else if constexpr (std::is_same_v<E, FocusGained>) {
            io.AddFocusEvent(true);
          } else if constexpr (std::is_same_v<E, FocusLost>) {
            io.AddFocusEvent(false);
            // A button held when focus went has no release to come; dropping the active widget
            // keeps the release we make up here from counting as a click.
            io.MouseDown[0] = io.MouseDown[1] = io.MouseDown[2] = false;
            ImGui::ClearActiveID();
          }
        },
        event);
    pending.pop_front();
  }
}

void Context::begin_frame(double dt_seconds) {
  Impl& impl = *impl_;
  impl.activate();
  if (impl.in_frame) (void)end_frame();
  if (impl.fonts_dirty) impl.rebuild_fonts();
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(impl.display_width, impl.display_height);
  io.DisplayFramebufferScale = ImVec2(impl.scale, impl.scale);
  // Dear ImGui needs a positive step; a zero or negative one is taken as a tiny step.
  io.DeltaTime = dt_seconds > 1e-6 ? static_cast<float>(std::min(dt_seconds, 10.0)) : 1e-6f;
  impl.apply_pending_input();
  impl.premultiplied_lists.clear();
  impl.layouts.clear();
  impl.scrolls.clear();
  impl.group_serial = 0;
  impl.top_reserved = 0;
  impl.apply_visuals();
  ImGui::NewFrame();
  impl.in_frame = true;
}

bool Context::in_frame() const { return impl_->in_frame; }

Ui& Context::ui() { return impl_->ui; }

void Context::Impl::copy_output() {
  const ImDrawData* data = ImGui::GetDrawData();
  output.vertices.clear();
  output.indices.clear();
  output.commands.clear();
  output.display_pos_x = data->DisplayPos.x;
  output.display_pos_y = data->DisplayPos.y;
  output.display_width = data->DisplaySize.x;
  output.display_height = data->DisplaySize.y;
  output.framebuffer_scale = data->FramebufferScale.x;
  output.vertices.reserve(static_cast<std::size_t>(data->TotalVtxCount));
  output.indices.reserve(static_cast<std::size_t>(data->TotalIdxCount));
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList* list = data->CmdLists[l];
    auto base_vertex = static_cast<std::uint32_t>(output.vertices.size());
    auto base_index = static_cast<std::uint32_t>(output.indices.size());
    bool premultiplied =
        std::find(premultiplied_lists.begin(), premultiplied_lists.end(), list) != premultiplied_lists.end();
    for (const ImDrawVert& v : list->VtxBuffer) {
      Vertex out;
      out.x = v.pos.x;
      out.y = v.pos.y;
      out.u = v.uv.x;
      out.v = v.uv.y;
      std::uint32_t c = v.col;
      std::uint32_t r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF, a = c >> 24;
      if (!premultiplied) {
        r = (r * a + 127) / 255;
        g = (g * a + 127) / 255;
        b = (b * a + 127) / 255;
      }
      out.rgba = {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b),
                  static_cast<std::uint8_t>(a)};
      output.vertices.push_back(out);
    }
    output.indices.insert(output.indices.end(), list->IdxBuffer.begin(), list->IdxBuffer.end());
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback != nullptr || cmd.ElemCount == 0) continue;
      DrawCommand out;
      out.clip = {cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w};
      out.texture = static_cast<TextureId>(reinterpret_cast<std::uintptr_t>(cmd.TextureId));
      out.first_index = base_index + cmd.IdxOffset;
      out.index_count = cmd.ElemCount;
      out.vertex_offset = base_vertex + cmd.VtxOffset;
      output.commands.push_back(out);
    }
  }
}

const FrameOutput& Context::end_frame() {
  Impl& impl = *impl_;
  if (!impl.in_frame) return impl.output;
  impl.activate();
  // Scopes left open (an exception out of a window's body) are closed rather than failing
  // Dear ImGui's frame-end assertions.
  ImGui::ErrorCheckEndFrameRecover(nullptr);
  impl.layouts.clear();
  ImGui::Render();
  impl.copy_output();
  impl.in_frame = false;
  return impl.output;
}

const FrameOutput& Context::last_output() const { return impl_->output; }

const FontAtlas& Context::font_atlas() const { return impl_->font_set->pixels; }
const std::vector<FontError>& Context::font_refusals() const { return impl_->font_set->refused; }

bool Context::wants_pointer() const {
  impl_->activate();
  return ImGui::GetIO().WantCaptureMouse;
}

bool Context::wants_keyboard() const {
  impl_->activate();
  return ImGui::GetIO().WantCaptureKeyboard;
}

bool Context::wants_text_input() const {
  impl_->activate();
  return ImGui::GetIO().WantTextInput;
}

std::vector<WindowInfo> Context::windows() const {
  impl_->activate();
  std::vector<WindowInfo> out;
  for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
    if (!w->Active || w->Hidden) continue;
    WindowInfo info;
    info.name = w->Name;
    info.child = (w->Flags & ImGuiWindowFlags_ChildWindow) != 0;
    info.rect = {{w->Pos.x, w->Pos.y}, {w->Pos.x + w->Size.x, w->Pos.y + w->Size.y}};
    info.region = {{w->ContentRegionRect.Min.x, w->ContentRegionRect.Min.y},
                   {w->ContentRegionRect.Max.x, w->ContentRegionRect.Max.y}};
    info.content_size = {w->DC.CursorMaxPos.x - w->DC.CursorStartPos.x, w->DC.CursorMaxPos.y - w->DC.CursorStartPos.y};
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace gui

namespace gui {

void Context::set_theme_preference(ThemePreference preference) { impl_->preference = preference; }
ThemePreference Context::theme_preference() const { return impl_->preference; }
void Context::set_system_theme(Theme theme) {
  impl_->has_system_theme = true;
  impl_->system_theme = theme;
}
void Context::clear_system_theme() { impl_->has_system_theme = false; }
void Context::set_fallback_theme(Theme theme) { impl_->fallback_theme = theme; }
Theme Context::theme() const { return impl_->theme(); }
const Visuals& Context::visuals(Theme theme) const { return impl_->visuals[static_cast<int>(theme)]; }
void Context::set_visuals(Theme theme, const Visuals& visuals) { impl_->visuals[static_cast<int>(theme)] = visuals; }

void Context::set_text_log(std::vector<std::string>* log) { impl_->text_log = log; }

std::string Context::map_label(std::string_view utf8) const { return impl_->glyphs().map(utf8); }
const GlyphMap& Context::glyph_map() const { return impl_->glyphs(); }

bool Context::has_glyph(char32_t atlas_code_point) const {
  if (atlas_code_point > 0xFFFF || impl_->font_set->body == nullptr) return false;
  const ImFontGlyph* glyph = impl_->font_set->body->FindGlyphNoFallback(static_cast<ImWchar>(atlas_code_point));
  return glyph != nullptr && glyph->Visible;
}

}  // namespace gui
