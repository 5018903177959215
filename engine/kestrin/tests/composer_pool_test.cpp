// With the compute pool present, the composer preprocesses a final module's imports on it,
// ahead of compiling them: the output must not change, and a definition that is reachable
// but not compiled for the defs must not fail the composition.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "composer_support.hpp"
#include "quorvel_tasks/quorvel_tasks.hpp"
#include "shader/back/wgsl/writer.hpp"
#include "shader/valid/validator.hpp"

namespace {

using composer_test::add;
using composer_test::add_graph;
using composer_test::describe;
using kestrin::ShaderDefValue;

// Reachable from kOptional only under a def; its `#if` names a def nobody sets, so it fails
// to preprocess whenever it is compiled.
const char* kBroken = R"(#define_import_path extra::broken
#if MISSING == 1
fn never() {}
#endif
fn boost(x: f32) -> f32 { return x + 1.0; }
)";

const char* kOptional = R"(#define_import_path extra::optional
#ifdef BOOST
#import extra::broken
#endif
fn pick(x: f32) -> f32 {
#ifdef BOOST
  return broken::boost(x);
#else
  return x;
#endif
}
)";

const char* kPoolTop = R"(#import shading
#import util::math::split
#import extra::optional
@group(0) @binding(1) var<storage, read_write> output: array<f32>;
override fn shading::light(x: f32) -> f32 { return shading::light(x) * 2.0; }
@compute @workgroup_size(1)
fn main() {
  output[0] = shading::shade(3.0);
  output[1] = optional::pick(split(7.25).a);
}
)";

// Written WGSL and every function's and expression's span; empty when composing failed.
void add_modules(kestrin::Composer& c) {
  add_graph(c);
  add(c, kBroken, "broken.wgsl");
  add(c, kOptional, "optional.wgsl");
  // Reachable whatever the defs, so preprocessed ahead for each of them.
  EXPECT_EQ(c.module_sets.at("extra::optional").imported_modules.count("extra::broken"), 1u);
}

// With `shared`, that composer composes (it may hold other variants and spare storage).
std::string compose(const kestrin::ShaderDefs& defs, std::string* error, kestrin::Composer* shared = nullptr) {
  kestrin::Composer own;
  if (!shared) add_modules(own);
  kestrin::Composer& c = shared ? *shared : own;
  auto r = c.make_final_module({kPoolTop, "top.wgsl", defs, {}});
  if (r.is_err()) {
    *error = describe(r.error(), c);
    return "";
  }
  const shader::ir::Module& m = r.value();
  auto info = shader::valid::validate(m);
  if (info.is_err()) return "invalid";
  auto text = shader::back::wgsl::write(m, info.value(), shader::back::wgsl::ExplicitTypes);
  std::string out = text.is_ok() ? text.value() : "unwritable";
  for (size_t i = 0; i < m.functions.size(); ++i) {
    const shader::ir::Function& f = m.functions.items()[i];
    out += f.name.value_or("?") + " " + m.functions.span(m.functions.handle_at(i)).debug_format() + ":";
    for (size_t k = 0; k < f.expressions.size(); ++k)
      out += " " + f.expressions.span(f.expressions.handle_at(k)).debug_format();
    out += "\n";
  }
  return out;
}

TEST(ComposerOnPool, PreprocessingAheadChangesNothing) {
  struct Case {
    const char* name;
    kestrin::ShaderDefs defs;
    const char* error;  // a part of the rendered error, or none
  };
  const Case cases[] = {
      {"plain", {}, nullptr},
      {"bright", {{"BRIGHT", ShaderDefValue::Bool(true)}}, nullptr},
      {"broken import compiled", {{"BOOST", ShaderDefValue::Bool(true)}}, "Unknown shader def: 'MISSING'"},
  };
  std::string serial[std::size(cases)], serial_errors[std::size(cases)];
  for (size_t i = 0; i < std::size(cases); ++i) serial[i] = compose(cases[i].defs, &serial_errors[i]);
  (void)quorvel_tasks::ComputeTaskPool::get_or_init([] {
    quorvel_tasks::TaskPoolBuilder builder;
    builder.num_threads = 3;
    return std::move(builder).build();
  });
  // Each case on a fresh composer, then all on one, which reuses what earlier variants left.
  kestrin::Composer shared;
  add_modules(shared);
  for (size_t k = 0; k < 2 * std::size(cases); ++k) {
    const size_t i = k % std::size(cases);
    SCOPED_TRACE(std::string(cases[i].name) + (k < std::size(cases) ? "" : ", shared composer"));
    std::string error;
    const std::string pooled = compose(cases[i].defs, &error, k < std::size(cases) ? nullptr : &shared);
    EXPECT_EQ(pooled, serial[i]);
    EXPECT_EQ(error, serial_errors[i]);
    if (cases[i].error) {
      EXPECT_NE(error.find(cases[i].error), std::string::npos) << error;
    } else {
      EXPECT_TRUE(error.empty()) << error;
      EXPECT_NE(pooled.find("fn main"), std::string::npos) << pooled;
    }
  }
}

// The caller may hold a lock that tasks on the pool wait for (pipelines are composed under the
// pipeline cache's shader lock): composing must neither run such a task on the caller's thread
// nor wait for workers that are all stuck on that lock.
TEST(ComposerOnPool, ComposingUnderALockThePoolWaitsForEnds) {
  const quorvel_tasks::TaskPool& pool = quorvel_tasks::ComputeTaskPool::get_or_init([] {
    quorvel_tasks::TaskPoolBuilder builder;
    builder.num_threads = 3;
    return std::move(builder).build();
  });
  ASSERT_GT(pool.thread_num(), 0u);
  std::string expected_error;
  const std::string expected = compose({}, &expected_error);
  ASSERT_TRUE(expected_error.empty()) << expected_error;
  std::mutex lock;
  std::unique_lock held(lock);
  // Every worker blocks on the lock, and more such tasks wait in the queue for a helper.
  const std::size_t waiters = 2 * pool.thread_num();
  std::atomic<std::size_t> ran{0};
  for (std::size_t i = 0; i < waiters; ++i)
    pool.spawn([&] {
          std::lock_guard g(lock);
          ++ran;
        })
        .detach();
  std::string error;
  const std::string composed = compose({}, &error);
  held.unlock();
  for (int wait = 0; wait < 2000 && ran.load() < waiters; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(ran.load(), waiters);
  EXPECT_EQ(composed, expected);
  EXPECT_TRUE(error.empty()) << error;
}

}  // namespace
