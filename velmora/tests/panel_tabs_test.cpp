// The tab pages driven through scripted input: their sliders settle values when drawn, their
// controls edit the resources in the frame of the click, playback locks them, and their record
// buttons write the selected snapshot.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "panel_harness.hpp"
#include "quorvel_utils/testing.hpp"
#include "velmora/src/scene3d/animation_tool.hpp"
#include "velmora/src/ui/tabs.hpp"

namespace velmora_test {
namespace {

using namespace velmora::ui::tabs;
using quorvel_math::Vec3;
using Page = std::function<void(gui::Ui&, ShowState&, bool)>;

// These wrappers give all eight pages one signature so that the case tables can hold them. The
// last argument tells the page whether playback is running. The bool a page returns is dropped
// here; Marking below keeps it.
const Page kAstronaut = [](gui::Ui& ui, ShowState& s, bool p) {
  astronaut_tab_ui(ui, p, s.configs, s.pixelate, s.overlay, s.tool);
};
const Page kBlackHole = [](gui::Ui& ui, ShowState& s, bool p) { blackhole_tab_ui(ui, p, s.configs, s.tool); };
const Page kTunnel = [](gui::Ui& ui, ShowState& s, bool p) { tunnel_tab_ui(ui, p, s.configs, s.tool); };
const Page kStarfield = [](gui::Ui& ui, ShowState& s, bool p) { starfield_tab_ui(ui, p, s.stars, s.tool); };
const Page kNova = [](gui::Ui& ui, ShowState& s, bool p) { nova_tab_ui(ui, p, s.configs, s.tool, s.reset); };
const Page kBloom = [](gui::Ui& ui, ShowState& s, bool p) { bloom_tab_ui(ui, p, s.bloom, s.tool); };
const Page kLighting = [](gui::Ui& ui, ShowState& s, bool p) { lighting_tab_ui(ui, p, s.lighting, s.tool); };
const Page kFlash = [](gui::Ui& ui, ShowState& s, bool p) { flash_tab_ui(ui, p, s.configs, s.tool); };

// A harness, a state and a page bound into one callable. The harness and the resource values in s
// last from frame to frame, so a test can draw, click and drag in sequence and look at s between
// the steps.
struct Drive {
  PanelHarness h;
  ShowState s;
  bool playing = false;
  Page page;
  explicit Drive(Page p) : page(std::move(p)) {}
  void operator()(gui::Ui& ui) { page(ui, s, playing); }
  // std::ref passes this object itself. If a copy were drawn instead, the edits would land there
  // and the tests would read an untouched s.
  void frame() { h.frame(std::ref(*this)); }
  void click(std::string_view key, int nth = 0) { h.click(key, std::ref(*this), nth); }
};

// One frame is drawn with no input at all, so a difference between the value set and the value
// wanted comes from the slider. Values outside a range go to the nearer end, such as 5000 to 1000
// and -400 to -180. Values off the step go to the nearest multiple: 170 with step 100 is 1.7 steps
// and becomes 200, where cutting off would give 100.
TEST(PanelTabs, SlidersSettleOutsideValuesIntoTheirRangeAndOntoTheirStepWhenDrawn) {
  struct Case {
    const char* what;
    Page page;
    std::function<void(ShowState&)> set;
    std::function<float(const ShowState&)> get;
    float want;
  };
  // The other bloom cases turn the preview on first because their sliders are drawn only then. The
  // hidden-rows case leaves it off, and 2.5 stays 2.5 although the same value settles to 2.0 when
  // the slider is there.
  const Case cases[] = {
      {"astronaut x", kAstronaut, [](ShowState& s) { s.configs.astronaut.position.x = 5000; },
       [](const ShowState& s) { return s.configs.astronaut.position.x; }, 1000},
      {"astronaut rotation", kAstronaut, [](ShowState& s) { s.configs.astronaut.rotation.y = -400; },
       [](const ShowState& s) { return s.configs.astronaut.rotation.y; }, -180},
      {"black-hole rotation", kBlackHole, [](ShowState& s) { s.configs.blackhole.rotation.x = 400; },
       [](const ShowState& s) { return s.configs.blackhole.rotation.x; }, 360},
      {"tunnel scale", kTunnel, [](ShowState& s) { s.configs.tunnel.scale.x = 0; },
       [](const ShowState& s) { return s.configs.tunnel.scale.x; }, 0.1f},
      {"tunnel uv rotation stops short of pi", kTunnel, [](ShowState& s) { s.configs.tunnel.uv_rotation_z = 4; },
       [](const ShowState& s) { return s.configs.tunnel.uv_rotation_z; }, 3.1416f},
      {"starfield count", kStarfield, [](ShowState& s) { s.stars.max_stars = 20000; },
       [](const ShowState& s) { return float(s.stars.max_stars); }, 5000},
      {"starfield timeline limit", kStarfield, [](ShowState& s) { s.stars.timeline_duration = 0.05f; },
       [](const ShowState& s) { return s.stars.timeline_duration; }, 0.1f},
      {"nova opacity step", kNova, [](ShowState& s) { s.configs.bang_opacity = 0.123f; },
       [](const ShowState& s) { return s.configs.bang_opacity; }, 0.12f},
      {"nova star count", kNova, [](ShowState& s) { s.configs.nova.star_count = 5; },
       [](const ShowState& s) { return float(s.configs.nova.star_count); }, 100},
      {"bloom intensity", kBloom, [](ShowState& s) { s.bloom.enabled = true, s.bloom.intensity = 2.5f; },
       [](const ShowState& s) { return s.bloom.intensity; }, 2.0f},
      {"bloom low boost", kBloom, [](ShowState& s) { s.bloom.enabled = true, s.bloom.low_frequency_boost = 0.333f; },
       [](const ShowState& s) { return s.bloom.low_frequency_boost; }, 0.33f},
      {"bloom rows hidden without preview", kBloom, [](ShowState& s) { s.bloom.intensity = 2.5f; },
       [](const ShowState& s) { return s.bloom.intensity; }, 2.5f},
      {"directional step 100", kLighting,
       [](ShowState& s) { s.lighting.enabled = true, s.lighting.directional_illuminance = 170; },
       [](const ShowState& s) { return s.lighting.directional_illuminance; }, 200},
      {"point step 500", kLighting, [](ShowState& s) { s.lighting.enabled = true, s.lighting.point_light_intensity = 260; },
       [](const ShowState& s) { return s.lighting.point_light_intensity; }, 500},
      {"ambient step", kLighting, [](ShowState& s) { s.lighting.enabled = true, s.lighting.ambient_brightness = 0.404f; },
       [](const ShowState& s) { return s.lighting.ambient_brightness; }, 0.4f},
  };
  for (const Case& c : cases) {
    Drive d(c.page);
    c.set(d.s);
    d.frame();
    EXPECT_FLOAT_EQ(c.get(d.s), c.want) << c.what;
  }
}

TEST(PanelTabs, DraggingASteppedSliderStoresOnlyMultiplesOfItsStep) {
  Drive d(kLighting);
  d.s.lighting.enabled = true;
  d.frame();
  d.h.drag("point", 0.1f, 0.63f, std::ref(d));
  const float v = d.s.lighting.point_light_intensity;
  // Zero is also a multiple of 500, so this bound shows that the drag really moved the value
  // before the step is checked.
  EXPECT_GT(v, 8000.0f);
  EXPECT_FLOAT_EQ(std::fmod(v, 500.0f), 0.0f) << v;
}

// Each case runs twice, first with playback off and then on. The click must change the resource in
// the first run and leave it in the second, which is why the expected result is simply !playing.
TEST(PanelTabs, EachPageEditsItsResourceInTheFrameOfTheClickAndNotWhilePlaying) {
  struct Case {
    const char* what;
    Page page;
    std::function<void(ShowState&)> prepare;
    const char* control;
    // Must be false before the click, or the run with playback on would fail without any edit.
    // prepare sees to that where the starting state needs it: a scale of 4, for example, makes the
    // reset to 1 visible.
    std::function<bool(const ShowState&)> edited;
  };
  const Case cases[] = {
      {"astronaut", kAstronaut, {}, "Control Manual",
       [](const ShowState& s) { return s.configs.astronaut.manual_control_enabled; }},
      {"astronaut overlay", kAstronaut, {}, "Mostrar Overlay Global", [](const ShowState& s) { return s.overlay.enabled; }},
      {"black hole", kBlackHole, {}, "Mostrar Black Hole", [](const ShowState& s) { return s.configs.blackhole_visible; }},
      {"black-hole scale reset", kBlackHole, [](ShowState& s) { s.configs.blackhole_scale = 4; }, "Reset escala",
       [](const ShowState& s) { return s.configs.blackhole_scale == 1.0f; }},
      {"tunnel", kTunnel, {}, "Mostrar Túnel", [](const ShowState& s) { return s.configs.tunnel.visible; }},
      {"tunnel reset", kTunnel, [](ShowState& s) { s.configs.tunnel.selected_texture_index = 2; }, "Reset Todo",
       [](const ShowState& s) {
         // Index 2 set beforehand keeps this false until the reset; the depth of -10 must hold
         // after it as well.
         return s.configs.tunnel.selected_texture_index == 0 && s.configs.tunnel.position.z == -10.0f;
       }},
      {"starfield", kStarfield, [](ShowState& s) { s.stars.timeline_running = false; }, "▶ Iniciar",
       [](const ShowState& s) { return s.stars.independent_timeline && s.stars.timeline_running; }},
      {"starfield stop", kStarfield, [](ShowState& s) { s.stars.timeline_elapsed = 3.0f; }, "⏹ Detener",
       [](const ShowState& s) {
         return !s.stars.independent_timeline && !s.stars.timeline_running && s.stars.timeline_elapsed == 0.0f;
       }},
      {"starfield duration", kStarfield, [](ShowState& s) { s.stars.timeline_duration = 3.0f; }, "Infinita",
       [](const ShowState& s) { return s.stars.timeline_duration == 0.0f; }},
      {"starfield limit", kStarfield, {}, "Establecer límite",
       [](const ShowState& s) { return s.stars.timeline_duration == 5.0f; }},
      {"nova", kNova, {}, "🚀 Activar Nova",
       [](const ShowState& s) { return s.configs.nova.enabled && s.configs.nova.running; }},
      {"nova reset", kNova, {}, "🔄 Reset", [](const ShowState& s) { return s.reset.requested; }},
      {"bloom", kBloom, {}, "Habilitar Preview Global", [](const ShowState& s) { return s.bloom.enabled; }},
      {"lighting", kLighting, {}, "Preview en Tiempo Real", [](const ShowState& s) { return s.lighting.enabled; }},
  };
  for (bool playing : {false, true}) {
    for (const Case& c : cases) {
      Drive d(c.page);
      d.playing = playing;
      if (c.prepare) c.prepare(d.s);
      d.frame();
      d.click(c.control);
      // Checked straight after the click, with no extra frame, since the edit belongs to the frame
      // of the click.
      EXPECT_EQ(c.edited(d.s), !playing) << c.what << (playing ? " while playing" : "");
    }
  }
}

// A slider settles its value only when it is drawn, so the duration tells whether the row exists.
// Opening the section leaves 0.5 alone because the effect is off and the row is absent. Enabling
// it draws the row in the same frame, and the slider lifts 0.5 to 1.0.
TEST(PanelTabs, TheFlashSectionShowsItsRowsOnceEnabledInTheSameFrame) {
  Drive d(kFlash);
  d.s.configs.flash.duration = 0.5f;
  d.frame();
  d.click("Flash");
  EXPECT_FALSE(d.h.drawn("duration"));
  EXPECT_FLOAT_EQ(d.s.configs.flash.duration, 0.5f);
  d.click("Enable Flash");
  EXPECT_TRUE(d.s.configs.flash.enabled);
  EXPECT_TRUE(d.h.drawn("duration"));
  EXPECT_FLOAT_EQ(d.s.configs.flash.duration, 1.0f);
}

TEST(PanelTabs, ManualControlGatesTheTransformSlidersNotTheSpeed) {
  Drive d(kAstronaut);
  d.frame();
  // Read after the first frame, because drawing alone may settle a value.
  const float x = d.s.configs.astronaut.position.x;
  d.h.drag("pos_x", 0.5f, 0.9f, std::ref(d));
  EXPECT_FLOAT_EQ(d.s.configs.astronaut.position.x, x);
  d.h.drag("speed", 0.1f, 0.9f, std::ref(d));
  EXPECT_GT(d.s.configs.astronaut.animation_speed, 2.0f);
  d.click("Control Manual");
  d.h.drag("pos_x", 0.5f, 0.9f, std::ref(d));
  EXPECT_GT(d.s.configs.astronaut.position.x, 100.0f);
}

// Three snapshots; the record buttons write the selected one (the nova page: the last one).
void three_snapshots(ShowState& s) {
  // The captures fill list indices 0 to 2; index 1 carries the name snap_2 that the log tests
  // expect.
  for (int i = 0; i < 3; ++i) velmora::scene3d::animation_tool::capture_snapshot(s.tool, {});
}

// Each case is run with nothing selected, with snapshot 1 and with index 7, which lies past the
// three snapshots. Only the middle run may write, and only to that one snapshot; the other two are
// compared with copies taken before the click. The nova case differs: it writes the last snapshot
// in all three runs.
TEST(PanelTabs, RecordButtonsWriteTheSelectedSnapshotOnly) {
  struct Case {
    const char* what;
    Page page;
    std::function<void(ShowState&)> set;
    const char* button;
    // Has to look at values that a captured snapshot does not hold already, or it would pass
    // without a write.
    std::function<bool(const velmora::scene3d::AnimationSnapshot&)> recorded;
    std::size_t written;  // which snapshot the button writes with snapshot 1 selected
  };
  using Snap = velmora::scene3d::AnimationSnapshot;
  // Some recorded fields are not plain copies. The astronaut's model speed of 2 lands in two
  // snapshot fields, and a UV direction of {0, 0} is stored as the single number -1.
  const Case cases[] = {
      {"astronaut", kAstronaut,
       [](ShowState& s) { s.configs.astronaut.position = {3, 4, 5}, s.configs.astronaut.model_animation_speed = 2; },
       "🔴 Grabar Astronauta Actual",
       [](const Snap& n) {
         return n.position == Vec3{3, 4, 5} && n.model_animation_speed == 2 && n.astronaut_config.animation_speed == 2;
       },
       1},
      {"black hole", kBlackHole, [](ShowState& s) { s.configs.blackhole_visible = true, s.configs.blackhole_scale = 3; },
       "🔴 Grabar Black Hole Actual",
       [](const Snap& n) { return n.blackhole_config.visible && n.blackhole_config.scale == 3; }, 1},
      {"tunnel", kTunnel, [](ShowState& s) { s.configs.tunnel.uv_direction = {0, 0}, s.configs.tunnel.visible = true; },
       "🔴 Grabar Túnel Actual",
       [](const Snap& n) { return n.tunnel_config.uv_direction == -1 && n.tunnel_config.visible; }, 1},
      // The UV rotation is left as the snapshot held it (its editor section sets it).
      {"tunnel uv rotation", kTunnel,
       [](ShowState& s) { s.configs.tunnel.uv_rotation_z = 1.25f, s.configs.tunnel.wireframe_enabled = true; },
       "🔴 Grabar Túnel Actual",
       [](const Snap& n) { return n.tunnel_config.uv_rotation_z == 0.0f && n.tunnel_config.wireframe_enabled; }, 1},
      {"starfield", kStarfield, [](ShowState& s) {
         // The animation is switched off here, yet the recorded starfield must come out enabled:
         // the button does not copy this flag as it stands.
         s.stars.animation.enabled = false, s.stars.star_size = 7, s.stars.timeline_intensity = 3;
       },
       "🔴 Grabar StarField Actual",
       [](const Snap& n) {
         return n.starfield_config.enabled && n.starfield_config.star_size == 7 && n.starfield_config.intensity == 3;
       },
       1},
      {"nova writes the last", kNova, [](ShowState& s) { s.configs.skybox_size = 333, s.configs.nova.nova_size = 77; },
       "🔴 Grabar Nova Actual",
       [](const Snap& n) { return n.nova_config && n.nova_config->skybox_size == 333 && n.nova_config->nova_size == 77; },
       2},
      {"bloom", kBloom, [](ShowState& s) { s.bloom.knee = 0.5f; }, "🔴 Grabar Bloom Actual",
       [](const Snap& n) { return n.bloom_config.knee == 0.5f && !n.bloom_config.enabled; }, 1},
      {"lighting", kLighting, [](ShowState& s) { s.lighting.point_light_intensity = 1234; },
       "🔴 Grabar Iluminación Actual", [](const Snap& n) { return n.lighting_config.point_light_intensity == 1234; }, 1},
      {"flash", kFlash, [](ShowState& s) { s.configs.flash.advance_on_peak = true, s.configs.flash.intensity = 0.25f; },
       "🔴 Grabar Flash Actual",
       [](const Snap& n) { return n.flash_config.advance_on_peak && n.flash_config.intensity == 0.25f; }, 1},
  };
  for (const Case& c : cases) {
    for (std::optional<std::size_t> selected : {std::optional<std::size_t>{}, std::optional<std::size_t>{1},
                                                std::optional<std::size_t>{7}}) {
      Drive d(c.page);
      three_snapshots(d.s);
      d.s.tool.selected_snapshot = selected;
      c.set(d.s);
      d.frame();
      // A copy, not a reference: the click edits the list in place, and a reference would compare
      // it with itself. It is taken after a drawn frame, so only the click's effect is measured.
      const auto before = d.s.tool.animation.snapshots;
      d.click(c.button);
      const auto& after = d.s.tool.animation.snapshots;
      // written == 2 doubles as the mark of the nova page, which ignores the selection. Another
      // case given 2 would be expected to write in all three runs too.
      const bool writes = selected == std::optional<std::size_t>{1} || c.written == 2;
      for (std::size_t i = 0; i < 3; ++i) {
        if (writes && i == c.written) {
          EXPECT_TRUE(c.recorded(after[i])) << c.what;
        } else {
          EXPECT_EQ(after[i], before[i]) << c.what << " snapshot " << i;
        }
      }
    }
  }
}

// Unlike the sliders that settle on drawing, these leave the stored value alone until the user
// drags: 9000 lies over the upper end of 8192 and is kept, and so is 0 in the row for the maximum.
TEST(PanelTabs, TheSamplesRowsEditWholeNumbersWithinTheirRanges) {
  Drive d(kNova);
  // Values from elsewhere: the sliders edit copies, written back only on the author's change,
  // so drawing leaves them as they are.
  d.s.configs.motion_blur_samples = 9000;
  d.s.configs.motion_blur_max_samples = 0;
  d.frame();
  d.frame();
  EXPECT_EQ(d.s.configs.motion_blur_samples, 9000);
  EXPECT_EQ(d.s.configs.motion_blur_max_samples, 0);
  d.h.drag("samples", 0.98f, 0.3f, std::ref(d));
  EXPECT_GT(d.s.configs.motion_blur_samples, 1);
  EXPECT_LT(d.s.configs.motion_blur_samples, 8192);
  // Ends beyond the right side of the slider, at 1.5 of its width, and must stop at the upper end
  // instead of running on; the next drag does the same at the lower end, 1.
  d.h.drag("samples", 0.5f, 1.5f, std::ref(d));
  EXPECT_EQ(d.s.configs.motion_blur_samples, 8192);
  d.h.drag("samples", 0.5f, -0.5f, std::ref(d));
  EXPECT_EQ(d.s.configs.motion_blur_samples, 1);
}

// What the pages log at info level with the panel's target, byte for byte.
std::vector<std::string> panel_lines(quorvel_utils::testing::ScopedLogCapture& logs) {
  // Keeps the order of the records and drops those of other targets and levels, so unrelated
  // logging cannot upset an exact comparison.
  std::vector<std::string> out;
  for (const auto& r : logs->records())
    if (r.target == "velmora::ui" && r.level == quorvel_utils::log::Level::Info) out.push_back(r.message);
  return out;
}

// Comparing with a vector of one line makes three demands at once: the text matches, it is logged
// once, and nothing else is logged at that level and target. The nova page needs no selection, so
// its failing case empties the snapshot list instead of clearing the selection.
TEST(PanelTabs, RecordAndNovaButtonsLogTheirMessages) {
  struct Case {
    const char* what;
    Page page;
    std::function<void(ShowState&)> prepare;  // after three snapshots, snapshot 1 ("snap_2") selected
    const char* button;
    std::string line;
  };
  const Case cases[] = {
      {"starfield", kStarfield,
       [](ShowState& s) {
         auto& st = s.stars;
         st.timeline_duration = 12.5f, st.timeline_intensity = 1.5f, st.timeline_warp = false, st.timeline_loop = true;
         st.timeline_elapsed = 3.25f, st.position = {1, 2, 3}, st.rotation = {10, 20, 30}, st.scale = 2;
         st.star_size = 3, st.spawn_seed = 7, st.spawn_rate = 50, st.max_stars = 600;
         st.line_length_multiplier = 1.25f, st.center_gap_radius = 40, st.reverse_direction = true;
       },
       "🔴 Grabar StarField Actual",
       "StarField registrado en snapshot 'snap_2' - Duración: 12.5s, Intensidad: 1.5, Warp: false, Loop: true, "
       "StartElapsed: 3.25s, Pos: (1.0, 2.0, 3.0), Rot: (10.0°, 20.0°, 30.0°), Escala: 2.0, Tamaño: 3.0, Seed: 7, "
       "Spawn Rate: 50.0, MaxStars: 600, LineLenMul: 1.25, GapRadius: 40.00, Reverse: true"},
      {"starfield, none selected", kStarfield, [](ShowState& s) { s.tool.selected_snapshot.reset(); },
       "🔴 Grabar StarField Actual", "No hay snapshot seleccionado para registrar el StarField"},
      {"flash", kFlash,
       [](ShowState& s) {
         // In order: enabled, duration, accelerating, intensity and advance_on_peak. The last is
         // not part of the logged line.
         s.configs.flash = {true, 2.5f, false, 0.25f, true};
       },
       "🔴 Grabar Flash Actual",
       "Flash registrado en snapshot 'snap_2' - Enabled: true, Duración: 2.50s, Accelerating: false, Intensidad: 0.25"},
      {"flash, none selected", kFlash, [](ShowState& s) { s.tool.selected_snapshot.reset(); }, "🔴 Grabar Flash Actual",
       "No hay snapshot seleccionado para registrar Flash"},
      {"lighting", kLighting,
       [](ShowState& s) {
         s.lighting.ambient_brightness = 0.75f, s.lighting.directional_illuminance = 5000,
         s.lighting.point_light_intensity = 8000;
       },
       "🔴 Grabar Iluminación Actual",
       "Iluminación registrada en snapshot 'snap_2' - Ambient: 0.75, Directional: 5000, Point: 8000"},
      {"lighting, none selected", kLighting, [](ShowState& s) { s.tool.selected_snapshot.reset(); },
       "🔴 Grabar Iluminación Actual", "No hay snapshot seleccionado para registrar Iluminación"},
      {"bloom", kBloom, [](ShowState& s) { s.bloom.intensity = 0.3f, s.bloom.threshold = 1.0f, s.bloom.knee = 0.25f; },
       "🔴 Grabar Bloom Actual", "Bloom registrado en snapshot 'snap_2' - Intensidad: 0.30, Umbral: 1.00, Knee: 0.25"},
      {"bloom, none selected", kBloom, [](ShowState& s) { s.tool.selected_snapshot.reset(); }, "🔴 Grabar Bloom Actual",
       "No hay snapshot seleccionado para registrar Bloom"},
      {"nova", kNova, {}, "🔴 Grabar Nova Actual", "Nova registrada en snapshot (incluye skybox)"},
      {"nova, no snapshots", kNova, [](ShowState& s) { s.tool.animation.snapshots.clear(); }, "🔴 Grabar Nova Actual",
       "No hay snapshots disponibles"},
      {"nova start", kNova, {}, "🚀 Activar Nova", "Nova activada"},
      {"nova stop", kNova, {}, "⏹ Detener", "Nova detenida"},
      {"nova reset", kNova, {}, "🔄 Reset", "Solicitud de reset de Nova enviada"},
  };
  for (const Case& c : cases) {
    Drive d(c.page);
    three_snapshots(d.s);
    d.s.tool.selected_snapshot = 1;
    // Runs after the selection is made, because several cases undo it or empty the snapshot list.
    if (c.prepare) c.prepare(d.s);
    d.frame();
    // Opened after the first frame, so lines logged by that first drawing of the page are left
    // out.
    quorvel_utils::testing::ScopedLogCapture logs;
    d.click(c.button);
    EXPECT_EQ(panel_lines(logs), std::vector<std::string>{c.line}) << c.what;
  }
}

// A page drawn with its return kept: how many frames it took the authoring tool for writing.
struct Marking {
  PanelHarness h;
  ShowState s;
  std::function<bool(gui::Ui&, ShowState&)> page;
  // Counts the frames whose page returned true; the bool adds 1 or 0.
  int marked = 0;
  void operator()(gui::Ui& ui) { marked += page(ui, s); }
  void frame() { h.frame(std::ref(*this)); }
  void click(std::string_view key) { h.click(key, std::ref(*this)); }
};

// The page's return value is under test: false while the page is only drawn, and true in one frame
// when a record click meets a selection.
TEST(PanelTabs, ARecordButtonTakesTheToolOnlyWithASnapshotSelected) {
  struct Case {
    std::function<bool(gui::Ui&, ShowState&)> page;
    const char* button;
  };
  const Case cases[] = {
      {[](gui::Ui& ui, ShowState& s) { return astronaut_tab_ui(ui, false, s.configs, s.pixelate, s.overlay, s.tool); },
       "🔴 Grabar Astronauta Actual"},
      {[](gui::Ui& ui, ShowState& s) { return blackhole_tab_ui(ui, false, s.configs, s.tool); },
       "🔴 Grabar Black Hole Actual"},
      {[](gui::Ui& ui, ShowState& s) { return tunnel_tab_ui(ui, false, s.configs, s.tool); }, "🔴 Grabar Túnel Actual"},
      {[](gui::Ui& ui, ShowState& s) { return starfield_tab_ui(ui, false, s.stars, s.tool); },
       "🔴 Grabar StarField Actual"},
      {[](gui::Ui& ui, ShowState& s) { return bloom_tab_ui(ui, false, s.bloom, s.tool); }, "🔴 Grabar Bloom Actual"},
      {[](gui::Ui& ui, ShowState& s) { return lighting_tab_ui(ui, false, s.lighting, s.tool); },
       "🔴 Grabar Iluminación Actual"},
      {[](gui::Ui& ui, ShowState& s) { return flash_tab_ui(ui, false, s.configs, s.tool); }, "🔴 Grabar Flash Actual"},
  };
  for (const Case& c : cases) {
    // Drawn, and clicked with nothing selected, with snapshot 1 and with an index past the list.
    const struct {
      // An index past the list still counts as a selection: 7 with three snapshots gives 1,
      // although the record test shows that no snapshot is changed by it.
      std::optional<std::size_t> selected;
      int marked;
    } runs[] = {{std::nullopt, 0}, {1, 1}, {7, 1}};
    for (const auto& run : runs) {
      Marking m;
      m.page = c.page;
      three_snapshots(m.s);
      m.s.tool.selected_snapshot = run.selected;
      for (int i = 0; i < 3; ++i) m.frame();
      // Three drawn frames must leave the count at 0, so whatever is counted afterwards comes from
      // the click.
      EXPECT_EQ(m.marked, 0) << c.button << ": drawn only";
      m.click(c.button);
      EXPECT_EQ(m.marked, run.marked) << c.button;
    }
  }
  // The nova page returns true with no click at all, so three frames give 3. The system test
  // checks the same rule from outside, through is_changed() on the tool.
  Marking nova;
  nova.page = [](gui::Ui& ui, ShowState& s) { return nova_tab_ui(ui, false, s.configs, s.tool, s.reset); };
  for (int i = 0; i < 3; ++i) nova.frame();
  EXPECT_EQ(nova.marked, 3) << "the nova page takes the tool in every frame";
}

}  // namespace
}  // namespace velmora_test
