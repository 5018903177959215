/*
 * Checks the TOML text of animation records in both directions: what write_animation_document
 * emits, and what parse_animation_document accepts, fills in or refuses. Most inputs are built as
 * strings around a minimal valid snapshot, so a case differs from a good document only in the part
 * under test; the full record is compared with a fixture on disk instead. The exact wording of
 * refusals is part of what is checked, so a changed message in the reader fails here even when the
 * same inputs are still refused. The quick reader for the writer's own layout is also called
 * directly and held to the full reader's result.
 */
#include "velmora/src/scene3d/animation_file.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "support.hpp"

namespace velmora_test {
namespace {

using namespace velmora::scene3d::animation_file;

// The seven required keys of a snapshot, as one table.
constexpr std::string_view kRequired = R"(name = "s"
position = [1, 2, 3]
rotation = [0, 0, 0]
model_animation_speed = 1
blackhole_position = [0, 0, 0]
blackhole_rotation = [0, 0, 0]
timestamp = 0
)";

// Builds a document with one snapshot. The order matters: in TOML a key belongs to the last table
// header above it, so root_extra has to come before [[snapshots]], while snapshot_extra lands
// inside the snapshot. kRequired ends with a newline, which lets the extra text start on a line of
// its own.
std::string document(std::string_view snapshot_extra, std::string_view root_extra = "") {
  return "name = \"a\"\ntotal_duration = 1.0\nloop_animation = false\n" + std::string(root_extra) +
         "\n[[snapshots]]\n" + std::string(kRequired) + std::string(snapshot_extra);
}

// The message line of a report: the last line.
std::string message_of(const std::string& report) { return report.substr(report.rfind('\n') + 1); }

// Parses a text meant to hold exactly one snapshot and returns that snapshot. It uses EXPECT
// because the ASSERT macros return without a value and so only work in void functions; after a
// failed parse the caller goes on with a default snapshot.
AnimationSnapshot only_snapshot(const std::string& text) {
  auto r = parse_animation_document(text);
  EXPECT_TRUE(r.is_ok()) << (r.is_err() ? r.error().message : "");
  if (r.is_err() || r.value().snapshots.size() != 1) return {};
  return r.value().snapshots[0];
}

TEST(AnimationFile, FullRecordWritesTheFixtureAndReadsBack) {
  const std::string fixture = read_text(source_path("tests/data/full_animation.toml"));
  // Stops at once when no text was read, so that the comparisons below never run against an empty
  // string.
  ASSERT_FALSE(fixture.empty());
  const AnimationData full = full_animation();
  auto text = write_animation_document(full);
  ASSERT_TRUE(text.is_ok());
  // The comparison is byte for byte, so key order, spacing and number format are all fixed by the
  // fixture. Any change to the writer's layout or to full_animation() needs a matching change in
  // that file.
  EXPECT_EQ(text.value(), fixture);
  auto back = parse_animation_document(fixture);
  ASSERT_TRUE(back.is_ok()) << back.error().message;
  EXPECT_EQ(back.value(), full);
  // Writing the parsed record again catches what record equality can miss: -0.0 and 0.0 compare
  // equal as floats, yet they are written as different text.
  auto again = write_animation_document(back.value());
  ASSERT_TRUE(again.is_ok());
  EXPECT_EQ(again.value(), fixture);
}

TEST(AnimationFile, TheWritersLayoutTakesTheQuickReaderAndAgrees) {
  const std::string fixture = read_text(source_path("tests/data/full_animation.toml"));
  // An empty optional here means that the quick reader declined the text, which is not the same as
  // an error.
  auto quick = detail::read_writer_layout(fixture);
  ASSERT_TRUE(quick.has_value());
  // Both readers get the same text and must build equal records; otherwise the result would depend
  // on which of them happened to take the document.
  EXPECT_EQ(*quick, detail::read_any_toml(fixture).value());
  // An animation without snapshots has a layout of its own, with `snapshots = []` on one line in
  // place of [[snapshots]] tables, so the quick reader has to know that form too.
  AnimationData empty{"e", {}, 1.0f, false};
  EXPECT_EQ(detail::read_writer_layout(write_animation_document(empty).value()), empty);
  // Anything else is the full reader's: comments, other forms, unknown keys, faults.
  const std::string declined[] = {
      "# c\n" + fixture,
      fixture + "extra = 1\n",
      "name = 'a'\nsnapshots = []\ntotal_duration = 1.0\nloop_animation = false\n",
      "name = \"a\"\nsnapshots = []\ntotal_duration = 1e3\nloop_animation = false\n",
      "name = \"a\"\nsnapshots = []\ntotal_duration = 01.0\nloop_animation = false\n",
      "name = \"a\"\nsnapshots = []\ntotal_duration = 1.0\nloop_animation = false",
      "name = \"caf\u00E9\"\nsnapshots = []\ntotal_duration = 1.0\nloop_animation = false\n",
      "name = \"a\"\nsnapshots = []\ntotal_duration = 1.0\n",
      "name = \"a\"\nsnapshots = []\nsnapshots = []\ntotal_duration = 1.0\nloop_animation = false\n",
      "name = \"a\"\nsnapshots = []\ntotal_duration = 1.0\nloop_animation = false\n\n[[snapshots]]\nname = \"s\"\n",
  };
  // Being declined says nothing about validity. The single-quoted name, 1e3 and the missing final
  // newline are good TOML in a form the writer does not use, while 01.0 and the repeated key are
  // real faults. The quick reader has to turn down both kinds rather than guess at a value.
  for (const std::string& text : declined) EXPECT_FALSE(detail::read_writer_layout(text).has_value()) << text;
}

// The empty list stands between name and total_duration. That works only because it is an inline
// value: a [[snapshots]] header in that place would draw the keys after it into the snapshot.
TEST(AnimationFile, EmptySnapshotListIsWrittenInPlace) {
  AnimationData a{"", {}, 0.0f, false};
  EXPECT_EQ(write_animation_document(a).value(),
            "name = \"\"\nsnapshots = []\ntotal_duration = 0.0\nloop_animation = false\n");
  auto back = parse_animation_document(write_animation_document(a).value());
  ASSERT_TRUE(back.is_ok());
  EXPECT_EQ(back.value(), a);
}

TEST(AnimationFile, FloatForms) {
  struct Case {
    float value;
    std::string_view text;
  };
  // The expected texts show a float widened to double and written without an exponent. 0.1f is not
  // exactly 0.1, so it appears as 0.10000000149011612, and whole numbers keep a trailing .0, which
  // makes them TOML floats rather than integers. The sign of a NaN is dropped: the negative NaN is
  // written as plain nan.
  const Case cases[] = {
      {2.0f, "2.0"},     {5000.0f, "5000.0"}, {0.1f, "0.10000000149011612"},      {0.0f, "0.0"},
      {-0.0f, "-0.0"},   {-3.5f, "-3.5"},     {1e20f, "100000002004087734272.0"}, {1e-7f, "0.00000010000000116860974"},
      {INFINITY, "inf"}, {-INFINITY, "-inf"}, {std::copysign(NAN, -1.0f), "nan"},
  };
  for (const Case& c : cases) {
    AnimationData a{"", {}, c.value, false};
    const std::string text = write_animation_document(a).value();
    // The newline at the end of the searched text pins the end of the number, so a longer number
    // that merely starts with the expected digits does not match.
    EXPECT_NE(text.find("total_duration = " + std::string(c.text) + "\n"), std::string::npos) << text;
    auto back = parse_animation_document(text);
    ASSERT_TRUE(back.is_ok()) << text;
    const float read = back.value().total_duration;
    // NaN is unequal to itself, so EXPECT_EQ could never pass for it.
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(read));
    } else {
      // The sign is checked separately because -0.0 == 0.0 holds, and the next check alone would
      // accept a lost minus sign.
      EXPECT_EQ(std::signbit(read), std::signbit(c.value)) << c.text;
      EXPECT_EQ(read, c.value) << c.text;
    }
  }
}

TEST(AnimationFile, UnsignedAboveTheLargestTomlIntegerCannotBeWritten) {
  AnimationData a = full_animation();
  // TOML integers are commonly held as signed 64-bit values, whose largest is 9223372036854775807.
  // This seed is one more: it fits the unsigned field but not the file, and the writer must report
  // an error rather than wrap it to a negative number.
  a.snapshots[0].starfield_config.spawn_seed = 9223372036854775808ull;
  auto r = write_animation_document(a);
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.error().message, "out-of-range value for u64 type");
}

TEST(AnimationFile, MalformedDocumentsAndTheirMessages) {
  struct Case {
    std::string text;
    std::string message;
  };
  // In the array form of a record, the number in "invalid length" is the index of the first absent
  // element that has no default, not always the length given. A snapshot of four elements reports
  // 5: index 4 can be left out, but index 5, a required vector, cannot. In the same way an empty
  // starfield_config reports 6. A date in place of a record counts as a table without the record's
  // keys, so it fails on the first required field, such as `name` or `enabled`.
  const Case cases[] = {
      // The root record.
      {"name = \"a\"\nsnapshots = []\ntotal_duration = 1.0\n", "missing field `loop_animation`"},
      {"name = \"a\"\ntotal_duration = 1.0\nloop_animation = false\n", "missing field `snapshots`"},
      {"name = 5\nsnapshots = []\ntotal_duration = 1.0\nloop_animation = false\n",
       "invalid type: integer `5`, expected a string"},
      {"name = \"a\"\nsnapshots = []\ntotal_duration = \"long\"\nloop_animation = false\n",
       "invalid type: string \"long\", expected f32"},
      {"name = \"a\"\nsnapshots = []\ntotal_duration = 1.0\nloop_animation = 1\n",
       "invalid type: integer `1`, expected a boolean"},
      {"name = \"a\"\ntotal_duration = 1.0\nloop_animation = false\n[snapshots]\nx = 1\n",
       "invalid type: map, expected a sequence"},
      // Snapshots.
      {"name = \"a\"\nsnapshots = [\"x\"]\ntotal_duration = 1.0\nloop_animation = false\n",
       "invalid type: string \"x\", expected struct AnimationSnapshot"},
      {"name = \"a\"\nsnapshots = [1979-05-27]\ntotal_duration = 1.0\nloop_animation = false\n",
       "missing field `name`"},
      {"name = \"a\"\ntotal_duration = 1.0\nloop_animation = false\n[[snapshots]]\nposition = [0, 0, 0]\n",
       "missing field `name`"},
      {document("").substr(0, document("").find("blackhole_rotation")), "missing field `blackhole_rotation`"},
      {"name = \"a\"\nsnapshots = [[\"s\", [0,0,0], [0,0,0], 1, {}, [0,0,0], [0,0,0], {}, [[0,0,0],[0,0,0]], [], [], "
       "[false, 2.0, 0.5, false, false, 0.0, [0,0,0], [0,0,0]]]]\ntotal_duration = 1.0\nloop_animation = false\n",
       "invalid length 12, expected struct AnimationSnapshot with 20 elements"},
      {"name = \"a\"\nsnapshots = [[\"s\", [0,0,0], [0,0,0], 1]]\ntotal_duration = 1.0\nloop_animation = false\n",
       "invalid length 5, expected struct AnimationSnapshot with 20 elements"},
      // Field values.
      {document("[snapshots.nova_config]\n"), "missing field `position`"},
      {document("nova_config = {position = [0,0,0], explosion_countdown = 1, star_count = 3.0}\n"),
       "invalid type: floating point `3.0`, expected u32"},
      {document("nova_config = {position = [0,0,0], explosion_countdown = 1, star_count = -1}\n"),
       "invalid value: integer `-1`, expected u32"},
      {document("tunnel_config = {position = [0,0,0], rotation = [0,0,0], scale = [1,1,1], "
                "selected_texture_index = -1}\n"),
       "invalid value: integer `-1`, expected usize"},
      {document("astronaut_config = {floating_axis = 2.5}\n"), "invalid type: floating point `2.5`, expected i32"},
      {document("astronaut_config = {floating_axis = 2147483648}\n"),
       "invalid value: integer `2147483648`, expected i32"},
      {document("camera_config = {position = [1, 2], rotation = [0, 0, 0]}\n"),
       "invalid length 2, expected a sequence of 3 f32 values"},
      {document("camera_config = {position = [1, 2, 3]}\n"), "missing field `rotation`"},
      {document("camera_config = [[1, 2, 3]]\n"), "invalid length 1, expected struct CameraConfig with 5 elements"},
      {document("tunnel_config = [[0, 0, 0], [0, 0, 0]]\n"),
       "invalid length 2, expected struct TunnelSnapshotConfig with 17 elements"},
      {document("tunnel_config = {position = [0,0,0], rotation = [0,0,0], scale = [1,1,1], "
                "tunnel_material_base_color = {r = 1}}\n"),
       "invalid type: map, expected an array of length 4"},
      {document("flash_config = [true, 0.5, false]\n"),
       "invalid length 3, expected struct FlashConfig with 5 elements"},
      {document("flash_config = {accelerating = false, intensity = 1.0}\n"), "missing field `enabled`"},
      {document("flash_config = 1979-05-27\n"), "missing field `enabled`"},
      {document("starfield_config = []\n"), "invalid length 6, expected struct StarfieldConfig with 16 elements"},
      {document("starfield_config = {position = [0, 0, 0], rotation = [0, 0, 0], max_stars = -5}\n"),
       "invalid value: integer `-5`, expected usize"},
      {document("bloom_config = \"on\"\n"), "invalid type: string \"on\", expected struct BloomConfig"},
      {document("overlay_config = {enabled = true, start_frame = 0, end_frame = 1, duration_per_frame = 0.1, "
                "direction = \"Forward\", shake_intensity = 0.0}\n"),
       "missing field `loop_sequence`"},
      {document("overlay_config = {enabled = true, start_frame = 0, end_frame = 1, duration_per_frame = 0.1, "
                "direction = \"Forward\", shake_intensity = 0.0, loop_sequence = false, play_times = 4294967296}\n"),
       "invalid value: integer `4294967296`, expected u32"},
      // Not TOML at all: the TOML reader's own report.
      {"name = \"a\"\nname = \"b\"\n", ""},
      {"[=", ""},
      {"a = 1\n[ = 7000.0", ""},
      {"name = \n", ""},
  };
  for (const Case& c : cases) {
    auto r = parse_animation_document(c.text);
    ASSERT_TRUE(r.is_err()) << c.text;
    // An empty message marks a text that is refused before any record is read. Its wording is left
    // open; only the refusal and the form of the report are checked.
    if (!c.message.empty()) {
      // Only the last line is compared, because a report may put the place and an excerpt of the
      // source above the message itself.
      EXPECT_EQ(message_of(r.error().message), c.message) << c.text << "\n" << r.error().message;
    }
    // A report has one of two shapes: several lines that start with the place of the fault, or a
    // single line with no place at all.
    EXPECT_TRUE(r.error().message.starts_with("TOML parse error at line ") ||
                r.error().message.find('\n') == std::string::npos)
        << r.error().message;
  }
}

TEST(AnimationFile, NonAsciiWhereWhitespaceMayStandIsASyntaxError) {
  // Letters the TOML reader's whitespace tables once sent into undefined behaviour.
  for (const char* letter : {"\u00E9", "\u0422", "\u2C90", "\u3001", "\u3000x"}) {
    // The letter stands after the closing quote, where TOML allows only spaces, tabs, a comment or
    // the end of the line. U+3000 is a space in Unicode but not in TOML, so it must be refused
    // like the others.
    const std::string text = "name = \"a\" " + std::string(letter) + "\nsnapshots = []\n";
    auto r = parse_animation_document(text);
    ASSERT_TRUE(r.is_err()) << letter;
    EXPECT_TRUE(r.error().message.starts_with("TOML parse error at line 1")) << r.error().message;
  }
  // Inside strings they are plain text.
  auto ok = parse_animation_document(
      "name = \"caf\u00E9 \u3001\"\nsnapshots = []\ntotal_duration = 1.0\nloop_animation = false\n");
  ASSERT_TRUE(ok.is_ok()) << ok.error().message;
  EXPECT_EQ(ok.value().name, "caf\u00E9 \u3001");
}

TEST(AnimationFile, ReportNamesThePlaceOfTheFault) {
  auto r = parse_animation_document("name = \"a\"\nsnapshots = []\ntotal_duration = \"x\"\nloop_animation = false\n");
  ASSERT_TRUE(r.is_err());
  // Column 18 counts from 1: `total_duration = ` takes 17 characters, so the value starts at the
  // 18th. The three carets cover the whole value with its quotes.
  EXPECT_EQ(r.error().message,
            "TOML parse error at line 3, column 18\n"
            "  |\n"
            "3 | total_duration = \"x\"\n"
            "  |                  ^^^\n"
            "invalid type: string \"x\", expected f32");
}

// Covers records that are absent altogether. They take record_default(), which is a different set
// of values from the one used for keys missing in a record that is present: an absent
// camera_config gives near 0.01 and far 5000, a present one without those keys gives 0.1 and 1000.
// Merging the two sets would change how existing documents read.
TEST(AnimationFile, SnapshotWithOnlyRequiredKeysTakesTheRecordDefaults) {
  const AnimationSnapshot s = only_snapshot(document(""));
  EXPECT_EQ(s.duration, 2.0f);
  EXPECT_EQ(s.astronaut_config, AstronautConfig::record_default());
  EXPECT_FALSE(s.blackhole_config.visible);
  EXPECT_EQ(s.camera_config, CameraConfig::record_default());
  EXPECT_EQ(s.camera_config.near, 0.01f);
  EXPECT_EQ(s.camera_config.far, 5000.0f);
  EXPECT_EQ(s.lighting_config, LightingConfig::record_default());
  EXPECT_EQ(s.pixelate_config, PixelateConfig::record_default());
  EXPECT_EQ(s.starfield_config, StarfieldConfig::record_default());
  EXPECT_EQ(s.overlay_config, OverlayConfig::record_default());
  EXPECT_TRUE(s.bloom_config.enabled);
  EXPECT_EQ(s.tunnel_config, TunnelSnapshotConfig::record_default());
  EXPECT_EQ(s.tunnel_config.uv_direction, 1);
  EXPECT_EQ(s.flash_config, FlashConfig{});
  // Absence is kept as an empty optional here, so a document without a nova can be told apart from
  // one whose nova has particular values.
  EXPECT_FALSE(s.nova_config.has_value());
  EXPECT_FALSE(s.audio_finale.has_value());
  EXPECT_EQ(s.position, (Vec3{1.0f, 2.0f, 3.0f}));
}

// The counterpart of the test above: each record is present but incomplete, as a table, as a short
// array or as a date. An array fills fields by position, so `[0.25]` sets only ambient_brightness
// and the rest of the lighting takes its field defaults.
TEST(AnimationFile, PresentRecordsTakeTheirFieldDefaults) {
  const AnimationSnapshot s = only_snapshot(
      document("blackhole_config = {}\ncamera_config = {position = [0,0,0], rotation = [0,0,0]}\n"
               "tunnel_config = [[0,0,0], [0,0,0], [1,1,1]]\nlighting_config = [0.25]\naudio_finale = {}\n"
               "overlay_config = {enabled = true, start_frame = 0, end_frame = 1, duration_per_frame = 0.1, "
               "direction = \"Forward\", shake_intensity = 0.0, loop_sequence = false}\n"
               "starfield_config = {position = [0, 0, 0], rotation = [0, 0, 0]}\n"
               "pixelate_config = 1979-05-27\nbloom_config = [true]\n"));
  // The flag flips on mere presence: `blackhole_config = {}` gives a visible black hole, while
  // leaving the key out gives a hidden one.
  EXPECT_TRUE(s.blackhole_config.visible);
  EXPECT_EQ(s.camera_config.near, 0.1f);
  EXPECT_EQ(s.camera_config.far, 1000.0f);
  EXPECT_EQ(s.tunnel_config.uv_direction, 0);
  EXPECT_FALSE(s.tunnel_config.visible);
  EXPECT_EQ(s.lighting_config.ambient_brightness, 0.25f);
  EXPECT_EQ(s.lighting_config.directional_illuminance, 5000.0f);
  ASSERT_TRUE(s.audio_finale.has_value());
  EXPECT_EQ(*s.audio_finale, AudioFinaleConfig{});
  EXPECT_EQ(s.overlay_config.play_times, 0u);
  EXPECT_FALSE(s.overlay_config.starfield_enabled);
  EXPECT_EQ(s.overlay_config.starfield_spawn_seed, 0u);
  EXPECT_EQ(s.starfield_config.spawn_seed, 42u);
  EXPECT_EQ(s.starfield_config.max_stars, 1000u);
  EXPECT_EQ(s.starfield_config.position, Vec3{});
  // The date brings none of the record's keys, and pixelate_config requires none, so every field
  // falls back to its default instead of failing.
  EXPECT_EQ(s.pixelate_config, PixelateConfig{});
  EXPECT_EQ(s.bloom_config, (BloomConfig{true, 0.3f, 1.0f, 0.1f, 1.0f}));
}

TEST(AnimationFile, SequenceFormOfASnapshot) {
  // Thirteen elements are the shortest array accepted, since the last of them, timestamp, has no
  // default; the same array cut to twelve is refused in the malformed cases. The closing bracket
  // is left off so that the longer array below can continue this one.
  const std::string thirteen =
      "[\"s\", [0,0,0], [0,0,0], 1, {}, [0,0,0], [0,0,0], {}, [[0,0,0],[0,0,0]], [], [], "
      "[false, 2.0, 0.5, false, false, 0.0, [0,0,0], [0,0,0]], 4.0";
  auto doc = [](const std::string& snapshot) {
    return "name = \"a\"\nsnapshots = [" + snapshot + "]\ntotal_duration = 1.0\nloop_animation = false\n";
  };
  const AnimationSnapshot s = only_snapshot(doc(thirteen + "]"));
  EXPECT_EQ(s.timestamp, 4.0f);
  EXPECT_EQ(s.duration, 2.0f);
  EXPECT_EQ(s.overlay_config, OverlayConfig::record_default());
  EXPECT_EQ(s.tunnel_config, TunnelSnapshotConfig::record_default());
  EXPECT_FALSE(s.nova_config.has_value());
  // Past the twentieth element nothing is looked at, not even a value no reader accepts.
  const std::string twenty_five = thirteen +
                                  ", 1.5, {enabled = false, start_frame = 0, end_frame = 1, duration_per_frame = 0.1, "
                                  "direction = \"Forward\", shake_intensity = 0.0, loop_sequence = false}, [true], "
                                  "[[0,0,0],[0,0,0],[1,1,1]], [true, 0.5, false, 1.0], "
                                  "[[0,0,0], 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, true], {}, \"x\", 1979-05-27, 3, 4, 5]";
  // Elements 14 to 20 run from duration 1.5 to the `{}` of audio_finale. The string, the date and
  // the three numbers after them are surplus and must not cause an error.
  const AnimationSnapshot long_one = only_snapshot(doc(twenty_five));
  EXPECT_EQ(long_one.duration, 1.5f);
  ASSERT_TRUE(long_one.nova_config.has_value());
  // The nova array starts with position, then 1 for the countdown, then 2 for star_count, so this
  // shows that values land in the right fields.
  EXPECT_EQ(long_one.nova_config->star_count, 2u);
  EXPECT_TRUE(long_one.audio_finale.has_value());
}

TEST(AnimationFile, OverlayDirectionForms) {
  struct Case {
    std::string value;
    std::string message;  // empty: reads as Backward
  };
  // A direction is either the bare variant name or a table with exactly one key, the variant name,
  // whose value is an empty table or array. Names are case-sensitive, and each way of breaking the
  // form has its own message.
  const Case cases[] = {
      {"\"Backward\"", ""},
      {"{ Backward = {} }", ""},
      {"{ Backward = [] }", ""},
      {"\"backward\"", "unknown variant `backward`, expected `Forward` or `Backward`"},
      {"{}", "wanted exactly 1 element, found 0 elements"},
      {"{ Forward = {}, Backward = {} }", "wanted exactly 1 element, more than 1 element"},
      {"3", "wanted string or table"},
      {"[]", "wanted string or table"},
      {"{ Backward = { x = 1 } }", "expected empty table"},
      {"{ Backward = [1] }", "expected empty table"},
      {"{ Backward = 1 }", "expected table, found integer"},
      {"{ Backward = \"x\" }", "expected table, found string"},
      {"{ Sideways = {} }", "unknown variant `Sideways`, expected `Forward` or `Backward`"},
  };
  for (const Case& c : cases) {
    const std::string text = document(
        "overlay_config = {enabled = true, start_frame = 0, end_frame = 1, duration_per_frame = 0.1, direction = " +
        c.value + ", shake_intensity = 0.0, loop_sequence = false}\n");
    auto r = parse_animation_document(text);
    if (c.message.empty()) {
      ASSERT_TRUE(r.is_ok()) << c.value << ": " << r.error().message;
      EXPECT_EQ(r.value().snapshots[0].overlay_config.direction, OverlayDirection::Backward);
    } else {
      ASSERT_TRUE(r.is_err()) << c.value;
      EXPECT_EQ(message_of(r.error().message), c.message) << c.value;
    }
  }
}

TEST(AnimationFile, AcceptsWhatTomlAllows) {
  // Unknown keys at every level, comments, a byte-order mark, inline tables, integers for
  // floats, other integer notations, an exponent, extra vector elements.
  const std::string text =
      "\xEF\xBB\xBF# comment\nextra = { any = [1, \"x\"] }\n"
      "snapshots = [{ name = 's', position = [1, 2, 3, 4], rotation = [0, 0, 0], "
      "model_animation_speed = 0x10, blackhole_position = [0, 0, 0], blackhole_rotation = "
      "[0, 0, 0], timestamp = 1_0, unknown = 1979-05-27, duration = 1e38, "
      "lighting_config = { colour = {}, enabled = true } }]\n"
      "loop_animation = true\ntotal_duration = 2\nname = \"\"\"a\"\"\"\n";
  // Listing snapshots before the other root keys works here because they are written inline; no
  // table header follows that could claim loop_animation or total_duration.
  auto r = parse_animation_document(text);
  ASSERT_TRUE(r.is_ok()) << r.error().message;
  const AnimationSnapshot& s = r.value().snapshots.at(0);
  EXPECT_EQ(r.value().total_duration, 2.0f);
  // The fourth element of position is dropped without an error. The leniency goes one way only: a
  // vector of two elements is refused.
  EXPECT_EQ(s.position, (Vec3{1.0f, 2.0f, 3.0f}));
  // 0x10 is hexadecimal for 16, and the underscore in 1_0 below is only a digit separator, so
  // timestamp reads as 10.
  EXPECT_EQ(s.model_animation_speed, 16.0f);
  EXPECT_EQ(s.timestamp, 10.0f);
  // 1e38 is still below the largest float, about 3.4e38, so it stays finite.
  EXPECT_EQ(s.duration, 1e38f);
  EXPECT_TRUE(s.lighting_config.enabled);
}

}  // namespace
}  // namespace velmora_test
