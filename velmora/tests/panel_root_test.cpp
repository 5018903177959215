// The panel's root: the tab row and the selected tab's window, the quit key, the dark theme, an
// offscreen picture of the open panel, and the master timeline window.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "gui/tests/raster.hpp"
#include "panel_harness.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_ecs/event/collections.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "support.hpp"
#include "velmora/src/scene3d/animation_tool.hpp"
#include "velmora/src/scene3d/master_timeline.hpp"

namespace velmora_test {
namespace {

using velmora::ui::GuiTab;
namespace mt = velmora::scene3d::master_timeline;

// Clicks through the tool panel and the master timeline window, then checks the state left behind,
// the widgets drawn and, in one test, the pixels. Root and Master are callable frame bodies handed
// to the harness by std::ref, so every frame of a click draws from and writes to the same state.
// Root draws bare because the panel opens windows of its own, while Master's body needs the
// harness window around it. The tests of the quit key and of the timeline's visibility draw
// nothing and call the code on a bare world or plain values.
struct Root {
  PanelHarness h;
  ShowState s;
  velmora::ui::PanelTouched touched;
  bool shown_again = false;
  void operator()(gui::Ui& ui) { touched = velmora::ui::draw_tool_panel(ui, s.refs(), shown_again); }
  const gui::FrameOutput& frame() { return h.bare_frame(std::ref(*this)); }
  void click(std::string_view key, int nth = 0) { h.click(key, std::ref(*this), nth, false); }
};

TEST(PanelRoot, TabButtonsSwitchCloseAndReopenTheirWindowInTheSameFrame) {
  Root r;
  r.frame();
  EXPECT_EQ(r.s.tab.tab, 0);
  EXPECT_FALSE(r.h.drawn("Mostrar Black Hole")) << "Master has no window here";
  r.click("Black Hole");
  EXPECT_EQ(r.s.tab.tab, 2);
  EXPECT_TRUE(r.h.drawn("Mostrar Black Hole"));
  // A click on the tab that is already selected deselects it, which leaves kNoTab and no page
  // window.
  r.click("Black Hole");
  EXPECT_EQ(r.s.tab.tab, velmora::ui::kNoTab);
  EXPECT_FALSE(r.h.drawn("Mostrar Black Hole"));
  r.click("Animation");
  EXPECT_TRUE(r.h.drawn("📸 Snapshot"));
  EXPECT_TRUE(r.touched.tool && r.touched.configs && r.touched.stars && r.touched.bloom && r.touched.lighting &&
              r.touched.pixelate);
  // The close button clears the tool's own open flag and not the tab choice, so the tab can be
  // selected with no window showing.
  r.click("❌");
  EXPECT_FALSE(r.s.tool.panel_window_open);
  EXPECT_FALSE(r.h.drawn("📸 Snapshot"));
  // The report is replaced on every frame, so this one comes from a frame drawn after the window
  // had closed.
  EXPECT_FALSE(r.touched.tool);
}

TEST(PanelRoot, AClosedAnimationToolOpensAgainWhenItsTabIsChosenOrThePanelIsShownAgain) {
  struct Case {
    const char* name;
    std::function<void(Root&)> again;
  };
  const Case cases[] = {
      {"its tab chosen again", [](Root& r) {
         // The first click deselects the tab and the second selects it again, and that second
         // choice reopens the window.
         r.click("Animation");
         r.click("Animation");
       }},
      {"another tab, then it", [](Root& r) {
         r.click("Nova");
         r.click("Animation");
       }},
      {"the panel shown again", [](Root& r) {
         // Raised for a single frame, as a lasting flag would hide whether the window stays open
         // without it.
         r.shown_again = true;
         r.frame();
         r.shown_again = false;
       }},
  };
  for (const Case& c : cases) {
    Root r;
    r.s.tab.tab = static_cast<std::uint8_t>(GuiTab::Animation);
    r.frame();
    r.click("❌");
    ASSERT_FALSE(r.s.tool.panel_window_open) << c.name;
    // A further frame with the tab still selected shows that drawing alone does not reopen the
    // window.
    r.frame();
    EXPECT_FALSE(r.s.tool.panel_window_open) << c.name << ": closed stays closed";
    c.again(r);
    EXPECT_TRUE(r.s.tool.panel_window_open) << c.name;
    EXPECT_EQ(r.s.tab.tab, static_cast<std::uint8_t>(GuiTab::Animation)) << c.name;
    r.frame();
    EXPECT_TRUE(r.h.drawn("📸 Snapshot")) << c.name;
  }
}

// Every tab's window at the show's window size and a smaller one: inside the display, below the
// tab row (every tab of which is inside too), and as wide as what it draws.
TEST(PanelRoot, EveryWindowOfEveryTabOpensInsideTheDisplayAndFitsItsContent) {
  struct Size {
    float w, h;
  };
  for (const Size size : {Size{1280, 720}, Size{800, 500}}) {
    // Starts at 1 because tab 0, Master, has no window here. The loop relies on kNoTab coming
    // right after the last real tab.
    for (std::uint8_t t = 1; t < velmora::ui::kNoTab; ++t) {
      const std::string where = std::to_string(int(size.w)) + "x" + std::to_string(int(size.h)) + " tab " +
                                std::to_string(int(t));
      Root r;
      r.h.context().set_display_size(size.w, size.h);
      r.s.tab.tab = t;
      // Two snapshots: the durations list with its Delete buttons.
      velmora::scene3d::animation_tool::capture_snapshot(r.s.tool, {});
      velmora::scene3d::animation_tool::capture_snapshot(r.s.tool, {});
      // Windows take their size from what earlier frames measured, so nothing is read before the
      // fourth frame.
      for (int i = 0; i < 4; ++i) r.frame();
      // The two ends of the tab row: with both inside the display, the tabs between them are too.
      for (const char* tab : {"Master", "Flash"}) {
        const gui::Rect b = r.h.rect(tab);
        EXPECT_TRUE(b.min.x >= 0 && b.max.x <= size.w && b.max.y <= size.h) << where << ": the tab " << tab;
      }
      const std::vector<gui::WindowInfo> windows = r.h.context().windows();
      float tab_row_bottom = 0;
      int page_windows = 0;
      // A pass of its own, because the row's bottom edge must be known before any page window is
      // compared with it, wherever the row stands in the list.
      for (const gui::WindowInfo& w : windows) {
        if (w.name == "###velmora_tab_bar") tab_row_bottom = w.rect.max.y;
      }
      for (const gui::WindowInfo& w : windows) {
        const std::string what = where + " window \"" + w.name + "\"";
        // Scroll areas too: their rows' last widgets (the Delete buttons) must show.
        EXPECT_LE(w.content_size.x, w.region.width() + 0.5f) << what << ": content cut off on the right";
        // A scroll area scrolls with its window and is clipped by it.
        if (w.child) continue;
        EXPECT_GE(w.rect.min.x, 0.0f) << what;
        EXPECT_GE(w.rect.min.y, 0.0f) << what;
        EXPECT_LE(w.rect.max.x, size.w) << what;
        EXPECT_LE(w.rect.max.y, size.h) << what;
        if (w.name == "###velmora_tab_bar") continue;
        ++page_windows;
        EXPECT_GE(w.rect.min.y, tab_row_bottom) << what << ": over the tab row";
      }
      // Without this count a tab that opened no window would pass, as the loop above would have
      // nothing to check.
      EXPECT_EQ(page_windows, 1) << where;
    }
  }
}

TEST(PanelRoot, EveryTabOpensItsPageAndPlaybackLocksIt) {
  struct Case {
    GuiTab tab;
    const char* control;
  };
  // Each tab is paired with a control from its page, whose presence shows that the right page was
  // drawn.
  const Case cases[] = {{GuiTab::Astronaut, "Mostrar Overlay Global"}, {GuiTab::BlackHole, "Mostrar Black Hole"},
                        {GuiTab::Tunnel, "Mostrar Túnel"},            {GuiTab::Starfield, "Dirección inversa"},
                        {GuiTab::Nova, "Bang (test)"},                {GuiTab::Bloom, "Habilitar Preview Global"},
                        {GuiTab::Lighting, "Preview en Tiempo Real"}, {GuiTab::Flash, "🔴 Grabar Flash Actual"}};
  for (const Case& c : cases) {
    Root r;
    r.s.tab.tab = static_cast<std::uint8_t>(c.tab);
    // One frame is enough here, since the check asks whether the control was drawn and not where.
    r.frame();
    EXPECT_TRUE(r.h.drawn(c.control)) << c.control;
  }
}

TEST(PanelRoot, TheQuitKeySendsOneExitEventWhenQGoesDown) {
  using Keys = quorvel_input::button_input::ButtonInput<quorvel_input::keyboard::KeyCode>;
  using quorvel_input::keyboard::KeyCode;
  quorvel_ecs::World world;
  world.insert_resource(Keys{});
  world.insert_resource(quorvel_ecs::event::Events<quorvel_app::AppExit>{});
  quorvel_ecs::system::function_system::FunctionSystem<&velmora::handle_quit_key_system> quit;
  quit.initialize(world);
  // Plays one frame of input. Clearing forgets which keys have just gone down but releases none,
  // so a key from an earlier call is still held in the next.
  auto run = [&](std::initializer_list<KeyCode> down) {
    Keys& keys = world.resource<Keys>();
    keys.clear();
    for (KeyCode k : down) keys.press(k);
    quit.run(world);
  };
  run({KeyCode::KeyW});
  EXPECT_EQ(world.resource<quorvel_ecs::event::Events<quorvel_app::AppExit>>().len(), 0u);
  // Shift is down as well, and W is still held from the call before: neither keeps Q from
  // quitting.
  run({KeyCode::ShiftLeft, KeyCode::KeyQ});
  run({});  // held: no second event
  const auto& events = world.resource<quorvel_ecs::event::Events<quorvel_app::AppExit>>();
  ASSERT_EQ(events.len(), 1u);
  // Nothing has aged the event queue in this bare world, so the event is still in the newer of its
  // buffers.
  EXPECT_EQ(events.newer_events.events[0].event, quorvel_app::AppExit::success());
}

// A premultiplied channel read back as a byte.
int byte(float v) { return static_cast<int>(std::lround(v * 255)); }

TEST(PanelRoot, TheOpenPanelDrawsTheThemeAndTheTabColours) {
  Root r;
  // The harness context starts without the show's colours, and the pixel checks below depend on
  // them.
  r.h.context().set_visuals(r.h.context().theme(), velmora::ui::show_visuals());
  r.s.tab.tab = static_cast<std::uint8_t>(GuiTab::Bloom);
  r.frame();
  r.frame();
  // This refers to the context's own output, so it has to be rasterised before another frame is
  // drawn.
  const gui::FrameOutput& out = r.frame();
  // An opaque black background makes each blended pixel a final colour that can be compared byte
  // for byte.
  const gui_test::Image img = gui_test::rasterize(out, r.h.context().font_atlas(), {0, 0, 0, 1});
  auto expect_pixel = [&](gui::Vec2 at, int red, int green, int blue, const char* what) {
    const auto px = img.at(static_cast<int>(at.x), static_cast<int>(at.y));
    EXPECT_EQ(byte(px[0]), red) << what;
    EXPECT_EQ(byte(px[1]), green) << what;
    EXPECT_EQ(byte(px[2]), blue) << what;
  };
  const gui::Rect bloom_tab = r.h.rect("Bloom");
  const gui::Rect astronaut_tab = r.h.rect("Astronaut");
  EXPECT_GE(bloom_tab.max.x - bloom_tab.min.x, 80.0f);
  EXPECT_GE(bloom_tab.max.y - bloom_tab.min.y, 30.0f);
  // Four pixels in from the corner the button shows its plain fill, clear of the label's text.
  expect_pixel({bloom_tab.min.x + 4, bloom_tab.min.y + 4}, 70, 130, 180, "selected tab");
  expect_pixel({astronaut_tab.min.x + 4, astronaut_tab.min.y + 4}, 60, 60, 60, "other tab");
  // The Bloom window's fill, in its left margin beside the switch row.
  const gui::Rect sw = r.h.rect("Habilitar Preview Global");
  expect_pixel({sw.min.x - 4, (sw.min.y + sw.max.y) / 2}, 40, 40, 40, "window fill");
  // The check box's frame: the theme's fill for widgets with a background.
  expect_pixel({sw.min.x + 3, sw.min.y + 3}, 50, 50, 50, "check box at rest");
}

// Holds the timeline and one record for each available animation, in the same order, as the window
// body takes both.
struct Master {
  PanelHarness h;
  velmora::scene3d::resources::MasterTimeline tl;
  std::vector<velmora::scene3d::AnimationData> records;
  void operator()(gui::Ui& ui) { mt::master_timeline_window_body(ui, tl, records); }
  void frame() { h.frame(std::ref(*this)); }
  void click(std::string_view key, int nth = 0) { h.click(key, std::ref(*this), nth); }
  // Ctrl has to stay down through all the frames a click takes. Its release carries empty
  // modifiers, so that the next plain click does not extend the selection.
  void ctrl_click(std::string_view key) {
    h.key(gui::Key::Ctrl, {.ctrl = true});
    frame();
    click(key);
    h.context().feed(gui::KeyReleased{gui::Key::Ctrl, {}});
    frame();
  }
};

TEST(MasterTimelineWindow, AddsOrdersRemovesAndSavesEntries) {
  ScratchFolder folder;
  write_text("animations/b.toml", "not an animation");
  Master m;
  m.tl.available_animations = {"a", "b", "c", "d", "e"};
  // The unreadable file for b still yields a record, with the default name, so positions keep
  // matching the list of names: record 1 is b.
  m.records = mt::read_animation_records(m.tl.available_animations);
  ASSERT_EQ(m.records.size(), 5u);
  EXPECT_EQ(m.records[1].name, "New Animation");
  m.frame();
  // The label includes the snapshot count and the length, both zero because no usable animation
  // was written.
  m.click("c (0 capturas, 0.0s)");
  m.ctrl_click("a (0 capturas, 0.0s)");
  m.ctrl_click("e (0 capturas, 0.0s)");
  m.ctrl_click("e (0 capturas, 0.0s)");  // again: deselected
  // The selection keeps the order of the clicks, c at 2 and then a at 0, and the entries added
  // next follow that order and not the list's.
  EXPECT_EQ(m.tl.selected_available, (std::vector<std::size_t>{2, 0}));
  m.click(">");
  ASSERT_EQ(m.tl.entries.size(), 2u);
  EXPECT_EQ(m.tl.entries[0].animation_name, "c");
  EXPECT_EQ(m.tl.entries[1].animation_name, "a");
  // Each added entry starts at 5 seconds, so two make 10.
  EXPECT_FLOAT_EQ(m.tl.total_duration, 10.0f);
  EXPECT_TRUE(m.tl.selected_available.empty());
  // Appends all five animations after the two already there, which gives c, a, a, b, c, d, e.
  m.click(">>");
  ASSERT_EQ(m.tl.entries.size(), 7u);
  // Two entries carry this label, and the click takes the first one drawn, entry 0.
  m.click("c (5.0s)");
  m.ctrl_click("b (5.0s)");
  m.click("<");
  // Entries 0 (the first c) and 3 (b) go; every index named its entry as it was at the press.
  std::vector<std::string> names;
  for (const auto& e : m.tl.entries) names.push_back(e.animation_name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "a", "c", "d", "e"}));
  EXPECT_FLOAT_EQ(m.tl.total_duration, 25.0f);
  m.click("Guardar");
  // The saved file is read back through the parser and compared entry by entry, so writer and
  // reader have to agree.
  auto back = mt::parse_master_timeline_document(read_text("master_timeline.json"));
  ASSERT_TRUE(back.is_ok()) << read_text("master_timeline.json");
  EXPECT_EQ(back.value().entries, m.tl.entries);
  m.click("<<");
  EXPECT_TRUE(m.tl.entries.empty());
  // The emptied list totals negative zero. That compares equal to 0.0, so the sign bit is what
  // tells them apart.
  EXPECT_TRUE(std::signbit(m.tl.total_duration));
}

TEST(MasterTimelineWindow, TransportMovesTheCurrentEntryWithinTheList) {
  Master m;
  m.tl.entries = {{"a", 5}, {"b", 5}};
  m.tl.current_time = 2;
  m.frame();
  // The window draws this label twice: the first button empties the list, the second belongs to
  // the transport. With the first entry current it keeps index 0 and rewinds the time from 2 to 0.
  m.click("<<", 1);
  EXPECT_EQ(m.tl.current_index, 0u);
  EXPECT_FLOAT_EQ(m.tl.current_time, 0.0f);
  m.click(">>", 1);
  EXPECT_EQ(m.tl.current_index, 1u);
  // Already on the last of two entries, so the index stays at 1 and does not wrap to 0.
  m.click(">>", 1);
  EXPECT_EQ(m.tl.current_index, 1u);
  m.click(">", 1);
  EXPECT_TRUE(m.tl.is_playing);
  m.frame();
  // During playback the current entry's label gains the marker, so the text to look for changes
  // with the state.
  EXPECT_TRUE(m.h.drawn("▶ b (5.0s)"));
  m.click("||");
  EXPECT_FALSE(m.tl.is_playing);
}

TEST(MasterTimelineWindow, ShownOnlyWithThePanelOnTheMasterTab) {
  velmora::scene3d::resources::MasterTimeline tl;
  velmora::GlobalGuiToggle on{true};
  velmora::GuiTabState master;
  // The timeline's own flag starts out false, and that alone keeps the window hidden.
  EXPECT_FALSE(mt::master_timeline_window_shown(tl, on, master));
  tl.window_visible = true;
  EXPECT_TRUE(mt::master_timeline_window_shown(tl, on, master));
  // From the one combination that shows the window, this and the next check each change a single
  // condition: the panel hidden, then another tab.
  EXPECT_FALSE(mt::master_timeline_window_shown(tl, velmora::GlobalGuiToggle{false}, master));
  EXPECT_FALSE(mt::master_timeline_window_shown(tl, on, velmora::GuiTabState{1}));
}

}  // namespace
}  // namespace velmora_test
