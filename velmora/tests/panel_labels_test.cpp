// Every text the tool panel draws, on every tab with every section open and in the states that
// add rows, has glyphs of its own in the fonts: nothing is drawn as the replacement box.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "gui/label_map.hpp"
#include "panel_harness.hpp"
#include "velmora/src/scene3d/animation_tool.hpp"
#include "velmora/src/ui/root.hpp"

namespace velmora_test {
namespace {

namespace ops = velmora::scene3d::animation_tool;

TEST(PanelLabels, EveryTextThePanelDrawsHasItsGlyphs) {
  gui::ContextOptions options;
  options.sections_open = true;
  PanelHarness h(options);
  std::vector<std::string> drawn;
  h.context().set_text_log(&drawn);
  ShowState s;
  const auto every_tab = [&] {
    for (std::uint8_t tab = 0; tab < 10; ++tab) {
      s.tab.tab = tab;
      // Windows fit their content over their first frames.
      for (int i = 0; i < 3; ++i) h.bare_frame([&](gui::Ui& ui) { (void)velmora::ui::draw_tool_panel(ui, s.refs()); });
    }
  };
  every_tab();
  // The rows that snapshots, a selection, the save dialog and the enabled flash add.
  ops::capture_snapshot(s.tool, {});
  ops::capture_snapshot(s.tool, {});
  s.tool.selected_snapshot = 1;
  s.tool.panel_saving = true;
  s.configs.flash.enabled = true;
  every_tab();
  s.tool.is_playing = true;
  every_tab();
  h.context().set_text_log(nullptr);

  const std::set<std::string> texts(drawn.begin(), drawn.end());
  for (const char* named : {"📁 Save As...", "📷 Camera Configuration", "📸 Snapshot"})
    EXPECT_TRUE(texts.contains(named)) << named << " was not drawn";
  for (const std::string& text : texts) {
    const std::string mapped = h.context().map_label(text);
    for (std::size_t pos = 0; pos < mapped.size();) {
      const char32_t c = gui::decode_utf8(mapped, pos);
      if (c <= 0x20) continue;  // line breaks and spaces, which have no ink
      EXPECT_NE(c, gui::kReplacement) << '"' << text << "\" has a character no font draws";
      EXPECT_TRUE(c == gui::kReplacement || h.context().has_glyph(c))
          << '"' << text << "\": no glyph for U+" << std::hex << static_cast<unsigned>(c);
    }
  }
}

}  // namespace
}  // namespace velmora_test
