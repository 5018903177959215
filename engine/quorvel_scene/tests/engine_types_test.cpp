// Scene files naming the engine's own types (window components, clocks, cameras and their
// projections, multisample and texture-view settings, the render-world marker, handles, keys and
// buttons, meshes) load into a world with the written values, and
// what a world holds goes through reflection into another world unchanged.
#include <functional>

#include "quorvel_image/image.hpp"
#include "quorvel_input/keyboard.hpp"
#include "quorvel_input/mouse.hpp"
#include "quorvel_input/plugin.hpp"
#include "quorvel_mesh/mesh.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/camera/clear_color.hpp"
#include "quorvel_render/camera/plugin.hpp"
#include "quorvel_render/camera/manual_texture_view.hpp"
#include "quorvel_render/camera/projection.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_render/view.hpp"
#include "quorvel_scene/scene_file.hpp"
#include "quorvel_time/fixed.hpp"
#include "quorvel_time/plugin.hpp"
#include "quorvel_time/virt.hpp"
#include "quorvel_window/monitor.hpp"
#include "quorvel_window/plugin.hpp"
#include "scene_support.hpp"

namespace scene_support {
// Keys and buttons have no component of their own.
struct Bindings {
  // The defaults differ from what the "keys and buttons" case writes (`KeyQ`, `Other(4)`,
  // `Unidentified(MacOS(5))`), so a field that was skipped on loading cannot pass its check.
  quorvel_input::keyboard::KeyCode key = quorvel_input::keyboard::KeyCode::Space;
  quorvel_input::mouse::MouseButton button = quorvel_input::mouse::MouseButton::Left;
  quorvel_input::keyboard::KeyCode fallback = quorvel_input::keyboard::KeyCode::Space;
};
// Nor has a mesh.
struct Geometry {
  // Wrapped in a component so that a scene file can place a mesh on an entity.
  quorvel_mesh::mesh::Mesh mesh;
};
}  // namespace scene_support
// Reflection gives the two wrappers the type paths by which the files name them, such as
// `scene_support::Bindings`.
QUORVEL_REFLECT(scene_support::Bindings, key, button, fallback);
QUORVEL_REFLECT(scene_support::Geometry, mesh);

namespace scene_support {
namespace {

namespace qr = quorvel_reflect;
using quorvel_ecs::reflect::AppTypeRegistry;
using quorvel_ecs::reflect::EntityMapping;
using quorvel_ecs::reflect::ReflectedComponentOps;
using quorvel_ecs::reflect::ReflectedResourceOps;
using quorvel_input::keyboard::KeyCode;
using quorvel_input::keyboard::NativeKeyCode;
using quorvel_input::mouse::MouseButton;
using quorvel_render::camera::camera::Camera;
using quorvel_scene::DynamicSceneEntity;
using quorvel_render::camera::projection::OrthographicProjection;
using quorvel_render::camera::projection::Projection;
using quorvel_render::camera::projection::ScalingMode;
using quorvel_window::window::MonitorSelection;
using quorvel_window::window::Window;
using quorvel_window::window::WindowMode;
using quorvel_window::window::WindowPosition;
namespace cc = quorvel_render::camera::clear_color;
namespace qt = quorvel_time;

// The plugins that register these types, without a primary window.
quorvel_app::App engine_app() {
  // Both tests use this app for its type registry and not as a place to load into; the scenes go
  // into worlds of their own.
  quorvel_app::App app;
  quorvel_window::WindowPlugin windows;
  // With the window unset, the plugin is added for its types without asking for a primary window.
  windows.primary_window.reset();
  app.add_plugins(qt::TimePlugin{});
  app.add_plugins(quorvel_input::InputPlugin{});
  app.add_plugins(std::move(windows));
  app.add_plugins(quorvel_render::camera::CameraPlugin{});
  app.add_plugins(quorvel_render::view::ViewPlugin{});
  // The marker is registered by a direct call, since no plugin added above is relied on for it.
  quorvel_render::sync_world::register_marker_type(app);
  // Registers the wrappers and then adds their component data, without which a copy into a world
  // would end in `UnregisteredComponent`. The file readers go into the same registry, because
  // `read_scene_file` gets nothing else to look types up in.
  app.register_type<Bindings>().register_type<Geometry>().register_type_with([](qr::TypeRegistry& r) {
    r.register_type_data<Bindings>(quorvel_ecs::reflect::component::component_ops<Bindings>());
    r.register_type_data<Geometry>(quorvel_ecs::reflect::component::component_ops<Geometry>());
    quorvel_scene::scene_file::register_file_readers(r);
  });
  return app;
}

// The world entity a file's entity id became.
using Lookup = std::function<Entity(std::uint64_t)>;

// `text` is a whole scene file. `check` runs twice, on the world loaded from the text and on the
// world filled by way of reflection, so it must depend on nothing but its two arguments.
struct EngineTypesCase {
  const char* name;
  const char* text;
  // Takes entity ids as the file writes them; `Lookup` hides how many mappings lie between the
  // file and the world at hand.
  std::function<void(const World&, const Lookup&)> check;
};

// Built on the first call and kept for the program's life, so the returned reference stays valid.
const std::vector<EngineTypesCase>& cases() {
  static const std::vector<EngineTypesCase> all = {
      {"window components",
       R"((resources: {}, entities: {
            4294967296: (components: {
              "quorvel_window::window::Window": (title: "Stage", mode: Fullscreen(Entity(4294967297)),
                                                 position: At(10, -20), resolution: (physical_width: 800)),
              "quorvel_window::window::PrimaryWindow": (),
            }),
            4294967297: (components: {"quorvel_window::monitor::Monitor": (name: Some("Side"),
              physical_height: 1080, physical_width: 1920, physical_position: (0, 0),
              refresh_rate_millihertz: None, scale_factor: 2.0, video_modes: [])}),
          }))",
       [](const World& w, const Lookup& at) {
         // World ids differ from those in the file, so the number must go through `at`.
         const Window* window = w.get<Window>(at(4294967296));
         ASSERT_NE(window, nullptr);
         EXPECT_EQ(window->title, "Stage");
         // The monitor named by the file is the one spawned for it.
         EXPECT_EQ(window->mode, (WindowMode{WindowMode::Fullscreen{MonitorSelection{MonitorSelection::Entity{at(4294967297)}}}}));
         // The negative coordinate shows that signed numbers survive reading.
         EXPECT_EQ(window->position, (WindowPosition{WindowPosition::At{10, -20}}));
         EXPECT_EQ(window->resolution.physical_width, 800u);
         // The text gives `physical_width` alone; the height of 720 is the default, which a partly
         // written struct has to keep.
         EXPECT_EQ(window->resolution.physical_height, 720u);
         // The component is written as `()`, so its presence is all there is to test.
         EXPECT_TRUE(w.get<quorvel_window::PrimaryWindow>(at(4294967296)));
         const auto* monitor = w.get<quorvel_window::monitor::Monitor>(at(4294967297));
         ASSERT_NE(monitor, nullptr);
         EXPECT_EQ(monitor->name, "Side");
         EXPECT_EQ(monitor->scale_factor, 2.0);
       }},
      {"clocks",
       R"((resources: {
            "quorvel_time::time::Time<quorvel_time::virt::Virtual>":
              (context: (max_delta: (secs: 0, nanos: 100000000), paused: true, relative_speed: 2.0)),
            "quorvel_time::time::Time<quorvel_time::fixed::Fixed>":
              (context: (timestep: (secs: 0, nanos: 10000000), overstep: (secs: 0, nanos: 0))),
          }, entities: {}))",
       [](const World& w, const Lookup&) {
         // The target world starts without clocks, so finding one here means that the copy
         // inserted the resource.
         const auto* virt = w.get_resource<qt::Time<qt::virt::Virtual>>();
         ASSERT_NE(virt, nullptr);
         EXPECT_TRUE(virt->context().paused);
         EXPECT_EQ(virt->context().relative_speed, 2.0);
         // 100000000 nanoseconds in the text are 100 milliseconds.
         EXPECT_EQ(virt->context().max_delta, quorvel_utils::Duration::from_millis(100));
         // Left out of the text, so this is the default period of an hour.
         EXPECT_EQ(virt->wrap_period(), quorvel_utils::Duration::from_secs(3600));
         const auto* fixed = w.get_resource<qt::Time<qt::fixed::Fixed>>();
         ASSERT_NE(fixed, nullptr);
         // 10000000 nanoseconds are 10 milliseconds.
         EXPECT_EQ(fixed->context().timestep, quorvel_utils::Duration::from_millis(10));
       }},
      {"camera, projection, clear colour and image handle",
       R"((resources: {"quorvel_render::camera::clear_color::ClearColor": (LinearRgba((red: 0.25)))},
          entities: {4294967296: (components: {
            "quorvel_render::camera::camera::Camera": (order: 2,
              target: Image(Weak(Index(index: (generation: 1, index: 3)))),
              clear_color: Custom(Srgba((red: 1.0, green: 0.5, blue: 0.0, alpha: 1.0)))),
            "quorvel_render::camera::projection::Projection":
              Orthographic((scaling_mode: FixedVertical(viewport_height: 8.0), scale: 2.0)),
          })}))",
       [](const World& w, const Lookup& at) {
         const Camera* camera = w.get<Camera>(at(4294967296));
         ASSERT_NE(camera, nullptr);
         EXPECT_EQ(camera->order, 2);
         // `get_if` gives null when the target is another alternative than an image, and the
         // assertion below then stops before the pointer is used.
         const auto* image = std::get_if<Handle<quorvel_image::image::Image>>(&camera->target.value);
         ASSERT_NE(image, nullptr);
         EXPECT_TRUE(image->is_weak());
         // The arguments stand in the order of the text, generation 1 and then index 3.
         EXPECT_EQ(image->id(), (quorvel_asset::AssetId<quorvel_image::image::Image>(quorvel_asset::id::AssetIndex{1, 3})));
         const quorvel_color::color::Color* custom = camera->clear_color.custom_color();
         ASSERT_NE(custom, nullptr);
         // The colour must stay in the space the file chose; a conversion to another one would
         // change the alternative held here.
         ASSERT_TRUE(std::holds_alternative<quorvel_color::srgba::Srgba>(*custom));
         // Exact comparison of floats works because 0.5, like the 0.25, 2.0 and 8.0 used in this
         // case, has an exact binary form.
         EXPECT_EQ(std::get<quorvel_color::srgba::Srgba>(*custom).green, 0.5f);
         const Projection* projection = w.get<Projection>(at(4294967296));
         ASSERT_NE(projection, nullptr);
         const auto* ortho = std::get_if<OrthographicProjection>(&projection->value);
         ASSERT_NE(ortho, nullptr);
         EXPECT_EQ(ortho->scaling_mode, (ScalingMode{ScalingMode::FixedVertical{8.0f}}));
         EXPECT_EQ(ortho->scale, 2.0f);
         // `far` is not in the text and keeps its default, although its neighbours `scaling_mode`
         // and `scale` were written.
         EXPECT_EQ(ortho->far, 1000.0f);
         const auto* clear = w.get_resource<cc::ClearColor>();
         ASSERT_NE(clear, nullptr);
         ASSERT_TRUE(std::holds_alternative<quorvel_color::linear_rgba::LinearRgba>(clear->color));
         EXPECT_EQ(std::get<quorvel_color::linear_rgba::LinearRgba>(clear->color).red, 0.25f);
         // The file sets `red` alone; an omitted `alpha` stays at 1, fully opaque.
         EXPECT_EQ(std::get<quorvel_color::linear_rgba::LinearRgba>(clear->color).alpha, 1.0f);
       }},
      {"multisample, texture view and render-world marker",
       R"((resources: {}, entities: {4294967296: (components: {
            "quorvel_render::view::Msaa": Sample8,
            "quorvel_render::camera::manual_texture_view::ManualTextureViewHandle": (3),
            "quorvel_render::sync_world::SyncToRenderWorld": (),
          })}))",
       [](const World& w, const Lookup& at) {
         const auto* msaa = w.get<quorvel_render::view::Msaa>(at(4294967296));
         ASSERT_NE(msaa, nullptr);
         // Written in the file as the bare name `Sample8`, the form for a variant without
         // contents.
         EXPECT_EQ(*msaa, quorvel_render::view::Msaa::Sample8);
         const auto* view = w.get<quorvel_render::camera::manual_texture_view::ManualTextureViewHandle>(at(4294967296));
         ASSERT_NE(view, nullptr);
         // Written as `(3)`, a value with one unnamed field.
         EXPECT_EQ(view->value, 3u);
         EXPECT_TRUE(w.get<quorvel_render::sync_world::SyncToRenderWorld>(at(4294967296)));
       }},
      {"keys and buttons",
       R"((resources: {}, entities: {4294967296: (components: {
            "scene_support::Bindings": (key: KeyQ, button: Other(4), fallback: Unidentified(MacOS(5))),
          })}))",
       [](const World& w, const Lookup& at) {
         const Bindings* b = w.get<Bindings>(at(4294967296));
         ASSERT_NE(b, nullptr);
         EXPECT_EQ(b->key, KeyCode(KeyCode::KeyQ));
         // `Other` carries a number, so both the variant and its contents have to arrive.
         EXPECT_EQ(b->button, MouseButton::other_button(4));
         // Two variants deep: `Unidentified` contains `MacOS`, which contains the code 5.
         EXPECT_EQ(b->fallback, KeyCode::unidentified(NativeKeyCode::macos(5)));
       }},
      {"mesh",
       R"((resources: {}, entities: {4294967296: (components: {
            "scene_support::Geometry": (mesh: (indices: Some(U32([0, 2, 1])),
              morph_targets: Some(Weak(Index(index: (generation: 0, index: 7)))),
              morph_target_names: Some(["smile", "frown"]),
              asset_usage: RenderAssetUsages("RENDER_WORLD"))),
          })}))",
       [](const World& w, const Lookup& at) {
         const Geometry* g = w.get<Geometry>(at(4294967296));
         ASSERT_NE(g, nullptr);
         const quorvel_mesh::mesh::Mesh& mesh = g->mesh;
         // Asserted first, because reading an empty optional on the next line would be undefined.
         ASSERT_TRUE(mesh.indices().has_value());
         // Covers the index width as well as the order: `U16` with the same numbers would not be
         // equal, nor would 0, 1, 2.
         EXPECT_EQ(*mesh.indices(), quorvel_mesh::index::Indices::U32({0, 2, 1}));
         ASSERT_TRUE(mesh.morph_targets().has_value());
         // A weak handle by index comes back with the same id, generation 0 and index 7; no image
         // has to be stored for that.
         EXPECT_EQ(mesh.morph_targets()->id(),
                   (quorvel_asset::AssetId<quorvel_image::image::Image>(quorvel_asset::id::AssetIndex{0, 7})));
         EXPECT_EQ(mesh.morph_target_names(), (std::optional<std::vector<std::string>>{{"smile", "frown"}}));
         // The file gives the flag by its name, in a string.
         EXPECT_EQ(mesh.asset_usage, quorvel_asset::render_asset::RenderAssetUsages::RENDER_WORLD);
         // What the text cannot name keeps the default.
         EXPECT_EQ(mesh.primitive_topology(), gpu::PrimitiveTopology::TriangleList);
         EXPECT_TRUE(mesh.attributes().empty());
       }},
  };
  return all;
}

// A scene of what `world` holds of the types `scene` names, cloned through reflection.
DynamicScene reflect_back(const World& world, const DynamicScene& scene, const EntityMapping& mapping,
                          const qr::TypeRegistry& registry) {
  // The result uses entity ids of `world`, not of the file. Copying it elsewhere therefore builds
  // a mapping whose keys are those ids.
  DynamicScene out;
  for (const DynamicSceneEntity& e : scene.entities) {
    // `mapping` must be the one filled when `scene` was copied into `world`; it leads to the
    // entity that holds the values.
    DynamicSceneEntity copy{mapping.at(e.entity_id), {}};
    for (const qr::Box& stored : e.components) {
      const auto* ops = registry.get_type_data<ReflectedComponentOps>(stored->represented_type_info()->type_id());
      // Reads the component from `world`, not the value in `scene`, and clones it so that the
      // result owns its data and does not depend on `world`.
      copy.components.push_back(
          quorvel_ecs::reflect::component::reflect_component(*ops, world, copy.entity_id)->clone_value());
    }
    out.entities.push_back(std::move(copy));
  }
  // Resources belong to no entity, so the world alone is enough to find them and no id is
  // translated.
  for (const qr::Box& stored : scene.resources) {
    const auto* ops = registry.get_type_data<ReflectedResourceOps>(stored->represented_type_info()->type_id());
    out.resources.push_back(ops->reflect(world)->clone_value());
  }
  return out;
}

TEST(SceneEngineTypes, FilesLoadAndTheirValuesGoRoundThroughReflection) {
  quorvel_app::App app = engine_app();
  // One registry serves the reading, both copies and the reflection between them.
  const auto& shared = app.world().resource<AppTypeRegistry>();
  for (const EngineTypesCase& c : cases()) {
    SCOPED_TRACE(c.name);
    // The read access lasts for this statement only and is released before `copy_into_world`
    // receives the registry itself.
    auto read = quorvel_scene::scene_file::read_scene_file(c.text, *shared.read());
    ASSERT_TRUE(read.is_ok()) << read.error().display_format();
    // A new world for each case, so nothing left by an earlier case can satisfy a check.
    World first;
    EntityMapping to_first;
    ASSERT_TRUE(read.value().copy_into_world(first, to_first, shared).is_ok());
    // Turns the number from the file into an entity bit for bit, which is the key the reader's
    // scene used, and follows it into `first`.
    c.check(first, [&](std::uint64_t bits) { return to_first.at(Entity::from_bits_unchecked(bits)); });

    // From here on the values come from `first`, so anything that reflection drops or changes
    // shows up in the second check.
    DynamicScene back = reflect_back(first, read.value(), to_first, *shared.read());
    World second;
    EntityMapping to_second;
    ASSERT_TRUE(back.copy_into_world(second, to_second, shared).is_ok());
    // Two steps: the id in the file leads to an entity of `first`, and that leads to one of
    // `second`. For the window case this means that the monitor reference must have been remapped
    // twice to pass.
    c.check(second, [&](std::uint64_t bits) { return to_second.at(to_first.at(Entity::from_bits_unchecked(bits))); });
  }
}

TEST(SceneEngineTypes, WrongVariantsAreRefusedWithTheirNames) {
  // Declared before the read access below, so it is destroyed after it and the registry outlives
  // its reader.
  quorvel_app::App app = engine_app();
  // Unlike in the test above, the access is held throughout, since the files are only read here
  // and nothing is copied.
  auto registry = app.world().resource<AppTypeRegistry>().read();
  struct Refusal {
    const char* text;
    // A part of the expected message, not the whole: the `KeyQQ` row, for instance, stops after
    // the unknown name.
    const char* message;
  };
  // The rows cover a wrong variant of a window mode, key and index list, an unknown flag name, and
  // a strong handle, which a file cannot express. The temporary vector lives until the loop ends.
  for (const Refusal& r : std::vector<Refusal>{
           {R"((resources: {}, entities: {4294967296: (components: {"quorvel_window::window::Window": (mode: Maximized)})}))",
            "unknown variant `Maximized`, expected one of `Windowed`, `BorderlessFullscreen`, `SizedFullscreen`, "
            "`Fullscreen`"},
           {R"((resources: {}, entities: {4294967296: (components: {"scene_support::Bindings": (key: KeyQQ)})}))",
            "unknown variant `KeyQQ`"},
           {R"((resources: {}, entities: {4294967296: (components: {"quorvel_render::camera::camera::Camera":
                (target: Image(Strong(0)))})}))",
            "did not register the `ReflectDeserialize` type data"},
           {R"((resources: {}, entities: {4294967296: (components: {"scene_support::Geometry": (mesh: (indices: None,
                morph_targets: None, morph_target_names: None, asset_usage: RenderAssetUsages("SIDE_WORLD")))})}))",
            "unrecognized named flag `SIDE_WORLD`"},
           {R"((resources: {}, entities: {4294967296: (components: {"scene_support::Geometry": (mesh: (indices: Some(U8([]))))})}))",
            "unknown variant `U8`, expected one of `U16`, `U32`"},
       }) {
    auto read = quorvel_scene::scene_file::read_scene_file(r.text, *registry);
    // Refusal must already come from reading; no world is involved.
    ASSERT_TRUE(read.is_err()) << r.text;
    // Searches for the fragment, so text around it may change without breaking the test, while the
    // wording in the row may not.
    EXPECT_NE(read.error().display_format().find(r.message), std::string::npos) << read.error().display_format();
  }
}

}  // namespace
}  // namespace scene_support
