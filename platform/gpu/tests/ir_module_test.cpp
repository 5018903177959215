// IR shader modules: checked and translated when created, translations shared by pipelines.
#include <gmock/gmock.h>

#include <thread>

#include "gpu/stats.hpp"
#include "gpu_test_util.hpp"

#include "double_comp.h"
#include "red_frag.h"
#include "triangle_vert.h"

using namespace gpu;
using ::testing::HasSubstr;

namespace {

struct FakeIr {
  std::vector<IrEntryPoint> entries;
  std::string invalid = {};         // the validation error, when set
  std::string untranslatable = {};  // the translation error, when set
};

class IrModuleTest : public gpu_test::GpuTest {
 protected:
  std::mutex mutex;
  // Guarded by mutex while other threads may translate. Tests read it directly only when no such
  // thread is running.
  std::vector<std::string> calls;  // "stage:entry:constant count" per translation

  void SetUp() override {
    GpuTest::SetUp();
    IrFrontEnd fe;
    fe.validate = [](const void* m) -> Result<std::vector<IrEntryPoint>> {
      // The module arrives as an untyped pointer, and the cast holds because the tests create IR
      // modules only through ir_module, which wraps a FakeIr.
      const auto& ir = *static_cast<const FakeIr*>(m);
      if (!ir.invalid.empty()) return quorvel_utils::Err(Error{ErrorFilter::Validation, ir.invalid});
      return ir.entries;
    };
    // Captures the fixture, so the front end must be removed before the fixture is destroyed;
    // TearDown does that.
    fe.translate = [this](const void* m, ShaderStage stage, std::string_view entry,
                          const IrTranslationOptions& o) -> Result<std::vector<uint32_t>> {
      {
        // The lock covers only the log entry. What follows reads the module and constant arrays,
        // so translations may overlap.
        std::lock_guard lk(mutex);
        calls.push_back(std::to_string(int(stage)) + ":" + std::string(entry) + ":" +
                        std::to_string(o.constants.size()));
      }
      const auto& ir = *static_cast<const FakeIr*>(m);
      // The call is logged before this failure, so failed translations count too.
      if (!ir.untranslatable.empty()) return quorvel_utils::Err(Error{ErrorFilter::Validation, ir.untranslatable});
      if (stage == ShaderStage::Vertex)
        return std::vector<uint32_t>(std::begin(triangle_vert), std::end(triangle_vert));
      if (stage == ShaderStage::Fragment) return std::vector<uint32_t>(std::begin(red_frag), std::end(red_frag));
      return std::vector<uint32_t>(std::begin(double_comp), std::end(double_comp));
    };
    set_ir_front_end(std::move(fe));
  }
  void TearDown() override {
    // The front end is installed globally, not on the device, so leaving it would hand later tests
    // a callback into a dead fixture.
    set_ir_front_end({});
    GpuTest::TearDown();
  }

  ShaderModule ir_module(std::string label, FakeIr ir) {
    return device.create_shader_module_ir(std::move(label), std::make_shared<FakeIr>(std::move(ir)));
  }
  size_t call_count() {
    std::lock_guard lk(mutex);
    return calls.size();
  }
  RenderPipelineDescriptor render_desc(ShaderModule vs, ShaderModule fs) {
    RenderPipelineDescriptor d;
    d.layout = device.create_pipeline_layout({});
    d.vertex.module = std::move(vs);
    // The entry name is fixed, so a module meant to give a valid pipeline here has to offer `main`
    // for its stage.
    d.fragment = FragmentState{std::move(fs), "main", {ColorTargetState{}}};
    return d;
  }
};

TEST_F(IrModuleTest, PipelinesShareOneTranslationPerEntryPointAndOptions) {
  auto vs = ir_module("vs", {{{ShaderStage::Vertex, "main"}}});
  auto fs = ir_module("fs", {{{ShaderStage::Fragment, "main"}}});
  ASSERT_TRUE(vs.valid() && fs.valid());
  // Both translations are already logged before any pipeline exists: creating the module
  // translates its entry point without constants.
  EXPECT_EQ(calls, (std::vector<std::string>{"0:main:0", "1:main:0"}));

  auto d = render_desc(vs, fs);
  EXPECT_TRUE(device.create_render_pipeline(d).valid());
  // A different topology makes this a different pipeline, yet the shader options are unchanged, so
  // the counts below stay at 1.
  d.primitive.topology = PrimitiveTopology::LineList;
  EXPECT_TRUE(device.create_render_pipeline(d).valid());
  EXPECT_EQ(stats::ir_translation_count(vs), 1u);
  EXPECT_EQ(stats::ir_translation_count(fs), 1u);

  // Other options are another translation, made once too.
  d.fragment->options.constants = {{"tint", 0.5}};
  EXPECT_TRUE(device.create_render_pipeline(d).valid());
  EXPECT_TRUE(device.create_render_pipeline(d).valid());
  EXPECT_EQ(stats::ir_translation_count(fs), 2u);
  EXPECT_EQ(calls.back(), "1:main:1");

  // Pipelines made on several threads at once, all missing the cache, translate once.
  auto cs = ir_module("cs", {{{ShaderStage::Compute, "main"}}});
  auto bgl = device.create_bind_group_layout({"io",
                                              {BindGroupLayoutEntry::storage(0, ShaderStages::COMPUTE, true),
                                               BindGroupLayoutEntry::storage(1, ShaderStages::COMPUTE, false)}});
  // The constant n makes the translation from module creation unusable, so none of the threads
  // finds a ready one.
  ComputePipelineDescriptor cd{"double", device.create_pipeline_layout({"io", {bgl}}), {cs, "main", {{{"n", 2.0}}}}};
  std::vector<std::thread> threads;
  std::atomic<int> built{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] { built += device.create_compute_pipeline(cd).valid() ? 1 : 0; });
  // All threads are joined before the counts are read, so no translation is still under way.
  for (auto& t : threads) t.join();
  EXPECT_EQ(built.load(), 4);
  EXPECT_EQ(stats::ir_translation_count(cs), 2u);
  // Five in all: vs, fs, fs with tint, cs, and cs with n.
  EXPECT_EQ(call_count(), 5u);
}

TEST_F(IrModuleTest, BadModulesReportAtCreationIntoTheCreatingThreadsScope) {
  struct Case {
    const char* label;
    FakeIr ir;
    const char* expect;
  };
  // The first module fails in validate. The second passes it and fails in translate, so its
  // message also names the stage and entry point.
  const Case cases[] = {
      {"invalid",
       {{{ShaderStage::Fragment, "main"}}, "unknown identifier `colour`"},
       "Shader module \"invalid\": unknown identifier `colour`"},
      {"untranslatable",
       {{{ShaderStage::Fragment, "fs_main"}}, "", "binding 3 has no resource"},
       "Shader module \"untranslatable\": fragment entry point `fs_main`: shader translation failed: binding 3 has "
       "no resource"},
  };
  auto vs = ir_module("vs", {{{ShaderStage::Vertex, "main"}}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // This scope belongs to the main thread and must stay empty: the error has to reach the scope
    // pushed on the thread that creates the module.
    device.push_error_scope(ErrorFilter::Validation);
    ShaderModule bad;
    std::optional<Error> caught;
    std::thread render([&] {
      device.push_error_scope(ErrorFilter::Validation);
      bad = ir_module(c.label, c.ir);
      caught = device.pop_error_scope();
    });
    // The join must come before caught and bad are read, since the other thread writes both.
    render.join();
    EXPECT_FALSE(device.pop_error_scope());
    ASSERT_TRUE(caught);
    EXPECT_THAT(caught->message, HasSubstr(c.expect));
    EXPECT_FALSE(bad.valid());

    device.push_error_scope(ErrorFilter::Validation);
    // A failed module is still an object that can be passed on. Using it gives an invalid pipeline
    // and a separate error naming the stage, while the vertex module is valid.
    EXPECT_FALSE(device.create_render_pipeline(render_desc(vs, bad)).valid());
    auto err = device.pop_error_scope();
    ASSERT_TRUE(err);
    EXPECT_THAT(err->message, HasSubstr("fragment stage: the shader module is invalid"));
  }
}

TEST_F(IrModuleTest, ConstantsNeedATranslatorThatTakesThem) {
  auto spirv = shader(red_frag);
  // A translator alone works at pipeline creation, once per entry point, and takes no constants.
  set_ir_translator([this](const void*, ShaderStage stage, std::string_view) -> Result<std::vector<uint32_t>> {
    std::lock_guard lk(mutex);
    calls.push_back(std::to_string(int(stage)));
    if (stage == ShaderStage::Vertex) return std::vector<uint32_t>(std::begin(triangle_vert), std::end(triangle_vert));
    return std::vector<uint32_t>(std::begin(red_frag), std::end(red_frag));
  });
  // The entry lists can stay empty because this translator ignores the module and looks only at
  // the stage.
  auto vs = ir_module("vs", {});
  auto fs = ir_module("fs", {});
  EXPECT_EQ(call_count(), 0u);
  auto d = render_desc(vs, fs);
  EXPECT_TRUE(device.create_render_pipeline(d).valid());
  EXPECT_TRUE(device.create_render_pipeline(d).valid());
  // Two pipelines with two stages each cost two calls, not four, so the second pipeline reuses the
  // first one's translations.
  EXPECT_EQ(call_count(), 2u);

  struct Case {
    const char* name;
    ShaderModule fragment;
    const char* expect;
  };
  const Case cases[] = {
      {"translator alone", fs,
       "fragment stage: shader translation failed: the installed IR translator takes no "
       "pipeline constants"},
      {"SPIR-V module", spirv, "fragment stage: pipeline constants need an IR shader module"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the fragment stage changes between cases; the vertex stage keeps the module that
    // already built valid pipelines, so the error can only come from the constants set here.
    d.fragment->module = c.fragment;
    d.fragment->options.constants = {{"0", 1.0}};
    device.push_error_scope(ErrorFilter::Validation);
    EXPECT_FALSE(device.create_render_pipeline(d).valid());
    auto err = device.pop_error_scope();
    ASSERT_TRUE(err);
    EXPECT_THAT(err->message, HasSubstr(c.expect));
  }
}

}  // namespace
