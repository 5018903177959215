/*
 * Implements the widget and painter calls on top of Dear ImGui. Widget calls go through impl_of
 * first, which checks that a frame is running and makes the right context current. Placement is
 * driven by a stack of layouts in the context: the begin functions push an entry, the end
 * functions pop it, and item_prefix reads the top entry before an item is submitted, so begin and
 * end calls must nest correctly. Some state crosses frames, such as the measured height of capped
 * scroll areas. Number widgets edit a local copy and write the caller's value back only after
 * input, apart from the clamping some of them do while drawing. A Painter copies what it needs
 * when created and then adds shapes straight to the window's draw list.
 */
#include "gui/ui.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "gui/context.hpp"
#include "gui/detail/context_impl.hpp"
#include "gui/detail/convert.hpp"
#include "quorvel_utils/panic.hpp"

namespace gui {

namespace {

// Every widget call makes its own context current (several may be mid-frame at once) and
// refuses to run outside a frame, where Dear ImGui would fail an assertion.
Context::Impl& impl_of(Context& c) {
  // Callers that ignore the result still need the call, both for the frame check and for making
  // the context current before any ImGui function runs.
  Context::Impl& impl = c.impl();
  if (!impl.in_frame) quorvel_utils::panic("gui: a widget was drawn outside begin_frame/end_frame");
  impl.activate();
  return impl;
}

// Text mapped for the atlas, NUL-terminated, in one of two scratch slots so two can be live.
const char* mapped(Context::Impl& impl, std::string_view text, int slot) {
  std::string& out = impl.scratch[slot];
  std::string local;
  std::string_view m = impl.map_text(text, local);
  // The mapped view may point into `local`, which dies on return, so the text is copied into the
  // slot. The pointer stays good until the same slot is used again.
  out.assign(m.data(), m.size());
  return out.c_str();
}

using Layout = Context::Impl::Layout;

// `width`, where the caller knows it, centres the item in a centred column.
void item_prefix(Context::Impl& impl, float width = -1) {
  // In a column Dear ImGui already starts a new line after each item, so nothing has to be done.
  if (impl.layouts.empty() || impl.layouts.back() == Layout::Column) return;
  if (impl.layouts.back() == Layout::Centered) {
    if (width >= 0) {
      float avail = ImGui::GetContentRegionAvail().x;
      // Half of the leftover space goes in front: with 200 available and an item 80 wide, the
      // cursor moves by 60. An item wider than the region starts at the left edge.
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail - width) * 0.5f));
    }
    return;
  }
  // The first item of a row follows nothing, so RowEmpty skips SameLine and then becomes Row for
  // the items after it.
  if (impl.layouts.back() == Layout::Row) ImGui::SameLine();
  impl.layouts.back() = Layout::Row;
}
// Refers to the item submitted last, so a widget made of several items must call this before
// submitting the next one.
Rect item_rect() { return Rect{from_im(ImGui::GetItemRectMin()), from_im(ImGui::GetItemRectMax())}; }
bool in_row(const Context::Impl& impl) {
  return !impl.layouts.empty() && (impl.layouts.back() == Layout::Row || impl.layouts.back() == Layout::RowEmpty);
}
void push_column(Context::Impl& impl) { impl.layouts.push_back(Layout::Column); }
void pop_layout(Context::Impl& impl) {
  // An unmatched end call finds nothing to pop here and leaves the stack empty.
  if (!impl.layouts.empty()) impl.layouts.pop_back();
}

// An explicit count wins, and no step means three places. Otherwise the step is multiplied by ten
// until it is whole: 0.25 becomes 2.5, then 25, so two places. The count stops at six, and the
// small tolerance absorbs binary rounding of steps such as 0.1.
int decimals_for(double step, int decimals) {
  if (decimals >= 0) return decimals;
  if (step <= 0) return 3;
  int d = 0;
  for (double s = step; d < 6 && std::fabs(s - std::round(s)) > 1e-9; s *= 10) ++d;
  return d;
}

// Escapes '%' so user text can sit in a printf format.
std::string format_with(int decimals, std::string_view suffix) {
  // One decimal with the suffix "%" gives "%.1f%%", which prints 12.5 as "12.5%".
  std::string f = "%." + std::to_string(decimals) + "f";
  for (char ch : suffix) {
    f.push_back(ch);
    if (ch == '%') f.push_back('%');
  }
  return f;
}

// Shapes added directly to a draw list skip the style's alpha, so it is applied here; otherwise a
// button in a disabled scope would not fade. An alpha of 255 under a style alpha of 0.5 becomes
// 128.
ImU32 with_style_alpha(Color32 c) {
  ImU32 col = to_imgui(c);
  float alpha = ImGui::GetStyle().Alpha;
  auto a = static_cast<ImU32>(static_cast<float>(col >> IM_COL32_A_SHIFT) * alpha + 0.5f);
  return (col & ~IM_COL32_A_MASK) | (a << IM_COL32_A_SHIFT);
}

}  // namespace

// ---- containers

namespace {
// Sliders and combos without a width of their own get one that does not follow their window's
// (Dear ImGui's default, two thirds of it), so a window can be sized to its content: Dear
// ImGui's width for windows that fit their content.
void fixed_item_width() {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // Begin has already copied the default into the current width, so both are set: one for this
  // frame, one for later use. It must therefore run after Begin. A font size of 13 gives 208.
  window->ItemWidthDefault = window->DC.ItemWidth = IM_FLOOR(ImGui::GetFontSize() * 16.0f);
}
}  // namespace

// The return value is false when the contents need no drawing, but the window has been begun and
// its layout pushed anyway, so end_window must follow in both cases.
bool Ui::begin_window(std::string_view title, const WindowOptions& options) {
  Context::Impl& impl = impl_of(*context_);
  std::string name(mapped(impl, title, 0));
  // Dear ImGui takes the identity from what follows "###", so the title may change without the
  // window losing its position and size.
  if (!options.id.empty()) name += "###" + std::string(options.id);
  // Every window lies inside the display below the top panels: at most that large, and moved
  // in from where it was asked for (or left) until it fits; a window narrower than what it
  // drew grows to it.
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImVec2 area_min(viewport->Pos.x, viewport->Pos.y + impl.top_reserved);
  const ImVec2 area(std::max(0.0f, viewport->Size.x), std::max(0.0f, viewport->Size.y - impl.top_reserved));
  auto place = [&](ImVec2 pos, ImVec2 size) {
    // The upper limit never falls below the lower one, as std::clamp requires, even for a window
    // larger than the area. In an area 800 wide starting at 0, a window 300 wide asked for at x =
    // 700 moves to 500.
    return ImVec2(std::clamp(pos.x, area_min.x, std::max(area_min.x, area_min.x + area.x - size.x)),
                  std::clamp(pos.y, area_min.y, std::max(area_min.y, area_min.y + area.y - size.y)));
  };
  ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), area);
  if (const ImGuiWindow* window = ImGui::FindWindowByName(name.c_str()); window != nullptr) {
    ImVec2 size(std::min(window->SizeFull.x, area.x), std::min(window->SizeFull.y, area.y));
    // The width the contents reached when last drawn, plus padding on both sides and the
    // scrollbar, so growth comes one frame after the content gets wider.
    const float needed = window->DC.CursorMaxPos.x - window->DC.CursorStartPos.x + window->WindowPadding.x * 2 +
                         window->ScrollbarSizes.x;
    // A collapsed window has no useful content width to go by. The half-pixel margin stops it from
    // being resized over rounding differences.
    if (!window->Collapsed && needed > size.x + 0.5f) {
      size.x = std::min(std::ceil(needed), area.x);
      ImGui::SetNextWindowSize(size);
    }
    const ImVec2 pos = place(window->Pos, size);
    // The position is set only when it has to change, which leaves the window free to be dragged
    // inside the area.
    if (pos.x != window->Pos.x || pos.y != window->Pos.y) ImGui::SetNextWindowPos(pos);
  } else {
    const ImVec2 size(std::min(options.default_size.x, area.x), std::min(options.default_size.y, area.y));
    // A zero on one axis asks Dear ImGui to fit that axis to the content. Being a first-use
    // condition, it gives way to a size the window already has from saved settings.
    if (options.default_size.x > 0 || options.default_size.y > 0) ImGui::SetNextWindowSize(size, ImGuiCond_FirstUseEver);
    // Dear ImGui's own first place for a window without one.
    const ImVec2 asked = options.has_default_pos ? to_im(options.default_pos) : ImVec2(60, 60);
    ImGui::SetNextWindowPos(place(asked, size), ImGuiCond_FirstUseEver);
  }
  bool open = ImGui::Begin(name.c_str());
  fixed_item_width();
  push_column(impl);
  return open;
}

// Closed with end_window. Panels have to be begun before the windows that should keep clear of
// them, since begin_window reads the reserved height at once.
void Ui::begin_top_panel(std::string_view id) {
  Context::Impl& impl = impl_of(*context_);
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  // Equal minimum and maximum widths pin the panel to the display's width, while its height
  // follows the content up to the full display.
  ImGui::SetNextWindowSizeConstraints(ImVec2(viewport->Size.x, 0), ImVec2(viewport->Size.x, viewport->Size.y));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, to_vec4(impl.current_visuals().panel_fill));
  std::string name = "###" + std::string(id);
  ImGui::Begin(name.c_str(), nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
  // Begin has used the colour and rounding by now; popping them here keeps them from reaching
  // whatever is drawn inside the panel.
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
  const ImGuiWindow* window = ImGui::GetCurrentWindow();
  // The panels share the same top edge, so the lowest bottom edge counts, not the sum of heights.
  impl.top_reserved = std::max(impl.top_reserved, window->Pos.y + window->Size.y - viewport->Pos.y);
  fixed_item_width();
  push_column(impl);
}

// Must run even when begin_window returned false, because Dear ImGui wants an End for each Begin.
void Ui::end_window() {
  pop_layout(impl_of(*context_));
  ImGui::End();
}

// Begins and ends its own window within the call, so it pushes no layout and needs no end call
// from the caller.
void Ui::fill_screen(std::string_view id, Color32 color) {
  Context::Impl& impl = impl_of(*context_);
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  // Padding, border and rounding go to zero so the fill reaches the display's edges; the
  // PopStyleVar(3) below has to match these three pushes.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  std::string name = "###" + std::string(id);
  ImGui::Begin(name.c_str(), nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoInputs |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav);
  ImGui::PopStyleVar(3);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // Above every window drawn this frame, even ones begun later.
  ImGui::BringWindowToDisplayFront(window);
  ImDrawList* list = window->DrawList;
  // The colour goes out as given: its list is exempt from the output's premultiplication.
  ImU32 col = IM_COL32(color.r, color.g, color.b, color.a);
  list->AddRectFilled(viewport->Pos, ImVec2(viewport->Pos.x + viewport->Size.x, viewport->Pos.y + viewport->Size.y),
                      col);
  // If the list weren't registered, the output would multiply the channels by alpha a second time:
  // 128 at alpha 128 would come out near 64.
  impl.premultiplied_lists.push_back(list);
  ImGui::End();
}

void Ui::begin_row() {
  Context::Impl& impl = impl_of(*context_);
  // Runs before the push, so the row is placed as one item of the layout around it.
  item_prefix(impl);
  ImGui::BeginGroup();
  // Pushed as empty, so the first item inside doesn't try to join the line of whatever came before
  // the group.
  impl.layouts.push_back(Layout::RowEmpty);
}

void Ui::end_row() {
  pop_layout(impl_of(*context_));
  // Closing the group makes the whole row a single item, so last_rect then covers all of it.
  ImGui::EndGroup();
}

// Only the group is set up here; each item inside is centred by itself, provided it passes its
// width to item_prefix.
void Ui::begin_centered() {
  Context::Impl& impl = impl_of(*context_);
  item_prefix(impl);
  ImGui::BeginGroup();
  impl.layouts.push_back(Layout::Centered);
}

// Both are a group plus one layout entry, so closing them is the same work.
void Ui::end_centered() { end_row(); }

void Ui::begin_id_scope(std::string_view key) {
  impl_of(*context_);
  // Passes both ends, because a string_view need not end in a NUL.
  ImGui::PushID(key.data(), key.data() + key.size());
}

void Ui::end_id_scope() {
  impl_of(*context_);
  ImGui::PopID();
}

void Ui::begin_frame_group(Vec2 size) {
  Context::Impl& impl = impl_of(*context_);
  item_prefix(impl);
  const Visuals& v = impl.current_visuals();
  // Six points on each side, so a group 120 wide leaves 108 for its contents.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6, 6));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, v.noninteractive.corner_radius);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, v.noninteractive.outline.width);
  ImGui::PushStyleColor(ImGuiCol_Border, to_vec4(v.noninteractive.outline.color));
  // A child window gives the fixed size and the clipping; it never scrolls.
  ImGui::BeginChild(ImGui::GetID("##group", nullptr) + static_cast<ImGuiID>(impl.group_serial++), to_im(size), true,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  // The child has picked up its border, rounding and padding, so they are removed before the
  // contents are drawn.
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
  fixed_item_width();
  push_column(impl);
}

void Ui::end_frame_group() {
  pop_layout(impl_of(*context_));
  ImGui::EndChild();
}

float Ui::available_width() const {
  impl_of(*context_);
  return ImGui::GetContentRegionAvail().x;
}

Modifiers Ui::modifiers() const {
  impl_of(*context_);
  const ImGuiIO& io = ImGui::GetIO();
  Modifiers m;
  m.ctrl = io.KeyCtrl;
  m.shift = io.KeyShift;
  m.alt = io.KeyAlt;
  m.super = io.KeySuper;
  return m;
}

void Ui::begin_disabled(bool disabled) {
  impl_of(*context_);
  // Also lowers the style's alpha, which the button and the painter read to fade their own
  // drawing.
  ImGui::BeginDisabled(disabled);
}
void Ui::end_disabled() {
  impl_of(*context_);
  ImGui::EndDisabled();
}

bool Ui::begin_collapsing(std::string_view text, std::string_view id) {
  Context::Impl& impl = impl_of(*context_);
  item_prefix(impl);
  std::string name = std::string(mapped(impl, text, 0)) + "###" + std::string(id);
  ImGuiTreeNodeFlags flags = ImGuiTreeNodeFlags_SpanAvailWidth;
  if (impl.current_visuals().collapsing_header_frames) flags |= ImGuiTreeNodeFlags_Framed;
  // Applies only to sections with no stored state; one the user has opened or closed stays as it
  // was.
  if (impl.sections_open) flags |= ImGuiTreeNodeFlags_DefaultOpen;
  bool open = ImGui::TreeNodeEx(name.c_str(), flags);
  // A closed section pushes nothing on either stack, so end_collapsing may be called only after a
  // true result.
  if (open) push_column(impl);
  return open;
}

void Ui::end_collapsing() {
  pop_layout(impl_of(*context_));
  ImGui::TreePop();
}

// A negative max_height fills the remaining space. Otherwise the area shrinks to its content,
// whose height is known only from an earlier frame.
void Ui::begin_scroll_area(std::string_view id, float max_height) {
  Context::Impl& impl = impl_of(*context_);
  item_prefix(impl);
  std::string name(id);
  ImGuiID key = ImGui::GetID(name.c_str());
  float height = 0;  // 0 fills the rest
  if (max_height >= 0) {
    auto it = impl.scroll_heights.find(key);
    // The first frame has no measurement and uses the cap. After that, with a cap of 150, content
    // of 40 gives 40 and content of 700 gives 150.
    float content = it == impl.scroll_heights.end() ? max_height : it->second;
    // At least 1, because Dear ImGui reads a height of 0 as filling the rest.
    height = std::max(1.0f, std::min(max_height, content));
  }
  // Kept on a stack, so nested areas each find their own key when they end.
  impl.scrolls.push_back({key, max_height >= 0});
  ImGui::BeginChild(key, ImVec2(0, height), false);
  fixed_item_width();
  push_column(impl);
}

void Ui::end_scroll_area() {
  Context::Impl& impl = impl_of(*context_);
  pop_layout(impl);
  // Has to be read before EndChild, while the child is still the current window.
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  float content = window->DC.CursorMaxPos.y - window->DC.CursorStartPos.y;
  ImGui::EndChild();
  if (!impl.scrolls.empty()) {
    // Stored for the next time the area is drawn, so a change in content shows one frame late.
    // Filling areas never look a height up and store none.
    if (impl.scrolls.back().capped) impl.scroll_heights[impl.scrolls.back().key] = content;
    impl.scrolls.pop_back();
  }
}

bool Ui::begin_combo(std::string_view caption, std::string_view id, std::string_view selected_text, float width) {
  Context::Impl& impl = impl_of(*context_);
  item_prefix(impl);
  std::string name(mapped(impl, caption, 0));
  if (!id.empty()) name += "###" + std::string(id);
  // Uses the second slot, apart from the caption's, so the preview is still intact when BeginCombo
  // reads it.
  const char* preview = mapped(impl, selected_text, 1);
  if (width > 0) ImGui::SetNextItemWidth(width);
  bool open = ImGui::BeginCombo(name.c_str(), preview);
  // The list has its own layout only while open, so end_combo belongs after a true result only.
  if (open) push_column(impl);
  return open;
}

void Ui::end_combo() {
  pop_layout(impl_of(*context_));
  ImGui::EndCombo();
}

// ---- text

void Ui::label(std::string_view text) {
  Context::Impl& impl = impl_of(*context_);
  std::string local;
  std::string_view m = impl.map_text(text, local);
  // The text is measured only in a centred column; other layouts don't use the width.
  item_prefix(impl, impl.layouts.empty() || impl.layouts.back() != Layout::Centered
                        ? -1.0f
                        : ImGui::CalcTextSize(m.data(), m.data() + m.size()).x);
  // Unformatted output prints a '%' in the text as it is.
  ImGui::TextUnformatted(m.data(), m.data() + m.size());
}

void Ui::heading(std::string_view text) {
  Context::Impl& impl = impl_of(*context_);
  // Pushed before label() so that centring measures with the heading font as well. A missing
  // heading font leaves the current one in use.
  if (impl.font_set->heading != nullptr) ImGui::PushFont(impl.font_set->heading);
  label(text);
  if (impl.font_set->heading != nullptr) ImGui::PopFont();
}

void Ui::weak(std::string_view text) {
  impl_of(*context_);
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  label(text);
  ImGui::PopStyleColor();
}

void Ui::colored(Color32 color, std::string_view text) {
  impl_of(*context_);
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(color));
  label(text);
  ImGui::PopStyleColor();
}

// A line across the region in the middle of 6 points of space (down a row: across it).
void Ui::separator() {
  Context::Impl& impl = impl_of(*context_);
  constexpr float kSpacing = 6;
  float width = impl.current_visuals().noninteractive.outline.width;
  ImU32 color = ImGui::GetColorU32(ImGuiCol_Separator);
  ImDrawList* list = ImGui::GetWindowDrawList();
  if (in_row(impl)) {
    // Must come before the cursor is read, since SameLine moves it. The Dummy then reserves six
    // points and the line is drawn at their middle, x + 3.
    item_prefix(impl);
    ImVec2 pos = ImGui::GetCursorScreenPos();
    float height = ImGui::GetFrameHeight();
    ImGui::Dummy(ImVec2(kSpacing, height));
    list->AddLine(ImVec2(pos.x + kSpacing / 2, pos.y), ImVec2(pos.x + kSpacing / 2, pos.y + height), color, width);
  } else {
    ImVec2 pos = ImGui::GetCursorScreenPos();
    // At least one point long, even when the region has no width left.
    float length = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    ImGui::Dummy(ImVec2(length, kSpacing));
    list->AddLine(ImVec2(pos.x, pos.y + kSpacing / 2), ImVec2(pos.x + length, pos.y + kSpacing / 2), color, width);
  }
}

void Ui::add_space(float points) {
  Context::Impl& impl = impl_of(*context_);
  if (in_row(impl)) {
    // Spacing in a row stands in for the gap before the next item.
    if (impl.layouts.back() == Layout::Row) ImGui::SameLine(0, 0);
    // Takes up the width as an invisible item; the SameLine with zero spacing after it keeps the
    // row going without the usual gap.
    ImGui::Dummy(ImVec2(points, 0));
    ImGui::SameLine(0, 0);
    // Marked as empty again so the next item doesn't call SameLine itself and add the normal
    // spacing on top.
    impl.layouts.back() = Layout::RowEmpty;
  } else {
    ImGui::Dummy(ImVec2(0, points));
  }
}

// ---- controls

Response Ui::button(std::string_view text, const ButtonStyle& style) {
  Context::Impl& impl = impl_of(*context_);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  std::string local;
  std::string_view m = impl.map_text(text, local);
  const ImGuiStyle& s = ImGui::GetStyle();
  // The last argument leaves out anything after "##" when measuring, while the identity below is
  // hashed from the whole text. Equal texts in one scope therefore need an id scope to tell them
  // apart.
  ImVec2 label_size = ImGui::CalcTextSize(m.data(), m.data() + m.size(), true);
  ImVec2 size(std::max(style.min_size.x, label_size.x + s.FramePadding.x * 2),
              std::max(style.min_size.y, label_size.y + s.FramePadding.y * 2));
  // Goes before the cursor position is read, because it may move the cursor onto the row or to the
  // centre.
  item_prefix(impl, size.x);
  if (window->SkipItems) return {};
  ImGuiID id = window->GetID(m.data(), m.data() + m.size());
  ImVec2 pos = window->DC.CursorPos;
  ImRect bb(pos, ImVec2(pos.x + size.x, pos.y + size.y));
  ImGui::ItemSize(size, s.FramePadding.y);
  // ItemSize has already reserved the space, so a button scrolled out of view still holds its
  // place while drawing and input are skipped. The response is then the default one.
  if (!ImGui::ItemAdd(bb, id)) return {};
  bool hovered = false;
  bool held = false;
  bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held);
  const Visuals& v = impl.current_visuals();
  // A held button looks active only while the pointer is still on it; dragged off, it falls back
  // to the resting look.
  const WidgetVisuals& w = held && hovered ? v.active : hovered ? v.hovered : v.inactive;
  ImRect frame = bb;
  // Only the painted frame grows. The hit area, the layout and the returned rectangle keep using
  // `bb`, so hovering never shifts the neighbours.
  frame.Expand(w.expansion);
  Color32 fill = style.has_fill ? style.fill : w.weak_fill;
  // A fill given by the caller replaces the one of every state, and it is painted even when the
  // theme draws buttons without frames.
  if (v.button_frames || style.has_fill) {
    window->DrawList->AddRectFilled(frame.Min, frame.Max, with_style_alpha(fill), w.corner_radius);
    if (w.outline.width > 0) {
      window->DrawList->AddRect(frame.Min, frame.Max, with_style_alpha(w.outline.color), w.corner_radius, 0,
                                w.outline.width);
    }
  }
  Color32 text_color = style.has_text_color ? style.text_color : w.foreground.color;
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(with_style_alpha(text_color)));
  ImVec2 text_min(bb.Min.x + s.FramePadding.x, bb.Min.y + s.FramePadding.y);
  ImVec2 text_max(bb.Max.x - s.FramePadding.x, bb.Max.y - s.FramePadding.y);
  ImGui::RenderTextClipped(text_min, text_max, m.data(), m.data() + m.size(), &label_size, ImVec2(0.5f, 0.5f), &bb);
  ImGui::PopStyleColor();
  return {pressed, false, ImGui::IsItemHovered(), item_rect()};
}

Response Ui::checkbox(std::string_view text, bool& value) {
  Context::Impl& impl = impl_of(*context_);
  item_prefix(impl);
  bool changed = ImGui::Checkbox(mapped(impl, text, 0), &value);
  // Clicking flips the value, so clicked and changed are the same thing here.
  return {changed, changed, ImGui::IsItemHovered(), item_rect()};
}

Response Ui::radio(std::string_view text, bool selected) {
  Context::Impl& impl = impl_of(*context_);
  item_prefix(impl);
  // The choice isn't stored here: the caller passes `selected` in and acts on the click.
  bool clicked = ImGui::RadioButton(mapped(impl, text, 0), selected);
  return {clicked, false, ImGui::IsItemHovered(), item_rect()};
}

Response Ui::selectable(std::string_view text, bool selected) {
  Context::Impl& impl = impl_of(*context_);
  item_prefix(impl);
  // Inside a combo list, Dear ImGui also closes the popup when an entry is clicked.
  bool clicked = ImGui::Selectable(mapped(impl, text, 0), selected);
  return {clicked, false, ImGui::IsItemHovered(), item_rect()};
}

void Ui::tooltip(std::string_view text) {
  Context::Impl& impl = impl_of(*context_);
  // A disabled widget shows no hover text.
  if (!ImGui::IsItemHovered()) return;
  // The tooltip belongs to the item submitted last, so the call has to come right after its
  // widget.
  ImGui::BeginTooltip();
  std::string local;
  std::string_view m = impl.map_text(text, local);
  ImGui::TextUnformatted(m.data(), m.data() + m.size());
  ImGui::EndTooltip();
}

bool Ui::last_hovered() const {
  impl_of(*context_);
  return ImGui::IsItemHovered();
}
Rect Ui::last_rect() const {
  impl_of(*context_);
  return item_rect();
}

// Draws a rail, a number box and optional text. Both controls edit a float copy, and the caller's
// double is written only when one of them reports input, so a plain draw doesn't cost it
// precision.
Response Ui::slider(std::string_view id, double& value, double min, double max, const SliderOptions& options) {
  Context::Impl& impl = impl_of(*context_);
  if (min > max) std::swap(min, max);
  // The rail is f32 and Dear ImGui's float sliders span at most half the type each way.
  min = std::max(min, -static_cast<double>(FLT_MAX) / 2);
  max = std::min(max, static_cast<double>(FLT_MAX) / 2);
  auto settle = [&](double v) {
    // NaN fails the self-comparison. It has to be replaced first, because std::clamp would pass it
    // through.
    if (!(v == v)) v = min;
    v = std::clamp(v, min, max);
    if (options.step > 0) {
      double k = std::round((v - min) / options.step);
      // The tolerance keeps the last step when division falls just short: 0.3 / 0.1 gives slightly
      // less than 3, and floor alone would lose the step at 0.3.
      double k_max = std::floor((max - min) / options.step + 1e-9);
      v = min + std::clamp(k, 0.0, k_max) * options.step;
    }
    return v;
  };
  // Drawing, enabled or not, settles the stored value only when the caller asks for it; that is
  // never the author's change.
  if (options.settle == Settle::EveryDraw) value = settle(value);
  bool changed = false;
  item_prefix(impl);
  ImGui::PushID(id.data(), id.data() + id.size());
  int decimals = decimals_for(options.step, options.decimals);
  std::string format = format_with(decimals, options.suffix);
  float f = static_cast<float>(value);
  if (options.width > 0) ImGui::SetNextItemWidth(options.width);
  // The empty format leaves the rail without a number, since the box beside it shows the value.
  bool moved = ImGui::SliderFloat("##slider", &f, static_cast<float>(min), static_cast<float>(max), "",
                                  ImGuiSliderFlags_AlwaysClamp);
  // Saved now because the items that follow replace the last item; the response describes the
  // rail, while last_rect afterwards gives the box or the text.
  Rect slider_rect = item_rect();
  bool slider_hovered = ImGui::IsItemHovered();
  ImGui::SameLine();
  // Starts from the rail's result, so the box shows a movement made in this same frame.
  float box = f;
  ImGui::SetNextItemWidth(ImGui::CalcTextSize("-000000.00").x);
  // Dragging the box moves one step per pixel, or a hundredth of the range when there is no step.
  float speed = static_cast<float>(options.step > 0 ? options.step : (max - min) / 100.0);
  bool typed = ImGui::DragFloat("##value", &box, speed, static_cast<float>(min), static_cast<float>(max),
                                format.c_str(), ImGuiSliderFlags_AlwaysClamp);
  if (typed) f = box;
  if (!options.text.empty()) {
    ImGui::SameLine();
    std::string local;
    std::string_view m = impl.map_text(options.text, local);
    ImGui::TextUnformatted(m.data(), m.data() + m.size());
  }
  ImGui::PopID();
  if (moved || typed) {
    double next = settle(static_cast<double>(f));
    // Movement within one step settles to the same value and isn't reported. A stored NaN differs
    // from any result, so the first input replaces it.
    if (next != value) {
      value = next;
      changed = true;
    }
  }
  return {false, changed, slider_hovered, slider_rect};
}

// Works in 64-bit integers throughout, so large values aren't rounded through a float as in the
// other slider.
Response Ui::slider_i64(std::string_view id, std::int64_t& value, std::int64_t min, std::int64_t max,
                        Settle settle) {
  Context::Impl& impl = impl_of(*context_);
  if (min > max) std::swap(min, max);
  // Dear ImGui's 64-bit sliders span at most half the type each way.
  min = std::max(min, std::numeric_limits<std::int64_t>::min() / 2);
  max = std::min(max, std::numeric_limits<std::int64_t>::max() / 2);
  if (settle == Settle::EveryDraw) value = std::clamp(value, min, max);
  bool changed = false;
  item_prefix(impl);
  ImGui::PushID(id.data(), id.data() + id.size());
  // A rail, then the whole number in an editable box, as the f64 slider.
  std::int64_t v = value;
  // The rail and the box edit the same local `v`, which is dropped unless one of them reports
  // input.
  bool moved = ImGui::SliderScalar("##slider", ImGuiDataType_S64, &v, &min, &max, "", ImGuiSliderFlags_AlwaysClamp);
  Rect rail = item_rect();
  bool rail_hovered = ImGui::IsItemHovered();
  ImGui::SameLine();
  ImGui::SetNextItemWidth(ImGui::CalcTextSize("-0000000000").x);
  bool typed =
      ImGui::DragScalar("##value", ImGuiDataType_S64, &v, 1.0f, &min, &max, "%lld", ImGuiSliderFlags_AlwaysClamp);
  ImGui::PopID();
  if (moved || typed) {
    v = std::clamp(v, min, max);
    changed = v != value;
    value = v;
  }
  return {false, changed, rail_hovered, rail};
}

// Has no settle mode: a value out of range or NaN is corrected on every draw, and that correction
// counts as a change.
Response Ui::drag(std::string_view id, double& value, const DragOptions& options) {
  Context::Impl& impl = impl_of(*context_);
  double lo = std::min(options.min, options.max);
  double hi = std::max(options.min, options.max);
  double before = value;
  // NaN becomes the lower bound, or 0 when that bound is infinite. It also compares unequal to
  // `before`, so the repair is reported.
  if (!(value == value)) value = std::isfinite(lo) ? lo : 0.0;
  value = std::clamp(value, lo, hi);
  bool changed = value != before;
  item_prefix(impl);
  ImGui::PushID(id.data(), id.data() + id.size());
  std::string format = format_with(options.decimals, options.suffix);
  double v = value;
  // Dear ImGui takes no range as min == max == 0.
  double dmin = std::isfinite(lo) ? lo : -DBL_MAX;
  double dmax = std::isfinite(hi) ? hi : DBL_MAX;
  ImGui::SetNextItemWidth(ImGui::CalcTextSize("-000000.000").x);
  bool moved = ImGui::DragScalar("##drag", ImGuiDataType_Double, &v, static_cast<float>(options.speed), &dmin, &dmax,
                                 format.c_str(), ImGuiSliderFlags_AlwaysClamp);
  ImGui::PopID();
  if (moved) {
    v = std::clamp(v, lo, hi);
    // With no decimals the stored number is kept whole, not merely shown so: 3.7 becomes 4.
    if (options.decimals == 0) v = std::round(v);
    // Keeps the flag from the clamping above, even if the drag itself ends on the same value.
    changed = changed || v != value;
    value = v;
  }
  return {false, changed, ImGui::IsItemHovered(), item_rect()};
}

// The value stays an unsigned 64-bit integer from end to end, and only the drag speed is a float.
// As in drag(), clamping on a draw counts as a change.
Response Ui::drag_u64(std::string_view id, std::uint64_t& value, double speed, std::uint64_t min, std::uint64_t max) {
  Context::Impl& impl = impl_of(*context_);
  if (min > max) std::swap(min, max);
  std::uint64_t before = value;
  value = std::clamp(value, min, max);
  bool changed = value != before;
  item_prefix(impl);
  ImGui::PushID(id.data(), id.data() + id.size());
  std::uint64_t v = value;
  ImGui::SetNextItemWidth(ImGui::CalcTextSize("0000000000").x);
  bool moved = ImGui::DragScalar("##drag", ImGuiDataType_U64, &v, static_cast<float>(speed), &min, &max, "%llu",
                                 ImGuiSliderFlags_AlwaysClamp);
  ImGui::PopID();
  if (moved) {
    v = std::clamp(v, min, max);
    changed = changed || v != value;
    value = v;
  }
  return {false, changed, ImGui::IsItemHovered(), item_rect()};
}

void Ui::progress_bar(float fraction, std::string_view overlay) {
  Context::Impl& impl = impl_of(*context_);
  item_prefix(impl);
  // std::clamp wouldn't catch NaN, so it is shown as an empty bar.
  if (!(fraction == fraction)) fraction = 0;
  // A null overlay makes Dear ImGui print its own percentage.
  const char* text = overlay.empty() ? nullptr : mapped(impl, overlay, 0);
  ImGui::ProgressBar(std::clamp(fraction, 0.0f, 1.0f), ImVec2(-FLT_MIN, 0), text);
}

// Reserves a strip of the full remaining width as an invisible button and records its input state.
// The identity is fixed, so two painters in one id scope would share it and need scopes of their
// own.
Painter Ui::painter(float height) {
  Context::Impl& impl = impl_of(*context_);
  item_prefix(impl);
  Painter p;
  p.glyphs_ = &impl.glyphs();
  p.text_log_ = impl.text_log;
  ImFont* font = impl.font_set->small != nullptr ? impl.font_set->small : ImGui::GetFont();
  p.font_ = font;
  p.text_size_ = font->FontSize * font->Scale * ImGui::GetIO().FontGlobalScale;
  p.list_ = ImGui::GetWindowDrawList();
  // The alpha is remembered here because shapes may be added after the disabled scope around the
  // painter has ended.
  p.alpha_ = ImGui::GetStyle().Alpha;
  // Read before the button is submitted, since that moves the cursor past the area.
  ImVec2 pos = ImGui::GetCursorScreenPos();
  float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
  // Dear ImGui doesn't accept an invisible button with a zero size.
  height = std::max(1.0f, height);
  p.clicked_ = ImGui::InvisibleButton("##painter", ImVec2(width, height));
  p.rect_ = Rect{{pos.x, pos.y}, {pos.x + width, pos.y + height}};
  p.hovered_ = ImGui::IsItemHovered();
  p.pressed_ = ImGui::IsItemActive();
  const ImGuiIO& io = ImGui::GetIO();
  if (p.hovered_ && ImGui::IsMousePosValid()) {
    p.has_hover_ = true;
    p.hover_ = from_im(io.MousePos);
  }
  // In the frame of the release the item is no longer active, so `clicked_` is tested too;
  // otherwise a click would arrive without its press position.
  if (p.pressed_ || p.clicked_) {
    p.has_press_ = true;
    p.press_ = from_im(io.MouseClickedPos[0]);
  }
  return p;
}

// ---- painter

namespace {
// The fill of a painter made outside a frame's window draws nothing.
ImDrawList* painter_list(void* list, const Rect& r) {
  auto* l = static_cast<ImDrawList*>(list);
  // Limits drawing to the painter's area, within the clipping already in force. A caller that gets
  // a list back must pop this clip rectangle when done.
  if (l != nullptr) l->PushClipRect(to_im(r.min), to_im(r.max), true);
  return l;
}
// Dear ImGui's straight colour, faded as the painter's widget was (disabled scopes).
ImU32 painter_color(Color32 c, float alpha) {
  // Uses the alpha saved with the painter, not the style's current one.
  ImU32 col = to_imgui(c);
  auto a = static_cast<ImU32>(static_cast<float>(col >> IM_COL32_A_SHIFT) * alpha + 0.5f);
  return (col & ~IM_COL32_A_MASK) | (a << IM_COL32_A_SHIFT);
}
}  // namespace

// Coordinates are screen positions, as in rect(), not offsets from the painter's corner.
void Painter::rect_filled(Rect r, float radius, Color32 color) const {
  if (ImDrawList* list = painter_list(list_, rect_)) {
    list->AddRectFilled(to_im(r.min), to_im(r.max), painter_color(color, alpha_), radius);
    list->PopClipRect();
  }
}

void Painter::rect_stroke(Rect r, float radius, Stroke stroke) const {
  if (ImDrawList* list = painter_list(list_, rect_)) {
    list->AddRect(to_im(r.min), to_im(r.max), painter_color(stroke.color, alpha_), radius, 0, stroke.width);
    list->PopClipRect();
  }
}

void Painter::line(Vec2 a, Vec2 b, Stroke stroke) const {
  if (ImDrawList* list = painter_list(list_, rect_)) {
    list->AddLine(to_im(a), to_im(b), painter_color(stroke.color, alpha_), stroke.width);
    list->PopClipRect();
  }
}

// The parameter hides the method of the same name, so the other overload has to be reached through
// `this`.
void Painter::text(Vec2 pos, std::string_view text, Color32 color) const { this->text(pos, text, color, text_size_); }

void Painter::text(Vec2 pos, std::string_view text, Color32 color, float size) const {
  if (ImDrawList* list = painter_list(list_, rect_)) {
    std::string local;
    // Records the text as given, before glyph mapping, and only when there is a list to draw on.
    if (text_log_ != nullptr) text_log_->emplace_back(text);
    std::string_view m = glyphs_ != nullptr ? glyphs_->map(text, local) : text;
    // The mapped view may point into `local`, which stays alive until the glyphs have been added.
    list->AddText(static_cast<ImFont*>(font_), size, to_im(pos), painter_color(color, alpha_), m.data(),
                  m.data() + m.size());
    list->PopClipRect();
  }
}

}  // namespace gui
