#include <gtest/gtest.h>

#include "composer_support.hpp"
#include "shader/back/wgsl/writer.hpp"
#include "shader/valid/validator.hpp"

namespace {

using namespace composer_test;
using kestrin::Composer;

TEST(Composer, ComposesGraphWithOverride) {
  Composer c;
  add_graph(c);
  auto r = c.make_final_module({kTop, "top.wgsl", {}, {}});
  ASSERT_TRUE(r.is_ok()) << describe(r.error(), c);
  auto info = shader::valid::validate(r.value());
  ASSERT_TRUE(info.is_ok()) << info.error().message;
  auto text = shader::back::wgsl::write(r.value(), info.value());
  ASSERT_TRUE(text.is_ok());
  std::cout << text.value() << "\n";
}

}  // namespace
