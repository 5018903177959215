// The generator of every style, engine only: its trees cover every style the engine accepts and
// CSS can say, the oracle writes each of them as CSS, and the engine gives no box of them a
// negative or non-finite size; and how Firefox's boxes judge a dispute.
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

// One box moved by Chromium and by Firefox from where the engine puts it: the verdict, and the
// coarser count of values where the browsers are within 0.5 px and the engine past 0.5 px of both.
TEST(LayoutOracle, FirefoxJudgesEachDisputedValue) {
  struct Row {
    float chromium, firefox;
    oracle::Verdict verdict;
    bool over_half_px;
  };
  const Row rows[] = {
      {1, 1, oracle::Verdict::BothBrowsers, true},
      {3.0f / 64, 3.0f / 64, oracle::Verdict::BothBrowsers, false},
      {1.0f / 32, 1.0f / 32, oracle::Verdict::TooClose, false},
      {1, 0, oracle::Verdict::ChromiumAlone, false},
      {1, 1.3f, oracle::Verdict::AllApart, true},
      {1, 0.6f, oracle::Verdict::AllApart, true},
      {1, 0.4f, oracle::Verdict::AllApart, false},
      {0.6f, 0.2f, oracle::Verdict::AllApart, false},
      {0.6f, -0.6f, oracle::Verdict::AllApart, false},
      {-2, -1.75f, oracle::Verdict::AllApart, true},
      {1.0f / 128, 1, oracle::Verdict::TooClose, false},
  };
  oracle::Case c{"one box", 100, 50, {}};
  c.root.style.size = {layout::Dimension::length(40), layout::Dimension::length(20)};
  const std::vector<oracle::BrowserBox> engine = oracle::engine_boxes(c);
  ASSERT_EQ(engine.size(), 1u);
  for (const Row& r : rows) {
    std::vector<oracle::BrowserBox> chromium = engine, firefox = engine;
    chromium[0].width += r.chromium;
    firefox[0].width += r.firefox;
    const oracle::Judgement j = oracle::judge(c, chromium, firefox);
    EXPECT_EQ(j.verdict, r.verdict) << r.chromium << ", " << r.firefox << ": " << oracle::verdict_name(j.verdict);
    EXPECT_EQ(j.against_by_over_half_px, r.over_half_px) << r.chromium << ", " << r.firefox;
  }
}

}  // namespace
}  // namespace generate_tests_local
