// The sweep: generated trees of many seeds compared with Chromium, each differing tree reduced
// to a smallest one that still differs, grouped by the properties that remain. Run by
// scripts/layout-sweep, not by the suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "generate.hpp"
#include "oracle.hpp"
#include "quorvel_utils/test_conditions.hpp"

namespace sweep_tests_local {
namespace {

// Reads a setting from the environment. An unset or empty variable gives `fallback`; otherwise the
// leading decimal digits count, so "12x" gives 12, and text that starts with no number gives 0,
// which for LAYOUT_SWEEP_REDUCE means no reduction.
uint32_t env_number(const char* name, uint32_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? static_cast<uint32_t>(std::strtoul(v, nullptr, 10)) : fallback;
}

// One tree that differs from Chromium. It is filled while the seeds are swept, judged by Firefox,
// then updated in place when the tree is reduced, so the report can show it both as found and as
// reduced.
struct Found {
  // The group's name from `group_of`, which may carry an ending such as ", nested", and not just
  // the generator's own name.
  std::string generator;
  uint32_t seed = 0;
  size_t index = 0;
  // Starts as the tree as found and is replaced only when the tree goes through reduction, so code
  // reading it works in every reduction mode.
  oracle::Case reduced;
  // Stays that of the tree as found: the report's medians and axis counts come from it, whatever
  // reduction does later.
  oracle::Difference original;
  std::string reduced_diff;
  // Firefox's judgement of the tree and of the reduced tree; unset without Firefox.
  std::optional<oracle::Judgement> judged, reduced_judged;
  std::vector<oracle::BrowserBox> chromium;  // of the tree as found, then of the reduced tree
};

// Firefox's judgement of each tree, against Chromium's boxes; left unset without Firefox.
void judge_by_firefox(std::vector<Found>& found, bool reduced) {
  // Unset judgements are how the rest of the sweep knows there is no second judge: it then finds
  // no tree with both browsers against the engine and does not check the list either.
  if (found.empty() || !oracle::firefox_installed()) return;
  std::vector<oracle::Case> page;
  // The page follows the order of `found`, so one index names the tree, its Chromium boxes and its
  // Firefox boxes in the loop below.
  for (const Found& f : found) page.push_back(f.reduced);
  auto firefox = oracle::run_firefox(page);
  // A fatal assertion needs a function returning void and leaves only this one: the failure is
  // recorded, the judgements stay unset, and the caller carries on to its report.
  ASSERT_TRUE(firefox.has_value()) << "firefox did not lay out the trees";
  for (size_t i = 0; i < found.size(); ++i)
    (reduced ? found[i].reduced_judged : found[i].judged) = oracle::judge(page[i], found[i].chromium, (*firefox)[i]);
}

// The properties a reduced tree still sets, keywords kept and lengths left out, as its group's name.
std::string signature(const oracle::Case& c) {
  // A set sorts the properties and drops repeats, so two trees with the same properties on
  // different nodes, or in another order, fall in the same group.
  std::set<std::string> props;
  std::istringstream lines(oracle::describe(c));
  std::string line;
  std::getline(lines, line);  // the case's name and room
  while (std::getline(lines, line)) {
    if (line.find("[measured") != std::string::npos) props.insert("measured");
    // The declarations begin after the first space behind "node", or right after the first ']'
    // where the line has one. Each line must offer one of these, since `substr` throws when given
    // npos.
    size_t at = line.find("node");
    at = line.find(' ', at);
    if (line.find(']') != std::string::npos) at = line.find(']') + 1;
    std::istringstream decls(line.substr(at));
    for (std::string d; std::getline(decls, d, ';');) {
      // A piece of spaces alone is erased whole, as the search gives npos; it then has no colon
      // and is skipped.
      d.erase(0, d.find_first_not_of(' '));
      size_t colon = d.find(':');
      if (colon == std::string::npos) continue;
      std::string value = d.substr(colon + 1);
      // A value with a digit anywhere counts as a length. "display: grid" is kept whole, while
      // "width: 40px" and "width: 7px" both become "width", so trees that differ only in their
      // numbers share a group.
      bool keyword = value.find_first_of("0123456789") == std::string::npos;
      props.insert(keyword ? d : d.substr(0, colon));
    }
  }
  std::string out;
  for (const std::string& p : props) out += (out.empty() ? "" : " ") + p;
  return out;
}

// Trees of the sweep where both browsers agree against the engine and the engine keeps its
// layout, each with why (a generator's name, seed and tree). The sweep fails on any other.
enum class Why {
  // The browsers agree on one value and disagree on the boxes it comes from: no rule of theirs
  // to follow, so CSS's text holds.
  Routes,
};
// The switch has no default, so a compiler that checks switches over enums can point out a new
// reason without a text. The return after it serves only a value outside the enum.
const char* why_name(Why w) {
  switch (w) {
    case Why::Routes: return "the browsers agree by different routes";
  }
  return "";
}
// Added to a group's name when trees are counted and searched for in that name when they are
// checked; both places use this constant, so the wording can change without parting them.
constexpr const char* kPastRange = ", past the float range";

// An accepted disagreement, found by generator, seed and tree together. The three name a tree only
// as long as the generator yields the same trees for a seed, so a change to generation calls for
// these entries to be found anew.
struct Listed {
  // The beginning of a group's name: "ratio containers" also matches "ratio containers, nested".
  const char* generator;
  uint32_t seed;
  // Counted from 0 within the seed's trees, like `Found::index`.
  size_t tree;
  Why why;
  const char* detail;
};
// Checked in both directions: an entry within the seeds, trees and generators of a run must still
// have both browsers against the engine, or the sweep fails on it as out of date.
const Listed kListed[] = {
    {"grids", 1046, 239, Why::Routes,
     "a grid of a scroll item spanning two tracks, aligned to the start of a wrapping column's "
     "line, is 68 px wide in both: Chromium sizes it to its line (79, of a sibling's minimum; 67 "
     "without it), Firefox counts the spanning item's whole min-content width past its tracks "
     "(Chromium its minimum, 0); CSS Flexbox 9.4 and Grid 12.5 give the engine's 67"},
    {"ratio containers", 1002, 78, Why::Routes,
     "a ratio grid of a set height under its minimum height is one 49 px auto-fit column, 49.5 "
     "wide, in both: Chromium fills the 49.5 px the minimum carries over in 1/64 px steps and "
     "takes one column fewer just past a whole track (two at a minimum of 34 px), Firefox counts "
     "the columns that fit the ratio's width (one at 34 px too); CSS Grid 7.2.3.2 fills the "
     "minimum with two (98)"},
    {"ratio containers", 1036, 90, Why::Routes,
     "an empty item of a wrapping ratio column is 0 wide in both, in a ratio column Chromium "
     "makes 48 by 96 px and Firefox 0 by 32 (the engine 48 by 96, the item 48 wide)"},
    {"ratio containers", 1002, 257, Why::Routes,
     "an absolute ratio box's child is 26 wide in both, the box 26 by 26 in Chromium and 0 by 0 "
     "in Firefox (57 by 57 in the engine, its content's minimum)"},
    // Grid trees of seeds past the sweep's own, for a wider run (scripts/layout-sweep 1051 284).
    {"grids", 1125, 114, Why::Routes,
     "a grid of auto-fit rows and a fixed height, in a wrapping column that is a grid item, is as "
     "wide in both: Firefox counts the rows in the grid's own height, Chromium repeats them once "
     "for an item its column of no definite height may shrink (a grid item of a fixed height "
     "there: Chromium 120 wide, Firefox 30)"},
    {"grids", 1164, 188, Why::Routes,
     "a scroll item in the second row of a grid kept to its maximum height in a flex column sits "
     "at 54 in both (the engine 53.5): Chromium grows the rows past the maximum (46 and 26), "
     "Firefox keeps to it but counts the scroll item's automatic minimum without its padding and "
     "border (rows 46 and 16; with a minimum height of 5 px it gives the engine's 53.5); CSS Grid "
     "12.6, the item's border its minimum contribution, gives the engine's 45.5 and 16.5"},
    {"grids", 1250, 268, Why::Routes,
     "an unstretched wrapping row in a wrapping column's 54 px line keeps its ratio item and a 34 "
     "px box on one line in both: Chromium lays it out again in its line (37 wide; 34 in a line no "
     "wider), Firefox resolves the ratio item's 75% height against the row's indefinite 62 px "
     "height for its content width (46.5; 34 without the percentage); CSS Flexbox 9.4 step 11 and "
     "9.8 give the engine's 34, two lines"},
    {"grids", 1264, 177, Why::Routes,
     "an absolute box between insets with a 10% bottom margin is 16.75 tall in both: Firefox's "
     "grid makes its containing block 5 wide, Chromium's is 9.875 as the engine's, placing the "
     "box by 10% of 9.875 but sizing it by 10% of 5 from an earlier pass; with the item's width "
     "set both give the engine's 16.27"},
    {"grids", 1279, 115, Why::Routes,
     "an empty item stretched in a row-reverse item of a wrapping column, with a 10% top margin, "
     "is 114 tall in both: Firefox makes the row 243 wide (a 24 px margin), Chromium makes it 255 "
     "as the engine and places the item 10% of 252 down but keeps its height from a pass at 243, "
     "stretching its ratio sibling in the same line as the engine (112.81); with the row's width "
     "set to 255 or 243 all three agree"},
    // Trees of every style.
    {"every style", 9302, 68, Why::Routes,
     "a flex row's item, a grid of 282 px of tracks with a 20 px basis that clips across and hides "
     "its content in height, makes the row 282 wide in both: Chromium floors the item's "
     "contributions by its content minimum, as it takes clip along the main axis for no scroll "
     "container (the grid itself 282), Firefox counts its max-content size past the basis (282 for "
     "hidden in both axes too, where Chromium gives 20; with content of min-content 60 and "
     "max-content 110, Chromium 60 and Firefox 110); CSS Overflow 3 computes clip beside hidden to "
     "hidden, and CSS Flexbox 9.9.1 caps the scroll container's contributions at its basis: 20"},
    {"every style", 9308, 26, Why::Routes,
     "an item that scrolls across and clips in height, in a grid of a 10 px maximum height stretched "
     "in a flex row, is its content's 17 tall in both: Chromium takes clip in height for no scroll "
     "container there, so the item's automatic minimum is its content (10 when it hides its content "
     "in both axes), Firefox sizes the rows as in no definite height (17 when it hides in both axes, "
     "10 in a grid of a set 10 px height, where Chromium gives 17); CSS Overflow 3 computes clip "
     "beside scroll to hidden, and the stretched height is definite (CSS Flexbox 9.8): 10"},
};

// Looks for the entry that covers a tree, nullptr when there is none. `rfind` from position 0
// tests for a prefix only. The result points into `kListed`, so a caller can tell by its address
// which entry matched.
const Listed* listed(const std::string& generator, uint32_t seed, size_t tree) {
  for (const Listed& l : kListed)
    if (generator.rfind(l.generator, 0) == 0 && l.seed == seed && l.tree == tree) return &l;
  return nullptr;
}

// The steps depend on each other: compare every tree with Chromium, judge the differing ones,
// reduce them, judge them again, then report. The checks on the results are non-fatal, so a
// failing sweep still writes its report; only a browser that gives no boxes, or a wrong generator
// word, ends it early.
TEST(LayoutSweep, DISABLED_Seeds) {
  if (std::system("command -v chromium >/dev/null 2>&1") != 0) QUORVEL_SKIP_MISSING() << "chromium is not installed";
  const uint32_t first = env_number("LAYOUT_SWEEP_FIRST", 1), seeds = env_number("LAYOUT_SWEEP_SEEDS", 50);
  const int trees = static_cast<int>(env_number("LAYOUT_SWEEP_TREES", 300));
  // 0 reduces no tree, 2 only those where both browsers agree against the engine (a few of the
  // many that differ from Chromium alone, so a wide sweep stays short).
  const uint32_t reduce_mode = env_number("LAYOUT_SWEEP_REDUCE", 1);
  const bool reduce = reduce_mode != 0;
  struct Generator {
    const char* name;
    oracle::Features features;
  };
  // The unnamed values follow the order of the members of `Features`, so reordering those changes
  // what is generated here, and with it what the listed trees refer to. Members not given keep
  // their defaults.
  const Generator generators[] = {{"flex and block", {false, true, true, true, true, true}},
                                  {"grids", {}},
                                  {"ratio containers", {true, true, true, true, true, true, true}},
                                  {"every style", {.every_style = true}}};
  // The ratio containers' trees are counted by how their ratio containers stand; the trees of
  // every style apart when they hold a length past the range the engine keeps whole units in.
  auto group_of = [](const Generator& g, const oracle::Case& c) -> std::string {
    if (g.features.every_style) return std::string(g.name) + (oracle::past_float_range(c) ? kPastRange : "");
    if (!g.features.ratio_containers) return g.name;
    const oracle::RatioContainers r = oracle::ratio_containers(c);
    return std::string(g.name) + (r.nested ? ", nested" : r.count > 0 ? ", not nested" : ", none in the tree");
  };
  // LAYOUT_SWEEP_GENERATORS, a word of a generator's name (e.g. "ratio"), sweeps only those.
  const char* only = std::getenv("LAYOUT_SWEEP_GENERATORS");
  // Complete once the seeds are swept. The report keeps pointers to its elements, so nothing may
  // be added to or removed from it after that.
  std::vector<Found> found;
  // Counts every tree by group, agreeing ones too: these are the totals the shares are taken of.
  std::map<std::string, size_t> totals;
  // Of the trees of every style: how many use each style.
  std::map<std::string, size_t> used;
  size_t every_style_trees = 0;
  const bool any_generator =
      !only || !*only || std::any_of(std::begin(generators), std::end(generators), [&](const Generator& g) {
        return std::string(g.name).find(only) != std::string::npos;
      });
  // Without this check a mistyped word would sweep nothing and pass.
  ASSERT_TRUE(any_generator) << "LAYOUT_SWEEP_GENERATORS '" << only << "' is a word of no generator's name";
  for (const Generator& g : generators) {
    if (only && *only && std::string(g.name).find(only) == std::string::npos) continue;
    for (uint32_t seed = first; seed < first + seeds; ++seed) {
      // All of a seed's trees go to the browser in one run, and the boxes come back in the same
      // order as the cases.
      std::vector<oracle::Case> cases = oracle::generated_cases(seed, trees, g.features);
      auto boxes = oracle::run_chromium(cases);
      ASSERT_TRUE(boxes.has_value()) << "chromium did not lay out seed " << seed;
      for (size_t i = 0; i < cases.size(); ++i) {
        const std::string group = group_of(g, cases[i]);
        ++totals[group];
        if (g.features.every_style) {
          ++every_style_trees;
          for (const std::string& name : oracle::styles_used(cases[i])) ++used[name];
        }
        oracle::Difference d = oracle::difference(cases[i], (*boxes)[i]);
        if (d.text.empty()) continue;
        // The values follow the order of the fields of `Found`. The tree and its difference also
        // fill the reduced fields for now, and the two empty ones are the judgements.
        found.push_back({group, seed, i, cases[i], d, d.text, {}, {}, (*boxes)[i]});
      }
    }
  }
  // Has to come before the reduction, which needs each verdict to choose the trees in mode 2 and
  // to know where Firefox must keep agreeing with Chromium.
  judge_by_firefox(found, false);
  if (reduce && !found.empty()) {
    std::vector<oracle::Case> originals;
    std::vector<bool> keep;
    // Leads from a place in `originals` back to `found`, as mode 2 passes over some trees. With
    // trees 0 and 3 chosen it holds 0 and 3, and the second reduced case goes to `found[3]`.
    std::vector<size_t> which;
    for (size_t i = 0; i < found.size(); ++i) {
      const bool both = found[i].judged && found[i].judged->verdict == oracle::Verdict::BothBrowsers;
      if (reduce_mode == 2 && !both) continue;
      originals.push_back(found[i].reduced);
      keep.push_back(both);
      which.push_back(i);
    }
    auto reduced = oracle::reduce(originals, keep);
    ASSERT_TRUE(reduced.has_value()) << "chromium did not lay out the reduced trees";
    // The reduction returns only the trees, so Chromium lays them out once more for the boxes that
    // the comparison and Firefox's second judgement need.
    auto boxes = oracle::run_chromium(*reduced);
    ASSERT_TRUE(boxes.has_value());
    for (size_t k = 0; k < which.size(); ++k) {
      Found& f = found[which[k]];
      f.reduced = (*reduced)[k];
      f.reduced_diff = oracle::compare((*reduced)[k], (*boxes)[k]);
      // Changed together with `reduced`, as a judgement sets Firefox's boxes against these and
      // both must be of the same tree.
      f.chromium = (*boxes)[k];
    }
    // This covers all of `found`: a tree that mode 2 left unreduced is judged again as it was
    // found.
    judge_by_firefox(found, true);
  }

  std::ostringstream report;
  report << "seeds " << first << " to " << first + seeds - 1 << ", " << trees << " trees of each generator a seed\n";
  // Writes the lines of one group: `total` is all its trees, `of` the differing ones.
  auto figures = [&](const std::string& name, size_t total, std::vector<const Found*> of) {
    std::vector<float> sizes;
    int x = 0, y = 0;
    for (const Found* f : of) {
      sizes.push_back(f->original.largest);
      // The axes are bits, so a tree with 3 counts in both x and y, and the two counts can add up
      // to more than the trees that differ.
      x += (f->original.axes & 1) != 0;
      y += (f->original.axes & 2) != 0;
    }
    // Sorted for the median and the largest. For an even count the median is the upper of the
    // middle two: of 4 sizes, the third smallest.
    std::sort(sizes.begin(), sizes.end());
    char line[256];
    std::snprintf(line, sizeof line, "%s: %zu trees, %zu differ (%.2f %%)", name.c_str(), total, of.size(),
                  total ? 100.0 * static_cast<double>(of.size()) / static_cast<double>(total) : 0.0);
    report << line;
    if (!sizes.empty())
      report << ", by a median of " << sizes[sizes.size() / 2] << " px and up to " << sizes.back() << " px; " << x
             << " in x or width, " << y << " in y or height";
    report << "\n";
    // Firefox's judgements, of the trees as found and as reduced.
    for (bool reduced : {false, true}) {
      std::map<oracle::Verdict, int> counts;
      int over_half_px = 0;
      for (const Found* f : of)
        if (const auto& j = reduced ? f->reduced_judged : f->judged) {
          ++counts[j->verdict];
          over_half_px += j->against_by_over_half_px;
        }
      if (counts.empty()) continue;
      report << "  firefox on them" << (reduced ? " reduced" : "") << ":";
      for (const auto& [v, n] : counts) report << " " << oracle::verdict_name(v) << " " << n << ";";
      report << " (both browsers against the engine by over 0.5 px " << over_half_px << ")\n";
    }
  };
  std::vector<const Found*> all;
  size_t total = 0;
  // Goes by the totals and not by `found`, so a group in which every tree agrees still gets its
  // line, with 0 differing.
  for (const auto& [group, count] : totals) {
    std::vector<const Found*> of;
    for (const Found& f : found)
      if (f.generator == group) of.push_back(&f);
    figures(group, count, of);
    total += count;
  }
  for (const Found& f : found) all.push_back(&f);
  figures("all", total, all);
  if (every_style_trees > 0) {
    // The share of the trees of every style that use each style; none is to be at 0 %.
    report << "\nstyles in the trees of every style (" << every_style_trees << " trees):\n";
    // Goes through every style's name and not through `used`, so a style that no tree has shows up
    // as NONE instead of being absent.
    for (const std::string& name : oracle::every_style_name()) {
      char line[160];
      std::snprintf(line, sizeof line, "  %6.2f %%  %s%s\n",
                    100.0 * static_cast<double>(used[name]) / static_cast<double>(every_style_trees), name.c_str(),
                    used[name] == 0 ? "  (NONE)" : "");
      report << line;
    }
    report << "left out, as CSS cannot say them:\n";
    for (const std::string& why : oracle::styles_left_out()) report << "  " << why << "\n";
  }

  // Where both browsers agree against the engine, as found: listed with why, or a failure.
  std::vector<const Found*> unlisted;
  std::ostringstream both;
  // The trees of every style are too many and too varied to list: they are held to the rate
  // measured at fresh seeds, as a changing seed's test holds them.
  size_t every_style_both = 0;
  for (const Found& f : found) {
    if (!f.judged || f.judged->verdict != oracle::Verdict::BothBrowsers) continue;
    const Listed* l = listed(f.generator, f.seed, f.index);
    // Past the float range the engine's places come in coarser steps than the browsers': such
    // trees are there to come through whole, not to agree.
    const bool past_range = f.generator.find(kPastRange) != std::string::npos;
    // An exact match, which the group past the float range fails by its longer name. The count
    // must cover the same trees as the total it is held against below.
    const bool every_style = !past_range && f.generator == "every style";
    every_style_both += every_style;
    if (!l && !past_range && !every_style) unlisted.push_back(&f);
    both << "  " << f.generator << ", seed " << f.seed << ", tree " << f.index
         << (f.judged->against_by_over_half_px ? " (by over 0.5 px)" : "") << ": "
         << (l             ? std::string(why_name(l->why)) + ": " + l->detail
             : past_range  ? std::string("past the float range")
             : every_style ? std::string("held to the measured rate")
                           : std::string("NOT LISTED"))
         << "\n";
  }
  if (!both.str().empty()) report << "\nboth browsers against the engine, as found:\n" << both.str();
  // The total is there only when the run generated at least one such tree in range; otherwise
  // there is no rate to check.
  if (const auto in_range = totals.find("every style"); in_range != totals.end()) {
    const size_t allowed =
        oracle::allowed_differences(static_cast<int>(in_range->second), oracle::kEveryStyleMeasured.both_browsers,
                                    oracle::kEveryStyleMeasured.trees);
    report << "\n" << every_style_both << " of " << in_range->second
           << " trees of every style in range have both browsers against the engine, at most " << allowed
           << " may (the rate measured at fresh seeds, " << oracle::kEveryStyleMeasured.both_browsers << " of "
           << oracle::kEveryStyleMeasured.trees << ")\n";
    EXPECT_LE(every_style_both, allowed)
        << "more trees of every style have both browsers against the engine than the measured rate makes likely";
  }
  // False without Firefox, and also when no tree differed. The list is then left unchecked, as no
  // verdict could confirm an entry.
  const bool judged = std::any_of(found.begin(), found.end(), [](const Found& f) { return f.judged.has_value(); });
  for (const Listed& l : kListed) {
    // Passes over entries the run did not reach: with seeds 1046 to 1050 and 200 trees a seed,
    // tree 239 of seed 1046 was never generated and says nothing about its entry.
    if (!judged || l.seed < first || l.seed >= first + seeds || l.tree >= static_cast<size_t>(trees)) continue;
    if (only && *only && std::string(l.generator).find(only) == std::string::npos) continue;
    const bool still = std::any_of(found.begin(), found.end(), [&](const Found& f) {
      return f.judged && f.judged->verdict == oracle::Verdict::BothBrowsers &&
             listed(f.generator, f.seed, f.index) == &l;
    });
    EXPECT_TRUE(still) << l.generator << ", seed " << l.seed << ", tree " << l.tree
                       << " is listed but no longer has both browsers against the engine";
  }

  std::map<std::string, std::vector<const Found*>> groups;
  // Groups by the tree as it now stands; one that was not reduced is grouped by all the properties
  // it was found with.
  for (const Found& f : found) groups[signature(f.reduced)].push_back(&f);
  std::vector<std::pair<std::string, std::vector<const Found*>>> ordered(groups.begin(), groups.end());
  // Largest groups first. The map gave them in order of their names, and the stable sort keeps
  // that order among groups of equal size, so reports of two runs compare easily.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto& a, const auto& b) { return a.second.size() > b.second.size(); });
  for (const auto& [sig, members] : ordered) {
    report << "\n== " << members.size() << " tree(s): " << sig << "\n";
    std::map<oracle::Verdict, int> verdicts;
    for (const Found* f : members)
      if (f->reduced_judged) ++verdicts[f->reduced_judged->verdict];
    for (const auto& [v, n] : verdicts) report << "   firefox: " << oracle::verdict_name(v) << " " << n << "\n";
    for (const Found* f : members)
      report << "-- " << f->generator << ", seed " << f->seed << ", tree " << f->index << ", up to "
             << f->original.largest << " px"
             << (f->judged ? std::string("; firefox: ") + oracle::verdict_name(f->judged->verdict) : "")
             << (f->reduced_judged ? std::string(", reduced: ") + oracle::verdict_name(f->reduced_judged->verdict) : "")
             << "\n"
             << oracle::describe(f->reduced) << f->reduced_diff
             << (f->reduced_judged ? f->reduced_judged->text
                 : f->judged       ? f->judged->text
                                   : std::string());
  }
  const char* out = std::getenv("LAYOUT_SWEEP_REPORT");
  bool written = false;
  if (out) {
    std::ofstream file(out);
    file << report.str();
    // Closed before the state is read, so that a failure to write out the last buffered text
    // counts too.
    file.close();
    written = !file.fail();
  }
  // A long sweep keeps its report on the output when the file cannot take it.
  if (!written) std::printf("%s", report.str().c_str());
  EXPECT_TRUE(!out || written) << "the report could not be written to " << out;
  // Comes after the report is out, so the trees it counts can be looked up there. The message
  // names only the first, and the test for an empty list keeps `unlisted[0]` from being read when
  // there is none.
  EXPECT_TRUE(unlisted.empty()) << unlisted.size()
                                << " tree(s) have both browsers against the engine and are not listed; the first: "
                                << (unlisted.empty()
                                        ? ""
                                        : unlisted[0]->generator + ", seed " + std::to_string(unlisted[0]->seed) +
                                              ", tree " + std::to_string(unlisted[0]->index));
}

}  // namespace
}  // namespace sweep_tests_local
