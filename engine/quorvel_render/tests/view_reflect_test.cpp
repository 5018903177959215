// Reflected construction and registration of colour grading, render layers and screenshots.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_ecs/reflect/app_type_registry.hpp"
#include "quorvel_ecs/reflect/component.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_render/view.hpp"
#include "quorvel_render/view/visibility/render_layers_reflect.hpp"
#include "quorvel_render/view/window/screenshot.hpp"

namespace view_reflect_test_local {
namespace {

namespace qr = quorvel_reflect;

// Moves a dynamic struct or list to the heap so that it can be stored as a field or item of
// another dynamic value. Plain values go through reflect_box instead.
template <class D>
qr::Box boxed(D value) {
  return std::make_unique<D>(std::move(value));
}
using quorvel_render::view::ColorGrading;
using quorvel_render::view::color_grading::ColorGradingGlobal;
using quorvel_render::view::color_grading::ColorGradingSection;
using quorvel_render::view::color_grading::RangeF32;
using quorvel_render::view::visibility::RenderLayers;
using quorvel_render::view::window::screenshot::Screenshot;
using quorvel_render::view::window::screenshot::ScreenshotCaptured;

// Builds a section record. With no lift given the field is left out altogether, so the conversion
// meets a missing field rather than an empty one.
qr::DynamicStruct section(float saturation, float contrast, float gamma, float gain, std::optional<float> lift) {
  qr::DynamicStruct s;
  s.insert("saturation", qr::reflect_box(saturation));
  s.insert("contrast", qr::reflect_box(contrast));
  s.insert("gamma", qr::reflect_box(gamma));
  s.insert("gain", qr::reflect_box(gain));
  if (lift) s.insert("lift", qr::reflect_box(*lift));
  return s;
}

// The two kinds of part fall back differently. In global each missing or mistyped field keeps its
// own default, while a section needs its five fields and is otherwise replaced as a whole by the
// default section. Neither makes the conversion of the whole ColorGrading fail.
TEST(ColorGradingReflect, FieldsFallBackAsTheirTypesRequire) {
  // The five values differ from each other and, except where a default could match, from the
  // defaults too, so a field stored in the wrong place would show.
  const ColorGradingSection tuned{0.5f, 2.0f, 1.5f, 0.75f, 0.25f};
  struct Case {
    const char* what;
    std::function<qr::DynamicStruct()> make;
    ColorGrading expected;
  };
  ColorGrading exposure_only;
  exposure_only.global.exposure = 1.5f;
  ColorGrading full_shadows;
  full_shadows.shadows = tuned;
  ColorGrading ranged;
  ranged.global.midtones_range = RangeF32{0.1f, 0.9f};
  const Case cases[] = {
      {"only global.exposure",
       [] {
         qr::DynamicStruct global;
         global.insert("exposure", qr::reflect_box(1.5f));
         qr::DynamicStruct g;
         g.insert("global", boxed(std::move(global)));
         return g;
       },
       exposure_only},
      {"a whole section",
       [] {
         qr::DynamicStruct g;
         g.insert("shadows", boxed(section(0.5f, 2.0f, 1.5f, 0.75f, 0.25f)));
         return g;
       },
       full_shadows},
      {"a section without lift drops the four it had",
       [] {
         qr::DynamicStruct g;
         // Four of the five fields are valid here, yet none of them survives: the expected result
         // is the plain default, not a section with a default lift.
         g.insert("shadows", boxed(section(0.5f, 2.0f, 1.5f, 0.75f, std::nullopt)));
         return g;
       },
       ColorGrading{}},
      {"a double in global counts as absent",
       [] {
         qr::DynamicStruct global;
         // The literal has no f suffix, so a double is stored. It is not narrowed to float, and
         // exposure keeps its default although 1.5 would fit exactly.
         global.insert("exposure", qr::reflect_box(1.5));
         qr::DynamicStruct g;
         g.insert("global", boxed(std::move(global)));
         return g;
       },
       ColorGrading{}},
      {"a double in a section drops the section",
       [] {
         // Built without a lift first, so that the double inserted next is the sole entry under
         // that name.
         qr::DynamicStruct s = section(0.5f, 2.0f, 1.5f, 0.75f, std::nullopt);
         s.insert("lift", qr::reflect_box(0.25));
         qr::DynamicStruct g;
         g.insert("midtones", boxed(std::move(s)));
         return g;
       },
       ColorGrading{}},
      {"the midtones range and an unknown field",
       [] {
         qr::DynamicStruct range;
         range.insert("start", qr::reflect_box(0.1f));
         range.insert("end", qr::reflect_box(0.9f));
         qr::DynamicStruct global;
         global.insert("midtones_range", boxed(std::move(range)));
         // A name the type does not have is ignored and does not disturb the range beside it.
         global.insert("vignette", qr::reflect_box(3.0f));
         qr::DynamicStruct g;
         g.insert("global", boxed(std::move(global)));
         return g;
       },
       ranged},
  };
  for (const Case& c : cases) {
    std::optional<ColorGrading> got = qr::from_reflect<ColorGrading>(c.make());
    ASSERT_TRUE(got.has_value()) << c.what;
    EXPECT_EQ(*got, c.expected) << c.what << ": " << got->debug_format();
  }

  const qr::DynamicTupleStruct not_a_struct;
  // A value of the wrong kind gives no result at all, unlike a struct with missing fields, which
  // falls back to defaults.
  EXPECT_EQ(qr::from_reflect<ColorGrading>(not_a_struct), std::nullopt);
  EXPECT_EQ(qr::from_reflect<ColorGradingGlobal>(not_a_struct), std::nullopt);
  EXPECT_EQ(qr::from_reflect<ColorGradingSection>(not_a_struct), std::nullopt);
  // Converted on its own, an incomplete section fails outright. Inside a ColorGrading the same
  // failure is absorbed by the default section, as in the cases above.
  EXPECT_EQ(qr::from_reflect<ColorGradingSection>(section(1, 1, 1, 1, std::nullopt)), std::nullopt);
  EXPECT_EQ(qr::from_reflect<ColorGradingSection>(section(0.5f, 2.0f, 1.5f, 0.75f, 0.25f)), tuned);
}

// Passing nullopt gives a record without any field, which is a different input from a field 0 of
// the wrong type; the cases below cover both.
qr::DynamicTupleStruct layers_record(std::optional<qr::Box> field) {
  qr::DynamicTupleStruct t;
  if (field) t.insert(std::move(*field));
  return t;
}
qr::Box word_list(std::vector<qr::Box> items) {
  qr::DynamicList list;
  for (qr::Box& item : items) list.push(std::move(item));
  return boxed(std::move(list));
}

// A record whose field 0 is missing or cannot be read as a list of 64-bit words converts to the
// single word 1, which is bit 0 and so layer 0. An empty list is valid input and stays empty: it
// means no layers and must not be turned into layer 0.
TEST(RenderLayersReflect, ConversionFallsBackToLayerZero) {
  struct Case {
    const char* what;
    std::function<qr::DynamicTupleStruct()> make;
    std::vector<std::uint64_t> words;
  };
  const Case cases[] = {
      {"words 1, 0, 4",
       [] {
         return layers_record(word_list([] {
           std::vector<qr::Box> v;
           v.push_back(qr::reflect_box(std::uint64_t{1}));
           v.push_back(qr::reflect_box(std::uint64_t{0}));
           v.push_back(qr::reflect_box(std::uint64_t{4}));
           return v;
         }()));
       },
       {1, 0, 4}},
      {"an empty list", [] { return layers_record(word_list({})); }, {}},
      {"no field 0", [] { return layers_record(std::nullopt); }, {1}},
      {"field 0 is no list", [] { return layers_record(qr::reflect_box(std::uint64_t{8})); }, {1}},
      {"a u32 among the words",
       [] {
         std::vector<qr::Box> v;
         v.push_back(qr::reflect_box(std::uint64_t{6}));
         // One item of the wrong type discards the whole list. The valid 6 before it is not kept,
         // so the result is {1} and not {6} or {6, 2}.
         v.push_back(qr::reflect_box(std::uint32_t{2}));
         return layers_record(word_list(std::move(v)));
       },
       {1}},
  };
  for (const Case& c : cases) {
    std::optional<RenderLayers> got = qr::from_reflect<RenderLayers>(c.make());
    // The fallback counts as success, so a value is expected in each case; the wrong kind of
    // record below is what gives none.
    ASSERT_TRUE(got.has_value()) << c.what;
    EXPECT_EQ(got->words_vec(), c.words) << c.what;
  }
  EXPECT_EQ(qr::from_reflect<RenderLayers>(qr::DynamicStruct{}), std::nullopt);
}

TEST(RenderLayersReflect, WordsEditAndCompareAsAList) {
  RenderLayers layers;
  // The view refers to the layers object itself, so edits made through it show up in the object,
  // which has to outlive the view.
  qr::Box view = qr::reflect_view(&layers);
  ASSERT_EQ(view->kind(), qr::ValueKind::TupleStruct);
  // The cast to TupleStruct is unchecked and relies on the kind asserted just before.
  auto& words = static_cast<qr::List&>(*static_cast<qr::TupleStruct&>(*view).field_mut(0));
  // The default starts as {1}. The push makes it {1, 0}, and inserting 4 at position 1 makes it
  // {1, 4, 0}.
  words.push(qr::reflect_box(std::uint64_t{0}));
  words.insert(1, qr::reflect_box(std::uint64_t{4}));
  EXPECT_EQ(layers.words_vec(), (std::vector<std::uint64_t>{1, 4, 0}));
  // Each word holds 64 layers, so the 4 in word 1, which is bit 2, stands for layer 64 + 2 = 66.
  EXPECT_EQ(layers.iter(), (std::vector<std::size_t>{0, 66}));
  // Positions shift after each removal: {1, 4, 0} becomes {4, 0}, and removing position 1 then
  // drops the trailing zero, not the 4.
  words.remove(0);
  words.remove(1);
  EXPECT_EQ(layers.words_vec(), (std::vector<std::uint64_t>{4}));

  // Both name layer 0 alone, but reflected comparison goes word by word and counts the length, so
  // a trailing zero word makes them unequal.
  const RenderLayers one = RenderLayers::from_words({1});
  const RenderLayers padded = RenderLayers::from_words({1, 0});
  RenderLayers same = RenderLayers::from_words({1, 0});
  EXPECT_EQ(qr::reflect_view(const_cast<RenderLayers*>(&one))->equals_value(*qr::reflect_view(&same)),
            qr::Equality::NotEqual);
  EXPECT_EQ(qr::reflect_view(const_cast<RenderLayers*>(&padded))->equals_value(*qr::reflect_view(&same)),
            qr::Equality::Equal);
}

TEST(ScreenshotReflect, TargetAndImageAreField0) {
  qr::DynamicTupleStruct request;
  request.insert(
      qr::reflect_box(quorvel_render::camera::RenderTarget::window(quorvel_ecs::Entity::from_raw_parts(7, 1))));
  std::optional<Screenshot> shot = qr::from_reflect<Screenshot>(request);
  ASSERT_TRUE(shot.has_value());
  EXPECT_EQ(shot->target, quorvel_render::camera::RenderTarget::window(quorvel_ecs::Entity::from_raw_parts(7, 1)));
  // There is no fallback target: without field 0 the conversion fails, where RenderLayers would
  // have used its default.
  EXPECT_EQ(qr::from_reflect<Screenshot>(qr::DynamicTupleStruct{}), std::nullopt);

  quorvel_image::image::Image image;
  image.data = std::vector<std::uint8_t>{1, 2, 3, 4};
  qr::DynamicTupleStruct captured;
  captured.insert(qr::reflect_box(image));
  std::optional<ScreenshotCaptured> event = qr::from_reflect<ScreenshotCaptured>(captured);
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->image.data, image.data);
  qr::DynamicTupleStruct wrong;
  wrong.insert(qr::reflect_box(3.0f));
  EXPECT_EQ(qr::from_reflect<ScreenshotCaptured>(wrong), std::nullopt);
}

TEST(ViewReflect, PluginsRegisterTheTypesWithTheirTypeData) {
  quorvel_app::App app;
  app.add_plugins(quorvel_render::view::ViewPlugin{});
  app.add_plugins(quorvel_render::view::window::screenshot::ScreenshotPlugin{});
  auto registry = app.world().resource<quorvel_ecs::reflect::AppTypeRegistry>().read();
  struct Case {
    const char* path;
    bool component;
    bool default_value;
  };
  // These are registered type paths, which can differ from the C++ names used in this test: the
  // section type is reached through color_grading in C++, but its path leaves that part out. The
  // section has no default registered, in line with its conversion failing when a field is
  // missing.
  const Case cases[] = {
      {"quorvel_render::view::ColorGrading", true, true},
      {"quorvel_render::view::ColorGradingGlobal", false, true},
      {"quorvel_render::view::ColorGradingSection", false, false},
      {"quorvel_render::view::visibility::render_layers::RenderLayers", true, true},
      {"quorvel_render::view::visibility::Visibility", true, true},
      {"quorvel_render::view::visibility::InheritedVisibility", true, true},
      {"quorvel_render::view::visibility::ViewVisibility", true, true},
      {"quorvel_render::view::visibility::VisibleEntities", true, true},
      {"quorvel_render::view::visibility::NoFrustumCulling", true, true},
      {"quorvel_render::view::Msaa", true, true},
      {"quorvel_render::view::window::screenshot::Screenshot", true, false},
      {"quorvel_render::view::window::screenshot::ScreenshotCaptured", false, false},
  };
  for (const Case& c : cases) {
    const qr::TypeRegistration* r = registry->get_with_type_path(c.path);
    ASSERT_NE(r, nullptr) << c.path;
    EXPECT_NE(r->data<qr::ReflectFromPtr>(), nullptr) << c.path;
    EXPECT_NE(r->data<qr::ReflectFromReflect>(), nullptr) << c.path;
    // Comparing presence with the flag checks both directions, so type data that turns up on a
    // type expected to lack it fails as well.
    EXPECT_EQ(r->data<quorvel_ecs::reflect::component::ReflectedComponentOps>() != nullptr, c.component) << c.path;
    EXPECT_EQ(r->data<qr::ReflectDefault>() != nullptr, c.default_value) << c.path;
  }
  const qr::TypeRegistration* grading = registry->get_with_type_path("quorvel_render::view::ColorGrading");
  ASSERT_NE(grading, nullptr);
  EXPECT_EQ(grading->type_info().type_paths().short_path(), "ColorGrading");
  EXPECT_EQ(grading->type_info().type_paths().module_path(), std::optional<std::string_view>("quorvel_render::view"));
  const auto* fields = grading->type_info().as_struct();
  ASSERT_NE(fields, nullptr);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < fields->field_len(); ++i) names.emplace_back(fields->field_at(i)->name);
  // Checks the declared order as well as the names, since fields are also reached by index.
  EXPECT_EQ(names, (std::vector<std::string>{"global", "shadows", "midtones", "highlights"}));
}

}  // namespace
}  // namespace view_reflect_test_local
