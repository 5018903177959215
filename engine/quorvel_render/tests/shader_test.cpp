// Shader assets: the import scan, definitions, built-in shaders and the loader reading files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "quorvel_asset/plugin.hpp"
#include "quorvel_render/globals.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_tasks/quorvel_tasks.hpp"
#include "render_app_util.hpp"

namespace shader_test_local {
namespace {

using namespace quorvel_render::render_resource::shader;
using quorvel_asset::assets::Assets;

// Owns a uniquely named directory for the length of a test. An object that reads from it should be
// declared later, so that it is destroyed first.
struct TempDir {
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel_shader_XXXXXX").string();
    // The fatal ASSERT macros return from the enclosing function and cannot be used in a
    // constructor, hence EXPECT. mkdtemp writes the final name into the string.
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    path = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // The overload with an error code reports a failed removal without throwing, which a
    // destructor must not do.
    std::filesystem::remove_all(path, ec);
  }
  void write(const std::string& name, const std::string& text) const {
    std::filesystem::create_directories((path / name).parent_path());
    std::ofstream(path / name, std::ios::binary) << text;
  }
  std::filesystem::path path;
};

TEST(ShaderTest, ImportScan) {
  struct Case {
    const char* source;
    ShaderImport import_path;
    // Compared as a vector, so order counts. In the case with two imports the custom a::b is
    // expected first although the source names the file x.wgsl first.
    std::vector<ShaderImport> imports;
  };
  const Case cases[] = {
      {"", ShaderImport::asset_path("p.wgsl"), {}},
      {"fn f() {}", ShaderImport::asset_path("p.wgsl"), {}},
      {"#define_import_path a::b\nfn f() {}", ShaderImport::custom("a::b"), {}},
      {"#import \"x.wgsl\"::g\n#import a::b\nfn f() -> f32 { return b::h() + g(); }",
       ShaderImport::asset_path("p.wgsl"),
       {ShaderImport::custom("a::b"), ShaderImport::asset_path("x.wgsl")}},
      {"#import a::{b, c}\nfn f() { b(); c(); }", ShaderImport::asset_path("p.wgsl"), {ShaderImport::custom("a")}},
      {"#ifdef\n", ShaderImport::asset_path("p.wgsl"), {}},  // rejected by the scan
  };
  for (const Case& c : cases) {
    // The path argument becomes the import path when the source does not define one. The case that
    // the scan rejects falls back the same way, with no imports and no error.
    auto [import_path, imports] = Shader::scan_imports(c.source, "p.wgsl");
    EXPECT_EQ(import_path, c.import_path) << c.source;
    EXPECT_EQ(imports, c.imports) << c.source;
  }
}

TEST(ShaderTest, ConstructorsNamesAndDefinitions) {
  // The three bytes are no SPIR-V module, and construction takes them as they are. Binary sources
  // have no text, so source_text() is empty.
  Shader spirv = Shader::from_spirv({1, 2, 3}, "s.spv");
  EXPECT_EQ(spirv.import_path, ShaderImport::asset_path("s.spv"));
  EXPECT_TRUE(spirv.imports.empty());
  EXPECT_EQ(spirv.source_text(), "");

  static constexpr std::string_view kText = "#define_import_path m\n";
  Shader wgsl =
      Shader::from_wgsl_with_defs(ShaderText::from_static(kText), "m.wgsl", {"FLAG", ShaderDefVal::UInt("N", 4)});
  EXPECT_TRUE(wgsl.source.text.is_static());
  // Comparing the pointers, not the characters, shows that static text is referenced and not
  // copied.
  EXPECT_EQ(wgsl.source_text().data(), kText.data());
  // A bare name in the definitions list stands for a boolean that is true, as "FLAG" shows.
  EXPECT_EQ(defs_debug_format(wgsl.shader_defs), "[Bool(\"FLAG\", true), UInt(\"N\", 4)]");
  EXPECT_EQ(wgsl.shader_defs[0].value_as_def(), kestrin::compose::shader_defs::ShaderDefValue::Bool(true));

  EXPECT_EQ(ShaderImport::asset_path("x.wgsl").module_name(), "\"x.wgsl\"");
  EXPECT_EQ(ShaderImport::custom("a::b").module_name(), "a::b");
  // The same characters give different imports depending on kind, so a file called a::b does not
  // clash with a module of that name.
  EXPECT_NE(ShaderImport::asset_path("a::b"), ShaderImport::custom("a::b"));

  Shader glsl = Shader::from_glsl(ShaderText::owned("void main() {}"), GlslStage::Fragment, "f.frag");
  EXPECT_EQ(glsl.source.kind, ShaderSource::Kind::Glsl);
  EXPECT_EQ(glsl.source.stage, GlslStage::Fragment);
}

TEST(ShaderTest, Utf8Errors) {
  // C3 A9 is a complete two-byte character, so there is no error to report.
  EXPECT_EQ(utf8_error({'a', 0xC3, 0xA9}), std::nullopt);
  EXPECT_EQ(utf8_error({'a', 0xFF}), "invalid utf-8 sequence of 1 bytes from index 1");
  // E2 announces three bytes and 82 is a proper second one, but x cannot be the third, so the two
  // bytes before it are reported. In the next case the same two bytes end the input, which counts
  // as incomplete and not as invalid.
  EXPECT_EQ(utf8_error({0xE2, 0x82, 'x'}), "invalid utf-8 sequence of 2 bytes from index 0");
  EXPECT_EQ(utf8_error({'a', 0xE2, 0x82}), "incomplete utf-8 byte sequence from index 1");
}

TEST(ShaderTest, BuiltInShaderReplacedUnderItsId) {
  render_test::init_io_pool();
  quorvel_app::App app;
  app.add_plugins(quorvel_asset::AssetPlugin{});
  quorvel_asset::init_asset<Shader>(app);
  auto id = internal_shader_id(quorvel_render::globals::GLOBALS_TYPE_HANDLE);
  load_internal_shader(app, id, "engine/quorvel_render/globals.cpp", "globals.wgsl",
                       quorvel_render::globals::GLOBALS_WGSL);
  // Loading again under the same id replaces the first shader's text and import path and keeps the
  // id.
  load_internal_shader(app, id, "engine/quorvel_render/globals.cpp", "globals.wgsl", "#define_import_path other");
  const auto& shaders = app.world().resource<Assets<Shader>>();
  EXPECT_EQ(shaders.get(id)->import_path, ShaderImport::custom("other"));
  // The path is the directory of the C++ source joined with the shader's name, so globals.cpp
  // drops out of it.
  EXPECT_EQ(shaders.get(id)->path, "engine/quorvel_render/globals.wgsl");
  // The app has not been updated, so both events are still queued: one for the first load and, at
  // index 1, a modification.
  ASSERT_EQ(shaders.queued_events().size(), 2u);
  EXPECT_EQ(shaders.queued_events()[1], quorvel_asset::AssetEvent<Shader>::modified(id));
}

TEST(ShaderTest, LoaderReadsFilesAndTheirQuotedImports) {
  render_test::init_io_pool();
  // Declared before the app and so destroyed after it, which keeps the files in place while the
  // app may still read them.
  TempDir dir;
  dir.write("shaders/main.wgsl", "#import \"shaders/lib.wgsl\"::f\n#import m::g\nfn main() { f(); g(); }\n");
  dir.write("shaders/lib.wgsl", "fn f() {}\n");
  // The byte FF cannot occur in UTF-8, so this file is read but fails to load.
  dir.write("shaders/bad.wgsl", std::string("fn \xff"));
  // Two dots in the name check that the loader and the stage are still found from the frag ending.
  dir.write("shaders/x.tar.frag", "void main() {}");
  dir.write("shaders/s.spv", "\x03\x02");
  quorvel_app::App app;
  quorvel_asset::AssetPlugin plugin;
  plugin.unprocessed_path = dir.path.string();
  app.add_plugins(std::move(plugin));
  quorvel_asset::init_asset<Shader>(app);
  quorvel_asset::register_asset_loader(app, quorvel_asset::server::erase_loader(ShaderLoader{}));
  quorvel_asset::AssetServer server = app.world().resource<quorvel_asset::AssetServer>();
  auto main = server.load<Shader>("shaders/main.wgsl");
  auto bad = server.load<Shader>("shaders/bad.wgsl");
  auto frag = server.load<Shader>("shaders/x.tar.frag");
  auto spv = server.load<Shader>("shaders/s.spv");
  // Failure counts as settled, since bad.wgsl is meant to fail and waiting for it to load would
  // use up the whole loop.
  auto settled = [&](auto& h) {
    auto s = server.load_state(h.untyped_id());
    return s.is_loaded() || s.is_failed();
  };
  for (int i = 0; i < 5000 && !(settled(main) && settled(bad) && settled(frag) && settled(spv) &&
                                server.is_loaded_with_dependencies(main.untyped_id()));
       ++i) {
    // Updates let finished loads reach the shader collection, so the loop alternates them with
    // short sleeps, for 5000 rounds at most. For the main shader it also waits for dependencies,
    // so that lib.wgsl is there for the checks below.
    app.update();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto& shaders = app.world().resource<Assets<Shader>>();
  const Shader* m = shaders.get(main);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->path, "shaders/main.wgsl");
  // Just the quoted import is a file dependency. The import of m::g names a module path, which
  // does not say which file to load.
  ASSERT_EQ(m->file_dependencies.size(), 1u);
  ASSERT_NE(shaders.get(m->file_dependencies[0]), nullptr);
  EXPECT_EQ(shaders.get(m->file_dependencies[0])->source_text(), "fn f() {}\n");
  EXPECT_TRUE(server.load_state(bad.untyped_id()).is_failed());
  EXPECT_EQ(shaders.get(bad), nullptr);
  ASSERT_NE(shaders.get(frag), nullptr);
  EXPECT_EQ(shaders.get(frag)->source.stage, GlslStage::Fragment);
  ASSERT_NE(shaders.get(spv), nullptr);
  // The bytes arrive as they were written, although two bytes are no SPIR-V module: the loader
  // does not check them.
  EXPECT_EQ(shaders.get(spv)->source.bytes, (std::vector<std::uint8_t>{3, 2}));
  EXPECT_EQ(shaders.get(spv)->path, "shaders/s.spv");
}

TEST(ShaderTest, LoaderErrorTexts) {
  EXPECT_EQ((ShaderLoaderError{ShaderLoaderError::Kind::Parse, "invalid utf-8 sequence of 1 bytes from index 3", {}})
                .display_format(),
            "Could not parse shader: invalid utf-8 sequence of 1 bytes from index 3");
  // The debug form is the kind followed by the message in parentheses, without the sentence that
  // the display form puts in front.
  EXPECT_EQ((ShaderLoaderError{ShaderLoaderError::Kind::Io, "gone", {}}).debug_format(), "Io(gone)");
}

}  // namespace
}  // namespace shader_test_local
