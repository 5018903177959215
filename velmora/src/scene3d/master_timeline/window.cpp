/*
 * Draws the master timeline editor: a column of available animations, one of buttons that move
 * them, one of timeline entries, and below them the transport, speed and save controls. The GUI
 * system checks that the window is shown, refreshes the animation names, reads one record per name
 * from disk and passes both to the drawing functions. The two list columns fill index selections
 * kept in MasterTimeline, and the middle column uses them to add or remove entries. The buttons
 * that change the entries also recompute total_duration, which the label at the bottom shows.
 */
#include <algorithm>

#include "velmora/src/scene3d/animation_file.hpp"
#include "velmora/src/scene3d/animation_tool.hpp"
#include "velmora/src/scene3d/master_timeline.hpp"
#include "velmora/src/ui/widgets.hpp"

namespace velmora::scene3d::master_timeline {

using ui::widgets::format;

namespace {

// A 32-bit sum in order; the sum of nothing is negative zero.
float sum_of_durations(const std::vector<MasterTimelineEntry>& entries) {
  // Negative zero is the exact neutral start for float addition: -0.0 + x gives x even when x is
  // -0.0, where a start of +0.0 would give +0.0.
  float sum = -0.0f;
  for (const MasterTimelineEntry& e : entries) sum += e.duration;
  return sum;
}

// A plain click replaces the selection with the clicked row, and a ctrl click toggles that row.
// The list keeps click order, so ctrl clicks on 2 and then 0 give {2, 0}, and another on 2 leaves
// {0}.
void select(std::vector<std::size_t>& list, std::size_t i, bool ctrl) {
  if (!ctrl) {
    list.assign(1, i);
  } else if (std::find(list.begin(), list.end(), i) != list.end()) {
    std::erase(list, i);
  } else {
    list.push_back(i);
  }
}

// Gives the three columns the same frame height and heading layout, and runs the body inside the
// frame below the separator.
template <class F>
void column(gui::Ui& ui, float width, std::string_view heading, float gap_after_separator, F&& body) {
  ui.frame_group({width, 350.0f}, [&](gui::Ui& ui) {
    ui.add_space(8);
    ui.horizontal([&](gui::Ui& ui) {
      ui.add_space(8);
      ui.heading(heading);
    });
    ui.add_space(4);
    ui.separator();
    ui.add_space(gap_after_separator);
    body(ui);
  });
}

void animations_column(gui::Ui& ui, MasterTimeline& tl, std::span<const AnimationData> records) {
  column(ui, 250.0f, "Animaciones", 4, [&](gui::Ui& ui) {
    const bool ctrl = ui.modifiers().ctrl;
    ui.scroll_area("master_animations", 300.0f, [&](gui::Ui& ui) {
      ui.add_space(4);
      for (std::size_t i = 0; i < tl.available_animations.size(); ++i) {
        // Records are matched to names by position. A row without a record still appears, with 0
        // captures and 0.0 s.
        const AnimationData* rec = i < records.size() ? &records[i] : nullptr;
        const std::string text = format("%s (%zu capturas, %.1fs)", tl.available_animations[i].c_str(),
                                        rec ? rec->snapshots.size() : 0, rec ? double(rec->total_duration) : 0.0);
        const bool selected = std::find(tl.selected_available.begin(), tl.selected_available.end(), i) !=
                              tl.selected_available.end();
        ui.id_scope(format("available_%zu", i), [&](gui::Ui& ui) {
          ui.horizontal([&](gui::Ui& ui) {
            ui.add_space(4);
            if (ui::widgets::selectable(ui, text, selected).clicked) select(tl.selected_available, i, ctrl);
          });
        });
        ui.add_space(2);
      }
    });
    ui.add_space(8);
  });
}

void controls_column(gui::Ui& ui, MasterTimeline& tl) {
  column(ui, 120.0f, "Controles", 20, [&](gui::Ui& ui) {
    ui.vertical_centered([&](gui::Ui& ui) {
      if (ui::widgets::button(ui, ">").clicked) {
        // Entries are appended in the order the rows were clicked. The range check matters because
        // the selection persists between frames while the list of names is replaced, so an old
        // index may lie past its end. New entries start at 5 seconds, whatever length the record
        // has.
        for (std::size_t i : tl.selected_available) {
          if (i < tl.available_animations.size()) tl.entries.push_back({tl.available_animations[i], 5.0f});
        }
        tl.total_duration = sum_of_durations(tl.entries);
        tl.selected_available.clear();
      }
      ui.add_space(10);
      if (ui::widgets::button(ui, "<").clicked) {
        std::vector<std::size_t> gone = tl.selected_entries;
        // Erasing from the highest index down keeps the remaining indices valid. With A, B, C, D
        // and {1, 3} selected, removing 3 and then 1 leaves A, C; going upwards, removing B would
        // shift D to index 2 and the check on 3 would skip it.
        std::sort(gone.begin(), gone.end(), std::greater<>());
        for (std::size_t i : gone) {
          if (i < tl.entries.size()) tl.entries.erase(tl.entries.begin() + static_cast<std::ptrdiff_t>(i));
        }
        tl.total_duration = sum_of_durations(tl.entries);
        // The indices refer to positions before the removal, so they must not outlive it.
        tl.selected_entries.clear();
      }
      ui.add_space(10);
      if (ui::widgets::button(ui, ">>").clicked) {
        // Appending shifts no existing entry, so the selection on the timeline side stays valid
        // and is kept.
        for (const std::string& name : tl.available_animations) tl.entries.push_back({name, 5.0f});
        tl.total_duration = sum_of_durations(tl.entries);
      }
      ui.add_space(10);
      if (ui::widgets::button(ui, "<<").clicked) {
        tl.entries.clear();
        tl.selected_entries.clear();
        tl.total_duration = sum_of_durations(tl.entries);
      }
      ui.add_space(8);
    });
  });
}

void timeline_column(gui::Ui& ui, MasterTimeline& tl) {
  column(ui, 250.0f, "Línea de tiempo maestra", 4, [&](gui::Ui& ui) {
    const bool ctrl = ui.modifiers().ctrl;
    ui.scroll_area("master_entries", 300.0f, [&](gui::Ui& ui) {
      ui.add_space(4);
      for (std::size_t i = 0; i < tl.entries.size(); ++i) {
        // The marker depends on playback, so a paused timeline shows no current row.
        const bool current = tl.is_playing && i == tl.current_index;
        const std::string text = format("%s%s (%.1fs)", current ? "▶ " : "", tl.entries[i].animation_name.c_str(),
                                        double(tl.entries[i].duration));
        const bool selected =
            std::find(tl.selected_entries.begin(), tl.selected_entries.end(), i) != tl.selected_entries.end();
        // The same animation can be in the timeline several times, so the row index, not the text,
        // keeps the widget ids apart.
        ui.id_scope(format("entry_%zu", i), [&](gui::Ui& ui) {
          ui.horizontal([&](gui::Ui& ui) {
            ui.add_space(4);
            if (ui::widgets::selectable(ui, text, selected).clicked) select(tl.selected_entries, i, ctrl);
          });
        });
        ui.add_space(2);
      }
      ui.add_space(4);
    });
    ui.add_space(8);
  });
}

}  // namespace

// Returns exactly one record per name, in the same order, even on failure, because the animations
// column looks records up by index. A name that is refused, a file that cannot be read and a
// document that does not parse all give the empty placeholder.
std::vector<AnimationData> read_animation_records(std::span<const std::string> names) {
  std::vector<AnimationData> out;
  out.reserve(names.size());
  for (const std::string& name : names) {
    AnimationData placeholder{"New Animation", {}, 0.0f, false};
    // The name becomes part of a path below, so it is checked before the file is opened.
    if (animation_tool::check_animation_name(name).is_err()) {
      out.push_back(std::move(placeholder));
      continue;
    }
    auto text = animation_tool::read_text_file(std::string(animation_tool::kAnimationsFolder) + "/" + name + ".toml",
                                               animation_tool::kAnimationFileLimit);
    if (text.is_err()) {
      out.push_back(std::move(placeholder));
      continue;
    }
    auto parsed = animation_file::parse_animation_document(text.value());
    out.push_back(parsed.is_ok() ? std::move(parsed.value()) : std::move(placeholder));
  }
  return out;
}

// Needs the window's own two flags, the GUI flag toggled from the keyboard, and tab 0, all at
// once.
bool master_timeline_window_shown(const MasterTimeline& tl, const GlobalGuiToggle& toggle, const GuiTabState& tab) {
  return tl.window_enabled && tl.window_visible && toggle.visible && tab.tab == 0;
}

void master_timeline_window_ui(gui::Ui& ui, MasterTimeline& tl, std::span<const AnimationData> records) {
  gui::WindowOptions options;
  options.default_size = {520.0f, 400.0f};
  ui.window("MASTER", options, [&](gui::Ui& ui) { master_timeline_window_body(ui, tl, records); });
}

void master_timeline_window_body(gui::Ui& ui, MasterTimeline& tl, std::span<const AnimationData> records) {
  {
    ui.horizontal([&](gui::Ui& ui) {
      animations_column(ui, tl, records);
      controls_column(ui, tl);
      timeline_column(ui, tl);
    });
    ui.add_space(12);
    ui.separator();
    ui.add_space(12);
    ui.id_scope("transport", [&](gui::Ui& ui) {
      ui.horizontal([&](gui::Ui& ui) {
        // Centres a row counted as 356 wide: with 520 available the left gap is 82. The lower
        // bound of 0 prevents a negative gap when there is less room.
        ui.add_space(std::max((ui.available_width() - 356.0f) * 0.5f, 0.0f));
        if (ui::widgets::button(ui, "<<").clicked) {
          // On the first entry the index stays at 0, but the time is still reset, so the button
          // restarts that entry.
          if (tl.current_index > 0) --tl.current_index;
          tl.current_time = 0.0f;
        }
        ui.add_space(12);
        // Pause and play change just the flag. Index and time stay as they are, so playback
        // resumes where it stopped.
        if (ui::widgets::button(ui, "||").clicked) tl.is_playing = false;
        ui.add_space(12);
        if (ui::widgets::button(ui, ">").clicked) tl.is_playing = true;
        ui.add_space(12);
        if (ui::widgets::button(ui, ">>").clicked) {
          // The empty case is handled apart because size() - 1 would wrap to a huge unsigned value
          // and let the index advance. On the last entry the button does nothing, and the time
          // keeps its value too.
          const std::size_t last = tl.entries.empty() ? 0 : tl.entries.size() - 1;
          if (tl.current_index < last) {
            ++tl.current_index;
            tl.current_time = 0.0f;
          }
        }
      });
    });
    ui.add_space(12);
    ui.separator();
    ui.add_space(12);
    ui.horizontal([&](gui::Ui& ui) {
      ui.add_space(std::max((ui.available_width() - 454.0f) * 0.5f, 0.0f));
      ui.label(format("Duración total: %.1fs", double(tl.total_duration)));
      ui.add_space(12);
      ui.horizontal([&](gui::Ui& ui) {
        ui.label("Velocidad:");
        ui.add_space(4);
        // Narrow enough that "Guardar" stays inside the window's default width.
        ui::widgets::slider(ui, "master_speed", tl.playback_speed, 0.1f, 3.0f,
                            {.suffix = "x", .width = 120, .settle = gui::Settle::EveryDraw});
      });
      ui.add_space(12);
      if (ui::widgets::button(ui, "Guardar").clicked) (void)save_master_timeline(tl);
    });
    ui.add_space(12);
  }
}

void master_timeline_gui_system(quorvel_gui::GuiContexts contexts, quorvel_ecs::ResMut<MasterTimeline> timeline,
                                quorvel_ecs::Res<resources::AnimationTool> tool,
                                quorvel_ecs::Res<GlobalGuiToggle> toggle, quorvel_ecs::Res<GuiTabState> tab) {
  // Returning here spares a hidden window the mutable access to the timeline and the file reads
  // below.
  if (!master_timeline_window_shown(timeline.get(), *toggle, *tab)) return;
  MasterTimeline& tl = *timeline;
  // The names must be refreshed before the records are read from them, so that both lists share
  // the same indices.
  tl.available_animations = tool->available_animations;
  const std::vector<AnimationData> records = read_animation_records(tl.available_animations);
  master_timeline_window_ui(contexts.ctx_mut().ui(), tl, records);
}

}  // namespace velmora::scene3d::master_timeline
