#pragma once
// The browser oracle: cases are written as one HTML page, Chromium (headless) lays it out once
// for all of them and prints each box's rectangle, and the same trees are laid out here.
#include <optional>
#include <string>
#include <vector>

#include "layout/tree.hpp"

namespace oracle {

struct CaseNode {
  layout::Style style;
  std::optional<layout::Size<float>> measured;  // a leaf holding a fixed-size box
  std::vector<CaseNode> children;
};

struct Case {
  std::string name;
  float width = 0, height = 0;  // the room the root is laid out in
  CaseNode root;
};

// One box as the browser placed it, relative to its parent's border box.
struct BrowserBox {
  float x = 0, y = 0, width = 0, height = 0;
  float abs_x = 0, abs_y = 0;
};

std::string css_of(const layout::Style& s, bool parent_is_block, bool is_root);
std::string html_page(const std::vector<Case>& cases);
// Runs Chromium on the page; nullopt when it is not installed or printed no result.
std::optional<std::vector<std::vector<BrowserBox>>> run_chromium(const std::vector<Case>& cases);
// Whether Firefox ESR and the puppeteer-core that drives it (tests/browser-layout.mjs) are installed.
bool firefox_installed();
// Runs Firefox on the same page through tests/browser-layout.mjs (the tests run in the package
// folder); nullopt when it is not installed or gave no result.
std::optional<std::vector<std::vector<BrowserBox>>> run_firefox(const std::vector<Case>& cases);
// Lays the case out and compares it with the browser's boxes; empty when they agree.
std::string compare(const Case& c, const std::vector<BrowserBox>& boxes);
struct Difference {
  std::string text;   // empty when they agree
  float largest = 0;  // px, over every edge and size
  int axes = 0;       // 1: an x or width differs, 2: a y or height
};
Difference difference(const Case& c, const std::vector<BrowserBox>& boxes);
std::string describe(const Case& c);

// Firefox as the second judge of a tree where the engine differs from Chromium, edge by edge over
// the values that differ (Firefox lays out in 1/60 px units and differs on its own elsewhere).
enum class Verdict {
  ChromiumAlone,  // Firefox agrees with the engine on every disputed value
  BothBrowsers,   // Firefox agrees with Chromium against the engine on a disputed value
  AllApart,       // Firefox agrees with neither on some value, and with Chromium on none
  TooClose,       // the dispute is finer than Firefox's units: it agrees with both
};
const char* verdict_name(Verdict v);
struct Judgement {
  Verdict verdict = Verdict::TooClose;
  std::string text;  // the disputed values, the engine's and both browsers'
  // A coarser count than the verdict's: some value where the browsers are within 0.5 px of each
  // other and the engine more than 0.5 px from both, whatever their units.
  bool against_by_over_half_px = false;
};
Judgement judge(const Case& c, const std::vector<BrowserBox>& chromium, const std::vector<BrowserBox>& firefox);
// Within this of each other a value of Firefox's and one of the engine or Chromium agree: one
// Firefox unit and one 1/64 px unit apart, a little over.
inline constexpr float kFirefoxTolerance = 1.0f / 60 + 1.0f / 64 + 1e-3f;
// The engine's own unrounded boxes of the case, in the browser's order (abs_x and abs_y left 0).
std::vector<BrowserBox> engine_boxes(const Case& c);

// The case made one step simpler in every way there is: a subtree removed, a box replaced by its
// children, a leaf's content or one property taken away.
std::vector<Case> simpler_cases(const Case& c);
// Each case made simpler while it still differs from the browser, until every simpler case
// agrees; nullopt when a browser did not answer. A case marked in `keep_both_browsers` is made
// simpler only while Firefox still agrees with Chromium against the engine.
std::optional<std::vector<Case>> reduce(std::vector<Case> cases, const std::vector<bool>& keep_both_browsers = {});

// A seed's trees, which cannot each be listed, are held to a rate instead: at most this many of
// `trees` may differ when `measured` of `measured_trees` did. That rate is itself known only from
// what was measured, so a run's count follows a negative binomial (a Poisson count whose rate has
// the gamma law that measurement leaves, wider than a binomial of the measured rate); the bound is
// the count it exceeds fewer than once in 10,000 runs. The more trees, the smaller a rise it sees
// (the README gives the chance that a rule broken in 4 trees of 1,000 more fails).
size_t allowed_differences(int trees, int measured, int measured_trees);

}  // namespace oracle
