// The generator of every style, engine only: its trees cover every style the engine accepts and
// CSS can say, the oracle writes each of them as CSS, and the engine gives no box of them a
// negative or non-finite size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "generate.hpp"
#include "oracle.hpp"

namespace generate_tests_local {
namespace {

constexpr oracle::Features kEveryStyle{.every_style = true};

TEST(LayoutGenerator, EveryStyleTreesUseEveryStyle) {
  std::map<std::string, int> used;
  const std::vector<oracle::Case> cases = oracle::generated_cases(1, 600, kEveryStyle);
  for (const oracle::Case& c : cases)
    for (const std::string& name : oracle::styles_used(c)) ++used[name];
  const std::vector<std::string>& names = oracle::every_style_name();
  for (const std::string& name : names) EXPECT_GT(used[name], 0) << name << " is in none of 600 trees";
  // A name the walk gives that the list lacks would never be asked for.
  for (const auto& [name, count] : used)
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name << " is not in the list";
}

TEST(LayoutGenerator, EveryStyleTreesAreCssAndHaveNoNegativeOrNonFiniteSize) {
  int past_range = 0;
  for (uint32_t seed : {2u, 3u, 4u}) {
    const std::vector<oracle::Case> cases = oracle::generated_cases(seed, 1000, kEveryStyle);
    EXPECT_NO_THROW(oracle::html_page(cases)) << "seed " << seed;
    for (const oracle::Case& c : cases) {
      past_range += oracle::past_float_range(c);
      const std::vector<oracle::BrowserBox> boxes = oracle::engine_boxes(c);
      for (size_t i = 0; i < boxes.size(); ++i) {
        const oracle::BrowserBox& b = boxes[i];
        const bool ok = std::isfinite(b.x) && std::isfinite(b.y) && std::isfinite(b.width) && std::isfinite(b.height) &&
                        b.width >= 0 && b.height >= 0;
        ASSERT_TRUE(ok) << oracle::describe(c) << "seed " << seed << ", node " << i << ": " << b.x << "," << b.y << " "
                        << b.width << "x" << b.height;
      }
    }
  }
  // The trees past the float range are there to come through whole.
  EXPECT_GT(past_range, 0);
}

// minmax() of a fit-content() maximum is no CSS: the oracle refuses to write it rather than
// hand the browsers a declaration they drop.
TEST(LayoutGenerator, TheOracleWritesNoTrackCssLacks) {
  layout::Style s;
  s.display = layout::Display::Grid;
  s.grid_template_columns = {
      layout::TrackDefinition::track(layout::TrackSizing::fit_content(layout::LengthPercentage::length(20)))};
  EXPECT_NE(oracle::css_of(s, false, true).find("grid-template-columns:fit-content(20px);"), std::string::npos);
  s.grid_template_columns[0].single.min = {layout::MinTrackSizing::Kind::Fixed, layout::LengthPercentage::length(5)};
  EXPECT_THROW(oracle::css_of(s, false, true), std::invalid_argument);
  s.grid_template_columns.clear();
  s.border.left = layout::LengthPercentage::percent(0.1f);
  EXPECT_THROW(oracle::css_of(s, false, true), std::invalid_argument);
}

}  // namespace
}  // namespace generate_tests_local
