// Helpers shared by the translator's tests.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <fstream>
#include <sstream>
#include <string>

#include "shader/back/wgsl/writer.hpp"
#include "shader/valid/validator.hpp"
#include "shader/wgsl/parse.hpp"

namespace shader_test {

// Runs `f` on a thread with a stack of `bytes`: the outcome must not lean on the larger stack of
// the test's main thread.
template <class F>
void on_stack(size_t bytes, F f) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, bytes);
  pthread_t t;
  // The lambda captures nothing, so it converts to the plain function pointer pthread_create
  // takes; `f` reaches it through the void* argument.
  auto body = [](void* p) -> void* {
    (*static_cast<F*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&t, &attr, body, &f), 0);
  // Joining here keeps `f`, which lives in this frame, alive until the thread has finished calling
  // it.
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

inline std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Gives an empty string when the file cannot be opened.
inline std::string read_file(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Label spans are offsets into `src`, end exclusive, so `src` must be the very text that was
// parsed. Each label adds the source it covers and then its own text, as in `message [k == 3u]
// label`.
inline std::string describe(const shader::wgsl::ParseError& e, std::string_view src) {
  std::string s = e.message;
  for (const auto& l : e.labels)
    s += " [" + std::string(src.substr(l.span.start, l.span.end - l.span.start)) + "] " + l.text;
  return s;
}

inline std::string describe(const shader::valid::ValidationError& e) {
  std::string s = e.message;
  for (const auto& c : e.causes) s += " / " + c;
  return s;
}

// Parses and validates with every capability, failing the test on error.
inline shader::ir::Module parse_ok(std::string_view src) {
  auto r = shader::wgsl::parse(src);
  if (!r.is_ok()) {
    // ADD_FAILURE marks the test failed without returning; the ASSERT macros return, but only from
    // a void function. The caller goes on with an empty module.
    ADD_FAILURE() << describe(r.error(), src);
    return {};
  }
  return std::move(r.value());
}

inline shader::valid::ModuleInfo validate_ok(const shader::ir::Module& m) {
  auto v =
      shader::valid::validate(m, shader::valid::AllFlags, shader::valid::AllCapabilities,
                              shader::valid::StageVertex | shader::valid::StageFragment | shader::valid::StageCompute,
                              shader::valid::SubgroupAll);
  if (!v.is_ok()) {
    ADD_FAILURE() << describe(v.error());
    return {};
  }
  return std::move(v.value());
}

// Validation comes first because the writer takes the ModuleInfo as well as the module.
inline std::string write_ok(const shader::ir::Module& m) {
  auto info = validate_ok(m);
  auto w = shader::back::wgsl::write(m, info, shader::back::wgsl::ExplicitTypes);
  if (!w.is_ok()) {
    ADD_FAILURE() << w.error().message;
    return {};
  }
  return w.value();
}

}  // namespace shader_test
