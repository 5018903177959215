#include "quorvel_pbr/quorvel_pbr.hpp"

#include <gtest/gtest.h>

TEST(PbrPlugin, BuildsIntoAnEmptyApp) {
  quorvel_app::App app;
  app.add_plugins(quorvel_pbr::PbrPlugin{});
  SUCCEED();
}
