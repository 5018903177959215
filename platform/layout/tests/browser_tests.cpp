// Layouts compared with Chromium's: a table of hand cases per property and thousands of small
// trees generated from seeds. Skipped when Chromium is not installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <tuple>
#include <utility>
#include <cstdio>

#include "generate.hpp"
#include "oracle.hpp"
#include "quorvel_utils/test_conditions.hpp"

namespace browser_tests_local {
namespace {

using namespace layout;
using oracle::Case;
using oracle::CaseNode;

// How a run judges the trees that differ from the browser.
struct Judge {
  std::string seed;    // named in every message
  std::string replay;  // the value of LAYOUT_SEED that makes the same trees
  // Trees that still differ, each with what it differs in (the lines `compare` gives: the boxes
  // and the amounts). Any other difference fails, and so does a listed tree that agrees, until
  // it is taken off, so the list only shrinks.
  std::map<size_t, std::string> known;
  // Set: differences are reported, and fail only when more trees than this differ.
  std::optional<size_t> allowed;
  // Trees where Firefox agrees with Chromium against the engine, each with why it is left so.
  // Any other such tree fails, and so does a listed one Firefox no longer judges so.
  std::map<size_t, std::string> both_browsers;
  // Set: such trees, which a changing seed cannot list, are reported, and fail only when more
  // of them than this are found.
  std::optional<size_t> allowed_both_browsers;
};

// Firefox asked about every tree that differs from Chromium: where it agrees with the engine
// Chromium alone departs; where it agrees with Chromium both browsers are against the engine,
// which fails unless the tree is listed with its reason.
void ask_firefox(const std::vector<Case>& cases, const std::vector<std::vector<oracle::BrowserBox>>& chromium,
                 const std::vector<size_t>& disputed, const Judge& judge, const std::string& of_seed) {
  for (const auto& [i, reason] : judge.both_browsers)
    if (std::find(disputed.begin(), disputed.end(), i) == disputed.end())
      ADD_FAILURE() << "tree " << i << of_seed << " is listed as both browsers against the engine (" << reason
                    << ") but agrees with Chromium: take it off the list";
  if (disputed.empty()) return;
  if (!oracle::firefox_installed())
    QUORVEL_SKIP_MISSING() << "firefox-esr or puppeteer-core (build-tools/) is not installed, so the "
                           << disputed.size() << " trees that differ from Chromium are not judged by Firefox";
  std::vector<Case> page;
  for (size_t i : disputed) page.push_back(cases[i]);
  auto firefox = oracle::run_firefox(page);
  ASSERT_TRUE(firefox.has_value()) << "firefox did not lay the cases out";
  std::map<oracle::Verdict, std::vector<size_t>> by_verdict;
  std::string unlisted;
  size_t unlisted_count = 0, over_half_px = 0;
  for (size_t k = 0; k < disputed.size(); ++k) {
    const size_t i = disputed[k];
    const oracle::Judgement j = oracle::judge(cases[i], chromium[i], (*firefox)[k]);
    by_verdict[j.verdict].push_back(i);
    const auto listed = judge.both_browsers.find(i);
    const bool both = j.verdict == oracle::Verdict::BothBrowsers;
    over_half_px += j.against_by_over_half_px;
    if (listed != judge.both_browsers.end() && !both)
      ADD_FAILURE() << "tree " << i << of_seed << " is listed as both browsers against the engine (" << listed->second
                    << ") but Firefox judges it " << oracle::verdict_name(j.verdict) << ":\n"
                    << j.text;
    if (both && listed == judge.both_browsers.end()) {
      ++unlisted_count;
      if (!judge.allowed_both_browsers)
        ADD_FAILURE() << oracle::describe(cases[i]) << of_seed << ": both browsers against the engine\n" << j.text;
      else if (unlisted.size() < 4000)
        unlisted += oracle::describe(cases[i]) + j.text;
    }
  }
  std::string counts;
  for (const auto& [v, trees] : by_verdict) {
    std::string list;
    for (size_t i : trees) list += (list.empty() ? "" : ", ") + std::to_string(i);
    counts += std::string(counts.empty() ? "" : "; ") + oracle::verdict_name(v) + ": " + list;
  }
  std::printf("firefox on the %zu trees%s that differ from Chromium: %s; both browsers against the engine by over 0.5 px "
              "in %zu\n",
              disputed.size(), of_seed.c_str(), counts.c_str(), over_half_px);
  if (!judge.allowed_both_browsers) return;
  std::printf("%zu trees%s with both browsers against the engine, at most %zu may\n", unlisted_count, of_seed.c_str(),
              *judge.allowed_both_browsers);
  if (unlisted_count > *judge.allowed_both_browsers)
    ADD_FAILURE() << "more trees" << of_seed << " have both browsers against the engine than the rate measured by the "
                  << "sweep makes likely; the first:\n"
                  << unlisted;
  else if (!unlisted.empty())
    std::printf("both browsers against the engine, the first:\n%s", unlisted.c_str());
}

void run(const std::vector<Case>& cases, const Judge& judge = {}) {
  if (std::system("command -v chromium >/dev/null 2>&1") != 0) QUORVEL_SKIP_MISSING() << "chromium is not installed";
  // Pages of a few thousand trees keep each browser run small.
  constexpr size_t kPage = 1000;
  std::optional<std::vector<std::vector<oracle::BrowserBox>>> boxes{std::in_place};
  for (size_t from = 0; from < cases.size(); from += kPage) {
    auto page =
        oracle::run_chromium({cases.begin() + static_cast<std::ptrdiff_t>(from),
                              cases.begin() + static_cast<std::ptrdiff_t>(std::min(cases.size(), from + kPage))});
    ASSERT_TRUE(page.has_value()) << "chromium did not lay the cases out";
    boxes->insert(boxes->end(), std::make_move_iterator(page->begin()), std::make_move_iterator(page->end()));
  }
  const std::string of_seed = judge.seed.empty() ? "" : " of seed " + judge.seed;
  const char* only = std::getenv("LAYOUT_CASE");  // a case index, to look at one case alone
  if (only && std::getenv("LAYOUT_CASE_PAGE"))
    std::ofstream(std::getenv("LAYOUT_CASE_PAGE")) << oracle::html_page({cases.at(std::stoul(only))});
  const bool all = std::getenv("LAYOUT_ALL_DIFFERENCES") != nullptr;
  std::vector<size_t> unknown, known_differing, disputed;
  std::string described;
  for (size_t i = 0; i < cases.size(); ++i) {
    if (only && std::to_string(i) != only) continue;
    std::string diff = oracle::compare(cases[i], (*boxes)[i]);
    if (!diff.empty()) disputed.push_back(i);
    if (auto listed = judge.known.find(i); listed != judge.known.end() && !all && !only) {
      if (diff.empty())
        ADD_FAILURE() << "tree " << i << of_seed << " is listed as differing but agrees: take it off the list";
      else if (diff != listed->second)
        ADD_FAILURE() << oracle::describe(cases[i]) << of_seed << " differs otherwise than listed:\n"
                      << diff << "listed:\n"
                      << listed->second;
      else
        known_differing.push_back(i);
      continue;
    }
    if (diff.empty()) continue;
    unknown.push_back(i);
    if (!judge.allowed || only)
      ADD_FAILURE() << oracle::describe(cases[i]) << of_seed << "\n" << diff;
    else if (unknown.size() <= 5)
      described += oracle::describe(cases[i]) + diff;
  }
  auto list = [](const std::vector<size_t>& v) {
    std::string o;
    for (size_t i : v) o += (o.empty() ? "" : ", ") + std::to_string(i);
    return o.empty() ? std::string("none") : o;
  };
  if (judge.allowed && !only) {
    std::printf(
        "%zu of %zu trees%s differ from the browser (%s), at most %zu may; LAYOUT_SEED=%s LAYOUT_CASE=n "
        "replays tree n\n",
        unknown.size(), cases.size(), of_seed.c_str(), list(unknown).c_str(), *judge.allowed, judge.replay.c_str());
    EXPECT_LE(unknown.size(), *judge.allowed)
        << "more trees" << of_seed << " differ than the known classes of differences make likely; the first:\n"
        << described;
    ask_firefox(cases, *boxes, disputed, judge, of_seed);
    return;
  }
  EXPECT_TRUE(unknown.empty()) << unknown.size() << " of " << cases.size() << " trees" << of_seed
                               << " differ and are not known to: " << list(unknown);
  if (unknown.empty())
    std::printf("%zu of %zu cases%s agree with the browser; %zu known to differ\n",
                cases.size() - known_differing.size(), cases.size(), of_seed.c_str(), known_differing.size());
  ask_firefox(cases, *boxes, disputed, judge, of_seed);
}

// Hand cases, one or more per property.
LengthPercentageAuto px(float v) { return LengthPercentageAuto::length(v); }
LengthPercentageAuto pc(float v) { return LengthPercentageAuto::percent(v); }
CaseNode measured(float w, float h, std::function<void(Style&)> f = {}) {
  CaseNode n;
  n.measured = Size<float>{w, h};
  if (f) f(n.style);
  return n;
}
CaseNode node(std::function<void(Style&)> f, std::vector<CaseNode> kids = {}) {
  CaseNode n;
  f(n.style);
  n.children = std::move(kids);
  return n;
}
CaseNode sized(float w, float h, std::function<void(Style&)> f = {}) {
  return node([&](Style& s) {
    s.size = {px(w), px(h)};
    if (f) f(s);
  });
}

// A hand case where Chromium departs from CSS's text, which the engine keeps to: one box (by its
// place in document order), where CSS puts it and where each browser does.
struct Box {
  float x, y, width, height;
};
struct Departure {
  Case tree;
  size_t box;
  Box css;       // the engine's too, unless it follows the browsers
  Box chromium;  // Firefox's is CSS's, unless `both_browsers` says why Firefox's is Chromium's
  std::string both_browsers;
  // Where both browsers agree against CSS's text the engine follows them: the case is also one of
  // the hand cases compared with Chromium.
  bool followed = false;
};

// CSS Grid's maximize step (12.6) stops rows of an indefinite height at the grid's inner size at
// its maximum height; both browsers grow them to their limits past it.
constexpr const char* kRowsPastMaximum = "rows maximized past a maximum height, against CSS Grid 12.6";

std::vector<Case> hand_cases(std::vector<Departure>& departures) {
  std::vector<Case> c;
  auto add = [&](std::string name, CaseNode root) { c.push_back({std::move(name), 300, 200, std::move(root)}); };
  auto depart = [&](std::string name, CaseNode root, size_t box, Box css, Box chromium) {
    departures.push_back({{std::move(name), 300, 200, std::move(root)}, box, css, chromium, {}});
  };
  // Where both browsers put the box elsewhere than CSS's text, and the engine follows them.
  auto follow = [&](std::string name, CaseNode root, size_t box, Box css, Box browsers, std::string reason) {
    c.push_back({name, 300, 200, root});
    departures.push_back({{std::move(name), 300, 200, std::move(root)}, box, css, browsers, std::move(reason), true});
  };
  auto three = [] { return std::vector<CaseNode>{measured(20, 10), measured(40, 15), measured(30, 25)}; };
  for (FlexDirection d :
       {FlexDirection::Row, FlexDirection::Column, FlexDirection::RowReverse, FlexDirection::ColumnReverse})
    add("direction", node([&](Style& s) { s.flex_direction = d; }, three()));
  for (FlexWrap w : {FlexWrap::Wrap, FlexWrap::WrapReverse})
    add("wrap", node(
                    [&](Style& s) {
                      s.flex_wrap = w;
                      s.size.width = px(70);
                    },
                    three()));
  add("grow", node([](Style&) {}, {sized(10, 10, [](Style& s) { s.flex_grow = 1; }),
                                   sized(10, 10, [](Style& s) { s.flex_grow = 2; })}));
  add("shrink", node([](Style& s) { s.size.width = px(100); }, {sized(80, 10, [](Style& s) { s.flex_shrink = 1; }),
                                                                sized(80, 10, [](Style& s) { s.flex_shrink = 3; })}));
  // Flexed sizes come in whole 1/64 px units, what one share's rounding loses passing on (three
  // thirds of 100 px: 33.328, 33.344, 33.328; 3.4965 px shrunk off becomes 3.5), which a ratio
  // child ten times as tall shows.
  auto tenfold = [] {
    return node([](Style& s) {
      s.flex_grow = 1;
      s.aspect_ratio = 0.1f;
    });
  };
  add("grown in whole units", node(
                                  [](Style& s) {
                                    s.size.width = px(100);
                                    s.align_items = AlignItems::FlexStart;
                                  },
                                  {node([](Style& s) {
                                     s.flex_grow = 1;
                                     s.flex_basis = px(0);
                                   }),
                                   node(
                                       [](Style& s) {
                                         s.flex_grow = 1;
                                         s.flex_basis = px(0);
                                       },
                                       {tenfold()}),
                                   node([](Style& s) {
                                     s.flex_grow = 1;
                                     s.flex_basis = px(0);
                                   })}));
  add("shrunk in whole units", node(
                                   [](Style& s) {
                                     s.size.width = px(275);
                                     s.align_items = AlignItems::FlexStart;
                                   },
                                   {node(
                                        [](Style& s) {
                                          s.padding.left = LengthPercentage::length(6);
                                          s.padding.right = LengthPercentage::length(3);
                                          s.flex_basis = px(59);
                                        },
                                        {tenfold()}),
                                    measured(236, 10, [](Style& s) { s.min_size.width = px(0); })}));
  // So do the places of items spaced around: five in 100.140625 px sit at 10, 30.031, 50.063,
  // 70.078 and 90.109, not on exact fifths (10.014 to 90.127).
  add("spaced in whole units", node(
                                   [](Style& s) {
                                     s.size.width = px(100.140625f);
                                     s.justify_content = AlignContent::SpaceAround;
                                   },
                                   {sized(0, 10), sized(0, 10), sized(0, 10), sized(0, 10), sized(0, 10)}));
  add("basis", node([](Style&) {}, {measured(20, 10,
                                             [](Style& s) {
                                               s.flex_basis = px(50);
                                               s.flex_grow = 1;
                                             }),
                                    measured(20, 10, [](Style& s) { s.flex_basis = pc(0.25f); })}));
  add("auto margins",
      node([](Style& s) { s.size.height = px(60); },
           {sized(20, 20, [](Style& s) { s.margin.left = LengthPercentageAuto::auto_(); }), sized(20, 20, [](Style& s) {
              s.margin.top = LengthPercentageAuto::auto_();
              s.margin.bottom = LengthPercentageAuto::auto_();
            })}));
  for (AlignContent a :
       {AlignContent::FlexStart, AlignContent::FlexEnd, AlignContent::Center, AlignContent::SpaceBetween,
        AlignContent::SpaceAround, AlignContent::SpaceEvenly, AlignContent::Stretch})
    add("align-content", node(
                             [&](Style& s) {
                               s.flex_wrap = FlexWrap::Wrap;
                               s.size = {px(70), px(120)};
                               s.align_content = a;
                               s.justify_content = a;
                             },
                             three()));
  for (AlignItems a :
       {AlignItems::Start, AlignItems::End, AlignItems::Center, AlignItems::Baseline, AlignItems::Stretch})
    add("align-items", node(
                           [&](Style& s) {
                             s.size.height = px(50);
                             s.align_items = a;
                           },
                           {measured(20, 10, [](Style& s) { s.margin.top = px(5); }), measured(20, 30)}));
  add("min-content minimum",
      node([](Style& s) { s.size.width = px(50); }, {measured(40, 10), measured(40, 10, [](Style& s) {
                                                       s.overflow = {Overflow::Hidden, Overflow::Hidden};
                                                     })}));
  add("aspect ratio", node([](Style& s) { s.align_items = AlignItems::Start; }, {node([](Style& s) {
                                                                                   s.size.width = px(40);
                                                                                   s.aspect_ratio = 2.0f;
                                                                                 }),
                                                                                 measured(10, 10, [](Style& s) {
                                                                                   s.size.height = px(30);
                                                                                   s.aspect_ratio = 0.5f;
                                                                                 })}));
  add("percentages", node(
                         [](Style& s) {
                           s.size = {px(200), px(100)};
                         },
                         {measured(10, 10, [](Style& s) {
                           s.size.width = pc(0.5f);
                           s.padding.left = LengthPercentage::percent(0.1f);
                           s.margin.top = pc(0.05f);
                         })}));
  add("percentages of flexed and stretched items",
      node(
          [](Style& s) {
            s.flex_direction = FlexDirection::Column;
            s.size.height = px(120);
          },
          {node([](Style& s) { s.flex_grow = 1; }, {measured(10, 10, [](Style& s) { s.size.height = pc(0.5f); })}),
           node([](Style& s) { s.size.height = px(30); }, {measured(10, 10, [](Style& s) {
                  s.size = {pc(0.5f), pc(1)};
                })})}));
  add("percentages in an indefinite column",
      node([](Style& s) { s.flex_direction = FlexDirection::Column; },
           {node([](Style& s) { s.flex_grow = 1; }, {measured(10, 10, [](Style& s) { s.size.height = pc(0.5f); })})}));
  add("gaps", node(
                  [](Style& s) {
                    s.flex_wrap = FlexWrap::Wrap;
                    s.size.width = px(90);
                    s.gap = {LengthPercentage::length(7), LengthPercentage::percent(0.1f)};
                  },
                  three()));
  add("absolute", node(
                      [](Style& s) {
                        s.size = {px(100), px(80)};
                        s.padding = {LengthPercentage::length(5), {}, LengthPercentage::length(3), {}};
                        s.border = {LengthPercentage::length(2), {}, LengthPercentage::length(2), {}};
                      },
                      {measured(20, 10,
                                [](Style& s) {
                                  s.position = Position::Absolute;
                                  s.inset = {px(5), px(10), px(4), LengthPercentageAuto::auto_()};
                                }),
                       measured(20, 10,
                                [](Style& s) {
                                  s.position = Position::Absolute;
                                  s.inset.right = pc(0.1f);
                                  s.inset.bottom = px(0);
                                }),
                       measured(20, 10, [](Style& s) { s.position = Position::Absolute; })}));
  add("display none",
      node([](Style&) {},
           {measured(20, 10), measured(30, 30, [](Style& s) { s.display = Display::None; }), measured(20, 10)}));
  add("block", node([](Style& s) { s.display = Display::Block; },
                    {measured(20, 10, [](Style& s) { s.margin.bottom = px(10); }),
                     measured(20, 10, [](Style& s) { s.margin.top = px(5); }), sized(50, 10, [](Style& s) {
                       s.margin.left = LengthPercentageAuto::auto_();
                       s.margin.right = LengthPercentageAuto::auto_();
                     })}));
  add("block margins through parents", node([](Style& s) { s.display = Display::Block; },
                                            {node(
                                                 [](Style& s) {
                                                   s.display = Display::Block;
                                                   s.margin.top = px(4);
                                                   s.margin.bottom = px(2);
                                                 },
                                                 {measured(20, 10, [](Style& s) { s.margin.top = px(9); }),
                                                  measured(20, 10, [](Style& s) { s.margin.bottom = px(6); })}),
                                             measured(20, 10, [](Style& s) { s.margin.top = px(3); }),
                                             node(
                                                 [](Style& s) {
                                                   s.display = Display::Block;
                                                   s.padding.top = LengthPercentage::length(1);
                                                 },
                                                 {measured(20, 10, [](Style& s) { s.margin.top = px(5); })})}));
  add("flex base sizes ignore the item's own limits",
      node([](Style&) {}, {node([](Style& s) {
                             s.min_size.width = px(36);
                             s.flex_grow = 1;
                           }),
                           node([](Style& s) { s.flex_grow = 0.5f; }), node([](Style& s) {
                             s.display = Display::Block;
                             s.min_size.width = px(40);
                             s.flex_grow = 0.5f;
                           })}));
  // Contributions to a container's intrinsic width: a definite basis caps those of an item that
  // cannot grow and floors those of one that cannot shrink; a content basis limits nothing.
  add("definite bases limit intrinsic contributions",
      node([](Style& s) { s.flex_direction = FlexDirection::Column; },
           {node([](Style& s) { s.align_self = AlignItems::Start; },
                 {node([](Style& s) { s.flex_basis = px(75); }), node([](Style& s) { s.display = Display::Block; })}),
            node([](Style& s) { s.align_self = AlignItems::Start; }, {node([](Style& s) {
                   s.display = Display::Block;
                   s.flex_shrink = 0;
                   s.flex_basis = px(57);
                 })}),
            node([](Style& s) { s.align_self = AlignItems::Start; },
                 {node(
                      [](Style& s) {
                        s.overflow.y = Overflow::Hidden;
                        s.flex_basis = px(5);
                      },
                      {sized(103, 10, [](Style& s) { s.display = Display::Block; })}),
                  node([](Style& s) {
                    s.display = Display::Block;
                    s.min_size.width = px(41);
                  })}),
            node([](Style& s) { s.align_self = AlignItems::Start; },
                 {node(
                     [](Style& s) {
                       s.flex_wrap = FlexWrap::WrapReverse;
                       s.flex_shrink = 0;
                     },
                     {measured(33, 33, [](Style& s) { s.margin.right = px(11); }), measured(50, 11),
                      measured(250, 11)})})}));
  // Through a ratio, limits and padding of one axis reach the other, and an auto axis keeps
  // room for the content.
  add("aspect ratios with limits and content",
      node([](Style& s) { s.align_items = AlignItems::Start; },
           {node([](Style& s) {
              s.min_size.height = px(19);
              s.aspect_ratio = 2.0f;
            }),
            node([](Style& s) {
              s.padding = {LengthPercentage::length(3), {}, LengthPercentage::length(8), LengthPercentage::length(6)};
              s.aspect_ratio = 2.0f;
            }),
            measured(39, 11,
                     [](Style& s) {
                       s.max_size.height = px(31);
                       s.aspect_ratio = 1.0f;
                     }),
            measured(52, 30,
                     [](Style& s) {
                       s.size.height = px(4);
                       s.aspect_ratio = 2.0f;
                     }),
            node([](Style& s) { s.flex_direction = FlexDirection::Column; }, {measured(36, 36,
                                                                                       [](Style& s) {
                                                                                         s.max_size.width = px(34);
                                                                                         s.aspect_ratio = 2.0f;
                                                                                       })}),
            measured(23, 15, [](Style& s) {
              s.position = Position::Absolute;
              s.inset = {LengthPercentageAuto::auto_(), px(25), px(13), LengthPercentageAuto::auto_()};
              s.size.height = px(0);
              s.aspect_ratio = 1.0f;
            })}));
  // A ratio box's content width, its automatic minimum in a row, resolves its children's
  // percentage heights against a height set on it, not one its ratio gives from its set width:
  // both browsers shrink it beside its sibling (86.7 beside 84.3).
  for (Display d : {Display::Block, Display::Grid, Display::Flex}) {
    CaseNode ratio_box = node(
        [&](Style& s) {
          s.display = d;
          s.size.width = px(107);
          s.aspect_ratio = 0.5f;
        },
        {node([](Style& s) {
          s.size.height = pc(0.5f);
          s.aspect_ratio = 1.0f;
        })});
    add("ratio boxes' content widths without the height their ratio gives",
        node([](Style& s) { s.size.width = px(171); }, {node([](Style& s) { s.size.width = px(104); }), ratio_box}));
  }
  // An empty ratio grid's automatic minimum in a column is the height its ratio gives from its
  // tracks' width, as a ratio box's with content: both browsers 53 by 106.
  add("empty ratio grids' automatic minimums from their tracks",
      node(
          [](Style& s) {
            s.flex_direction = FlexDirection::Column;
            s.align_items = AlignItems::Start;
          },
          {node([](Style& s) {
            s.display = Display::Grid;
            s.aspect_ratio = 0.5f;
            s.flex_basis = px(62);
            s.grid_template_columns = {TrackDefinition::track(TrackSizing::length(53))};
          })}));
  add("aspect ratios of column items",
      node([](Style& s) { s.size.height = px(163); },
           {node(
                [](Style& s) {
                  s.flex_direction = FlexDirection::Column;
                  s.size.width = px(150);
                },
                {measured(49, 29,
                          [](Style& s) {
                            s.display = Display::Block;
                            s.aspect_ratio = 2.0f;
                            s.flex_grow = 0.5f;
                            s.align_self = AlignItems::End;
                          })}),
            node([](Style& s) { s.flex_direction = FlexDirection::ColumnReverse; }, {measured(4, 36, [](Style& s) {
                   s.size.width = pc(1);
                   s.aspect_ratio = 2.0f;
                 })})}));
  // Between two insets a box is aligned by its self-alignment, sized to fit unless stretched, and
  // kept inside its containing block when it overflows that room.
  auto abs = [](Rect<LengthPercentageAuto> inset, std::function<void(Style&)> f) {
    return node([=](Style& s) {
      s.position = Position::Absolute;
      s.inset = inset;
      f(s);
    });
  };
  const LengthPercentageAuto a = LengthPercentageAuto::auto_();
  add("absolute boxes aligned between insets",
      node([](Style& s) { s.size.height = px(49); },
           {abs({pc(0.25f), px(23), pc(0.5f), px(10)}, [](Style& s) { s.align_self = AlignItems::End; }),
            abs({px(10), a, px(25), px(27)},
                [](Style& s) {
                  s.size.height = px(67);
                  s.align_self = AlignItems::FlexEnd;
                }),
            abs({px(2), a, pc(1), pc(0.75f)},
                [](Style& s) {
                  s.size.height = pc(0.25f);
                  s.align_self = AlignItems::FlexStart;
                }),
            abs({a, px(3), pc(1), px(25)},
                [](Style& s) {
                  s.border = {LengthPercentage::length(4), LengthPercentage::length(3), LengthPercentage::length(1),
                              LengthPercentage::length(2)};
                  s.align_self = AlignItems::Stretch;
                }),
            abs({px(30), a, px(17), px(30)}, [](Style& s) { s.min_size.height = px(30); })}));
  add("absolute static position spaced evenly",
      node(
          [](Style& s) {
            s.flex_direction = FlexDirection::ColumnReverse;
            s.justify_content = AlignContent::SpaceEvenly;
          },
          {abs({px(14), a, a, a}, [](Style& s) { s.size.height = px(68); })}));
  // A ratio box whose height is set by its size or its insets is at least as wide as its
  // content, whatever its width; a minimum height does not reach that floor through the ratio.
  auto abs_ratio = [&](Rect<LengthPercentageAuto> inset, float w, float h, std::function<void(Style&)> f) {
    return measured(w, h, [=](Style& s) {
      s.position = Position::Absolute;
      s.inset = inset;
      s.aspect_ratio = 2.0f;
      s.size.width = px(10);
      f(s);
    });
  };
  add("absolute ratio boxes as wide as their content",
      node(
          [](Style& s) {
            s.size = {px(100), px(90)};
          },
          {abs_ratio({a, a, a, a}, 56, 19, [](Style& s) { s.size.height = px(10); }),
           abs_ratio({a, a, px(0), px(0)}, 56, 19, [](Style&) {}), abs_ratio({a, a, a, a}, 56, 19, [](Style&) {}),
           abs_ratio({a, a, a, a}, 0, 30,
                     [](Style& s) {
                       s.display = Display::Block;
                       s.size = {pc(0.25f), px(31)};
                       s.min_size.height = px(56);
                     }),
           node(
               [](Style& s) {
                 s.position = Position::Absolute;
                 s.size = {px(10), px(10)};
                 s.aspect_ratio = 2.0f;
                 s.flex_wrap = FlexWrap::Wrap;
               },
               {measured(56, 19), measured(40, 19)})}));
  // Margins collapse through empty block boxes, also ones holding only such boxes, but not
  // through boxes that start their own formatting context (flex, grid, scroll containers).
  auto block = [](std::function<void(Style&)> f, std::vector<CaseNode> kids = {}) {
    return node(
        [f](Style& s) {
          s.display = Display::Block;
          f(s);
        },
        std::move(kids));
  };
  add("block margins through empty boxes",
      block([](Style&) {}, {block([](Style&) {}, {block([](Style& s) { s.margin.bottom = px(7); })}), measured(20, 10),
                            block([](Style&) {}, {block([](Style& s) { s.margin.top = px(6); }),
                                                  block([](Style& s) { s.margin.bottom = pc(0.1f); })}),
                            node([](Style& s) {
                              s.margin.top = px(12);
                              s.margin.bottom = pc(0.1f);
                            }),
                            block([](Style& s) {
                              s.overflow.y = Overflow::Hidden;
                              s.margin.top = px(1);
                              s.margin.bottom = px(2);
                            }),
                            block([](Style& s) { s.padding.bottom = LengthPercentage::length(1); },
                                  {block([](Style& s) { s.margin.top = px(9); })}),
                            measured(20, 10)}));
  // A box of no height whose ratio gives its width still has its content (measured at that
  // width) between its margins, which then do not collapse through it: both browsers 9 tall.
  add("block margins around ratio boxes of no height",
      node([](Style&) {}, {block([](Style&) {}, {measured(8, 24, [](Style& s) {
                                   s.display = Display::Block;
                                   s.margin.top = px(6);
                                   s.margin.bottom = px(3);
                                   s.size.height = px(0);
                                   s.aspect_ratio = 2.0f;
                                 })})}));
  // A block's intrinsic width measures a child whose width comes from its ratio, so the child's
  // content minimum counts.
  add("block widths around ratio children",
      node([](Style&) {}, {block([](Style&) {}, {block([](Style&) {}, {measured(56, 32, [](Style& s) {
                                                         s.display = Display::Block;
                                                         s.size.height = px(69);
                                                         s.aspect_ratio = 0.5f;
                                                       })})})}));
  // Its padding and border are a minimum height, which its ratio carries over to its width.
  add("block widths from ratio and padding",
      block([](Style&) {}, {block([](Style& s) { s.max_size.width = px(13); }, {block([](Style& s) {
                                    s.padding.bottom = LengthPercentage::length(8);
                                    s.aspect_ratio = 2.0f;
                                  })})}));
  // A first child's top margin passes through the top of a parent of fixed height.
  add("block margins through the top of a fixed-height box",
      node([](Style&) {}, {block([](Style&) {}, {block([](Style& s) { s.size.height = px(68); },
                                                       {block([](Style& s) { s.margin.top = px(2); })})})}));
  // A maximum height that cuts the content short keeps the last child's margin inside the box.
  for (float limit : {46.0f, 100.0f})
    add("block margins and maximum heights",
        block([](Style&) {}, {block([=](Style& s) { s.max_size.height = px(limit); },
                                    {block([](Style& s) { s.margin.bottom = px(33); }, {sized(10, 48)})}),
                              sized(10, 10)}));
  // Across a column, items align their left border edges; wrapping in reverse aligns from the right.
  for (FlexWrap w : {FlexWrap::NoWrap, FlexWrap::WrapReverse})
    add("baselines across columns", node(
                                        [&](Style& s) {
                                          s.flex_direction = FlexDirection::ColumnReverse;
                                          s.flex_wrap = w;
                                          s.align_items = AlignItems::Baseline;
                                        },
                                        {measured(20, 10, [](Style& s) { s.margin.left = px(10); }), sized(32, 3),
                                         node([](Style& s) { s.min_size.height = px(50); })}));
  // A measured leaf's baseline is the bottom of its content at its width, also when its fixed
  // height cuts that content off or an empty box beside it has its baseline at its bottom edge.
  add("baselines of content overflowing its box",
      node([](Style& s) { s.align_items = AlignItems::Baseline; },
           {block([](Style& s) { s.min_size.width = px(7); }), measured(21, 3, [](Style& s) { s.size.height = px(1); }),
            measured(20, 38, [](Style& s) { s.size.height = px(12); })}));
  // So is that of a leaf whose width comes from its ratio and fixed height.
  add("baselines of ratio leaves", node([](Style& s) { s.align_items = AlignItems::Baseline; },
                                        {block([](Style&) {}, {measured(17, 31,
                                                                        [](Style& s) {
                                                                          s.size.height = px(9);
                                                                          s.aspect_ratio = 2.0f;
                                                                        })}),
                                         block([](Style&) {})}));
  // A block of fixed size takes its baseline from its first child with one.
  add("baselines of fixed-size blocks", node([](Style& s) { s.align_items = AlignItems::Baseline; },
                                             {block([](Style& s) { s.flex_grow = 2; }),
                                              block([](Style& s) { s.size.height = px(47); }, {measured(49, 8)})}));
  // A flex container's baseline comes from its first item's content, also when sized inside a
  // block that is itself aligned by its baseline.
  add("baselines of nested first items",
      node([](Style& s) { s.align_items = AlignItems::Baseline; },
           {block([](Style& s) { s.size.width = px(10); }),
            block([](Style&) {}, {node([](Style&) {}, {measured(48, 13), measured(34, 30)})})}));
  // A reversed container takes its baseline from the last item of its first line, as browsers do.
  for (FlexDirection d : {FlexDirection::RowReverse, FlexDirection::ColumnReverse})
    add("baselines of reversed containers",
        node([](Style& s) { s.align_items = AlignItems::Baseline; },
             {block([](Style& s) { s.size.width = px(10); }),
              node([=](Style& s) { s.flex_direction = d; },
                   {block([](Style& s) { s.size.height = px(6); }, {measured(5, 5)}),
                    block([](Style& s) { s.size.height = px(3); }, {measured(5, 2)})})}));
  // A baseline-aligned item with an auto margin across takes no part: the container's baseline
  // comes from its first item on screen.
  for (FlexDirection d : {FlexDirection::Row, FlexDirection::RowReverse})
    add("baselines past items with auto margins",
        node([](Style& s) { s.align_items = AlignItems::Baseline; },
             {node([=](Style& s) { s.flex_direction = d; }, {sized(10, 30,
                                                                   [](Style& s) {
                                                                     s.margin.bottom = LengthPercentageAuto::auto_();
                                                                     s.align_self = AlignItems::Baseline;
                                                                   }),
                                                             sized(10, 4)}),
              sized(23, 10)}));
  // A flex container of fixed height inside a block still gives the block its baseline.
  add("baselines of fixed-height containers in blocks",
      node([](Style& s) { s.align_items = AlignItems::Baseline; },
           {block([](Style&) {}, {node([](Style& s) { s.size.height = px(47); }, {block([](Style&) {})}),
                                  block([](Style& s) { s.padding.bottom = LengthPercentage::length(1); })}),
            block([](Style&) {}, {block([](Style& s) { s.size.width = px(28); })})}));
  // While a column's item is sized across, its height from flexing is not definite for its
  // children's percentages.
  add("column item widths before definite heights", node([](Style& s) { s.flex_direction = FlexDirection::Column; },
                                                         {node(
                                                             [](Style& s) {
                                                               s.flex_direction = FlexDirection::ColumnReverse;
                                                               s.flex_wrap = FlexWrap::Wrap;
                                                               s.align_self = AlignItems::Baseline;
                                                             },
                                                             {block([](Style& s) {
                                                                s.padding.right = LengthPercentage::length(6);
                                                                s.size.height = pc(0.75f);
                                                              }),
                                                              block([](Style& s) {
                                                                s.padding.right = LengthPercentage::length(7);
                                                                s.padding.bottom = LengthPercentage::length(6);
                                                              })})}));
  // Wrapping in reverse, the line on top gives the baseline.
  add("baselines of containers wrapping in reverse",
      node([](Style& s) { s.align_items = AlignItems::Baseline; },
           {block([](Style&) {}, {node([](Style& s) { s.flex_wrap = FlexWrap::WrapReverse; },
                                       {measured(24, 6, [](Style& s) { s.display = Display::Block; }),
                                        block([](Style& s) { s.margin.left = pc(0.1f); })})}),
            block([](Style&) {}, {block([](Style& s) { s.size.width = px(28); })})}));
  // Percentages of a column's items resolve against its width as its own maximum limits it, also
  // while its height is found from its content.
  add("percentages against a limited column width",
      node([](Style& s) { s.flex_direction = FlexDirection::ColumnReverse; }, {node(
                                                                                  [](Style& s) {
                                                                                    s.max_size.width = px(49);
                                                                                    s.flex_direction =
                                                                                        FlexDirection::ColumnReverse;
                                                                                    s.align_self =
                                                                                        AlignItems::FlexStart;
                                                                                  },
                                                                                  {block([](Style& s) {
                                                                                    s.margin.top = pc(0.1f);
                                                                                    s.size.width = px(67);
                                                                                  })})}));
  // In a column of indefinite height, an item with a definite basis has a definite height for
  // its children's percentages, flexed or not; a percentage basis is not definite there.
  add("column items with definite bases",
      node([](Style& s) { s.flex_direction = FlexDirection::Column; },
           {block([](Style& s) { s.flex_basis = px(100); }, {block([](Style& s) { s.size.height = pc(0.5f); })}),
            block(
                [](Style& s) {
                  s.flex_basis = px(30);
                  s.flex_grow = 1;
                },
                {block([](Style& s) { s.size.height = pc(0.5f); })}),
            block([](Style& s) { s.flex_basis = pc(0.5f); }, {block([](Style& s) { s.size.height = pc(0.5f); })})}));
  // A wrapping column's min-content width is its widest item, as in browsers; its max-content
  // width is the sum of its lines.
  auto wrapping_column = [&](FlexWrap w) {
    auto item = [&](float width) {
      return block([=](Style& s) {
        s.size.width = px(width);
        s.flex_basis = px(20);
      });
    };
    return node(
        [=](Style& s) {
          s.flex_direction = FlexDirection::Column;
          s.flex_wrap = w;
          s.max_size.height = px(25);
        },
        {item(50), item(40), item(30)});
  };
  for (FlexWrap w : {FlexWrap::Wrap, FlexWrap::WrapReverse}) {
    add("wrapping column widths", node([](Style& s) { s.size.width = px(1); }, {wrapping_column(w)}));
    add("wrapping column widths", node([](Style& s) { s.size.width = px(100); }, {wrapping_column(w), sized(50, 10)}));
  }
  // Its intrinsic width takes the items at their heights before they shrink into its limit.
  add("wrapping column widths before flexing",
      block([](Style&) {}, {node([](Style&) {}, {node(
                                                    [](Style& s) {
                                                      s.flex_direction = FlexDirection::Column;
                                                      s.flex_wrap = FlexWrap::Wrap;
                                                      s.max_size.height = px(37);
                                                    },
                                                    {block([](Style& s) {
                                                       s.size.height = px(64);
                                                       s.aspect_ratio = 2.0f;
                                                     }),
                                                     sized(30, 20)})})}));
  // A ratio box's content minimum stays under the maximum carried over from the other axis,
  // unless that axis has a size of its own.
  add("content minimums of ratio boxes under limits",
      block([](Style&) {},
            {node([](Style& s) { s.align_items = AlignItems::Start; }, {node(
                                                                            [](Style& s) {
                                                                              s.flex_direction = FlexDirection::Column;
                                                                              s.flex_wrap = FlexWrap::WrapReverse;
                                                                            },
                                                                            {measured(44, 4,
                                                                                      [](Style& s) {
                                                                                        s.display = Display::Block;
                                                                                        s.max_size.height = px(17);
                                                                                        s.aspect_ratio = 2.0f;
                                                                                      })}),
                                                                        measured(10, 21, [](Style& s) {
                                                                          s.size.width = px(20);
                                                                          s.max_size.width = px(14);
                                                                          s.aspect_ratio = 1.0f;
                                                                        })})}));
  // In definite room its width fits its content: at least its widest item, at most its lines.
  add("wrapping column widths in definite room",
      block(
          [](Style& s) {
            s.size = {px(117), px(149)};
          },
          {node(
              [](Style& s) {
                s.size.height = pc(1);
                s.flex_direction = FlexDirection::ColumnReverse;
              },
              {node(
                  [](Style& s) {
                    s.flex_direction = FlexDirection::ColumnReverse;
                    s.flex_wrap = FlexWrap::WrapReverse;
                    s.align_self = AlignItems::FlexStart;
                  },
                  {block([](Style& s) { s.size.height = pc(0.75f); }), block([](Style& s) { s.size.width = px(117); }),
                   block([](Style& s) {
                     s.min_size.width = px(9);
                     s.flex_basis = px(17);
                   })})})}));
  // Shrunk in a column, it fits its content at the height it flexed to, its lines broken there.
  add("wrapping column widths at their flexed heights", node(
                                                            [](Style& s) {
                                                              s.size.height = px(190);
                                                              s.flex_direction = FlexDirection::Column;
                                                              s.align_items = AlignItems::FlexStart;
                                                            },
                                                            {node(
                                                                 [](Style& s) {
                                                                   s.min_size.height = px(57);
                                                                   s.flex_direction = FlexDirection::Column;
                                                                   s.flex_wrap = FlexWrap::Wrap;
                                                                 },
                                                                 {sized(10, 40), sized(5, 75), sized(22, 37)}),
                                                             sized(10, 40)}));
  // A fixed height of its own breaks its lines for its width before an indefinite height its
  // basis gives, but not before a definite basis.
  for (bool definite : {false, true})
    add("wrapping column widths at their own heights",
        node(
            [](Style& s) {
              s.flex_direction = FlexDirection::ColumnReverse;
              s.align_items = AlignItems::FlexStart;
            },
            {node(
                [=](Style& s) {
                  s.size.height = px(37);
                  s.flex_basis = definite ? px(99) : pc(0.75f);
                  s.flex_direction = FlexDirection::ColumnReverse;
                  s.flex_wrap = FlexWrap::Wrap;
                },
                {measured(35, 38), node([](Style& s) { s.min_size.width = px(72); })})}));
  // Nor without one of its own does it break them at an indefinite height it shrank to.
  add("wrapping column widths at indefinite heights",
      block([](Style&) {},
            {node(
                [](Style& s) {
                  s.max_size.height = px(53);
                  s.flex_direction = FlexDirection::ColumnReverse;
                },
                {node(
                    [](Style& s) {
                      s.min_size.height = px(51);
                      s.align_self = AlignItems::Start;
                      s.flex_direction = FlexDirection::ColumnReverse;
                      s.flex_wrap = FlexWrap::Wrap;
                    },
                    {node([](Style& s) { s.padding.right = LengthPercentage::length(6); }), sized(104, 58)})})}));
  // Stretched in a row of fixed height, it breaks its lines there for the row's content width too.
  add("wrapping column widths in rows of fixed height",
      node([](Style&) {}, {node([](Style& s) { s.size.height = px(58); }, {node(
                                                                              [](Style& s) {
                                                                                s.flex_direction =
                                                                                    FlexDirection::Column;
                                                                                s.flex_wrap = FlexWrap::Wrap;
                                                                              },
                                                                              {node([](Style& s) {
                                                                                 s.size.width = px(85);
                                                                                 s.min_size.height = px(56);
                                                                               }),
                                                                               sized(112, 17)})})}));
  // Inside another, it adds its own content width, its lines broken at its own limits, not at the
  // height it then gets (whose percentages would break them sooner).
  add("wrapping column widths inside wrapping columns",
      node([](Style&) {}, {node(
                              [](Style& s) {
                                s.size.height = px(3);
                                s.flex_direction = FlexDirection::Column;
                                s.flex_wrap = FlexWrap::Wrap;
                              },
                              {node(
                                  [](Style& s) {
                                    s.flex_direction = FlexDirection::ColumnReverse;
                                    s.flex_wrap = FlexWrap::Wrap;
                                  },
                                  {node([](Style& s) {
                                     s.border.right = LengthPercentage::length(3);
                                     s.size.height = pc(0.25f);
                                   }),
                                   node([](Style& s) {
                                     s.border.bottom = LengthPercentage::length(2);
                                     s.min_size.width = px(15);
                                   })})})}));
  // An item of a wrapping column that is not stretched keeps the width it fits in the column's
  // 50 px (CSS Flexbox 9.4: the used cross size is the hypothetical one): a wrapping row of two
  // lines, 60 wide. Chromium lays it out again in its line's 100 px, one line 80 wide.
  depart("unstretched items of wrapping columns",
         node([](Style& s) { s.display = Display::Block; }, {node(
                                                                [](Style& s) {
                                                                  s.size.width = px(50);
                                                                  s.flex_direction = FlexDirection::Column;
                                                                  s.flex_wrap = FlexWrap::Wrap;
                                                                },
                                                                {node(
                                                                     [](Style& s) {
                                                                       s.flex_wrap = FlexWrap::Wrap;
                                                                       s.align_self = AlignItems::FlexStart;
                                                                     },
                                                                     {sized(60, 10), sized(20, 10)}),
                                                                 sized(100, 10)})}),
         2, {0, 0, 60, 20}, {0, 0, 80, 20});
  // As in browsers, a column's ratio item with a minimum height of its own takes the width its
  // flexed height gives, below its content; one in a row keeps its content height.
  for (FlexDirection d : {FlexDirection::ColumnReverse, FlexDirection::Row})
    add("ratio items flexed below their content",
        block(
            [](Style&) {},
            {node([](Style&) {}, {node([=](Style& s) { s.flex_direction = d; },
                                       {block([](Style& s) { s.size.height = pc(1); }), measured(50, 22, [](Style& s) {
                                          s.display = Display::Block;
                                          s.min_size.height = px(1);
                                          s.aspect_ratio = 1.0f;
                                          s.align_self = AlignItems::FlexEnd;
                                        })})})}));
  // A percentage height that behaves as auto keeps its content's width as the minimum; an auto
  // one does not.
  for (Dimension h : {pc(0.25f), Dimension::auto_()})
    add("ratio items with percentage heights shrunk in a column",
        block([](Style&) {}, {node(
                                 [](Style& s) {
                                   s.max_size.height = px(69);
                                   s.flex_direction = FlexDirection::ColumnReverse;
                                 },
                                 {measured(39, 24, [=](Style& s) {
                                   s.size.height = h;
                                   s.min_size.height = px(35);
                                   s.aspect_ratio = 0.5f;
                                   s.align_self = AlignItems::FlexEnd;
                                 })})}));
  // Under a maximum height as well, the content's width stands past what that maximum carries
  // over while the percentage height behaves as auto; an auto height gives the width through it.
  for (Dimension h : {pc(0.5f), Dimension::auto_()})
    add("ratio items with percentage heights under a maximum height in a column",
        node([](Style& s) { s.flex_direction = FlexDirection::ColumnReverse; }, {measured(35, 34, [=](Style& s) {
               s.size.height = h;
               s.max_size.height = px(24);
               s.aspect_ratio = 1.0f;
               s.align_self = AlignItems::Center;
             })}));
  // Its content height, which limits how far it shrinks, is its longest line when broken at its
  // own height, as in browsers.
  for (FlexWrap w : {FlexWrap::Wrap, FlexWrap::NoWrap})
    add("wrapping column content heights",
        block([](Style&) {},
              {node(
                  [](Style& s) {
                    s.flex_direction = FlexDirection::Column;
                    s.max_size.height = px(17);
                  },
                  {node(
                      [=](Style& s) {
                        s.flex_direction = FlexDirection::ColumnReverse;
                        s.flex_wrap = w;
                        s.size.height = px(54);
                      },
                      {block([](Style& s) { s.padding.bottom = LengthPercentage::length(7); }), block([](Style& s) {
                         s.margin.top = pc(0.1f);
                         s.border.bottom = LengthPercentage::length(3);
                       }),
                       measured(40, 25, [](Style& s) {
                         s.display = Display::Block;
                         s.border.bottom = LengthPercentage::length(2);
                       })})})}));
  // Without a height of its own its lines break at its maximum height, or at a minimum above it.
  add("wrapping column content heights under maximums",
      node([](Style&) {}, {node([](Style& s) { s.flex_direction = FlexDirection::Column; },
                                {node(
                                    [](Style& s) {
                                      s.max_size.height = px(73);
                                      s.flex_direction = FlexDirection::Column;
                                      s.flex_wrap = FlexWrap::Wrap;
                                    },
                                    {measured(2, 36), node([](Style& s) { s.min_size.height = px(42); })})})}));
  add("wrapping column content heights under maximums",
      block([](Style&) {}, {node(
                               [](Style& s) {
                                 s.min_size.height = px(38);
                                 s.max_size.height = px(15);
                                 s.flex_direction = FlexDirection::Column;
                                 s.flex_wrap = FlexWrap::Wrap;
                               },
                               {node([](Style& s) { s.min_size.height = px(5); }), sized(30, 12)})}));
  // A last child's bottom margin passes through a minimum height its content reaches, and is
  // dropped when the minimum makes the box taller.
  for (float min_height : {13.0f, 31.0f})
    add("block bottom margins and minimum heights",
        block([](Style&) {},
              {block([&](Style& s) { s.min_size.height = px(min_height); }, {measured(28, 29,
                                                                                      [](Style& s) {
                                                                                        s.display = Display::Block;
                                                                                        s.margin.bottom = px(5);
                                                                                      })}),
               measured(10, 10, [](Style& s) { s.display = Display::Block; })}));
  auto grid = [](std::function<void(Style&)> f) {
    return [f](Style& s) {
      s.display = Display::Grid;
      f(s);
    };
  };
  add("grid fixed and fr", node(grid([](Style& s) {
                                  s.grid_template_columns = {TrackDefinition::track(TrackSizing::length(50)),
                                                             TrackDefinition::track(TrackSizing::fr(1)),
                                                             TrackDefinition::track(TrackSizing::fr(2))};
                                }),
                                three()));
  add("grid intrinsic tracks",
      node(grid([](Style& s) {
             s.grid_template_columns = {TrackDefinition::track(TrackSizing::min_content()),
                                        TrackDefinition::track(TrackSizing::max_content()),
                                        TrackDefinition::track(TrackSizing::fit_content(LengthPercentage::length(20))),
                                        TrackDefinition::track(TrackSizing::auto_())};
           }),
           {measured(20, 10), measured(40, 15), measured(30, 25), measured(10, 5)}));
  add("grid percent and minmax",
      node(grid([](Style& s) {
             s.grid_template_columns = {
                 TrackDefinition::track(TrackSizing::percent(0.25f)),
                 TrackDefinition::track(TrackSizing::minmax({MinTrackSizing::Kind::Fixed, LengthPercentage::length(30)},
                                                            {MaxTrackSizing::Kind::Fraction, {}, 1}))};
             s.grid_template_rows = {TrackDefinition::track(TrackSizing::length(30))};
           }),
           three()));
  // Free space maximizing the tracks goes on to those still below their limits once others stop
  // (CSS Grid 12.6): the last column takes the 43 px the repetition's three cannot. Chromium shares
  // it to a repetition's tracks (not split by an item's edge) as one, ordered by their room
  // together: the last column, with less, takes its 25 px first, and the rest is left unshared.
  depart(
      "free space to the tracks below their limits",
      node([](Style& s) { s.display = Display::Block; },
           {node(
               grid([](Style& s) {
                 auto up_to = [](float v) {
                   return TrackSizing::minmax({MinTrackSizing::Kind::Auto, {}},
                                              {MaxTrackSizing::Kind::Fixed, LengthPercentage::length(v), 0});
                 };
                 s.size.width = px(100);
                 s.grid_template_columns = {TrackDefinition::repeat(3, {up_to(19)}), TrackDefinition::track(up_to(51))};
               }),
               {node([](Style& s) {
                 s.grid_column = {GridLine::line(4), GridLine::auto_()};
               })})}),
      2, {57, 0, 43, 0}, {57, 0, 25, 0});
  add("grid repeat",
      node(grid([](Style& s) {
             s.grid_template_columns = {TrackDefinition::repeat(3, {TrackSizing::length(30), TrackSizing::length(10)})};
           }),
           three()));
  add("grid auto-fill", node(grid([](Style& s) {
                               s.grid_template_columns = {TrackDefinition::auto_fill({TrackSizing::length(70)})};
                               s.gap.width = LengthPercentage::length(5);
                             }),
                             three()));
  add("grid auto-fit", node(grid([](Style& s) {
                              s.grid_template_columns = {TrackDefinition::auto_fit({TrackSizing::length(40)})};
                              s.justify_content = AlignContent::Center;
                            }),
                            three()));
  // Rows repeat to fill a maximum height, or a minimum one that wins over it.
  add("grid auto-fill",
      node([](Style&) {}, {node(grid([](Style& s) {
                                  s.size.height = pc(0.5f);
                                  s.min_size.height = px(32);
                                  s.max_size.height = px(27);
                                  s.grid_template_rows = {TrackDefinition::auto_fill({TrackSizing::length(15)})};
                                }),
                                {node([](Style&) {}), node([](Style&) {})})}));
  add("grid placement", node(grid([](Style& s) {
                               s.grid_template_columns = {TrackDefinition::repeat(3, {TrackSizing::length(40)})};
                               s.grid_auto_rows = {TrackSizing::length(20)};
                             }),
                             {measured(10, 10,
                                       [](Style& s) {
                                         s.grid_column = {GridLine::line(-1), GridLine::auto_()};
                                       }),
                              measured(10, 10,
                                       [](Style& s) {
                                         s.grid_column = {GridLine::span(2), GridLine::auto_()};
                                       }),
                              measured(10, 10,
                                       [](Style& s) {
                                         s.grid_row = {GridLine::line(3), GridLine::line(5)};
                                       }),
                              measured(10, 10,
                                       [](Style& s) {
                                         s.grid_column = {GridLine::line(5), GridLine::auto_()};
                                       }),
                              measured(10, 10)}));
  add("grid dense", node(grid([](Style& s) {
                           s.grid_template_columns = {TrackDefinition::repeat(3, {TrackSizing::length(40)})};
                           s.grid_auto_flow = GridAutoFlow::RowDense;
                         }),
                         {measured(10, 10),
                          measured(10, 10,
                                   [](Style& s) {
                                     s.grid_column = {GridLine::span(3), GridLine::auto_()};
                                   }),
                          measured(10, 10)}));
  add("grid column flow", node(grid([](Style& s) {
                                 s.grid_template_rows = {TrackDefinition::repeat(2, {TrackSizing::length(20)})};
                                 s.grid_auto_flow = GridAutoFlow::Column;
                               }),
                               three()));
  add("grid negative lines",
      node(grid([](Style& s) { s.grid_template_columns = {TrackDefinition::repeat(2, {TrackSizing::length(40)})}; }),
           {measured(10, 10,
                     [](Style& s) {
                       s.grid_column = {GridLine::line(-4), GridLine::line(-3)};
                     }),
            measured(10, 10)}));
  for (AlignItems a : {AlignItems::Start, AlignItems::End, AlignItems::Center, AlignItems::Stretch})
    add("grid self alignment", node(grid([&](Style& s) {
                                      s.grid_template_columns = {TrackDefinition::repeat(2, {TrackSizing::length(60)})};
                                      s.grid_template_rows = {TrackDefinition::track(TrackSizing::length(40))};
                                      s.justify_items = a;
                                      s.align_items = a;
                                    }),
                                    {measured(20, 10), measured(30, 15)}));
  for (AlignContent a : {AlignContent::Start, AlignContent::End, AlignContent::Center, AlignContent::SpaceBetween,
                         AlignContent::SpaceAround, AlignContent::SpaceEvenly})
    add("grid content alignment",
        node(grid([&](Style& s) {
               s.size.height = px(100);
               s.grid_template_columns = {TrackDefinition::repeat(2, {TrackSizing::length(60)})};
               s.grid_template_rows = {TrackDefinition::repeat(2, {TrackSizing::length(20)})};
               s.justify_content = a;
               s.align_content = a;
             }),
             three()));
  add("grid spanning items", node(grid([](Style& s) {
                                    s.grid_template_columns = {TrackDefinition::track(TrackSizing::auto_()),
                                                               TrackDefinition::track(TrackSizing::auto_())};
                                    s.justify_content = AlignContent::Start;
                                  }),
                                  {measured(100, 10,
                                            [](Style& s) {
                                              s.grid_column = {GridLine::span(2), GridLine::auto_()};
                                            }),
                                   measured(20, 10), measured(30, 10)}));
  // Absolutely positioned grid children: the lines they name bound their containing block; without
  // insets they are aligned in that area (the padding box when the lines are auto).
  auto abs_grid = [](std::function<void(Style&)> f) {
    return measured(20, 10, [f](Style& s) {
      s.position = Position::Absolute;
      f(s);
    });
  };
  add("grid absolute children placed by lines",
      node(grid([](Style& s) {
             s.padding = {LengthPercentage::length(3), LengthPercentage::length(5), LengthPercentage::length(4),
                          LengthPercentage::length(2)};
             s.grid_template_columns = {TrackDefinition::repeat(3, {TrackSizing::length(40)})};
             s.grid_template_rows = {TrackDefinition::repeat(2, {TrackSizing::length(20)})};
           }),
           {measured(10, 10), abs_grid([](Style& s) {
              s.grid_column = {GridLine::line(2), GridLine::line(4)};
              s.grid_row = {GridLine::line(2), GridLine::auto_()};
              s.inset = {px(5), px(5), px(0), LengthPercentageAuto::auto_()};
            }),
            abs_grid([](Style& s) {
              s.grid_column = {GridLine::line(-2), GridLine::auto_()};
              s.justify_self = AlignItems::End;
              s.align_self = AlignItems::Center;
            }),
            abs_grid([](Style& s) {
              s.grid_column = {GridLine::span(2), GridLine::line(3)};
              s.inset.left = pc(0.5f);
            }),
            abs_grid([](Style& s) {
              s.grid_row = {GridLine::line(7), GridLine::auto_()};
            })}));
  for (AlignContent a : {AlignContent::SpaceEvenly, AlignContent::SpaceBetween})
    add("grid items span distributed space",
        node(grid([&](Style& s) {
               s.justify_content = a;
               s.grid_template_columns = {TrackDefinition::repeat(3, {TrackSizing::length(40)})};
             }),
             {node([](Style& s) {
                s.grid_column = {GridLine::auto_(), GridLine::span(2)};
              }),
              measured(10, 10), measured(10, 10, [](Style& s) {
                s.size.width = pc(0.75f);
                s.grid_column = {GridLine::auto_(), GridLine::span(2)};
              })}));
  // Free space shared between tracks comes in whole layout units.
  add("grid content alignment in layout units",
      node(grid([](Style& s) {
             s.size = {px(100), px(100)};
             s.grid_template_columns = {TrackDefinition::repeat(2, {TrackSizing::length(10)})};
             s.grid_template_rows = {TrackDefinition::repeat(2, {TrackSizing::length(10)})};
             s.justify_content = AlignContent::SpaceEvenly;
             s.align_content = AlignContent::SpaceAround;
           }),
           three()));
  // Percentage rows of a grid without a definite height count as auto for that height, then
  // resolve against it.
  add("grid percentage rows in an auto height",
      node([](Style& s) { s.display = Display::Block; }, {node(grid([](Style& s) {
                                                                 s.grid_template_rows = {
                                                                     TrackDefinition::track(TrackSizing::percent(0.5f)),
                                                                     TrackDefinition::track(TrackSizing::auto_())};
                                                               }),
                                                               {measured(51, 17), measured(20, 10)})}));
  // A grid without items has no tracks but still its first line, at the content edge.
  add("grid absolute child against the line of an empty grid",
      node(grid([](Style& s) {
             s.size = {px(120), px(60)};
             s.padding.left = LengthPercentage::length(10);
           }),
           {abs_grid([](Style& s) {
             s.grid_column = {GridLine::auto_(), GridLine::line(1)};
             s.inset.right = px(26);
           })}));
  // Flexible and stretched tracks come in whole layout units; the last stretched one takes the rest.
  add("grid tracks in layout units",
      node(grid([](Style& s) {
             s.size = {px(100), px(100)};
             s.grid_template_columns = {TrackDefinition::repeat(3, {TrackSizing::fr(1)})};
             s.grid_template_rows = {TrackDefinition::repeat(3, {TrackSizing::auto_()})};
           }),
           std::vector<CaseNode>(7, node([](Style&) {}))));
  // What a flexible track's share loses to whole units passes to the next, so that an item
  // spanning several of them fills the space they share.
  add("grid tracks in layout units",
      node([](Style&) {}, {node(grid([](Style& s) {
                                  s.size.width = px(61);
                                  s.border.left = LengthPercentage::length(2);
                                  s.border.right = LengthPercentage::length(1);
                                  s.gap.width = LengthPercentage::length(10);
                                  s.grid_auto_columns = {
                                      TrackSizing::minmax({MinTrackSizing::Kind::Fixed, LengthPercentage::length(5)},
                                                          {MaxTrackSizing::Kind::Fraction, {}, 1})};
                                }),
                                {node([](Style& s) {
                                  s.grid_column = {GridLine::line(4), GridLine::line(1)};
                                })})}));
  add("grid tracks in layout units", node(grid([](Style& s) {
                                            s.size.width = px(341);
                                            s.grid_auto_columns = {TrackSizing::fr(0.5f)};
                                          }),
                                          {node([](Style& s) {
                                            s.grid_column = {GridLine::line(2), GridLine::span(2)};
                                          })}));
  // As in Chromium, the flexible tracks of one repetition of a single track, or the implicit
  // ones (on both sides of an explicit grid without tracks), that no item's edge splits take
  // one share, split evenly with the units over to the first: a 10 px item over three such rows
  // keeps them 10 px tall (3.344, 3.328, 3.328), where shares cut one by one lose a unit; an
  // absolute box ten times as wide as a row is tall shows it. So do maximized ones. Shares are
  // found in single precision, as in Chromium: over rows of 1, 2 and 3 fr, 1.656, 3.344 and 5.
  auto fr_of = [](float f) {
    return TrackSizing::minmax({MinTrackSizing::Kind::Auto, {}}, {MaxTrackSizing::Kind::Fraction, {}, f});
  };
  const TrackSizing fr_row = fr_of(1);
  const TrackSizing up_to_5 = TrackSizing::minmax({MinTrackSizing::Kind::Fixed, LengthPercentage::length(0)},
                                                  {MaxTrackSizing::Kind::Fixed, LengthPercentage::length(5), 0});
  struct RunOfRows {
    std::vector<TrackDefinition> rows;
    TrackSizing autos;
    Line<GridLine> item;
    Line<GridLine> shown;  // the rows of the absolute box
    std::optional<float> height;
  };
  for (const RunOfRows& r : std::vector<RunOfRows>{
           {{}, fr_row, {GridLine::line(-2), GridLine::line(3)}, {GridLine::auto_(), GridLine::line(1)}, {}},
           {{TrackDefinition::repeat(3, {fr_row})},
            fr_row,
            {GridLine::line(1), GridLine::span(3)},
            {GridLine::auto_(), GridLine::line(2)},
            {}},
           {{TrackDefinition::track(fr_of(1)), TrackDefinition::track(fr_of(2)), TrackDefinition::track(fr_of(3))},
            fr_row,
            {GridLine::line(1), GridLine::span(3)},
            {GridLine::line(2), GridLine::line(3)},
            {}},
           {{}, up_to_5, {GridLine::line(-2), GridLine::line(3)}, {GridLine::auto_(), GridLine::line(1)}, 10.0f}})
    add("grid runs of tracks in layout units",
        node(grid([&](Style& s) {
               if (r.height) s.size.height = px(*r.height);
               s.grid_template_columns = {TrackDefinition::repeat(2, {TrackSizing::length(20)})};
               s.grid_template_rows = r.rows;
               s.grid_auto_rows = {r.autos};
             }),
             {measured(10, 10,
                       [&](Style& s) {
                         s.grid_row = r.item;
                         s.grid_column = {GridLine::line(1), GridLine::auto_()};
                       }),
              node([&](Style& s) {
                s.position = Position::Absolute;
                s.inset.top = px(0);
                s.inset.bottom = px(0);
                s.inset.left = px(0);
                s.aspect_ratio = 10.0f;
                s.grid_row = r.shown;
                s.grid_column = {GridLine::line(2), GridLine::auto_()};
              })}));
  // So does a stretched auto track's.
  add("grid tracks in layout units",
      node(grid([](Style&) {}), {node([](Style& s) {
                                   s.grid_column = {GridLine::line(4), GridLine::auto_()};
                                 }),
                                 measured(3, 28, [](Style& s) {
                                   s.grid_column = {GridLine::line(-2), GridLine::auto_()};
                                 })}));
  // Each stretched auto track takes an even share of what it and the later ones have left, cut
  // to whole units: four in 100.03125 px are 25, 25, 25.016 and 25.016 px (not 25, 25.016, 25,
  // 25.016), which a ratio child ten times as tall as the second is wide shows.
  add("grid tracks in layout units",
      node(grid([](Style& s) {
             s.size.width = px(100.03125f);
             s.grid_template_columns = {TrackDefinition::repeat(4, {TrackSizing::auto_()})};
             s.align_items = AlignItems::Start;
           }),
           {node([](Style&) {}), node([](Style&) {}, {node([](Style& s) {
                                        s.flex_grow = 1;
                                        s.aspect_ratio = 0.1f;
                                      })}),
            node([](Style&) {}), node([](Style&) {})}));
  // Free space shared out to tracks below their limits (maximizing them) comes in whole units
  // too: the tracks in order of the room they have, each an even share of what is left, so of
  // 100 px over tracks of 60, 40 and 50 px limits the first, with the most room, takes 33.344
  // and the others 33.328, which a ratio child five times as tall as the first is wide shows.
  add("grid maximized tracks in layout units",
      node(grid([](Style& s) {
             s.size.width = px(100);
             s.align_items = AlignItems::Start;
             s.grid_template_columns = {TrackDefinition::repeat(3, {TrackSizing::auto_()})};
           }),
           {node(
                [](Style& s) {
                  s.min_size.width = px(0);
                  s.flex_direction = FlexDirection::Column;
                },
                {measured(60, 1), node([](Style& s) { s.aspect_ratio = 0.2f; })}),
            node([](Style& s) { s.min_size.width = px(0); }, {measured(40, 1)}),
            node([](Style& s) { s.min_size.width = px(0); }, {measured(50, 1)})}));
  // Chromium shares it to the tracks of one repetition that no item's edge splits as one, by
  // their room together: beside two empty tracks of up to 25 px, 50 px of room together, an auto
  // track of 31 px room goes first and takes 12.328 px of 37 (not the 12.344 left to the last),
  // which the ratio child shows.
  add("grid maximized tracks in layout units",
      node(grid([](Style& s) {
             s.size.width = px(58);
             s.align_items = AlignItems::Start;
             s.grid_template_columns = {
                 TrackDefinition::track(TrackSizing::auto_()),
                 TrackDefinition::repeat(
                     2, {TrackSizing::minmax({MinTrackSizing::Kind::Fixed, LengthPercentage::length(0)},
                                             {MaxTrackSizing::Kind::Fixed, LengthPercentage::length(25), 0})})};
           }),
           {node(
               [](Style& s) {
                 s.min_size.width = px(21);
                 s.flex_direction = FlexDirection::Column;
               },
               {measured(52, 1), node([](Style& s) { s.aspect_ratio = 0.2f; })})}));
  // An item's size spread over the tracks it spans comes in whole units too, each track taking
  // an even share of what is left (25 px over three tracks: 8.328, 8.328, 8.344), so the tracks
  // add up to it: spaced around, the item is 32.5 px wide; the percentage tracks of a grid sized
  // by an item spanning three of them are 18.5 px.
  add("grid spanned tracks in layout units",
      node([](Style&) {},
           {node(grid([](Style& s) { s.grid_template_columns = {TrackDefinition::track(TrackSizing::length(35))}; }),
                 {node(grid([](Style& s) { s.justify_content = AlignContent::SpaceAround; }),
                       {measured(25, 23,
                                 [](Style& s) {
                                   s.grid_column = {GridLine::line(-2), GridLine::line(4)};
                                 }),
                        node([](Style&) {})})})}));
  add("grid spanned tracks in layout units",
      node([](Style&) {}, {node(grid([](Style& s) {
                                  s.gap.width = LengthPercentage::length(9);
                                  s.grid_auto_columns = {TrackSizing::percent(0.5f)};
                                }),
                                {node([](Style& s) {
                                   s.margin.left = px(6);
                                   s.padding.left = LengthPercentage::length(3);
                                   s.padding.right = LengthPercentage::length(8);
                                   s.border.left = LengthPercentage::length(1);
                                   s.border.right = LengthPercentage::length(1);
                                   s.grid_column = {GridLine::line(4), GridLine::line(1)};
                                 }),
                                 node([](Style& s) {
                                   s.grid_column = {GridLine::line(4), GridLine::auto_()};
                                 }),
                                 node([](Style& s) {
                                   s.grid_column = {GridLine::auto_(), GridLine::line(1)};
                                 })})}));
  // ... also when a flex container gives the grid its height.
  add("grid percentage rows in a flexed height", node([](Style& s) { s.flex_direction = FlexDirection::Column; },
                                                      {node(grid([](Style& s) {
                                                              s.size.height = pc(0.25f);
                                                              s.grid_template_rows = {
                                                                  TrackDefinition::track(TrackSizing::percent(0.25f)),
                                                                  TrackDefinition::track(TrackSizing::auto_())};
                                                            }),
                                                            {measured(20, 10), measured(57, 33, [](Style& s) {
                                                               s.grid_row = {GridLine::line(-2), GridLine::auto_()};
                                                             })})}));
  // Without insets or self-alignment, absolutely positioned children follow the grid's item alignment.
  add("grid absolute children aligned by the grid's items",
      node(grid([](Style& s) {
             s.size = {px(200), px(100)};
             s.justify_items = AlignItems::End;
             s.align_items = AlignItems::Center;
           }),
           {abs_grid([](Style&) {}), abs_grid([](Style& s) { s.justify_self = AlignItems::Start; })}));
  // A grid's min-content width counts only the minimums of items in auto-minimum tracks: none for
  // a scroll container, so a centred grid fits its area.
  add("grid min-content width from item minimums",
      node(grid([](Style& s) { s.grid_template_columns = {TrackDefinition::track(TrackSizing::length(27))}; }),
           {node(grid([](Style& s) { s.justify_self = AlignItems::Center; }),
                 {node(
                     [](Style& s) {
                       s.display = Display::Block;
                       s.overflow = {Overflow::Hidden, Overflow::Hidden};
                     },
                     {node([](Style& s) {
                       s.display = Display::Block;
                       s.min_size.width = px(34);
                     })})})}));
  // A grid's max-content width: as in browsers, a scroll container's auto track keeps its
  // minimum (none) until the items spanning it are spread, and only then grows to its content.
  for (bool measured_span : {false, true})
    add("grid max-content widths of a scroll container's track and a spanning item",
        node([](Style&) {}, {node(grid([](Style&) {}),
                                  {node([](Style& s) { s.overflow.y = Overflow::Hidden; }, {measured(45, 9)}),
                                   measured_span ? measured(39, 38,
                                                            [](Style& s) {
                                                              s.grid_column = {GridLine::line(-1), GridLine::line(4)};
                                                            })
                                                 : node([](Style& s) {
                                                     s.min_size.width = px(78);
                                                     s.grid_column = {GridLine::span(2), GridLine::auto_()};
                                                   })})}));
  // Baseline-aligned items of a grid row share one baseline, which is also the grid's own.
  add("grid baselines",
      node([](Style& s) { s.align_items = AlignItems::Baseline; },
           {node(grid([](Style& s) {
                   s.grid_template_columns = {TrackDefinition::repeat(3, {TrackSizing::length(30)})};
                   s.grid_template_rows = {TrackDefinition::track(TrackSizing::length(60))};
                 }),
                 {measured(20, 10,
                           [](Style& s) {
                             s.margin.top = px(5);
                             s.align_self = AlignItems::Baseline;
                           }),
                  measured(20, 30, [](Style& s) { s.align_self = AlignItems::Baseline; }), measured(20, 15)}),
            measured(10, 10)}));
  // Rows are sized with the columns already distributed: a percentage margin resolves against
  // the area with the space between its columns.
  add("grid rows after distributed columns",
      node(grid([](Style& s) {
             s.size.width = px(100);
             s.grid_template_columns = {TrackDefinition::repeat(2, {TrackSizing::length(20)})};
             s.justify_content = AlignContent::SpaceAround;
           }),
           {measured(10, 10, [](Style& s) {
             s.margin.bottom = pc(0.1f);
             s.grid_column = {GridLine::span(2), GridLine::auto_()};
           })}));
  // Without baseline-aligned items, a grid's baseline is its first item's own.
  add("grid baseline from its first item",
      node([](Style& s) { s.align_items = AlignItems::Baseline; },
           {node(grid([](Style& s) { s.grid_template_rows = {TrackDefinition::track(TrackSizing::length(41))}; }),
                 {node([](Style& s) { s.display = Display::Block; },
                       {measured(37, 3, [](Style& s) { s.size.height = px(40); })})}),
            measured(10, 30)}));
  // An explicit stretch fills the row even for a ratio box; normal alignment keeps the ratio.
  add("grid ratio items stretched",
      node(grid([](Style& s) {
             s.grid_template_columns = {TrackDefinition::repeat(2, {TrackSizing::length(94)})};
             s.grid_template_rows = {TrackDefinition::track(TrackSizing::length(28))};
           }),
           {measured(16, 16,
                     [](Style& s) {
                       s.size.width = px(60);
                       s.aspect_ratio = 1.0f;
                       s.align_self = AlignItems::Stretch;
                     }),
            measured(16, 16, [](Style& s) {
              s.size.width = px(60);
              s.aspect_ratio = 1.0f;
            })}));
  // A row grows to hold its baseline-aligned items once they share its baseline.
  add("grid rows grown by shared baselines",
      node(grid([](Style& s) {
             s.grid_template_columns = {TrackDefinition::repeat(2, {TrackSizing::length(30)})};
             s.align_items = AlignItems::Baseline;
           }),
           {measured(20, 30), measured(20, 10, [](Style& s) { s.margin.bottom = px(20); }), measured(20, 10)}));
  // Items of one start column aligned to a baseline along it share their left border edges: each
  // sits at the widest left margin among them, whatever its padding and border (both browsers 7
  // for each, where the engine kept each at its own margin), and the columns they size grow by
  // the difference, also past a fixed maximum (37 in both browsers, not 30) and across a span
  // (its tracks 29.5 and 7.5). Items aligned otherwise, or starting in another column, share none,
  // nor does one whose width limit is a percentage of a column sized by its content (Chromium at
  // 0, as CSS Grid drops it; Firefox shares it).
  {
    const TrackSizing capped =
        TrackSizing::minmax({}, {MaxTrackSizing::Kind::Fixed, LengthPercentage::length(30), 0});
    auto left = [](float margin, std::function<void(Style&)> f = {}) {
      return [=](Style& s) {
        s.margin.left = px(margin);
        if (f) f(s);
      };
    };
    auto columns_of = [](std::vector<TrackSizing> tracks, bool each) {
      return [=](Style& s) {
        s.display = Display::Grid;
        for (const TrackSizing& t : tracks) s.grid_template_columns.push_back(TrackDefinition::track(t));
        if (!each) s.justify_items = AlignItems::Baseline;
      };
    };
    auto baseline = [](Style& s) { s.justify_self = AlignItems::Baseline; };
    struct ColumnCase {
      std::vector<TrackSizing> tracks;
      bool each;  // justify-self on the items, else justify-items on the grid
      std::vector<CaseNode> items;
    };
    const std::vector<ColumnCase> column_cases = {
        {{TrackSizing::length(100)},
         false,
         {measured(20, 10, left(7, [](Style& s) { s.border.left = LengthPercentage::length(3); })),
          measured(20, 10, [](Style& s) { s.padding.left = LengthPercentage::length(5); }),
          measured(20, 10, left(-4))}},
        {{TrackSizing::auto_()}, false, {measured(20, 10, left(7)), measured(30, 10), measured(40, 10, left(2))}},
        {{TrackSizing::auto_()}, false, {measured(20, 10, left(-7)), measured(30, 10, left(-2))}},
        {{TrackSizing::auto_()},
         false,
         {measured(20, 10, left(7)), measured(30, 10, [](Style& s) { s.min_size.width = pc(0.1f); })}},
        {{capped}, false, {measured(20, 10, left(7)), measured(30, 10)}},
        {{TrackSizing::auto_(), TrackSizing::auto_()},
         false,
         {measured(20, 10, left(7)),
          measured(30, 10, [](Style& s) { s.grid_column = {GridLine::line(1), GridLine::span(2)}; }),
          measured(5, 10, [](Style& s) { s.grid_column = {GridLine::line(2), GridLine::auto_()}; })}},
        {{TrackSizing::length(50), TrackSizing::length(50)},
         false,
         {measured(20, 10, left(7, [](Style& s) { s.grid_column = {GridLine::line(2), GridLine::auto_()}; })),
          measured(20, 10, [](Style& s) { s.grid_column = {GridLine::line(1), GridLine::span(2)}; })}},
        {{TrackSizing::auto_()},
         true,
         {measured(20, 10, left(7, baseline)), measured(30, 10, baseline), measured(30, 10, left(3)),
          measured(10, 10, [](Style& s) {
            s.justify_self = AlignItems::Baseline;
            s.margin.left = LengthPercentageAuto::auto_();
          })}},
    };
    for (const ColumnCase& c : column_cases)
      add("grid items sharing a column's baseline",
          node([](Style&) {}, {node(columns_of(c.tracks, c.each), c.items)}));
  }
  // A ratio box stretched only in height takes its width from that height.
  add("grid ratio item stretched in height only",
      node(grid([](Style& s) {
             s.grid_template_columns = {TrackDefinition::track(TrackSizing::length(100))};
             s.grid_template_rows = {TrackDefinition::track(TrackSizing::length(40))};
             s.justify_items = AlignItems::Center;
           }),
           {measured(32, 16, [](Style& s) {
             s.aspect_ratio = 2.0f;
             s.align_self = AlignItems::Stretch;
           })}));
  // No narrower than its content: the automatic minimum of a width that follows from the height.
  add("grid ratio item stretched in height below its content",
      node(grid([](Style& s) {
             s.grid_template_rows = {TrackDefinition::track(TrackSizing::length(24))};
             s.align_items = AlignItems::Stretch;
           }),
           {measured(52, 15, [](Style& s) {
             s.aspect_ratio = 2.0f;
             s.justify_self = AlignItems::Start;
           })}));
  // An item fitting its content across, stretched in height, is as wide as its ratio children
  // are at that height, in a row of fixed height or one a sibling's minimum height sets.
  for (bool fixed_row : {true, false}) {
    std::vector<CaseNode> items{node(
        [=](Style& s) {
          s.justify_self = AlignItems::End;
          if (!fixed_row) s.grid_row = {GridLine::line(3), GridLine::auto_()};
        },
        {node([](Style& s) { s.aspect_ratio = 0.5f; })})};
    if (!fixed_row)
      items.push_back(node([](Style& s) {
        s.min_size.height = px(45);
        s.grid_row = {GridLine::line(3), GridLine::auto_()};
      }));
    add("grid items fitted across around ratio children",
        node([](Style&) {}, {node(grid([=](Style& s) {
                                    if (fixed_row)
                                      s.grid_template_rows = {TrackDefinition::track(TrackSizing::length(49))};
                                  }),
                                  std::move(items))}));
  }
  // Columns sized again for ratio items read the rows as first sized, before a percentage row
  // resolves against the height they give the grid or flexible rows share its maximum, as in
  // browsers.
  add("grid columns around ratio items from the rows' first sizing",
      node([](Style&) {},
           {node(grid([](Style& s) { s.grid_template_rows = {TrackDefinition::track(TrackSizing::percent(0.25f))}; }),
                 {measured(1, 7, [](Style& s) { s.aspect_ratio = 1.0f; })})}));
  add("grid columns around ratio items from the rows' first sizing",
      node([](Style&) {}, {node(grid([](Style& s) {
                                  s.max_size.height = px(73);
                                  s.grid_template_rows = {TrackDefinition::repeat(
                                      2,
                                      {TrackSizing::minmax({MinTrackSizing::Kind::Fixed, LengthPercentage::length(22)},
                                                           {MaxTrackSizing::Kind::Fraction, {}, 1})})};
                                }),
                                {node([](Style& s) { s.aspect_ratio = 2.0f; }), measured(15, 39)})}));
  // Track sizing: an item crossing flexible tracks sizes them by their factors; an item's
  // definite width is the least its tracks give it, below its own minimum.
  add("grid items crossing flexible tracks",
      node(grid([](Style&) {}),
           {node(grid([](Style& s) {
                   s.grid_template_columns = {TrackDefinition::track(TrackSizing::minmax(
                       {MinTrackSizing::Kind::Auto, {}}, {MaxTrackSizing::Kind::Fraction, {}, 0.5f}))};
                   s.grid_column = {GridLine::auto_(), GridLine::line(3)};
                 }),
                 {measured(48, 3, [](Style& s) {
                   s.display = Display::Block;
                   s.min_size.width = px(7);
                 })})}));
  // Normal alignment fills the row's height with a ratio item not stretched across, its width
  // following within its limits and its height from that width; an explicit stretch keeps the
  // row's height, and a definite width or an auto margin keeps the height the ratio gives.
  auto ratio_item = [](float w, float h, float ratio, std::function<void(Style&)> f) {
    return measured(w, h, [=](Style& s) {
      s.aspect_ratio = ratio;
      f(s);
    });
  };
  add("grid ratio items under normal alignment",
      node(grid([](Style& s) {
             s.justify_items = AlignItems::Start;
             s.grid_template_rows = {TrackDefinition::repeat(5, {TrackSizing::length(50)})};
           }),
           {ratio_item(9, 5, 1, [](Style& s) { s.max_size.width = px(30); }),
            ratio_item(9, 5, 1,
                       [](Style& s) {
                         s.max_size.width = px(30);
                         s.align_self = AlignItems::Stretch;
                       }),
            ratio_item(9, 5, 1, [](Style& s) { s.margin.top = LengthPercentageAuto::auto_(); }),
            ratio_item(9, 5, 1, [](Style& s) { s.size.width = px(20); }),
            ratio_item(9, 5, 2,
                       [](Style& s) {
                         s.margin.top = px(4);
                         s.justify_self = AlignItems::Center;
                       }),
            ratio_item(9, 35, 1, [](Style&) {})}));
  // Automatic repetitions of rows count a height from the parent only when it is definite: a
  // stretched flex item's, not one sized to its content.
  auto filled_rows = [&](std::vector<TrackDefinition> rows, std::optional<AlignItems> self) {
    return node(grid([=](Style& s) {
                  s.grid_template_rows = rows;
                  s.align_content = AlignContent::End;
                  s.align_self = self;
                }),
                {block([](Style& s) {
                  s.size.height = px(51);
                  s.align_self = AlignItems::End;
                })});
  };
  add("grid rows repeated to fill a flex item's height",
      node([](Style& s) { s.size.height = px(100); },
           {filled_rows(
                {TrackDefinition::track(TrackSizing::minmax({MinTrackSizing::Kind::Fixed, LengthPercentage::length(27)},
                                                            {MaxTrackSizing::Kind::Fraction, {}, 1})),
                 TrackDefinition::auto_fill({TrackSizing::length(24)})},
                AlignItems::End),
            filled_rows({TrackDefinition::auto_fill({TrackSizing::length(24)})}, std::nullopt)}));
  // Once rows are sized, an item whose width follows from its height (stretched with a ratio, or
  // a percentage height with a ratio) sizes the columns again.
  auto rows_first = [&](CaseNode item) {
    return node(grid([](Style& s) {
                  s.size.width = px(300);
                  s.justify_content = AlignContent::Start;
                  s.grid_template_rows = {TrackDefinition::track(TrackSizing::length(50))};
                  s.grid_template_columns = {TrackDefinition::repeat(2, {TrackSizing::auto_()})};
                }),
                {std::move(item), sized(5, 5)});
  };
  add("grid columns sized again from the rows",
      node([](Style& s) { s.flex_direction = FlexDirection::Column; },
           {rows_first(ratio_item(9, 5, 1,
                                  [](Style& s) {
                                    s.align_self = AlignItems::Stretch;
                                    s.justify_self = AlignItems::Start;
                                  })),
            rows_first(ratio_item(9, 5, 1, [](Style& s) { s.justify_self = AlignItems::Start; })),
            rows_first(ratio_item(9, 5, 1, [](Style& s) { s.size.height = pc(1); }))}));
  // Under normal inline alignment a ratio item whose height is set (an explicit stretch, or a
  // percentage of its area) takes its width from that height, down to its content's minimum;
  // so does one aligned at the start with a percentage height.
  add("grid ratio items whose height is set",
      node([](Style& s) { s.flex_direction = FlexDirection::Column; },
           {node(grid([](Style& s) { s.grid_template_rows = {TrackDefinition::track(TrackSizing::length(25))}; }),
                 {block([](Style& s) {
                   s.aspect_ratio = 1.0f;
                   s.align_self = AlignItems::Stretch;
                 })}),
            node(grid([](Style&) {}), {block([](Style& s) {
                   s.size.height = pc(0.75f);
                   s.aspect_ratio = 2.0f;
                 })}),
            node(grid([](Style& s) { s.grid_template_rows = {TrackDefinition::track(TrackSizing::length(52))}; }),
                 {measured(15, 11,
                           [](Style& s) {
                             s.padding = {LengthPercentage::length(2),
                                          {},
                                          LengthPercentage::length(4),
                                          LengthPercentage::length(1)};
                             s.size.height = pc(0.25f);
                             s.aspect_ratio = 1.0f;
                           })}),
            node(grid([](Style& s) { s.grid_template_rows = {TrackDefinition::track(TrackSizing::length(52))}; }),
                 {block([](Style& s) {
                   s.size.height = pc(1);
                   s.aspect_ratio = 0.5f;
                   s.justify_self = AlignItems::Start;
                 })})}));
  // An absolutely positioned child between a line past the padding edge and that edge has an
  // empty area, so its alignment in the area moves it nowhere.
  add("absolute grid children in an empty area",
      block([](Style&) {}, {node(grid([](Style& s) { s.max_size.width = px(42); }),
                                 {measured(45, 16, [](Style& s) { s.display = Display::Block; }), block([](Style& s) {
                                    s.position = Position::Absolute;
                                    s.size.height = px(43);
                                    s.justify_self = AlignItems::End;
                                    s.align_self = AlignItems::Center;
                                    s.grid_column = {GridLine::line(2), GridLine::auto_()};
                                    s.grid_row = {GridLine::line(2), GridLine::auto_()};
                                  })})}));
  add("grid items with definite widths in auto tracks",
      block([](Style& s) { s.max_size.width = px(93); },
            {node(grid([](Style&) {}), {block([](Style& s) {
                                          s.size.width = px(76);
                                          s.min_size.width = px(72);
                                          s.grid_row = {GridLine::auto_(), GridLine::line(1)};
                                        }),
                                        measured(55, 34, [](Style& s) {
                                          s.display = Display::Block;
                                          s.grid_row = {GridLine::auto_(), GridLine::line(-1)};
                                        })})}));
  // A wrapping container's items give min-content contributions that no definite basis limits,
  // and its max-content width is never below the widest of them.
  add("wrapping containers' intrinsic widths",
      node([](Style& s) { s.align_items = AlignItems::Start; },
           {node([](Style& s) { s.flex_wrap = FlexWrap::Wrap; }, {node([](Style& s) {
                                                                    s.size.width = px(106);
                                                                    s.flex_basis = px(84);
                                                                  }),
                                                                  sized(10, 10)}),
            node(grid([](Style& s) { s.grid_template_columns = {TrackDefinition::track(TrackSizing::min_content())}; }),
                 {node([](Style& s) { s.flex_wrap = FlexWrap::WrapReverse; }, {measured(40, 10, [](Style& s) {
                         s.flex_shrink = 0;
                         s.flex_basis = px(53);
                       })})})}));
  // A grid's content-based flex base size keeps to the grid's own minimum.
  for (FlexDirection d : {FlexDirection::Column, FlexDirection::Row})
    add("flex base sizes of grids", node(
                                        [&](Style& s) {
                                          s.flex_direction = d;
                                          s.size = {px(195), px(195)};
                                        },
                                        {node([](Style& s) { s.flex_grow = 0.5f; }), measured(36, 9, [&](Style& s) {
                                           s.display = Display::Grid;
                                           (d == FlexDirection::Row ? s.min_size.width : s.min_size.height) = px(46);
                                           s.flex_grow = 2;
                                         })}));
  // Also a ratio grid's.
  add("flex base sizes of grids",
      node([](Style&) {}, {node([](Style& s) { s.flex_grow = 0.5f; }), measured(8, 24, [](Style& s) {
                             s.display = Display::Grid;
                             s.min_size.width = px(38);
                             s.aspect_ratio = 0.5f;
                             s.flex_grow = 1;
                           })}));
  // Only so: a fixed track stays as it is under the minimum; and the content size is the tracks'
  // sum, which its maximum does not cut (here the grid shrinks from that size, its own minimum
  // set, so its maximum freezes it first).
  add("grid content widths within their own limits",
      node([](Style& s) { s.size.width = px(195); },
           {node([](Style& s) { s.flex_grow = 0.5f; }), node(grid([](Style& s) {
                                                               s.min_size.width = px(46);
                                                               s.flex_grow = 2;
                                                               s.grid_template_columns = {
                                                                   TrackDefinition::track(TrackSizing::length(10))};
                                                             }),
                                                             {node([](Style& s) { s.size.width = px(10); })})}));
  add("grid content widths within their own limits",
      node([](Style& s) { s.size.width = px(250); },
           {node(grid([](Style& s) {
                   s.min_size.width = px(49);
                   s.max_size.width = px(58);
                 }),
                 {measured(56, 33, [](Style& s) { s.border.left = LengthPercentage::length(4); })}),
            node([](Style& s) { s.padding.left = LengthPercentage::length(7); }), node([](Style& s) {
              s.margin.right = px(11);
              s.size.width = pc(0.5f);
              s.max_size.width = px(75);
            }),
            node([](Style& s) { s.border.right = LengthPercentage::length(3); }, {sized(27, 0)}), sized(70, 0)}));
  // As a flex base size, a grid's content size leaves its flexible columns unfloored by its
  // minimum, as both browsers do, where CSS Grid's flexible track step (12.7) redoes them at it.
  follow("grid content widths within their own limits",
         node([](Style&) {}, {node(grid([](Style& s) {
                                     s.min_size.width = px(200);
                                     s.flex_grow = 1;
                                     s.grid_template_columns = {TrackDefinition::track(TrackSizing::fr(1))};
                                   }),
                                   {sized(0, 10)}),
                              node([](Style& s) { s.flex_grow = 1; })}),
         1, {0, 0, 250, 10}, {0, 0, 200, 10},
         "a grid's content size as a flex base size leaves out the floor of its minimum, against CSS Grid 12.7");
  // So too where its content width was first asked with its minimum kept (the row around it
  // sized by its content): a base size of 11, not 70, grows by half of 189 to 105.5, not 135.
  follow("grid content widths within their own limits",
         node([](Style&) {}, {node([](Style& s) { s.min_size.width = px(200); },
                                   {node(grid([](Style& s) {
                                           s.min_size.width = px(70);
                                           s.flex_grow = 0.5f;
                                           s.grid_auto_columns = {TrackSizing::minmax(
                                               {MinTrackSizing::Kind::Fixed, LengthPercentage::length(11)},
                                               {MaxTrackSizing::Kind::Fraction, {}, 1})};
                                         }),
                                         {node([](Style&) {})})})}),
         2, {0, 0, 135, 0}, {0, 0, 105.5f, 0},
         "a grid's content size as a flex base size leaves out the floor of its minimum, against CSS Grid 12.7");
  // Nor, as in both browsers, does its maximum bound its columns there, maximized or flexible,
  // where CSS Grid's maximize and flexible track steps (12.6, 12.7) stop them at it: a flex base
  // size of 200 (120), not 50, shrinks the grid less beside a 100 px item in 100 px (50, not 33.3).
  for (bool flexible : {false, true}) {
    const TrackSizing up_to_200 = TrackSizing::minmax({MinTrackSizing::Kind::Fixed, LengthPercentage::length(0)},
                                                      {MaxTrackSizing::Kind::Fixed, LengthPercentage::length(200), 0}),
                      fraction = TrackSizing::minmax({MinTrackSizing::Kind::Fixed, LengthPercentage::length(0)},
                                                     {MaxTrackSizing::Kind::Fraction, {}, 1});
    follow("grid content widths within their own maximum",
           node([](Style& s) { s.size.width = px(100); },
                {node(grid([&](Style& s) {
                        s.max_size.width = px(50);
                        s.grid_template_columns = {
                            TrackDefinition::repeat(flexible ? 2 : 1, {flexible ? fraction : up_to_200})};
                      }),
                      flexible ? std::vector<CaseNode>{sized(60, 0), sized(60, 0)} : std::vector<CaseNode>{}),
                 sized(100, 10)}),
           1, {0, 0, 33.3333f, 10}, {0, 0, 50, 10},
           "a grid's content size as a flex base size leaves out the bound of its maximum, against CSS Grid 12.6 "
           "and 12.7");
  }
  // So too where the row around it is first asked for its own content width, the grid's kept
  // widths then answering its base size unless it is stretched: 175 beside a 50 % basis in 50 px.
  follow("grid content widths within their own maximum",
         node([](Style&) {},
              {node([](Style&) {}, {node(grid([](Style& s) {
                                      s.max_size.width = px(50);
                                      s.align_self = AlignItems::Start;
                                      s.grid_template_columns = {TrackDefinition::track(TrackSizing::minmax(
                                          {MinTrackSizing::Kind::Fixed, LengthPercentage::length(0)},
                                          {MaxTrackSizing::Kind::Fixed, LengthPercentage::length(175), 0}))};
                                    })),
                                    node([](Style& s) { s.flex_basis = pc(0.5f); })})}),
         2, {0, 0, 33.3333f, 0}, {0, 0, 43.75f, 0},
         "a grid's content size as a flex base size leaves out the bound of its maximum, against CSS Grid 12.6");
  // Nor does its maximum bound the columns' growth there (a scroll container's, fixed limits) or a
  // flexible column's size: shrunk from that larger basis, the grid stops at its maximum (33 in
  // both browsers, 32.04 from a basis kept to it).
  for (int v = 0; v < 3; ++v)
    follow(
        "grid content widths past their own maximum",
        node(
            [](Style& s) { s.size.width = px(100); },
            {node(
                 [=](Style& s) {
                   s.display = Display::Grid;
                   s.max_size.width = px(33);
                   if (v == 1)
                     s.grid_template_columns = {TrackDefinition::repeat(
                         2, {TrackSizing::minmax({}, {MaxTrackSizing::Kind::Fixed, LengthPercentage::length(26), 0})})};
                   if (v == 2) s.grid_auto_columns = {TrackSizing::minmax({}, {MaxTrackSizing::Kind::Fraction, {}, 1})};
                 },
                 v == 0   ? std::vector<CaseNode>{measured(52, 13, [](Style& s) { s.overflow.y = Overflow::Hidden; })}
                 : v == 2 ? std::vector<CaseNode>{node([](Style& s) { s.min_size.width = px(30); }), node([](Style& s) {
                                                    s.grid_column = {GridLine::line(2), GridLine::auto_()};
                                                  })}
                          : std::vector<CaseNode>{}),
             sized(70, 0)}),
        1, {0, 0, 32.0388f, v == 0 ? 13.0f : 0.0f}, {0, 0, 33, v == 0 ? 13.0f : 0.0f},
        "a grid's content size as a flex base size grows its columns past its maximum, against CSS Grid 12.6 "
        "and 12.7");
  // Insets that overlap leave an empty room at the start inset: auto margins get nothing, and an
  // aligned box moves into the containing block only as far as it still touches that room.
  add("absolute boxes between overlapping insets",
      node([](Style& s) { s.size.height = px(10); }, {node([](Style& s) {
                                                        s.position = Position::Absolute;
                                                        s.inset.top = px(26);
                                                        s.inset.bottom = pc(1);
                                                        s.size.height = px(9);
                                                        s.align_self = AlignItems::Start;
                                                      }),
                                                      node([](Style& s) {
                                                        s.position = Position::Absolute;
                                                        s.inset.top = px(8);
                                                        s.inset.bottom = px(5);
                                                        s.size.height = px(9);
                                                        s.align_self = AlignItems::End;
                                                      }),
                                                      node([](Style& s) {
                                                        s.position = Position::Absolute;
                                                        s.inset.left = px(25);
                                                        s.inset.right = pc(1);
                                                        s.margin.left = LengthPercentageAuto::auto_();
                                                        s.min_size.height = px(1);
                                                      })}));
  // A box that overflows the room its insets leave is kept inside the padding box, not inside the
  // grid area it names; a scroll container's end edge does not hold it back.
  for (bool scroll : {false, true})
    for (auto [top, height, align] : {std::tuple{px(70), 10.0f, AlignItems::Center},
                                      {px(55), 30.0f, AlignItems::Center},
                                      {px(35), 10.0f, AlignItems::Start},
                                      {px(3), 30.0f, AlignItems::End}})
      add("absolute boxes overflowing their room in a grid",
          node(grid([&](Style& s) {
                 s.size = {px(100), px(60)};
                 s.border.top = LengthPercentage::length(2);
                 s.grid_template_rows = {TrackDefinition::repeat(2, {TrackSizing::length(20)})};
                 if (scroll) s.overflow = {Overflow::Hidden, Overflow::Hidden};
               }),
               {measured(20, 12,
                         [&](Style& s) {
                           s.position = Position::Absolute;
                           s.inset.top = top;
                           s.inset.bottom = pc(1);
                           s.size.height = px(height);
                           s.align_self = align;
                         }),
                node([&](Style& s) {
                  s.position = Position::Absolute;
                  s.grid_row = {GridLine::line(2), GridLine::line(3)};
                  s.inset.top = top;
                  s.inset.bottom = pc(1);
                  s.size = {px(20), px(height)};
                  s.align_self = align;
                })}));
  // A box that overflows the room its insets leave moves into the padding box no further than its
  // start- or end-aligned place in that room. A scroll container holds it at its scroll origin
  // only, which a flex container laid out in reverse has at the end of that axis.
  for (auto [direction, wrap, scroll] : {std::tuple{FlexDirection::Row, FlexWrap::NoWrap, false},
                                         {FlexDirection::Row, FlexWrap::WrapReverse, false},
                                         {FlexDirection::Row, FlexWrap::WrapReverse, true},
                                         {FlexDirection::ColumnReverse, FlexWrap::NoWrap, true},
                                         {FlexDirection::RowReverse, FlexWrap::NoWrap, true},
                                         {FlexDirection::Column, FlexWrap::WrapReverse, true}})
    add("absolute boxes overflowing their room in flex containers",
        node([](Style&) {}, {node(
                                [&](Style& s) {
                                  s.flex_direction = direction;
                                  s.flex_wrap = wrap;
                                  if (scroll) s.overflow = {Overflow::Visible, Overflow::Hidden};
                                },
                                {node([](Style& s) {
                                   s.position = Position::Absolute;
                                   s.inset.top = pc(0.5f);
                                   s.inset.bottom = pc(0.25f);
                                   s.size.height = px(77);
                                   s.align_self = AlignItems::Baseline;
                                 }),
                                 node(
                                     [](Style& s) {
                                       s.position = Position::Absolute;
                                       s.inset.top = pc(0.5f);
                                       s.inset.bottom = px(28);
                                       s.align_self = AlignItems::End;
                                     },
                                     {node([](Style& s) { s.border.bottom = LengthPercentage::length(1); })}),
                                 node([](Style& s) {
                                   s.position = Position::Absolute;
                                   s.inset.left = px(-20);
                                   s.inset.right = pc(1.2f);
                                   s.size.width = px(30);
                                   s.justify_self = AlignItems::End;
                                 }),
                                 node([](Style& s) {
                                   s.position = Position::Absolute;
                                   s.inset.left = pc(0.8f);
                                   s.inset.right = px(0);
                                   s.size.width = px(70);
                                   s.justify_self = AlignItems::Start;
                                 })})}));
  // A block container's ratio child whose width fills its room up to a maximum keeps room for
  // its content in its height, past what the maximum width gives through the ratio.
  add("ratio children of blocks under a maximum width", block([](Style&) {}, {measured(5, 36,
                                                                                       [](Style& s) {
                                                                                         s.display = Display::Block;
                                                                                         s.max_size.width = px(65);
                                                                                         s.aspect_ratio = 2.0f;
                                                                                       }),
                                                                              measured(5, 36, [](Style& s) {
                                                                                s.max_size.width = px(65);
                                                                                s.aspect_ratio = 2.0f;
                                                                              })}));
  // A scroll container's baseline stays within its border box.
  for (LengthPercentageAuto height : {pc(0.75f), px(20)})
    add("baselines of scroll containers",
        node([](Style&) {}, {node([](Style& s) { s.align_items = AlignItems::Baseline; },
                                  {node(
                                       [&](Style& s) {
                                         s.overflow.y = Overflow::Hidden;
                                         s.size.height = height;
                                       },
                                       {measured(5, 32)}),
                                   node([](Style& s) { s.min_size.width = px(1); })})}));
  // A ratio item sized in both axes shrinks no further than its content's own minimum or what its
  // height gives through the ratio, whichever is larger.
  for (float height : {36.0f, 50.0f})
    add("ratio items sized in both axes", node(
                                              [](Style& s) {
                                                s.size = {px(48), px(48)};
                                                s.gap.width = LengthPercentage::length(9);
                                              },
                                              {node([](Style&) {}),
                                               measured(21, 26,
                                                        [&](Style& s) {
                                                          s.size = {px(96), px(height)};
                                                          s.aspect_ratio = 0.5f;
                                                        }),
                                               node([](Style& s) {
                                                 s.padding.left = LengthPercentage::length(5);
                                                 s.border.left = LengthPercentage::length(5);
                                               })}));
  // A column item with a ratio and a fixed height shrinks no further than its content.
  add("ratio items with fixed heights shrinking in a column", node(
                                                                  [](Style& s) {
                                                                    s.flex_direction = FlexDirection::ColumnReverse;
                                                                    s.size.height = px(76);
                                                                  },
                                                                  {measured(11, 24), node([](Style& s) {
                                                                     s.margin.bottom = px(5);
                                                                     s.min_size.height = px(32);
                                                                   }),
                                                                   measured(11, 7, [](Style& s) {
                                                                     s.padding.top = LengthPercentage::length(4);
                                                                     s.padding.bottom = LengthPercentage::length(5);
                                                                     s.size.height = px(69);
                                                                     s.aspect_ratio = 2.0f;
                                                                     s.align_self = AlignItems::FlexStart;
                                                                   })}));
  // So does one whose percentage height resolves once its column is stretched, at the width it
  // is stretched to or its own; while the percentage behaves as auto, its content sets no
  // minimum, as in browsers.
  for (Dimension w : {Dimension::auto_(), pc(0.25f)})
    add("ratio items with percentage heights shrinking in a column",
        node([](Style&) {}, {node([](Style& s) { s.flex_direction = FlexDirection::Column; },
                                  {node([](Style& s) { s.size.height = px(43); }), measured(2, 24, [=](Style& s) {
                                     s.size = {w, pc(0.5f)};
                                     s.aspect_ratio = 0.5f;
                                   })})}));
  // A row item of set width and definite height (stretched in a stretched container) keeps its
  // content's own width as its minimum, past what its maximum height gives through the ratio, as
  // in browsers; one not stretched keeps only that.
  for (AlignItems a : {AlignItems::Stretch, AlignItems::FlexStart})
    add("ratio items of set width under a maximum height shrinking in a row",
        node([](Style&) {},
             {node([=](Style& s) { s.align_items = a; }, {measured(53, 7,
                                                                   [](Style& s) {
                                                                     s.size.width = px(36);
                                                                     s.max_size.height = px(25);
                                                                     s.aspect_ratio = 1.0f;
                                                                   }),
                                                          node([](Style& s) { s.size.width = pc(1); })})}));
  // A column item's basis from its ratio takes in the width its minimum height carries over,
  // as in browsers, whatever its alignment.
  for (AlignItems a : {AlignItems::Baseline, AlignItems::Center})
    add("ratio item bases from minimum heights in a column",
        node(
            [](Style& s) {
              s.size.height = px(132);
              s.flex_direction = FlexDirection::Column;
            },
            {node([](Style& s) { s.flex_grow = 1; }), node([=](Style& s) {
               s.min_size.height = px(7);
               s.aspect_ratio = 2.0f;
               s.flex_grow = 2;
               s.align_self = a;
             })}));
  // Its width found from its content keeps to the maximum its maximum height carries over, so
  // its basis is the height that width gives, padding and border counted or not.
  for (float padding : {0.0f, 4.0f})
    add("ratio item bases from maximum heights in a column",
        node([](Style&) {}, {node(
                                [](Style& s) {
                                  s.size = {px(100), px(22)};
                                  s.flex_direction = FlexDirection::Column;
                                },
                                {node([](Style& s) { s.size.height = pc(0.75f); }), measured(53, 13, [=](Style& s) {
                                   s.overflow.y = Overflow::Hidden;
                                   s.max_size.height = px(22);
                                   const LengthPercentage p = LengthPercentage::length(padding);
                                   s.padding = {p, p, p, p};
                                   s.aspect_ratio = 2.0f;
                                   s.align_self = AlignItems::FlexEnd;
                                 })})}));
  // A percentage maximum height of a definite column carries over to that width too; Chromium
  // leaves it out there, its basis then 26.5 from the content's width.
  depart("ratio item bases from percentage maximum heights in a column",
         node([](Style&) {}, {node(
                                 [](Style& s) {
                                   s.size = {px(100), px(22)};
                                   s.flex_direction = FlexDirection::Column;
                                 },
                                 {node([](Style& s) { s.size.height = px(22); }), measured(53, 13,
                                                                                           [](Style& s) {
                                                                                             s.overflow.y =
                                                                                                 Overflow::Hidden;
                                                                                             s.max_size.height = pc(1);
                                                                                             s.aspect_ratio = 2.0f;
                                                                                             s.align_self =
                                                                                                 AlignItems::FlexEnd;
                                                                                           })})}),
         3, {78, 11, 22, 11}, {75.9688f, 9.9844f, 24.0313f, 12.0156f});
  // A ratio item's height keeps room for its content past what its maximum width gives through
  // the ratio.
  add("ratio items' content heights under a maximum width", node([](Style&) {}, {measured(5, 36,
                                                                                          [](Style& s) {
                                                                                            s.max_size.width = px(65);
                                                                                            s.aspect_ratio = 2.0f;
                                                                                          }),
                                                                                 measured(5, 36, [](Style& s) {
                                                                                   s.max_size.width = px(65);
                                                                                   s.aspect_ratio = 2.0f;
                                                                                   s.flex_grow = 1;
                                                                                 })}));
  // Wrapping in reverse, a baseline-aligned item of the line first on screen (the top one) still
  // gives the container's baseline.
  add("baselines of reverse-wrapping rows",
      node([](Style& s) { s.align_items = AlignItems::Baseline; },
           {node([](Style& s) { s.flex_basis = px(46); }),
            node([](Style& s) { s.flex_wrap = FlexWrap::WrapReverse; },
                 {measured(10, 20, [](Style& s) { s.margin.bottom = px(1); }),
                  measured(10, 5, [](Style& s) { s.align_self = AlignItems::Baseline; })})}));
  add("baselines of reverse-wrapping rows",
      node([](Style& s) { s.align_items = AlignItems::Baseline; },
           {node([](Style& s) { s.size.width = pc(1); }),
            node([](Style& s) { s.flex_wrap = FlexWrap::WrapReverse; },
                 {node([](Style& s) { s.min_size.width = px(1); }), node([](Style& s) {
                    s.margin.bottom = px(1);
                    s.size.width = px(84);
                  }),
                  node([](Style& s) { s.align_self = AlignItems::Baseline; })})}));
  // A ratio item stretched across its column still gives the columns its width from its row's
  // height when they are sized again; the grid keeps the height its rows first had.
  add("ratio items stretched across when columns are sized again",
      node(
          [](Style& s) {
            s.display = Display::Grid;
            s.grid_template_columns = {TrackDefinition::track(TrackSizing::auto_()),
                                       TrackDefinition::track(TrackSizing::auto_())};
          },
          {node([](Style& s) { s.display = Display::Block; }), node([](Style& s) {
             s.display = Display::Block;
             s.aspect_ratio = 2.0f;
           })}));
  // Rows of a grid whose height is not set grow to their limits past its maximum height, as both
  // browsers grow them, also when a flex row hands it that maximum as its height; CSS stops them at
  // the maximum (a minimum above it winning), which the engine keeps for a flex column's item,
  // as Firefox does and Chromium does not.
  {
    auto capped_grid = [](std::function<void(Style&)> f) {
      return node(
          [&](Style& s) {
            s.display = Display::Grid;
            s.max_size.height = px(50);
            s.gap.height = LengthPercentage::length(8);
            f(s);
          },
          {measured(37, 31,
                    [](Style& s) {
                      s.overflow = {Overflow::Hidden, Overflow::Hidden};
                    }),
           node([](Style& s) {
             s.display = Display::Block;
             s.size.height = px(20);
             s.grid_row = {GridLine::line(3), GridLine::auto_()};
           })});
    };
    // The first row, of 0 to 31 px, takes the 14 px the maximum leaves in CSS's text.
    follow("grid rows up to a maximum height",
           node([](Style& s) { s.display = Display::Block; }, {capped_grid([](Style&) {})}), 3, {0, 30, 300, 20},
           {0, 47, 300, 20}, kRowsPastMaximum);
    follow("grid rows up to a maximum height",
           node([](Style&) {}, {capped_grid([](Style& s) { s.align_self = AlignItems::Start; })}), 3, {0, 30, 37, 20},
           {0, 47, 37, 20}, kRowsPastMaximum);
    depart("grid rows up to a maximum height",
           node([](Style& s) { s.flex_direction = FlexDirection::Column; }, {capped_grid([](Style&) {})}), 3,
           {0, 30, 300, 20}, {0, 47, 300, 20});
    // A wrapping column in a flex column's grid cut short by its maximum height: its lines break
    // at the rows kept to it (6 px) for the columns sized again in CSS's text; both browsers keep
    // them in one line, as at the rows grown past it (its column 12 + 288 / 3, not 20 + 280 / 3).
    auto column_grid = [](std::function<void(Style&)> f) {
      return node(
          [&](Style& s) {
            s.flex_direction = FlexDirection::Column;
            f(s);
          },
          {node(
              [](Style& s) {
                s.display = Display::Grid;
                s.max_size.height = px(68);
              },
              {node(
                   [](Style& s) {
                     s.min_size.height = px(5);
                     s.flex_direction = FlexDirection::ColumnReverse;
                     s.flex_wrap = FlexWrap::Wrap;
                   },
                   {measured(12, 6), measured(8, 3)}),
               node([](Style& s) {
                 s.margin.top = px(10);
                 s.size.height = px(52);
                 s.grid_column = {GridLine::line(4), GridLine::line(-1)};
               })})});
    };
    follow("a wrapping column's lines at grid rows kept to a maximum height", column_grid([](Style&) {}), 2,
           {0, 0, 113.328f, 6}, {0, 0, 108, 6},
           "a wrapping column's lines at grid rows grown past a maximum height, against CSS Grid 12.1 step 3 "
           "and 12.6");
    // In a column of definite height, its lines break at those rows, as CSS has it and Chromium
    // does (Firefox keeps them in one line: 108).
    add("a wrapping column's lines at grid rows kept to a maximum height",
        column_grid([](Style& s) { s.size.height = px(200); }));
    // Stretched or flexed to a height, the rows fit it.
    add("grid rows past a maximum height", node([](Style&) {}, {capped_grid([](Style&) {})}));
    // A minimum over the maximum, which the flex container hands over as the height, bounds
    // them instead in CSS's text.
    follow("grid rows up to a minimum over the maximum height",
           node([](Style&) {},
                {node(grid([](Style& s) {
                        s.min_size.height = px(35);
                        s.max_size.height = px(34);
                        s.align_self = AlignItems::FlexStart;
                        s.grid_template_rows = {TrackDefinition::repeat(
                            3, {TrackSizing::minmax({MinTrackSizing::Kind::Auto, {}},
                                                    {MaxTrackSizing::Kind::Fixed, LengthPercentage::length(50), 0})})};
                      }),
                      {node([](Style& s) {
                        s.size.height = px(21);
                        s.grid_row = {GridLine::line(4), GridLine::auto_()};
                      })})}),
           2, {0, 14, 0, 21}, {0, 150, 0, 21}, kRowsPastMaximum);
    depart("grid rows up to a minimum over the maximum height",
           node([](Style& s) { s.flex_direction = FlexDirection::ColumnReverse; },
                {node(grid([](Style& s) {
                        s.min_size.height = px(52);
                        s.max_size.height = px(40);
                        s.grid_template_rows = {TrackDefinition::track(
                            TrackSizing::minmax({MinTrackSizing::Kind::Auto, {}},
                                                {MaxTrackSizing::Kind::Fixed, LengthPercentage::length(39), 0}))};
                        s.grid_auto_rows = {TrackSizing::length(28)};
                      }),
                      {node([](Style&) {}), node([](Style&) {})})}),
           3, {0, 24, 300, 28}, {0, 39, 300, 28});
    add("grid rows past a maximum height", node(
                                               [](Style& s) {
                                                 s.flex_direction = FlexDirection::Column;
                                                 s.max_size.height = px(40);
                                               },
                                               {capped_grid([](Style& s) {
                                                 s.overflow = {Overflow::Hidden, Overflow::Hidden};
                                               })}));
    // Beside an item stretched in its rows (a ratio box under normal alignment too) or with a
    // percentage height, whose width follows their height through its ratio or a wrapping
    // column's lines, or beside an item whose child does so stretched in it (in a one-line flex
    // row or a grid) or with a percentage height, in a column that reads its contributions and
    // rows not all of fixed maximum, the rows stop at the maximum height, as CSS has it and
    // Chromium does, sizing them again in the grid's height (Firefox grows them past it: 22
    // where it is 19, 58 where it is 50, 22 where it is 14).
    add("grid rows up to a maximum height beside items sized by their height",
        node([](Style&) {}, {node(
                                [](Style& s) {
                                  s.display = Display::Grid;
                                  s.max_size.height = px(19);
                                  s.align_self = AlignItems::FlexStart;
                                },
                                {node([](Style& s) { s.aspect_ratio = 0.5f; }),
                                 node([](Style& s) { s.overflow.y = Overflow::Hidden; }, {measured(0, 22)})})}));
    add("grid rows up to a maximum height beside items sized by their height",
        node([](Style& s) { s.display = Display::Block; },
             {node(
                 [](Style& s) {
                   s.display = Display::Grid;
                   s.max_size.height = px(50);
                 },
                 {node(
                     [](Style& s) {
                       s.min_size.height = px(3);
                       s.flex_direction = FlexDirection::Column;
                       s.flex_wrap = FlexWrap::Wrap;
                     },
                     {node([](Style& s) { s.size.height = px(58); })})})}));
    // A grid in a flex row, shrunk to its content, with an item beside one scrolling over 22 px.
    auto beside_scroller = [](CaseNode item, std::function<void(Style&)> f = nullptr) {
      return node([](Style&) {},
                  {node(
                      [&](Style& s) {
                        s.display = Display::Grid;
                        s.max_size.height = px(19);
                        s.align_self = AlignItems::FlexStart;
                        if (f) f(s);
                      },
                      {std::move(item), node([](Style& s) { s.overflow.y = Overflow::Hidden; }, {measured(0, 22)})})});
    };
    add("grid rows up to a maximum height beside items sized by their height",
        beside_scroller(node([](Style&) {}, {node([](Style& s) { s.aspect_ratio = 0.5f; })})));
    add("grid rows up to a maximum height beside items sized by their height",
        beside_scroller(
            node([](Style& s) { s.display = Display::Grid; }, {node([](Style& s) { s.aspect_ratio = 0.5f; })})));
    add("grid rows up to a maximum height beside items sized by their height", beside_scroller(node([](Style& s) {
          s.aspect_ratio = 0.5f;
          s.size.height = pc(0.5f);
        })));
    add("grid rows up to a maximum height beside items sized by their height", beside_scroller(node([](Style& s) {
          s.aspect_ratio = 0.5f;
          s.size.height = pc(1);
          s.align_self = AlignItems::End;
        })));
    add("grid rows up to a maximum height beside items sized by their height",
        node([](Style& s) { s.display = Display::Block; },
             {node(
                 [](Style& s) {
                   s.display = Display::Grid;
                   s.max_size.height = px(50);
                 },
                 {node(
                     [](Style& s) {
                       s.size.width = pc(0.25f);
                       s.min_size.height = px(3);
                       s.flex_direction = FlexDirection::Column;
                       s.flex_wrap = FlexWrap::Wrap;
                     },
                     {node([](Style& s) { s.size.height = px(58); })})})}));
    add("grid rows up to a maximum height beside items sized by their height",
        beside_scroller(node([](Style&) {}, {node(
                                                [](Style& s) {
                                                  s.flex_direction = FlexDirection::Column;
                                                  s.flex_wrap = FlexWrap::Wrap;
                                                },
                                                {node([](Style& s) { s.size.height = px(5); })})})));
    add("grid rows up to a maximum height beside items sized by their height",
        beside_scroller(node([](Style& s) { s.display = Display::Block; }, {node([](Style& s) {
                               s.aspect_ratio = 0.5f;
                               s.size.height = pc(0.5f);
                             })})));
    // So also in rows all of a fixed maximum (11 px) that another item grows past it (13 or 40 px
    // tall), which change the height those maximums gave the item (Firefox: the ratio box at y 11,
    // 6 or 12.75 tall; Chromium at y 0 to 2.5, 4.375 to 10 tall); rows that hold their maximums (an
    // 11 px item) stay past the grid's maximum in both.
    for (bool block : {false, true})
      for (float tall : {13.0f, 40.0f, 11.0f})
        add("grid rows up to a maximum height beside items sized by their height",
            node([&](Style& s) { s.display = block ? Display::Block : Display::Flex; },
                 {node(
                     [&](Style& s) {
                       s.display = Display::Grid;
                       s.max_size.height = px(20);
                       if (!block) s.align_self = AlignItems::FlexStart;
                       s.grid_auto_rows = {
                           TrackSizing::minmax({MinTrackSizing::Kind::Auto, {}},
                                               {MaxTrackSizing::Kind::Fixed, LengthPercentage::length(11), 0})};
                     },
                     {node([&](Style& s) {
                        s.size.height = px(tall);
                        s.grid_row = {GridLine::auto_(), GridLine::line(4)};
                      }),
                      node([](Style& s) {
                        s.size.height = pc(0.25f);
                        s.min_size.width = px(30);
                        s.aspect_ratio = 2.0f;
                        s.grid_row = {GridLine::line(4), GridLine::line(2)};
                      })})}));
    // Otherwise Chromium sizes the rows once, as Firefox does, and both grow them past the maximum:
    // beside a ratio box aligned in its row (also by an auto margin, its own or its item's) or
    // sized across, in a block item (of auto height there, or aligned) or one of set width,
    // scrolling in a column of fixed maximum or spanning flexible ones, or an empty wrapping
    // column, the 22 px scroller's row past the 19 px maximum; rows of fixed maximum to 37 px past
    // a 16 px maximum; a wrapping column of set width, or in a fixed column, to 58 px past a 50 px
    // maximum.
    auto capped_at = [](float max, std::function<void(Style&)> f, std::vector<CaseNode> kids) {
      return node([](Style& s) { s.display = Display::Block; }, {node(
                                                                    [&](Style& s) {
                                                                      s.display = Display::Grid;
                                                                      s.max_size.height = px(max);
                                                                      f(s);
                                                                    },
                                                                    std::move(kids))});
    };
    auto tall_wrapping_column = [](std::function<void(Style&)> f) {
      return node(
          [&](Style& s) {
            s.min_size.height = px(3);
            s.flex_direction = FlexDirection::Column;
            s.flex_wrap = FlexWrap::Wrap;
            f(s);
          },
          {node([](Style& s) { s.size.height = px(58); })});
    };
    struct PastMaximum {
      CaseNode tree;
      size_t box;
      Box css, browsers;
    };
    const PastMaximum past[] = {
        {beside_scroller(node([](Style& s) {
           s.aspect_ratio = 0.5f;
           s.align_self = AlignItems::End;
         })),
         3,
         {0, 0, 0, 19},
         {0, 0, 0, 22}},
        {beside_scroller(node([](Style& s) {
           s.aspect_ratio = 0.5f;
           s.size.width = px(4);
         })),
         3,
         {0, 8, 4, 11},
         {0, 8, 4, 22}},
        {beside_scroller(
             node([](Style& s) { s.display = Display::Block; }, {node([](Style& s) { s.aspect_ratio = 0.5f; })})),
         4,
         {0, 0, 0, 19},
         {0, 0, 0, 22}},
        {beside_scroller(measured(4, 4,
                                  [](Style& s) {
                                    s.aspect_ratio = 1.0f;
                                    s.overflow.y = Overflow::Hidden;
                                  }),
                         [](Style& s) {
                           s.grid_template_columns = {TrackDefinition::track(
                               TrackSizing::minmax({MinTrackSizing::Kind::Auto, {}},
                                                   {MaxTrackSizing::Kind::Fixed, LengthPercentage::length(49), 0}))};
                         }),
         3,
         {0, 9.5f, 49, 9.5f},
         {0, 49, 49, 22}},
        {beside_scroller(
             node([](Style& s) {
               s.aspect_ratio = 0.5f;
               s.grid_column = {GridLine::span(2), GridLine::auto_()};
             }),
             [](Style& s) { s.grid_template_columns = {TrackDefinition::repeat(2, {TrackSizing::fr(1)})}; }),
         3,
         {0, 0, 0, 19},
         {0, 0, 0, 22}},
        {beside_scroller(node(
             [](Style& s) {
               s.display = Display::Block;
               s.align_self = AlignItems::Start;
             },
             {node([](Style& s) {
               s.aspect_ratio = 0.5f;
               s.size.height = pc(0.5f);
             })})),
         4,
         {0, 0, 0, 19},
         {0, 0, 0, 22}},
        {beside_scroller(
             node([](Style& s) { s.size.width = px(23); }, {node([](Style& s) { s.aspect_ratio = 0.5f; })})),
         4,
         {0, 0, 23, 19},
         {0, 0, 23, 22}},
        {beside_scroller(node([](Style& s) {
           s.flex_direction = FlexDirection::Column;
           s.flex_wrap = FlexWrap::Wrap;
         })),
         3,
         {0, 0, 0, 19},
         {0, 0, 0, 22}},
        {beside_scroller(node([](Style& s) { s.margin.bottom = LengthPercentageAuto::auto_(); },
                              {node([](Style& s) { s.aspect_ratio = 0.5f; })})),
         4,
         {0, 0, 0, 19},
         {0, 0, 0, 22}},
        {beside_scroller(node([](Style&) {}, {node([](Style& s) {
                                s.aspect_ratio = 0.5f;
                                s.margin.top = LengthPercentageAuto::auto_();
                              })})),
         4,
         {0, 0, 0, 19},
         {0, 0, 0, 22}},
        {beside_scroller(node([](Style& s) {
           s.aspect_ratio = 0.5f;
           s.margin.bottom = LengthPercentageAuto::auto_();
         })),
         3,
         {0, 0, 0, 19},
         {0, 0, 0, 22}},
        {capped_at(16,
                   [](Style& s) {
                     s.grid_auto_rows = {
                         TrackSizing::minmax({MinTrackSizing::Kind::Auto, {}},
                                             {MaxTrackSizing::Kind::Fixed, LengthPercentage::length(37), 0})};
                   },
                   {node([](Style&) {}), node([](Style& s) { s.aspect_ratio = 0.5f; })}),
         2,
         {0, 0, 300, 0},
         {0, 0, 300, 37}},
        {capped_at(50, [](Style&) {}, {tall_wrapping_column([](Style& s) { s.size.width = px(100); })}),
         2,
         {0, 0, 100, 50},
         {0, 0, 100, 58}},
        {capped_at(50, [](Style& s) { s.grid_template_columns = {TrackDefinition::track(TrackSizing::length(48))}; },
                   {tall_wrapping_column([](Style&) {})}),
         2,
         {0, 0, 48, 50},
         {0, 0, 48, 58}},
    };
    for (const PastMaximum& p : past)
      follow("grid rows past a maximum height beside items not sized by it", p.tree, p.box, p.css, p.browsers,
             kRowsPastMaximum);
  }
  // As in browsers, flexible rows of a grid whose height is not set are sized again in the height
  // their first sizing gave it within its limits: cut short by a maximum height, fixed-maximum
  // rows share what is left of it, and flexible ones take their share of it, also when their
  // factors sum under 1 and leave some of it to auto rows.
  add("grid flexible rows sized again in the grid's height",
      node([](Style&) {}, {node(grid([](Style& s) {
                                  s.max_size.height = px(73);
                                  s.grid_auto_rows = {TrackSizing::fr(0.5f)};
                                }),
                                {node([](Style&) {}), node([](Style& s) { s.size.height = px(52); })})}));
  add("grid flexible rows sized again in the grid's height",
      node([](Style&) {},
           {node(grid([](Style& s) {
                   s.max_size.height = px(44);
                   s.align_self = AlignItems::FlexEnd;
                   s.grid_template_rows = {
                       TrackDefinition::track(
                           TrackSizing::minmax({MinTrackSizing::Kind::Fixed, LengthPercentage::length(7)},
                                               {MaxTrackSizing::Kind::Fraction, {}, 1})),
                       TrackDefinition::repeat(
                           2, {TrackSizing::minmax({MinTrackSizing::Kind::Auto, {}},
                                                   {MaxTrackSizing::Kind::Fixed, LengthPercentage::length(49)})})};
                 }),
                 {node([](Style& s) {
                   s.grid_row = {GridLine::line(-2), GridLine::auto_()};
                 })})}));
  add("grid flexible rows sized again in the grid's height",
      node(grid([](Style&) {}), {node(grid([](Style& s) {
                                        s.margin.top = LengthPercentageAuto::auto_();
                                        s.grid_template_rows = {TrackDefinition::track(TrackSizing::fr(0.5f))};
                                      }),
                                      {measured(20, 33,
                                                [](Style& s) {
                                                  s.grid_row = {GridLine::auto_(), GridLine::span(2)};
                                                }),
                                       node([](Style&) {})})}));
  // Sized again, an empty automatic fit stays collapsed, also below implicit rows before the
  // first line.
  add("grid flexible rows sized again in the grid's height",
      node([](Style& s) { s.display = Display::Block; },
           {node(grid([](Style& s) {
                   s.grid_template_rows = {TrackDefinition::auto_fit({TrackSizing::length(44)}),
                                           TrackDefinition::track(TrackSizing::minmax(
                                               {MinTrackSizing::Kind::Fixed, LengthPercentage::length(18)},
                                               {MaxTrackSizing::Kind::Fraction, {}, 1}))};
                   s.grid_auto_rows = {TrackSizing::fr(2)};
                 }),
                 {node([](Style& s) {
                    s.grid_row = {GridLine::line(2), GridLine::auto_()};
                  }),
                  node([](Style& s) {
                    s.size.height = px(74);
                    s.grid_row = {GridLine::auto_(), GridLine::line(1)};
                  })})}));
  // Flexible implicit rows count only when there are implicit rows: without, a fixed-maximum row
  // is maximized to its limit (CSS's text: to the maximum height alone).
  follow("grid flexible rows sized again in the grid's height",
         node([](Style&) {}, {node([](Style& s) { s.display = Display::Block; },
                                   {node(grid([](Style& s) {
                                           s.max_size.height = px(13);
                                           s.grid_template_rows = {TrackDefinition::track(TrackSizing::minmax(
                                               {MinTrackSizing::Kind::Auto, {}},
                                               {MaxTrackSizing::Kind::Fixed, LengthPercentage::length(18), 0}))};
                                           s.grid_auto_rows = {TrackSizing::fr(2)};
                                         }),
                                         {node([](Style&) {})})})}),
         3, {0, 0, 0, 13}, {0, 0, 0, 18}, kRowsPastMaximum);
  // A grid's intrinsic width takes in its columns sized again once the rows are known: here a
  // ratio box's width from its row's height, or a ratio box's from its own percentage height.
  {
    auto dependent_grid = [](std::function<void(Style&)> f, CaseNode item) {
      return node(
          [&](Style& s) {
            s.display = Display::Grid;
            s.grid_auto_flow = GridAutoFlow::Column;
            f(s);
          },
          {measured(38, 34), std::move(item)});
    };
    auto ratio_box = [] {
      return node([](Style& s) {
        s.display = Display::Block;
        s.aspect_ratio = 2.0f;
      });
    };
    auto grid_parent = [](std::function<void(Style&)> f, CaseNode kid) {
      return node(
          [&](Style& s) {
            s.display = Display::Grid;
            f(s);
          },
          {std::move(kid)});
    };
    add("grid intrinsic widths after the columns are sized again",
        grid_parent([](Style&) {}, dependent_grid([](Style& s) { s.position = Position::Absolute; }, ratio_box())));
    add("grid intrinsic widths after the columns are sized again",
        node([](Style&) {}, {dependent_grid([](Style&) {}, ratio_box())}));
    add("grid intrinsic widths after the columns are sized again",
        grid_parent([](Style& s) { s.grid_template_columns = {TrackDefinition::track(TrackSizing::min_content())}; },
                    dependent_grid([](Style&) {}, ratio_box())));
    add("grid intrinsic widths after the columns are sized again",
        grid_parent(
            [](Style& s) { s.justify_items = AlignItems::Start; },
            dependent_grid([](Style& s) { s.grid_template_rows = {TrackDefinition::track(TrackSizing::length(40))}; },
                           node([](Style& s) {
                             s.display = Display::Block;
                             s.size.height = pc(0.5f);
                             s.aspect_ratio = 1.0f;
                           }))));
  }
  // Collapsed auto-fit tracks take no share of distributed free space.
  for (AlignContent a : {AlignContent::SpaceEvenly, AlignContent::SpaceBetween, AlignContent::SpaceAround}) {
    add("collapsed tracks in distributed space",
        node(
            [=](Style& s) {
              s.display = Display::Grid;
              s.size.height = px(130);
              s.align_content = a;
              s.grid_template_rows = {TrackDefinition::auto_fit({TrackSizing::length(28)})};
            },
            {node([](Style& s) { s.display = Display::Block; })}));
    add("collapsed tracks in distributed space",
        node(
            [=](Style& s) {
              s.display = Display::Grid;
              s.size.width = px(200);
              s.justify_content = a;
              s.gap.width = LengthPercentage::length(4);
              s.grid_template_columns = {TrackDefinition::auto_fit({TrackSizing::length(30)})};
            },
            {measured(10, 10), measured(10, 10, [](Style& s) {
               s.grid_column = {GridLine::line(4), GridLine::auto_()};
             })}));
  }
  // An explicit stretch across fills the area for a ratio box with a set height, within its limits.
  {
    auto ratio_box = [](std::function<void(Style&)> f) {
      return node([=](Style& s) {
        s.display = Display::Block;
        s.size.height = px(50);
        s.aspect_ratio = 1.0f;
        f(s);
      });
    };
    add("stretched ratio boxes with a set height", node(
                                                       [](Style& s) {
                                                         s.display = Display::Grid;
                                                         s.justify_items = AlignItems::Stretch;
                                                       },
                                                       {ratio_box([](Style&) {})}));
    add("stretched ratio boxes with a set height",
        node([](Style& s) { s.display = Display::Grid; }, {ratio_box([](Style& s) {
               s.justify_self = AlignItems::Stretch;
               s.max_size.width = px(120);
               s.margin.left = px(10);
             })}));
  }
  // Without explicit tracks, an axis whose items all end before its one line has no tracks
  // between them and that line; an auto-placed item may still fill one.
  {
    auto at = [](Line<GridLine> rows, Line<GridLine> cols) {
      return measured(10, 10, [=](Style& s) {
        s.grid_row = rows;
        s.grid_column = cols;
      });
    };
    auto gapped = [](std::function<void(Style&)> f, std::vector<CaseNode> kids) {
      return node(
          [&](Style& s) {
            s.display = Display::Grid;
            s.gap = {LengthPercentage::length(5), LengthPercentage::length(5)};
            f(s);
          },
          std::move(kids));
    };
    const Line<GridLine> any{}, before{GridLine::line(-3), GridLine::line(-2)};
    add("grid tracks before the only line", gapped([](Style&) {}, {at({GridLine::span(2), GridLine::line(-2)}, any)}));
    add("grid tracks before the only line", gapped([](Style&) {}, {at(before, any)}));
    add("grid tracks before the only line",
        node([](Style&) {}, {gapped([](Style&) {}, {at(any, {GridLine::auto_(), GridLine::line(-2)})})}));
    add("grid tracks before the only line", gapped([](Style& s) { s.grid_auto_flow = GridAutoFlow::Column; },
                                                   {at(before, any), at(any, any), at(any, any)}));
    add("grid tracks before the only line",
        node([](Style&) {}, {gapped([](Style&) {}, {at(any, before), at(any, any), at(any, any)})}));
  }
  // Flexed in a definite column, a grid is asked for its width with its rows repeated as in an
  // indefinite height, as both browsers ask (CSS makes the flexed height definite, Flexbox 9.8),
  // and laid out in that height: its items stack in one column of a box three columns wide. Nor
  // does a first item of a percentage height (v 1) or a ratio box of a fixed height (v 2) count,
  // as an item whose width its row's height gives does.
  for (int v = 0; v < 3; ++v)
    follow("grid widths in a definite column",
           node(
               [](Style& s) {
                 s.flex_direction = FlexDirection::Column;
                 s.size.height = px(200);
                 s.align_items = AlignItems::Start;
               },
               {node(
                   [](Style& s) {
                     s.display = Display::Grid;
                     s.flex_grow = 1;
                     s.grid_auto_flow = GridAutoFlow::Column;
                     s.grid_template_rows = {TrackDefinition::auto_fill({TrackSizing::length(50)})};
                     s.grid_auto_columns = {TrackSizing::length(60)};
                   },
                   {v == 0 ? sized(10, 10) : node([=](Style& s) {
                      s.size.height = v == 1 ? pc(0.5f) : px(10);
                      if (v == 2) s.aspect_ratio = 2.0f;
                    }),
                    sized(10, 10), sized(10, 10)})}),
           1, {0, 0, 60, 200}, {0, 0, 180, 200},
           "a flexed height repeats no rows for the grid's width, against CSS Flexbox 9.8");
  // So is a grid whose height is a percentage of a column item's flexed height, the item a block
  // (v 0; v 1: through a block of a percentage height), a flex row (v 2) or column (v 3), or that
  // a flex row item stretches to it (v 4): both browsers take the item's width from one row of
  // four items, 120 wide, and lay the grid out in that height (CSS: five rows, one column, 30
  // wide). A height or a basis of a block item's own is definite for it (30; with a basis the
  // browsers differ, Chromium 120), and so is a grid item's own height for its rows.
  auto percentage_filling = [](std::function<void(Style&)> f) {
    return node(
        [=](Style& s) {
          s.display = Display::Grid;
          s.size.height = pc(0.5f);
          s.grid_auto_flow = GridAutoFlow::Column;
          s.grid_template_rows = {TrackDefinition::auto_fill({TrackSizing::length(20)})};
          f(s);
        },
        {sized(30, 10), sized(30, 10), sized(30, 10), sized(30, 10)});
  };
  auto definite_column = [](CaseNode item) {
    return node(
        [](Style& s) {
          s.flex_direction = FlexDirection::Column;
          s.size.height = px(200);
          s.align_items = AlignItems::FlexStart;
        },
        {std::move(item)});
  };
  for (int v = 0; v < 5; ++v) {
    CaseNode grid_box = percentage_filling([=](Style& s) {
      if (v == 4) s.size.height = Dimension::auto_();
    });
    if (v == 1)
      grid_box = node(
          [](Style& s) {
            s.display = Display::Block;
            s.size.height = pc(1);
          },
          {std::move(grid_box)});
    follow("grid rows at a percentage of a flexed height",
           definite_column(node(
               [=](Style& s) {
                 if (v < 2) s.display = Display::Block;
                 if (v == 3) s.flex_direction = FlexDirection::Column;
                 s.flex_grow = 1;
               },
               {std::move(grid_box)})),
           1, {0, 0, 30, 200}, {0, 0, 120, 200},
           "a flexed height repeats no rows for the grid's width, against CSS Flexbox 9.8");
  }
  auto with_own = [&](bool basis) {
    return definite_column(node(
        [=](Style& s) {
          s.display = Display::Block;
          (basis ? s.flex_basis : s.size.height) = px(200);
        },
        {percentage_filling([](Style&) {})}));
  };
  add("grid rows at a percentage of a flexed height", with_own(false));
  depart("grid rows at a percentage of a flexed height", with_own(true), 1, {0, 0, 30, 200}, {0, 0, 120, 200});
  add("grid rows at a percentage of a flexed height", definite_column(percentage_filling([](Style&) {})));
  // Flexed to a height of its own (a percentage of the column's, or a length), such a grid is
  // asked for its width with its rows repeated in that height, 30 px, as both browsers and CSS
  // have it: three rows, two columns of six items, 20 wide (not six columns, 60).
  for (int v = 0; v < 2; ++v) {
    std::vector<CaseNode> six;
    for (int i = 0; i < 6; ++i) six.push_back(sized(10, 1));
    add("grid widths in a definite column at a height of their own",
        node([](Style&) {}, {node(
                                [](Style& s) {
                                  s.flex_direction = FlexDirection::Column;
                                  s.size.height = px(60);
                                  s.align_items = AlignItems::Start;
                                },
                                {node(
                                    [=](Style& s) {
                                      s.display = Display::Grid;
                                      s.size.height = v == 0 ? pc(0.5f) : px(30);
                                      s.grid_auto_flow = GridAutoFlow::Column;
                                      s.grid_template_rows = {TrackDefinition::auto_fill({TrackSizing::length(10)})};
                                    },
                                    std::move(six))})}));
  }
  // So is a grid of a fixed height in a column of a fixed height (or limits) flexed in a column
  // of no definite height: two columns, not six.
  for (int v = 0; v < 2; ++v) {
    std::vector<CaseNode> six;
    for (int i = 0; i < 6; ++i) six.push_back(sized(10, 1));
    add("grid widths in a definite column at a height of their own",
        node([](Style& s) { s.flex_direction = FlexDirection::Column; },
             {node(
                 [=](Style& s) {
                   s.flex_direction = FlexDirection::ColumnReverse;
                   s.size.height = px(60);
                   if (v == 1) s.max_size.height = px(50);
                   s.align_items = AlignItems::End;
                 },
                 {node(
                     [](Style& s) {
                       s.display = Display::Grid;
                       s.size.height = px(30);
                       s.grid_auto_flow = GridAutoFlow::Column;
                       s.grid_template_rows = {TrackDefinition::auto_fill({TrackSizing::length(10)})};
                     },
                     std::move(six))})}));
  }
  // A grid whose rows repeat automatically within a height of its own: columns of four items, one
  // row (40 wide) while that height is a percentage of indefinite rows, two once the rows are
  // sized (20 wide). CSS Grid sizes the columns again for the changed contribution (12.1, step
  // 3); both browsers keep their first sizes.
  auto column_filling = [](std::function<void(Style&)> f) {
    return node(
        [=](Style& s) {
          s.display = Display::Grid;
          s.grid_auto_flow = GridAutoFlow::Column;
          s.grid_template_rows = {TrackDefinition::auto_fill({TrackSizing::length(20)})};
          f(s);
        },
        {sized(10, 0), sized(10, 0), sized(10, 0), sized(10, 0)});
  };
  follow("grid items whose repetitions follow the rows",
         node([](Style& s) { s.display = Display::Block; },
              {node(grid([](Style& s) {
                      s.grid_auto_flow = GridAutoFlow::Column;
                      s.justify_content = AlignContent::Start;
                    }),
                    {column_filling([](Style& s) { s.size.height = pc(1); }), sized(5, 40)})}),
         2, {0, 0, 20, 40}, {0, 0, 40, 40},
         "columns keep their first sizes when an item's repeated rows change, against CSS Grid 12.1");
  // Stretched in an auto-height flex line, such a grid's rows repeat in its definite height (CSS
  // Flexbox 9.8), two of them, and the row around it, sized by its content, is as wide as it
  // is then; both browsers take its width from one row.
  follow("grid widths in an auto-height flex line",
         node([](Style&) {}, {node([](Style&) {}, {column_filling([](Style&) {}), sized(5, 40)})}), 2, {0, 0, 20, 40},
         {0, 0, 40, 40}, "a stretched height repeats no rows for the grid's width, against CSS Flexbox 9.8");
  // So is a grid stretched in a flex row whose height its own line gives (stretched in a line of
  // no definite height, or flexed in such a column, its own height counting only as its basis):
  // the browsers ask for its width with one repetition, items in one column (42 wide, not 44).
  // It is laid out in that height all the same, the second column overflowing.
  // So does a grid row of no definite height that stretches the flex row (v == 3). An absolutely
  // positioned ratio box in the grid is no item whose width its rows give (v == 4: still 42).
  for (int v = 0; v < 5; ++v) {
    const bool column = v == 1 || v == 4;
    CaseNode grid_box = node(
        [=](Style& s) {
          s.display = Display::Grid;
          if (v == 2) s.size.height = pc(1);
          s.grid_template_rows = {TrackDefinition::auto_fit({TrackSizing::length(32)})};
        },
        {node([](Style& s) {
           s.min_size.width = px(42);
           s.grid_row = {GridLine::line(-2), GridLine::auto_()};
         }),
         node([=](Style& s) {
           if (v == 3) s.margin.top = px(3);
           s.padding.right = LengthPercentage::length(2);
           s.size.height = px(29);
           s.grid_row = {GridLine::auto_(), GridLine::line(3)};
         })});
    if (v == 4)
      grid_box.children.push_back(node([](Style& s) {
        s.position = Position::Absolute;
        s.aspect_ratio = 0.5f;
      }));
    std::vector<CaseNode> kids{std::move(grid_box)};
    if (!column && v != 3) kids.push_back(sized(0, 64));
    follow("grid widths in a line of no definite height",
           node(
               [=](Style& s) {
                 s.flex_direction = column ? FlexDirection::Column : FlexDirection::Row;
                 if (v == 3) s.display = Display::Grid;
               },
               {node([=](Style& s) { s.size.height = column ? px(64) : Dimension::auto_(); }, std::move(kids))}),
           2, {0, 0, 44, 64}, {0, 0, 42, 64},
           "a height from a line of no definite height repeats no rows for the grid's width, against CSS "
           "Flexbox 9.8");
  }
  // As both browsers ask too: a grid item's width, its columns sized again at the height of such
  // rows (for a percentage height beside it), and a grid beside a ratio box that does not fill its
  // row (aligned to the baseline), whose width so follows no row.
  {
    CaseNode inner = node(
        [](Style& s) {
          s.display = Display::Grid;
          s.grid_template_rows = {TrackDefinition::auto_fit({TrackSizing::length(23)})};
        },
        {node([](Style& s) {
           s.padding.left = LengthPercentage::length(8);
           s.grid_column = {GridLine::line(4), GridLine::auto_()};
         }),
         node([](Style& s) {
           s.size.height = pc(0.5f);
           s.min_size.width = px(10);
         }),
         node(
             [](Style& s) {
               s.display = Display::Grid;
               s.margin.left = px(8);
               s.grid_template_columns = {TrackDefinition::track(TrackSizing::length(60))};
               s.grid_row = {GridLine::auto_(), GridLine::line(-2)};
             },
             {node([](Style&) {}),
              measured(47, 32,
                       [](Style& s) {
                         s.margin.right = px(4);
                         s.grid_row = {GridLine::line(4), GridLine::auto_()};
                         s.grid_column = {GridLine::auto_(), GridLine::line(4)};
                       }),
              sized(0, 24, [](Style& s) {
                s.size.width = Dimension::auto_();
                s.min_size.width = px(50);
              })})});
    follow("grid widths in a line of no definite height", node(grid([](Style& s) { s.size.width = px(185); }), {inner}),
           1, {0, 0, 187, 79}, {0, 0, 185, 79},
           "a height from a grid row of no definite height repeats no rows for the grid's width, against CSS "
           "Flexbox 9.8");
    follow("grid widths in a line of no definite height",
           node([](Style&) {}, {node([](Style&) {}, {node(
                                                        [](Style& s) {
                                                          s.display = Display::Grid;
                                                          s.grid_template_rows = {
                                                              TrackDefinition::auto_fill({TrackSizing::length(16)})};
                                                        },
                                                        {node([](Style&) {}), node([](Style& s) {
                                                           s.aspect_ratio = 1.0f;
                                                           s.align_self = AlignItems::Baseline;
                                                         }),
                                                         node([](Style& s) {
                                                           s.min_size.width = px(11);
                                                           s.grid_row = {GridLine::auto_(), GridLine::line(-1)};
                                                           s.grid_column = {GridLine::auto_(), GridLine::line(4)};
                                                         }),
                                                         sized(27, 49)})})}),
           2, {0, 0, 27, 65}, {0, 0, 38, 65},
           "a height from a line of no definite height repeats no rows for the grid's width, against CSS "
           "Flexbox 9.8");
  }
  // Rows sized by their content hand their items' heights on as such a line does in a grid of a
  // definite height too: a grid of a percentage height (90) is asked for its width with its rows
  // repeated once, the item at line -2 then leaving row 4 free for the last in its one column (27
  // wide; in four rows, CSS's count, that row is taken and the last moves to a second column, 37
  // wide), for the grid's content width (v 0), its own fit-content width (v 1), or columns of
  // six items in rows of a flexible track (v 2: six columns, 60 wide, where four rows make two).
  for (int v = 0; v < 3; ++v) {
    std::vector<CaseNode> kids;
    if (v < 2) {
      kids.push_back(node(grid([](Style& s) {
                            s.grid_row = {GridLine::line(-2), GridLine::span(2)};
                          }),
                          {node([](Style&) {})}));
      kids.push_back(node(
          [](Style& s) {
            s.grid_row = {GridLine::line(4), GridLine::auto_()};
          },
          {node([](Style& s) { s.min_size.width = px(10); })}));
    } else {
      for (int i = 0; i < 6; ++i) kids.push_back(sized(10, 5));
    }
    follow("grid widths in content-sized rows of a definite grid",
           node(grid([=](Style& s) {
                  s.size.height = px(180);
                  if (v == 1) s.grid_template_columns = {TrackDefinition::track(TrackSizing::length(100))};
                  if (v != 1) s.justify_content = AlignContent::Start;
                  if (v == 2) s.grid_template_rows = {TrackDefinition::track(TrackSizing::fr(1))};
                }),
                {node(grid([=](Style& s) {
                        s.size.height = pc(0.5f);
                        if (v == 1) s.justify_self = AlignItems::Start;
                        s.grid_template_rows = {TrackDefinition::auto_fill({TrackSizing::length(20)})};
                        if (v < 2) s.grid_template_columns = {TrackDefinition::track(TrackSizing::length(27))};
                        if (v == 2) s.grid_auto_flow = GridAutoFlow::Column;
                      }),
                      std::move(kids))}),
           1, {0, 0, v == 2 ? 20.0f : 37.0f, 90}, {0, 0, v == 2 ? 60.0f : 27.0f, 90},
           "a height from grid rows sized by their content repeats no rows for the grid's width, against CSS "
           "Grid 12.1 step 3 and 7.2.3.2");
  }
  // Its rows are sized after the columns whose width the grid item's rows repeated once gave,
  // beside a percentage height (two columns, not one 119 wide).
  follow("grid widths in content-sized rows of a definite grid",
         node(
             [](Style& s) {
               s.display = Display::Grid;
               s.size.height = px(182);
               s.justify_items = AlignItems::Center;
             },
             {node(
                 [](Style& s) {
                   s.display = Display::Grid;
                   s.grid_template_rows = {TrackDefinition::auto_fit({TrackSizing::length(37)})};
                 },
                 {node([](Style& s) {
                    s.size.width = px(119);
                    s.grid_row = {GridLine::auto_(), GridLine::line(-1)};
                  }),
                  node([](Style& s) {
                    s.size.width = px(98);
                    s.size.height = pc(0.25f);
                    s.grid_row = {GridLine::line(3), GridLine::line(-2)};
                  })})}),
         1, {90.5f, 0, 119, 182}, {41.5f, 0, 217, 182},
         "a height from a grid row repeats no rows for the grid's width, against CSS Grid 12.1 (step 3)");
  // A wrapping column of a set width takes no width from the rows its grid is stretched in: the
  // grid, asked for its width in a row its content sized (88 px), repeats its rows once (42 wide;
  // repeated twice, its items move to make it 43).
  follow("grid widths beside wrapping columns of a set width",
         node(grid([](Style& s) { s.size.width = px(300); }),
              {node([](Style& s) {
                 s.grid_column = {GridLine::line(-1), GridLine::auto_()};
               }),
               node(grid([](Style& s) {
                      s.grid_template_rows = {TrackDefinition::auto_fill({TrackSizing::length(43)})};
                      s.grid_column = {GridLine::auto_(), GridLine::line(1)};
                    }),
                    {node([](Style& s) {
                       s.grid_row = {GridLine::auto_(), GridLine::line(-2)};
                       s.grid_column = {GridLine::line(4), GridLine::line(2)};
                     }),
                     node(
                         [](Style& s) {
                           s.grid_column = {GridLine::auto_(), GridLine::span(2)};
                         },
                         {measured(42, 37)}),
                     node([](Style& s) {
                       s.padding.right = LengthPercentage::length(1);
                       s.grid_row = {GridLine::line(2), GridLine::auto_()};
                     }),
                     node(
                         [](Style& s) {
                           s.size.width = px(41);
                           s.flex_direction = FlexDirection::ColumnReverse;
                           s.flex_wrap = FlexWrap::WrapReverse;
                           s.grid_column = {GridLine::auto_(), GridLine::line(3)};
                         },
                         {node([](Style& s) { s.margin.top = px(10); }), measured(13, 35)})})}),
         2, {0, 0, 171.5f, 88}, {0, 0, 171, 88},
         "a wrapping column of a set width is no width that follows the rows, against CSS Grid 12.1 (step 3) "
         "and 7.2.3.2");
  // Beside a wrapping column whose lines cannot follow the rows, such a grid too is asked for its
  // width with its rows repeated once (three columns, 76 wide; 52 + 12 + 0 = 64 when the column is
  // empty), though it is laid out in two rows, in the 100 px its sibling gives the grid row (CSS:
  // 64, and 52). A column aligned in its row (v 0), of a fixed height (v 1) or with no items (v 2);
  // one stretched with items makes the browsers differ.
  for (int v = 0; v < 3; ++v) {
    CaseNode lines = node([=](Style& s) {
      s.flex_direction = FlexDirection::Column;
      s.flex_wrap = FlexWrap::Wrap;
      if (v == 0) s.align_self = AlignItems::End;
      if (v == 1) s.size.height = px(20);
    });
    if (v < 2) lines.children.push_back(node([](Style& s) { s.min_size.width = px(12); }));
    follow("grid widths beside wrapping columns that keep their own heights",
           node(grid([](Style& s) {
                  s.justify_content = AlignContent::Start;
                  s.grid_auto_flow = GridAutoFlow::Column;
                }),
                {node(grid([](Style& s) {
                        s.grid_auto_flow = GridAutoFlow::Column;
                        s.grid_template_rows = {TrackDefinition::auto_fill({TrackSizing::length(47)})};
                      }),
                      {node([](Style& s) { s.min_size.width = px(52); }),
                       node([](Style& s) { s.min_size.width = px(12); }), std::move(lines)}),
                 sized(5, 100, [](Style& s) { s.display = Display::Block; })}),
           1, {0, 0, v < 2 ? 64.0f : 52.0f, 100}, {0, 0, v < 2 ? 76.0f : 64.0f, 100},
           "a height from grid rows sized by their content repeats no rows for the grid's width, against CSS "
           "Grid 12.1 step 3 and 7.2.3.2");
  }
  // So too for a grid of fixed columns in grid rows or flexed in a definite column: beside such a
  // wrapping column it is sized as in one repetition (28 wide; 24 without items).
  for (int v = 0; v < 3; ++v) {
    CaseNode wrap = node(
        [=](Style& s) {
          s.flex_direction = FlexDirection::ColumnReverse;
          s.flex_wrap = FlexWrap::Wrap;
          if (v == 0) s.align_self = AlignItems::End;
          if (v == 1) s.size.height = px(30);
          s.grid_row = {GridLine::auto_(), GridLine::line(-2)};
        },
        v == 2 ? std::vector<CaseNode>{} : std::vector<CaseNode>{sized(10, 10), sized(10, 10), sized(10, 10)});
    CaseNode repeating = node(
        [=](Style& s) {
          s.display = Display::Grid;
          if (v == 1) s.flex_grow = 1;
          s.grid_template_rows = {TrackDefinition::auto_fill({TrackSizing::length(17)})};
          s.grid_template_columns = {
              TrackDefinition::track(TrackSizing::minmax({MinTrackSizing::Kind::Fixed, LengthPercentage::length(6)},
                                                         {MaxTrackSizing::Kind::Fraction, {}, 1})),
              TrackDefinition::track(TrackSizing::auto_())};
        },
        {sized(18, 34), std::move(wrap)});
    const float height = v == 1 ? 200.0f : 51.0f;
    follow("grid widths beside wrapping columns that keep their own heights",
           node(
               [=](Style& s) {
                 if (v == 1) {
                   s.flex_direction = FlexDirection::Column;
                   s.size.height = px(200);
                   s.align_items = AlignItems::Start;
                 } else {
                   s.display = Display::Grid;
                   s.justify_content = AlignContent::Start;
                 }
               },
               {std::move(repeating)}),
           1, {0, 0, 18, height}, {0, 0, v == 2 ? 24.0f : 28.0f, height},
           "a height from content-sized grid rows or a flexed one repeats no rows for the grid's width beside a "
           "wrapping column whose lines keep to their own height, against CSS Grid 12.1 (step 3) and 7.2.3.2");
  }
  // A grid whose percentage row resolves against the height its rows first gave it (96 from an
  // item 48 wide), its columns sized again in that row (12 wide), is as tall at the width its
  // min-content sum gives it, asked for at that height before, as at a width of its own.
  for (int v = 0; v < 2; ++v)
    add("grid heights at the width of columns sized again in a percentage row",
        node([=](Style& s) { s.display = v == 0 ? Display::Flex : Display::Grid; },
             {node(grid([](Style& s) { s.align_content = AlignContent::SpaceBetween; }),
                   {node(grid([](Style& s) {
                           s.grid_template_rows = {TrackDefinition::track(TrackSizing::percent(0.25f))};
                           s.grid_auto_columns = {TrackSizing::min_content()};
                         }),
                         {measured(48, 14, [](Style& s) {
                           s.overflow.y = Overflow::Hidden;
                           s.aspect_ratio = 0.5f;
                         })})})}));
  // A flex item grid's content size repeats its automatic tracks as its own minimum asks.
  {
    auto fill = [](float v) {
      return std::vector<TrackDefinition>{TrackDefinition::auto_fill({TrackSizing::length(v)})};
    };
    add("automatic repetitions of a flex item grid", node([](Style&) {}, {node([&](Style& s) {
                                                            s.display = Display::Grid;
                                                            s.min_size.width = px(60);
                                                            s.grid_template_columns = fill(17);
                                                          })}));
    add("automatic repetitions of a flex item grid",
        node([](Style& s) { s.flex_direction = FlexDirection::Column; }, {node(
                                                                             [&](Style& s) {
                                                                               s.display = Display::Grid;
                                                                               s.min_size.height = px(60);
                                                                               s.grid_template_rows = fill(17);
                                                                             },
                                                                             {measured(5, 5)})}));
    // Its content width follows the rows its height repeats, when they move its items to other
    // columns: a height of its own, fixed or a percentage of the line, or the line's that it is
    // stretched to.
    for (Dimension h : {px(60), pc(1)})
      add("automatic repetitions of a flex item grid", node(
                                                           [](Style& s) {
                                                             s.size.height = px(60);
                                                             s.align_items = AlignItems::Start;
                                                           },
                                                           {node(
                                                               [&](Style& s) {
                                                                 s.display = Display::Grid;
                                                                 s.size.height = h;
                                                                 s.grid_auto_flow = GridAutoFlow::Column;
                                                                 s.grid_template_rows = fill(19);
                                                               },
                                                               {sized(10, 0), sized(10, 0), sized(10, 0)})}));
    add("automatic repetitions of a flex item grid",
        node([](Style& s) { s.size.height = px(60); }, {node(grid([&](Style& s) {
                                                               s.grid_auto_flow = GridAutoFlow::Column;
                                                               s.grid_template_rows = fill(19);
                                                             }),
                                                             {sized(10, 0), sized(10, 0), sized(10, 0)})}));
  }
  // A baseline-aligned grid item whose height is a percentage of an intrinsic row falls back to
  // start alignment; in a fixed row it still shares the baseline.
  add("baseline items with percentage heights",
      node([](Style& s) { s.display = Display::Grid; }, {node([](Style& s) {
                                                           s.display = Display::Block;
                                                           s.align_self = AlignItems::Baseline;
                                                           s.border.top = LengthPercentage::length(3);
                                                         }),
                                                         node([](Style& s) {
                                                           s.display = Display::Block;
                                                           s.align_self = AlignItems::Baseline;
                                                           s.size.height = pc(0.25f);
                                                           s.grid_column = {GridLine::auto_(), GridLine::line(4)};
                                                         })}));
  for (bool fixed_row : {false, true})
    add("baseline items with percentage heights",
        node(
            [=](Style& s) {
              s.display = Display::Grid;
              s.align_items = AlignItems::Baseline;
              if (fixed_row) s.grid_template_rows = {TrackDefinition::track(TrackSizing::length(40))};
            },
            {measured(10, 30), measured(10, 10, [](Style& s) { s.size.height = pc(0.5f); }),
             measured(10, 10, [](Style& s) { s.min_size.height = pc(0.25f); })}));
  // A baseline shim is margin beside the automatic minimum a row's fixed maximum caps: an empty
  // item below a taller one's baseline grows the row past that maximum (24 in both browsers, not
  // 22), one with content of its own keeps to what the cap leaves beside its shim.
  for (bool content : {false, true})
    add("baseline shims past a row's fixed maximum",
        node([](Style&) {}, {node(grid([](Style& s) {
                                    s.grid_template_rows = {TrackDefinition::track(TrackSizing::minmax(
                                        {}, {MaxTrackSizing::Kind::Fixed, LengthPercentage::length(22), 0}))};
                                  }),
                                  {measured(19, 24,
                                            [](Style& s) {
                                              s.align_self = AlignItems::Baseline;
                                              s.grid_row = {GridLine::line(1), GridLine::auto_()};
                                            }),
                                   node(
                                       [](Style& s) {
                                         s.align_self = AlignItems::Baseline;
                                         s.grid_row = {GridLine::line(1), GridLine::auto_()};
                                       },
                                       content ? std::vector<CaseNode>{measured(5, 10)} : std::vector<CaseNode>{})})}));
  // Percentage rows resolved against the height found for the grid are fixed in it: an item whose
  // height is a percentage of them shares the baseline its edges give (both browsers put the item
  // beside it 2 lower, its bottom edge's).
  for (bool in_flex : {false, true}) {
    CaseNode g = node(
        [](Style& s) {
          s.display = Display::Grid;
          s.align_self = AlignItems::FlexEnd;
          s.grid_template_rows = {TrackDefinition::repeat(2, {TrackSizing::percent(0.2f)})};
        },
        {node([](Style& s) {
           s.align_self = AlignItems::Baseline;
           s.grid_column = {GridLine::auto_(), GridLine::line(4)};
         }),
         node([](Style& s) {
           s.border.top = LengthPercentage::length(2);
           s.size.height = pc(0.75f);
           s.align_self = AlignItems::Baseline;
           s.grid_row = {GridLine::auto_(), GridLine::line(2)};
         })});
    add("baseline items with percentage heights of percentage rows",
        in_flex ? node([](Style&) {}, {std::move(g)}) : std::move(g));
  }
  // Beside an item in the same intrinsic row, one whose height (or a limit) is a percentage and
  // whose baseline would come from its own edges falls back to start; with a baseline of its own it
  // shares that one, as both browsers do (CSS drops it from baseline alignment either way).
  {
    auto percent_item = [](int which, std::vector<CaseNode> kids) {
      return node(
          [=](Style& s) {
            s.align_self = AlignItems::Baseline;
            (which == 0 ? s.size.height : which == 1 ? s.min_size.height : s.max_size.height) = pc(0.5f);
          },
          std::move(kids));
    };
    for (int which : {0, 1, 2})
      for (bool content : {true, false}) {
        CaseNode tree = node(
            [](Style& s) {
              s.display = Display::Grid;
              s.grid_template_columns = {TrackDefinition::track(TrackSizing::length(50)),
                                         TrackDefinition::track(TrackSizing::length(50))};
            },
            {sized(20, 40, [](Style& s) { s.align_self = AlignItems::Baseline; }),
             percent_item(which, content ? std::vector<CaseNode>{sized(10, 10)} : std::vector<CaseNode>{})});
        if (content)
          follow("baseline items with percentage heights and a baseline of their own", std::move(tree), 2,
                 {50, 0, 50, which == 2 ? 10.0f : 20.0f}, {50, 30, 50, which == 2 ? 10.0f : 20.0f},
                 "an item of a percentage height of intrinsic rows shares its content's baseline, which CSS "
                 "Grid's track sizing drops from baseline alignment");
        else
          add("baseline items with percentage heights beside others", std::move(tree));
      }
  }
  // A wrapping column's width follows its lines at the height of its rows: the columns are sized
  // again for it once the rows are known.
  add("wrapping columns in grids",
      block([](Style&) {}, {node(
                               [](Style& s) {
                                 s.display = Display::Grid;
                                 s.size.height = px(45);
                                 s.grid_template_columns = {TrackDefinition::track(TrackSizing::auto_()),
                                                            TrackDefinition::track(TrackSizing::fr(1))};
                                 s.grid_template_rows = {TrackDefinition::repeat(3, {TrackSizing::fr(1)})};
                               },
                               {node(
                                   [](Style& s) {
                                     s.flex_direction = FlexDirection::Column;
                                     s.flex_wrap = FlexWrap::WrapReverse;
                                   },
                                   {node([](Style& s) { s.size.width = px(14); }), measured(29, 10, [](Style& s) {
                                      s.border.top = LengthPercentage::length(3);
                                      s.border.bottom = LengthPercentage::length(3);
                                    })})})}));
  // Not stretched across, it fits its content at the height its area gives it.
  for (bool auto_margin : {false, true})
    add("wrapping columns in grids",
        node([](Style& s) { s.display = Display::Grid; }, {node(
                                                              [=](Style& s) {
                                                                if (auto_margin)
                                                                  s.margin.left = LengthPercentageAuto::auto_();
                                                                else
                                                                  s.justify_self = AlignItems::End;
                                                                s.flex_direction = FlexDirection::Column;
                                                                s.flex_wrap = FlexWrap::WrapReverse;
                                                              },
                                                              {node([](Style& s) {
                                                                 s.min_size.width = px(18);
                                                                 s.flex_basis = pc(0.75f);
                                                               }),
                                                               node([](Style& s) {
                                                                 s.border.right = LengthPercentage::length(3);
                                                                 s.min_size.height = px(37);
                                                               })})}));
  // A grid's baseline, shown by a sibling aligned with it: from the first row that holds items
  // (an empty first row gives none), and there from the first item in grid order, which need not
  // be the first in the document.
  {
    auto row = [](float h) { return TrackDefinition::track(TrackSizing::length(h)); };
    std::vector<CaseNode> grids = {
        node(
            [](Style& s) {
              s.display = Display::Grid;
              s.grid_auto_flow = GridAutoFlow::Column;
            },
            {node([](Style& s) {
               s.align_self = AlignItems::Center;
               s.grid_column = {GridLine::line(3), GridLine::auto_()};
             }),
             sized(10, 32)}),
        node([](Style& s) { s.display = Display::Grid; },
             {measured(38, 2,
                       [](Style& s) {
                         s.grid_row = {GridLine::line(1), GridLine::line(4)};
                       }),
              node([](Style& s) {
                s.grid_row = {GridLine::line(1), GridLine::auto_()};
                s.grid_column = {GridLine::auto_(), GridLine::line(-1)};
              })}),
        node(
            [&](Style& s) {
              s.display = Display::Grid;
              s.grid_template_rows = {row(14), TrackDefinition::track(TrackSizing::auto_())};
              s.padding.bottom = LengthPercentage::length(5);
            },
            {sized(10, 6,
                   [](Style& s) {
                     s.grid_row = {GridLine::line(2), GridLine::auto_()};
                   })}),
        node(
            [&](Style& s) {
              s.display = Display::Grid;
              s.grid_template_rows = {row(14), row(9), row(20)};
            },
            {sized(10, 6,
                   [](Style& s) {
                     s.grid_row = {GridLine::line(3), GridLine::auto_()};
                   }),
             sized(10, 6,
                   [](Style& s) {
                     s.grid_row = {GridLine::line(3), GridLine::auto_()};
                     s.align_self = AlignItems::Baseline;
                     s.margin.top = px(5);
                   }),
             sized(10, 6,
                   [](Style& s) {
                     s.grid_row = {GridLine::line(4), GridLine::auto_()};
                   })}),
    };
    for (CaseNode& g : grids)
      add("grid baselines from the first row holding items",
          node([](Style& s) { s.align_items = AlignItems::Baseline; }, {std::move(g), sized(10, 28)}));
  }
  // A grid item fitting its content across, whose width follows from its percentage height.
  for (AlignItems a : {AlignItems::Start, AlignItems::Center})
    add("grid items fitting a percentage height's content", node(
                                                                [=](Style& s) {
                                                                  s.display = Display::Grid;
                                                                  s.justify_items = a;
                                                                  s.size.height = px(40);
                                                                },
                                                                {node(
                                                                    [](Style& s) {
                                                                      s.size.height = pc(0.02f);
                                                                      s.flex_direction = FlexDirection::Column;
                                                                      s.flex_wrap = FlexWrap::Wrap;
                                                                    },
                                                                    {node([](Style& s) {
                                                                       s.display = Display::Block;
                                                                       s.padding.right = LengthPercentage::length(7);
                                                                     }),
                                                                     node([](Style& s) {
                                                                       s.display = Display::Block;
                                                                       s.border.right = LengthPercentage::length(3);
                                                                       s.border.bottom = LengthPercentage::length(1);
                                                                     })})}));
  // A ratio carries a block box's height limits over to its stretched width, where its own
  // minimum width wins over a maximum carried over and its own maximum caps a minimum.
  {
    auto ratio_block = [](float ratio, std::function<void(Style&)> f) {
      return node([=](Style& s) {
        s.display = Display::Block;
        s.aspect_ratio = ratio;
        f(s);
      });
    };
    add("ratio block widths under limits carried over",
        node([](Style& s) { s.display = Display::Block; }, {ratio_block(0.5f,
                                                                        [](Style& s) {
                                                                          s.min_size.width = px(44);
                                                                          s.max_size.height = px(17);
                                                                        }),
                                                            ratio_block(2.0f,
                                                                        [](Style& s) {
                                                                          s.min_size.width = px(49);
                                                                          s.max_size.height = px(23);
                                                                        }),
                                                            ratio_block(2.0f, [](Style& s) {
                                                              s.min_size.height = px(56);
                                                              s.max_size.width = px(100);
                                                            })}));
  }
  // A row item's content minimum keeps its content's own width when its height is definite, set
  // or stretched, however low its maximum height puts the width its ratio gives.
  add("content minimums of ratio items of definite height", node([](Style&) {}, {measured(30, 7, [](Style& s) {
                                                                   s.size.height = px(23);
                                                                   s.max_size.height = px(12);
                                                                   s.aspect_ratio = 0.5f;
                                                                 })}));
  add("content minimums of ratio items of definite height",
      node([](Style& s) { s.size.height = px(152); }, {measured(31, 17, [](Style& s) {
             s.max_size.height = px(45);
             s.aspect_ratio = 0.5f;
           })}));
  // A block's content width takes a ratio child's width from its percentage height of the
  // block's own fixed height.
  for (float share : {0.5f, 1.0f})
    add("block content widths from percentage heights of ratio children",
        node([](Style&) {}, {node(
                                [](Style& s) {
                                  s.display = Display::Block;
                                  s.size.height = px(76);
                                },
                                {node([=](Style& s) {
                                  s.size.height = pc(share);
                                  s.aspect_ratio = 2.0f;
                                })})}));
  // An absolutely positioned ratio box stretched between its vertical insets to a height that
  // gives a width below its content's takes that width, and its height follows from it.
  {
    auto stretched = [](LengthPercentageAuto top, LengthPercentageAuto bottom, float w, float h, float ratio) {
      return measured(w, h, [=](Style& s) {
        s.position = Position::Absolute;
        s.inset = {LengthPercentageAuto::auto_(), LengthPercentageAuto::auto_(), top, bottom};
        s.aspect_ratio = ratio;
      });
    };
    add("absolute ratio boxes stretched below their content width",
        node([](Style&) {}, {stretched(pc(0.75f), px(24), 52, 0, 1), stretched(px(11), pc(0.5f), 8, 40, 2),
                             stretched(pc(0.5f), pc(0.75f), 10, 16, 2)}));
    add("absolute ratio boxes stretched below their content width",
        node([](Style& s) { s.size.height = px(30); },
             {stretched(px(10), px(10), 52, 0, 1), stretched(px(10), px(5), 8, 40, 2)}));
  }
  // A wrapping column's content width takes a ratio item's width from its own height, not from
  // its basis.
  {
    auto ratio_item = [](std::optional<float> height) {
      return node([=](Style& s) {
        if (height) s.size.height = px(*height);
        s.aspect_ratio = 0.5f;
        s.flex_basis = px(24);
      });
    };
    auto column = [](FlexWrap w, std::vector<CaseNode> items) {
      return node([](Style&) {}, {node(
                                     [=](Style& s) {
                                       s.flex_direction = FlexDirection::Column;
                                       s.flex_wrap = w;
                                     },
                                     std::move(items))});
    };
    for (FlexWrap w : {FlexWrap::Wrap, FlexWrap::WrapReverse}) {
      add("wrapping column widths around ratio items with bases", column(w, {ratio_item({}), measured(5, 10)}));
      add("wrapping column widths around ratio items with bases", column(w, {ratio_item(1)}));
    }
  }
  // An empty grid has no tracks, and its flex base size stays 0 under its own minimum.
  for (FlexDirection d : {FlexDirection::Row, FlexDirection::Column})
    add("flex base sizes of empty grids", node(
                                              [=](Style& s) {
                                                s.flex_direction = d;
                                                s.size.height = px(190);
                                              },
                                              {node([=](Style& s) {
                                                 s.display = Display::Grid;
                                                 (d == FlexDirection::Row ? s.min_size.width : s.min_size.height) =
                                                     px(26);
                                                 s.flex_grow = 1;
                                               }),
                                               node([](Style& s) { s.flex_grow = 2; })}));
  // Under normal alignment a grid's ratio item is stretched across no wider than its maximum
  // height carries over (its own minimum width still wins); an explicit stretch fills the area.
  for (std::optional<AlignItems> justify : {std::optional<AlignItems>{}, std::optional(AlignItems::Stretch)})
    add("grid ratio items stretched across under a maximum height", node(
                                                                        [=](Style& s) {
                                                                          s.display = Display::Grid;
                                                                          s.justify_items = justify;
                                                                        },
                                                                        {node([](Style& s) {
                                                                           s.max_size.height = px(28);
                                                                           s.aspect_ratio = 2.0f;
                                                                         }),
                                                                         node([](Style& s) {
                                                                           s.max_size.height = px(10);
                                                                           s.min_size.width = px(40);
                                                                           s.aspect_ratio = 1.0f;
                                                                         })}));
  // Its minimum height carries over too, past the column (under its own maximum width), and wins
  // over a maximum height carried over.
  for (std::optional<AlignItems> justify : {std::optional<AlignItems>{}, std::optional(AlignItems::Stretch)})
    add("grid ratio items stretched across above a minimum height",
        node([](Style&) {},
             {node(
                 [=](Style& s) {
                   s.display = Display::Grid;
                   s.justify_items = justify;
                   s.grid_template_columns = {TrackDefinition::track(TrackSizing::minmax(
                       {MinTrackSizing::Kind::Auto, {}}, {MaxTrackSizing::Kind::Fixed, LengthPercentage::length(17)}))};
                 },
                 {node([](Style& s) {
                    s.min_size.height = px(35);
                    s.aspect_ratio = 2.0f;
                  }),
                  node([](Style& s) {
                    s.min_size.height = px(20);
                    s.max_size.width = px(30);
                    s.aspect_ratio = 2.0f;
                  }),
                  node([](Style& s) {
                    s.min_size.height = px(30);
                    s.max_size.height = px(10);
                    s.aspect_ratio = 1.0f;
                  })})}));
  // Its padding and border count as a minimum height there.
  add("grid ratio items stretched across above their padding",
      node([](Style&) {}, {node(grid([](Style& s) { s.size.width = px(4); }), {node([](Style& s) {
                                  s.overflow.y = Overflow::Hidden;
                                  s.border.top = LengthPercentage::length(4);
                                  s.aspect_ratio = 2.0f;
                                })})}));
  // Stretched explicitly in height, it is no narrower than its content even past what its maximum
  // height carries over.
  for (bool fixed_column : {true, false})
    add("grid ratio items stretched in height under a maximum height",
        node([](Style&) {}, {node(grid([=](Style& s) {
                                    s.align_items = AlignItems::Stretch;
                                    s.grid_template_rows = {TrackDefinition::track(TrackSizing::length(30))};
                                    if (fixed_column)
                                      s.grid_template_columns = {TrackDefinition::track(TrackSizing::length(80))};
                                  }),
                                  {measured(53, 18, [](Style& s) {
                                    s.max_size.height = px(16);
                                    s.aspect_ratio = 1.0f;
                                  })})}));
  // As in browsers, its columns get its content's width past what its maximum height carries
  // over, stretched across or not, while it is laid out under that maximum; not when it is
  // aligned in its row rather than filling it.
  using Aligns = std::pair<std::optional<AlignItems>, std::optional<AlignItems>>;
  for (const auto& [justify, align] :
       {Aligns{}, Aligns{AlignItems::Start, {}}, Aligns{{}, AlignItems::Center}, Aligns{{}, AlignItems::End}})
    add("grid columns of ratio items under a maximum height",
        node([](Style&) {}, {node(
                                [=](Style& s) {
                                  s.display = Display::Grid;
                                  s.justify_items = justify;
                                  s.align_items = align;
                                  s.grid_template_columns = {TrackDefinition::track(TrackSizing::auto_()),
                                                             TrackDefinition::track(TrackSizing::min_content())};
                                },
                                {measured(33, 33,
                                          [](Style& s) {
                                            s.max_size.height = px(20);
                                            s.aspect_ratio = 0.5f;
                                          }),
                                 measured(23, 25, [](Style& s) {
                                   s.max_size.height = px(34);
                                   s.aspect_ratio = 0.5f;
                                 })})}));
  // Stretched in height alone, its width follows from that height and is at least its content's,
  // which its maximum height does not cap; a scroll container has no such minimum.
  for (bool scroll : {false, true})
    add("ratio grid items stretched in height alone under a maximum height",
        node([](Style&) {}, {node([](Style& s) { s.display = Display::Grid; }, {measured(56, 13, [=](Style& s) {
                                    s.max_size.height = px(14);
                                    s.aspect_ratio = 1.0f;
                                    s.align_self = AlignItems::Stretch;
                                    s.justify_self = AlignItems::End;
                                    if (scroll) s.overflow.y = Overflow::Hidden;
                                  })})}));
  // That width is not its columns' before its rows are sized: they first take the width its
  // maximum height carries over, and the grid's height follows the rows sized in them (the item
  // of auto or percentage width; an item below it sized by that column, or one beside it).
  for (int v = 0; v < 3; ++v)
    add("grid heights from ratio items' columns under a maximum height before their rows",
        node([](Style&) {}, {node(grid([](Style& s) { s.grid_auto_columns = {TrackSizing::min_content()}; }),
                                  {measured(48, 1,
                                            [=](Style& s) {
                                              if (v != 1) s.size.width = pc(0.75f);
                                              s.max_size.height = px(39);
                                              s.aspect_ratio = 1.0f;
                                            }),
                                   v == 2 ? measured(5, 5,
                                                     [](Style& s) {
                                                       s.grid_column = {GridLine::line(2), GridLine::auto_()};
                                                     })
                                          : measured(0, 0, [](Style& s) {
                                              s.size.width = pc(1);
                                              s.aspect_ratio = 1.0f;
                                              s.align_self = AlignItems::Start;
                                              s.grid_row = {GridLine::line(2), GridLine::auto_()};
                                              s.grid_column = {GridLine::line(1), GridLine::auto_()};
                                            })})}));
  // Only its min-content width passes that maximum: its max-content width keeps to it.
  add("grid columns of wrapping ratio items under a maximum height",
      node(
          [](Style& s) {
            s.display = Display::Grid;
            s.justify_content = AlignContent::FlexEnd;
          },
          {node(
              [](Style& s) {
                s.flex_wrap = FlexWrap::Wrap;
                s.max_size.height = px(35);
                s.aspect_ratio = 2.0f;
              },
              {node([](Style& s) { s.size.width = px(119); }), node([](Style& s) { s.min_size.width = px(35); })})}));
  // That width is its automatic minimum: one with a minimum width of its own, or a scroll
  // container, gives the width its maximum height carries over.
  for (bool scroll : {false, true})
    add("grid columns of ratio items without automatic minimums under a maximum height",
        node([](Style&) {}, {node(grid([](Style&) {}), {measured(59, 4, [=](Style& s) {
                                    if (scroll)
                                      s.overflow.y = Overflow::Hidden;
                                    else
                                      s.min_size.width = px(21);
                                    s.max_size.height = px(14);
                                    s.aspect_ratio = 2.0f;
                                  })})}));
  // A percentage height of its row gives its columns the width through the ratio.
  add("grid columns of ratio items with percentage heights under a maximum height",
      node([](Style&) {},
           {node(grid([](Style& s) { s.grid_template_rows = {TrackDefinition::track(TrackSizing::length(34))}; }),
                 {node([](Style& s) {
                   s.size.height = pc(1);
                   s.max_size.height = px(42);
                   s.aspect_ratio = 2.0f;
                 })})}));
  // In a column of indefinite height, an item's own height is its basis only when its basis is
  // auto: a percentage basis replaces it, and its children's percentage heights stay auto.
  for (FlexDirection d : {FlexDirection::Column, FlexDirection::ColumnReverse})
    add("column items whose height a percentage basis replaces",
        node([=](Style& s) { s.flex_direction = d; },
             {node(
                  [](Style& s) {
                    s.size.height = px(40);
                    s.flex_basis = pc(1);
                  },
                  {measured(8, 31, [](Style& s) { s.size.height = pc(0.25f); })}),
              node([](Style& s) { s.size.height = px(40); },
                   {measured(8, 31, [](Style& s) { s.size.height = pc(0.25f); })})}));
  // A ratio item stretched across a row is as wide as its content, past the width its maximum
  // height carries over, while its container's content width keeps to that maximum.
  for (FlexWrap w : {FlexWrap::NoWrap, FlexWrap::Wrap})
    add("stretched ratio items under a maximum height",
        node([](Style&) {}, {node([=](Style& s) { s.flex_wrap = w; }, {measured(41, 19, [](Style& s) {
                                    s.max_size.height = px(12);
                                    s.aspect_ratio = 2.0f;
                                  })})}));
  // A flex item grid repeats its automatic tracks as few times as fill its minimum width, its
  // percentage tracks resolved against that minimum; beside a maximum, as many as fit that, the
  // percentages still resolved against the minimum.
  add("automatic repetitions beside percentage tracks",
      node([](Style&) {}, {node([](Style& s) {
                             s.display = Display::Grid;
                             s.min_size.width = px(62);
                             s.grid_template_columns = {TrackDefinition::track(TrackSizing::percent(0.2f)),
                                                        TrackDefinition::auto_fill({TrackSizing::length(17)})};
                           }),
                           node([](Style& s) {
                             s.display = Display::Grid;
                             s.min_size.width = px(80);
                             s.grid_template_columns = {TrackDefinition::repeat(2, {TrackSizing::percent(0.2f)}),
                                                        TrackDefinition::auto_fill({TrackSizing::length(31)})};
                           })}));
  add("automatic repetitions beside percentage tracks",
      node([](Style&) {}, {node(grid([](Style& s) {
                             s.min_size.width = px(55);
                             s.max_size.width = px(91);
                             s.grid_template_columns = {TrackDefinition::repeat(1, {TrackSizing::percent(0.25f)}),
                                                        TrackDefinition::auto_fill({TrackSizing::length(39)})};
                           })),
                           node(grid([](Style& s) {
                             s.min_size.height = px(20);
                             s.max_size.height = px(67);
                             s.grid_template_rows = {TrackDefinition::auto_fill({TrackSizing::length(15)}),
                                                     TrackDefinition::track(TrackSizing::percent(0.25f)),
                                                     TrackDefinition::track(TrackSizing::minmax(
                                                         {MinTrackSizing::Kind::Fixed, LengthPercentage::length(36)},
                                                         {MaxTrackSizing::Kind::Fraction, {}, 1}))};
                           }))}));
  // Margins do not collapse through a block box of zero height whose content has a height.
  add("block margins around zero-height boxes with content",
      node([](Style&) {}, {node([](Style& s) { s.display = Display::Block; }, {measured(49, 39, [](Style& s) {
                                  s.display = Display::Block;
                                  s.margin.top = px(11);
                                  s.margin.bottom = pc(0.1f);
                                  s.size.height = px(0);
                                })})}));
  add("block margins around zero-height boxes with content",
      node([](Style& s) { s.display = Display::Block; },
           {node([](Style& s) { s.display = Display::Block; }, {measured(40, 36,
                                                                         [](Style& s) {
                                                                           s.display = Display::Block;
                                                                           s.margin.bottom = px(12);
                                                                           s.size.height = px(0);
                                                                         }),
                                                                measured(40, 0, [](Style& s) {
                                                                  s.display = Display::Block;
                                                                  s.margin.top = px(5);
                                                                  s.size.height = px(0);
                                                                })})}));
  // An absolutely positioned ratio box stretched between its vertical insets keeps its minimum
  // width, and its height follows from that width.
  add("absolute ratio boxes stretched below their minimum width",
      node([](Style&) {}, {node([](Style& s) {
                             s.position = Position::Absolute;
                             s.inset = {LengthPercentageAuto::auto_(), LengthPercentageAuto::auto_(), px(1), px(8)};
                             s.min_size.width = px(70);
                             s.aspect_ratio = 1.0f;
                           }),
                           node([](Style& s) {
                             s.position = Position::Absolute;
                             s.inset = {LengthPercentageAuto::auto_(), LengthPercentageAuto::auto_(), px(10), px(12)};
                             s.min_size.width = px(35);
                             s.aspect_ratio = 0.5f;
                           })}));
  // An explicit stretch between insets fills the room whatever the ratio; under normal alignment
  // a ratio box takes the other axis's set or explicitly stretched size through its ratio, and
  // else stretches across its width first.
  {
    using A = std::optional<AlignItems>;
    struct Stretched {
      A justify, align;
      Dimension width, height;
    };
    const A stretch = AlignItems::Stretch, start = AlignItems::Start, normal;
    std::vector<CaseNode> boxes;
    for (Stretched b : {Stretched{normal, normal, {}, {}},
                        {normal, stretch, {}, {}},
                        {stretch, stretch, {}, {}},
                        {start, normal, {}, {}},
                        {normal, stretch, px(30), {}},
                        {normal, normal, {}, px(30)},
                        {stretch, normal, {}, px(30)},
                        {stretch, start, {}, pc(0.5f)}})
      boxes.push_back(node([&](Style& s) {
        s.position = Position::Absolute;
        s.inset = {px(10), px(10), px(10), px(10)};
        s.size = {b.width, b.height};
        s.aspect_ratio = 1.0f;
        s.justify_self = b.justify;
        s.align_self = b.align;
      }));
    add("absolute ratio boxes stretched between their insets", node(
                                                                   [](Style& s) {
                                                                     s.size = {px(200), px(100)};
                                                                   },
                                                                   std::move(boxes)));
  }
  // A ratio box stretched across its width keeps to the limits of the height that follows from it.
  add("absolute ratio boxes stretched across under the limits of their height",
      node([](Style&) {}, {node([](Style&) {}, {node([](Style& s) {
                                  s.position = Position::Absolute;
                                  s.inset.left = px(7);
                                  s.inset.right = pc(0.5f);
                                  s.min_size.height = px(20);
                                  s.aspect_ratio = 1.0f;
                                })}),
                           node([](Style& s) {
                             s.position = Position::Absolute;
                             s.inset = {px(7), px(283), px(0), px(50)};
                             s.min_size.height = px(20);
                             s.aspect_ratio = 1.0f;
                           }),
                           node([](Style& s) {
                             s.position = Position::Absolute;
                             s.inset.left = px(7);
                             s.inset.right = px(283);
                             s.max_size.height = px(5);
                             s.aspect_ratio = 1.0f;
                           }),
                           node([](Style& s) {
                             s.position = Position::Absolute;
                             s.inset.left = px(7);
                             s.inset.right = px(283);
                             s.min_size.height = px(20);
                             s.max_size.width = px(15);
                             s.aspect_ratio = 1.0f;
                             s.justify_self = AlignItems::Stretch;
                           })}));
  // A ratio box whose height is set (by its size, or by its insets under normal or stretch
  // alignment) is at least as wide as its content, unless its width fills the room between its
  // horizontal insets: under stretch, or under normal alignment without such a height before it.
  {
    using A = std::optional<AlignItems>;
    const LengthPercentageAuto a = LengthPercentageAuto::auto_();
    struct Floored {
      Rect<LengthPercentageAuto> inset;
      Dimension width, height;
      A justify, align;
    };
    std::vector<CaseNode> boxes;
    for (Floored f : {Floored{{px(10), px(60), a, a}, a, px(10), AlignItems::Stretch, {}},
                      {{px(10), px(10), a, a}, a, px(10), {}, {}},
                      {{px(10), px(60), px(0), px(0)}, a, a, {}, {}},
                      {{px(10), px(60), px(0), px(0)}, px(10), a, {}, {}},
                      {{px(10), px(10), px(0), px(0)}, px(10), a, AlignItems::Start, {}},
                      {{a, a, px(0), px(0)}, px(10), a, {}, {}},
                      {{px(10), a, px(0), px(0)}, px(10), a, {}, AlignItems::Center}})
      boxes.push_back(node(
          [&](Style& s) {
            s.position = Position::Absolute;
            s.inset = f.inset;
            s.size = {f.width, f.height};
            s.aspect_ratio = 2.0f;
            s.justify_self = f.justify;
            s.align_self = f.align;
          },
          {sized(56, 5)}));
    add("absolute ratio boxes as wide as their content unless they fill their insets",
        node(
            [](Style& s) {
              s.size = {px(100), px(100)};
            },
            std::move(boxes)));
    add("absolute ratio boxes as wide as their content unless they fill their insets",
        node([](Style&) {}, {node([](Style&) {}, {measured(43, 32,
                                                           [](Style& s) {
                                                             s.position = Position::Absolute;
                                                             s.inset = {px(1), pc(0.75f), pc(0.75f), pc(0.25f)};
                                                             s.aspect_ratio = 1.0f;
                                                           })}),
                             measured(32, 24,
                                      [](Style& s) {
                                        s.position = Position::Absolute;
                                        s.inset = {pc(0.75f), pc(0.25f), px(7), pc(1)};
                                        s.aspect_ratio = 1.0f;
                                      }),
                             // A leaf widened past its own width is at least as tall as its content.
                             measured(47, 38, [=](Style& s) {
                               s.position = Position::Absolute;
                               s.inset = {a, a, pc(0.25f), pc(0.75f)};
                               s.size.width = px(18);
                               s.aspect_ratio = 2.0f;
                             })}));
  }
  // Between auto insets a box's room runs from its static position to the far edge of the
  // padding box: before it when aligned at the end, around it as far as the nearer edge when
  // centred.
  for (auto [display, direction, justify, align, left, right] :
       {std::tuple{Display::Block, FlexDirection::Row, std::optional<AlignContent>{}, std::optional<AlignItems>{},
                   20.0f, 20.0f},
        {Display::Flex, FlexDirection::Row, AlignContent::FlexEnd, {}, 20.0f, 20.0f},
        {Display::Flex, FlexDirection::Row, AlignContent::Center, {}, 30.0f, 10.0f},
        {Display::Flex, FlexDirection::RowReverse, {}, {}, 30.0f, 10.0f},
        {Display::Flex, FlexDirection::Column, {}, AlignItems::Center, 30.0f, 10.0f},
        {Display::Flex, FlexDirection::ColumnReverse, {}, AlignItems::End, 0.0f, 6.0f}})
    add("absolute boxes sized in the room of their static position",
        node(
            [&](Style& s) {
              s.display = display;
              s.flex_direction = direction;
              s.justify_content = justify;
              s.align_items = align;
              s.size = {px(200), px(100)};
              s.padding.left = LengthPercentage::length(left);
              s.padding.right = LengthPercentage::length(right);
            },
            {node(
                [](Style& s) {
                  s.position = Position::Absolute;
                  s.flex_wrap = FlexWrap::WrapReverse;
                },
                {sized(100, 10, [](Style& s) { s.min_size.width = px(63); }), sized(100, 10)})}));
  // An absolute child's lines among collapsed tracks: a line ends the last live track before it
  // and starts one gutter past it (or at the first track when none comes before); the last line
  // ends the last live track. Without live tracks every line sits where the distribution falls
  // back to its alignment.
  for (AlignContent justify :
       {AlignContent::Start, AlignContent::SpaceBetween, AlignContent::SpaceAround, AlignContent::End})
    for (bool empty : {false, true}) {
      std::vector<CaseNode> kids;
      if (!empty)
        for (int16_t col : {2, 4})
          kids.push_back(sized(0, 5, [=](Style& s) { s.grid_column = {GridLine::line(col), GridLine::auto_()}; }));
      auto line = [](int16_t v) { return v == 0 ? GridLine::auto_() : GridLine::line(v); };
      for (auto [from, to] : {std::pair<int16_t, int16_t>{3, 4}, {5, 6}, {-1, 0}, {0, 2}, {0, 4}, {2, 6}})
        kids.push_back(node([=](Style& s) {
          s.position = Position::Absolute;
          s.grid_column = {line(from), line(to)};
          s.inset.left = px(0);
          s.inset.right = px(0);
          s.size.height = px(5);
        }));
      add("grid absolute children against collapsed tracks",
          node(
              [&](Style& s) {
                s.display = Display::Grid;
                s.size = {px(300), px(50)};
                s.gap.width = LengthPercentage::length(8);
                s.justify_content = justify;
                s.grid_template_columns = {TrackDefinition::auto_fit({TrackSizing::length(28)})};
              },
              std::move(kids)));
    }
  // A grid without tracks has its one line at the start edge, whatever its content alignment;
  // Chromium aligns that line as it would the tracks.
  for (AlignContent justify : {AlignContent::End, AlignContent::Center, AlignContent::SpaceAround})
    depart("grid absolute children against the line of an empty grid",
           node(
               [&](Style& s) {
                 s.display = Display::Grid;
                 s.min_size.width = px(4);
                 s.justify_content = justify;
               },
               {node([](Style& s) {
                 s.position = Position::Absolute;
                 s.padding.bottom = LengthPercentage::length(5);
                 s.grid_column = {GridLine::line(-1), GridLine::auto_()};
               })}),
           1, {0, 0, 0, 5}, {justify == AlignContent::End ? 300.0f : 150.0f, 0, 0, 5});
  // An absolute child without insets in block flow sits where the next in-flow box's top edge
  // would: margins still passing through its parent's top pass above it too.
  {
    auto flow = [](std::function<void(Style&)> f, std::vector<CaseNode> kids = {}) {
      return node(
          [f](Style& s) {
            s.display = Display::Block;
            f(s);
          },
          std::move(kids));
    };
    auto absolute = [] {
      return node([](Style& s) {
        s.position = Position::Absolute;
        s.min_size.height = px(22);
        s.size.width = px(10);
      });
    };
    auto after = [](float height) {
      return [=](Style& s) {
        s.margin.top = px(4);
        s.size.height = px(height);
      };
    };
    for (float pad : {0.0f, 1.0f})
      for (float before : {0.0f, 5.0f})
        add("absolute static position after margins in block flow",
            flow([](Style&) {}, {flow([&](Style& s) { s.padding.top = LengthPercentage::length(pad); },
                                      {flow(after(before)), flow([](Style& s) {
                                         s.margin.top = px(3);
                                         s.margin.bottom = pc(0.1f);
                                       }),
                                       absolute(), flow(after(5))})}));
  }
  // A stretched width keeps to the height's limits through the ratio whatever the height; an
  // explicitly stretched height is kept when it gives the width; a childless grid with a ratio has
  // no content to be as wide as.
  {
    const LengthPercentageAuto a = LengthPercentageAuto::auto_();
    auto ratio_box = [](Rect<LengthPercentageAuto> inset, std::function<void(Style&)> f) {
      return node([=](Style& s) {
        s.position = Position::Absolute;
        s.inset = inset;
        s.aspect_ratio = 2.0f;
        f(s);
      });
    };
    add("absolute ratio boxes stretched under their height's limits",
        node(
            [](Style& s) {
              s.size = {px(200), px(100)};
            },
            {ratio_box({px(10), px(10), a, a},
                       [](Style& s) {
                         s.size.height = px(30);
                         s.max_size.height = px(20);
                         s.justify_self = AlignItems::Stretch;
                       }),
             ratio_box({px(10), px(150), px(0), px(0)},
                       [](Style& s) {
                         s.min_size.height = px(40);
                         s.justify_self = AlignItems::Stretch;
                         s.align_self = AlignItems::Stretch;
                       }),
             ratio_box({px(10), px(10), px(0), px(0)}, [](Style& s) {
               s.max_size.height = px(40);
               s.justify_self = AlignItems::Stretch;
               s.align_self = AlignItems::Stretch;
             })}));
    add("absolute ratio boxes stretched under their height's limits",
        node([](Style&) {}, {node([](Style&) {}, {ratio_box({px(21), pc(0.5f), a, a},
                                                            [](Style& s) {
                                                              s.size.height = px(48);
                                                              s.min_size.height = px(60);
                                                              s.justify_self = AlignItems::Stretch;
                                                            }),
                                                  ratio_box({a, a, pc(0.5f), pc(0.75f)},
                                                            [](Style& s) {
                                                              s.display = Display::Grid;
                                                              s.border.bottom = LengthPercentage::length(3);
                                                              s.size.width = pc(0.5f);
                                                            }),
                                                  ratio_box({a, a, a, a},
                                                            [](Style& s) {
                                                              s.display = Display::Grid;
                                                              s.size = {pc(0.5f), px(47)};
                                                              s.min_size.height = px(57);
                                                            })}),
                             measured(22, 11,
                                      [](Style& s) {
                                        s.position = Position::Absolute;
                                        s.inset.top = pc(0.25f);
                                        s.inset.bottom = pc(1);
                                        s.aspect_ratio = 2.0f;
                                        s.align_self = AlignItems::Stretch;
                                      }),
                             ratio_box({a, a, px(8), pc(0.25f)}, [](Style& s) {
                               s.min_size.width = px(17);
                               s.aspect_ratio = 0.5f;
                               s.align_self = AlignItems::Stretch;
                             })}));
  }
  // A grid whose children are all out of flow (absolutely positioned or not displayed) has no
  // content to keep to its limits: its flex base size is its tracks' alone.
  for (bool tracks : {false, true})
    for (Display other : {Display::Flex, Display::None})
      add("flex base sizes of grids without items in flow",
          node([](Style& s) { s.display = Display::Block; },
               {node([](Style&) {}, {node(
                                        [&](Style& s) {
                                          s.display = Display::Grid;
                                          if (tracks)
                                            s.grid_template_columns = {TrackDefinition::track(TrackSizing::length(20))};
                                          s.min_size.width = px(67);
                                          s.flex_grow = 0.5f;
                                        },
                                        {node([](Style& s) { s.display = Display::None; }), node([&](Style& s) {
                                           s.display = other;
                                           s.position = Position::Absolute;
                                         })})})}));
  // A wrapping column whose height its insets set breaks its lines at that height and is as wide
  // as they are.
  {
    const LengthPercentageAuto a = LengthPercentageAuto::auto_();
    auto column = [](Rect<LengthPercentageAuto> inset, FlexDirection d, FlexWrap w, std::vector<CaseNode> kids,
                     float gap = 0) {
      return node(
          [=](Style& s) {
            s.position = Position::Absolute;
            s.inset = inset;
            s.flex_direction = d;
            s.flex_wrap = w;
            s.gap.width = LengthPercentage::length(gap);
          },
          std::move(kids));
    };
    add("absolute wrapping columns between their insets",
        node([](Style&) {},
             {column({a, a, pc(0.25f), px(27)}, FlexDirection::Column, FlexWrap::WrapReverse,
                     {node([](Style& s) { s.size.width = px(60); }), measured(4, 38)}),
              column({a, a, pc(1), px(13)}, FlexDirection::ColumnReverse, FlexWrap::WrapReverse,
                     {node([](Style&) {}), node([](Style& s) { s.margin.bottom = px(10); })}, 6),
              column({a, a, px(13), px(3)}, FlexDirection::ColumnReverse, FlexWrap::Wrap,
                     {node([](Style& s) { s.size.width = px(23); }), node([](Style& s) {
                        s.display = Display::Grid;
                        s.border.bottom = LengthPercentage::length(4);
                        s.grid_template_columns = {TrackDefinition::repeat(
                            3, {TrackSizing::minmax({MinTrackSizing::Kind::Auto, {}},
                                                    {MaxTrackSizing::Kind::Fixed, LengthPercentage::length(29), 0})})};
                      })})}));
  }
  // A column item sized in both axes shrinks no further than its content's height at its width.
  add("content minimums of column items sized in both axes", node([](Style&) {}, {node(
                                                                                     [](Style& s) {
                                                                                       s.size.height = px(2);
                                                                                       s.flex_direction =
                                                                                           FlexDirection::ColumnReverse;
                                                                                     },
                                                                                     {measured(24, 18, [](Style& s) {
                                                                                       s.size = {px(6), px(53)};
                                                                                       s.aspect_ratio = 0.5f;
                                                                                     })})}));
  // A grid without tracks keeps its line at the start under every content alignment, in both axes.
  for (AlignContent a : {AlignContent::SpaceEvenly, AlignContent::SpaceAround, AlignContent::Center, AlignContent::End})
    depart("a grid without tracks has its line at the start",
           node(
               [&](Style& s) {
                 s.display = Display::Grid;
                 s.size = {px(100), px(80)};
                 s.justify_content = s.align_content = a;
               },
               {sized(10, 10,
                      [](Style& s) {
                        s.position = Position::Absolute;
                        s.grid_column = s.grid_row = {GridLine::line(1), GridLine::auto_()};
                      })}),
           1, {0, 0, 10, 10},
           a == AlignContent::SpaceEvenly || a == AlignContent::End ? Box{100, 80, 10, 10} : Box{50, 40, 10, 10});
  // Rows are maximized past the grid's inner size at its maximum height (CSS's text: no further, a
  // minimum above it winning): the stretched item shows the row's height.
  for (auto [min, max] : {std::pair{0.0f, 50.0f}, std::pair{70.0f, 50.0f}})
    follow("rows maximized to the grid's maximum height",
           node(
               [&](Style& s) {
                 s.display = Display::Grid;
                 s.grid_template_rows = {TrackDefinition::track(
                     TrackSizing::minmax({MinTrackSizing::Kind::Fixed, LengthPercentage::length(10)},
                                         {MaxTrackSizing::Kind::Fixed, LengthPercentage::length(100), 0}))};
                 s.min_size.height = px(min);
                 s.max_size.height = px(max);
               },
               {node([](Style&) {})}),
           1, {0, 0, 300, std::max(min, max)}, {0, 0, 300, 100}, kRowsPastMaximum);
  // A ratio box's automatic minimum height is its content's height (capped by its maximum), and
  // a border box is never narrower than its padding and border, in block flow too.
  auto ratio_block = [](Display d, std::function<void(Style&)> f, std::vector<CaseNode> kids) {
    return node([](Style& s) { s.display = Display::Block; }, {node(
                                                                  [&](Style& s) {
                                                                    s.display = d;
                                                                    f(s);
                                                                  },
                                                                  std::move(kids))});
  };
  for (Display d : {Display::Block, Display::Flex, Display::Grid})
    add("ratio blocks keep their content's height", ratio_block(d,
                                                                [](Style& s) {
                                                                  s.padding.left = s.padding.right =
                                                                      LengthPercentage::length(3);
                                                                  s.min_size.width = px(11);
                                                                  s.max_size.width = px(72);
                                                                  s.aspect_ratio = 2.0f;
                                                                },
                                                                {sized(12, 4), sized(9, 44)}));
  for (Display d : {Display::Flex, Display::Block, Display::Grid})
    add("ratio boxes in block flow as wide as their padding", ratio_block(d,
                                                                          [](Style& s) {
                                                                            s.padding.left = s.padding.right =
                                                                                LengthPercentage::length(8);
                                                                            s.max_size.height = px(10);
                                                                            s.aspect_ratio = 0.5f;
                                                                          },
                                                                          {sized(4, 4)}));
  // A flex or grid box whose height only its ratio gives has its content's height as its
  // automatic minimum, as a block box does: here its content is 0 wide, so the ratio gives 0.
  auto tall = [](float h) { return node([=](Style& s) { s.size.height = px(h); }); };
  for (auto [d, dir] : {std::pair{Display::Flex, FlexDirection::Row}, std::pair{Display::Flex, FlexDirection::Column},
                        std::pair{Display::Grid, FlexDirection::Row}})
    add("ratio containers keep their content's height", node([](Style&) {}, {node(
                                                                                [=](Style& s) {
                                                                                  s.display = d;
                                                                                  s.flex_direction = dir;
                                                                                  s.aspect_ratio = 1.5f;
                                                                                },
                                                                                {tall(61)})}));
  // The same with a width set: the ratio's height is still only a minimum.
  for (Display d : {Display::Flex, Display::Grid})
    add("ratio containers keep their content's height", node([](Style&) {}, {node(
                                                                                [=](Style& s) {
                                                                                  s.display = d;
                                                                                  s.size.width = px(1);
                                                                                  s.aspect_ratio = 2.0f;
                                                                                },
                                                                                {tall(61)})}));
  // One whose width only its ratio gives has its content's min-content width as its automatic
  // minimum, capped by its maximum width, in block flow and as a flex item; a scroll container
  // has none.
  struct WidthFloor {
    const char* name;
    std::function<void(Style&)> f;
  };
  const WidthFloor floors[] = {
      {"ratio boxes keep their content's width", [](Style&) {}},
      {"ratio boxes keep their content's width under their maximum", [](Style& s) { s.max_size.width = px(45); }},
      {"ratio boxes that scroll keep no content width",
       [](Style& s) {
         s.overflow = {Overflow::Hidden, Overflow::Hidden};
       }},
  };
  for (const WidthFloor& w : floors)
    for (Display parent : {Display::Block, Display::Flex})
      for (Display d : {Display::Flex, Display::Block, Display::Grid})
        add(w.name, node([=](Style& s) { s.display = parent; }, {node(
                                                                    [&](Style& s) {
                                                                      s.display = d;
                                                                      s.size.height = px(28);
                                                                      s.aspect_ratio = 1.5f;
                                                                      w.f(s);
                                                                    },
                                                                    {sized(50, 4), sized(20, 30)})}));
  // A flex item's ratio gives its height from the width it flexes to, not from its own width.
  for (Display d : {Display::Block, Display::Flex, Display::Grid})
    add("ratio items take their height from their flexed width", node([](Style&) {}, {node(
                                                                                         [=](Style& s) {
                                                                                           s.display = d;
                                                                                           s.size.width = px(68);
                                                                                           s.aspect_ratio = 1.5f;
                                                                                           s.flex_grow = 0.5f;
                                                                                         },
                                                                                         {node([](Style&) {})})}));
  // An empty grid's width is its columns', as a flex item too, and its ratio gives its height.
  for (Display parent : {Display::Flex, Display::Block})
    add("empty ratio grids as wide as their columns",
        node([=](Style& s) { s.display = parent; }, {node([](Style& s) {
               s.display = Display::Grid;
               s.aspect_ratio = 0.5f;
               s.grid_template_columns = {TrackDefinition::track(TrackSizing::length(18))};
             })}));
  // An empty grid's tracks are its content: a height set gives no width narrower than they are.
  add("empty ratio grids as wide as their columns", node([](Style&) {}, {node([](Style& s) {
                                                           s.display = Display::Grid;
                                                           s.size.height = px(46);
                                                           s.aspect_ratio = 1.0f;
                                                           s.grid_template_columns = {
                                                               TrackDefinition::track(TrackSizing::length(30)),
                                                               TrackDefinition::track(TrackSizing::length(30))};
                                                         })}));
  // A row item's content-based basis keeps, through its ratio, to its height's limits and is
  // never under what its padding and border across give.
  const WidthFloor carried[] = {
      {"ratio items' content basis under their maximum height", [](Style& s) { s.max_size.height = px(15); }},
      {"ratio items' content basis over their minimum height", [](Style& s) { s.min_size.height = px(31); }},
      {"ratio items' content basis over their padding across",
       [](Style& s) { s.padding.bottom = LengthPercentage::length(30); }},
  };
  for (const WidthFloor& w : carried)
    add(w.name, node([](Style&) {}, {node(
                                        [&](Style& s) {
                                          s.aspect_ratio = 2.0f;
                                          w.f(s);
                                        },
                                        {sized(33, 4)})}));
  // A row item that is not stretched takes its height from its width through its ratio, a
  // definite height its children's percentages resolve against.
  for (AlignItems a : {AlignItems::End, AlignItems::Center, AlignItems::FlexStart})
    add("unstretched ratio items' percentages resolve against the ratio's height",
        node([=](Style& s) { s.align_items = a; },
             {node([](Style& s) { s.aspect_ratio = 1.5f; },
                   {sized(60, 0, [](Style& s) { s.size.height = LengthPercentageAuto::percent(0.5f); })})}));
  // A column's ratio item whose height comes from flexing takes its width from that height, under
  // its content's width: only a height of its own keeps the content's width as a floor.
  for (int v = 0; v < 4; ++v)
    add("ratio items' widths from their flexed heights in a column",
        node(
            [](Style& s) {
              s.flex_direction = FlexDirection::Column;
              s.align_items = AlignItems::FlexStart;
              s.size.height = px(15);
            },
            {node(
                [=](Style& s) {
                  s.aspect_ratio = 1.0f;
                  if (v == 0) s.max_size.height = px(15);
                  if (v == 1) s.flex_grow = 1;
                  if (v == 1) s.min_size.height = px(0);
                  if (v == 2) s.size.height = px(15);
                  if (v == 3) s.display = Display::Grid;
                  if (v == 3) s.max_size.height = px(12);
                },
                {node([](Style& s) { s.size.width = px(82); })})}));
  // A column item's automatic minimum is its content's height at the width its content takes with
  // its own height left out: its children's percentage heights resolve against nothing there too,
  // so a ratio child of half its height widens it by nothing, or by a sibling's width.
  {
    auto column_item = [](std::vector<CaseNode> kids) {
      return node([](Style&) {}, {node(
                                     [](Style& s) {
                                       s.size.height = px(4);
                                       s.flex_direction = FlexDirection::Column;
                                     },
                                     {node(
                                         [](Style& s) {
                                           s.size.height = px(76);
                                           s.flex_direction = FlexDirection::Column;
                                           s.align_self = AlignItems::Start;
                                         },
                                         std::move(kids))})});
    };
    auto half = [] {
      return node([](Style& s) {
        s.size.height = pc(0.5f);
        s.aspect_ratio = 2.0f;
      });
    };
    follow("column items' automatic minimums at their content's width", column_item({half()}), 2, {0, 0, 38, 38},
           {0, 0, 4, 4},
           "a column item's content height is taken at its content's width at an auto height (its children's "
           "percentage heights indefinite), not its own definite height, against CSS Flexbox 4.5");
    add("column items' automatic minimums at their content's width", column_item({half(), sized(20, 0)}));
  }
  // A column's ratio item has its content's height as its automatic minimum, and at least the
  // height its ratio gives from its content's width; a percentage height that behaves as auto
  // counts as set, as in browsers, and gives none.
  // One item in a column of a set height.
  auto in_column = [](float height, std::function<void(Style&)> item, CaseNode kid) {
    return node(
        [=](Style& s) {
          s.flex_direction = FlexDirection::Column;
          s.size.height = px(height);
        },
        {node(item, {std::move(kid)})});
  };
  for (Display d : {Display::Flex, Display::Block, Display::Grid}) {
    add("column ratio items' automatic minimum heights", in_column(
                                                             55,
                                                             [=](Style& s) {
                                                               s.display = d;
                                                               s.margin.top = px(12);
                                                               s.size.height = px(46);
                                                               s.aspect_ratio = 1.5f;
                                                               s.align_self = AlignItems::Start;
                                                             },
                                                             node([](Style& s) { s.size.height = px(58); })));
    add("column ratio items' automatic minimum heights",
        in_column(
            40,
            [=](Style& s) {
              s.display = d;
              s.aspect_ratio = 1.0f;
              s.align_self = AlignItems::FlexStart;
            },
            measured(40, 32, [](Style& s) { s.margin.right = px(9); })));
    for (bool content_width : {false, true})
      add("column ratio items' automatic minimum heights",
          node([](Style&) {},
               {node([](Style& s) { s.flex_direction = FlexDirection::Column; },
                     {node(
                         [=](Style& s) {
                           s.display = d;
                           s.size.height = pc(0.25f);
                           s.aspect_ratio = 0.5f;
                         },
                         {content_width ? measured(17, 13) : node([](Style& s) { s.size.height = px(80); })})})}));
  }
  // As in browsers, a percentage height that behaves as auto counts as set: the ratio gives the
  // height from the content's width, with no content minimum in height.
  for (Display d : {Display::Flex, Display::Block, Display::Grid})
    add("ratio boxes of an unresolved percentage height keep no content height",
        node([](Style&) {}, {node(
                                [=](Style& s) {
                                  s.display = d;
                                  s.size.height = LengthPercentageAuto::percent(0.75f);
                                  s.aspect_ratio = 1.0f;
                                },
                                {sized(3, 33)})}));
  // In a column, a ratio item not stretched finds its width from its content first: its height
  // follows through its ratio, and is its automatic minimum height too.
  add("column ratio items not stretched take their height from their content's width",
      node(
          [](Style& s) {
            s.flex_direction = FlexDirection::Column;
            s.size.height = px(33);
          },
          {node(
              [](Style& s) {
                s.aspect_ratio = 0.5f;
                s.align_self = AlignItems::Start;
              },
              {sized(40, 0)})}));
  // Its width keeps to its limits: the height follows from the width it is, not its content's.
  add("column ratio items not stretched take their height from their width within its limits",
      node([](Style&) {}, {node([](Style& s) { s.flex_direction = FlexDirection::Column; },
                                {node(
                                    [](Style& s) {
                                      s.max_size.width = px(46);
                                      s.aspect_ratio = 1.5f;
                                      s.align_self = AlignItems::Center;
                                    },
                                    {node([](Style& s) { s.size.width = px(109); })})})}));
  // Not stretched either, its height through its ratio from the width it fits is definite, its
  // content minimum included.
  for (AlignItems a : {AlignItems::Start, AlignItems::Center})
    add("column ratio items not stretched have a definite height",
        node(
            [=](Style& s) {
              s.flex_direction = FlexDirection::ColumnReverse;
              s.align_items = a;
            },
            {node([](Style& s) { s.aspect_ratio = 1.5f; },
                  {node([](Style& s) { s.size.height = LengthPercentageAuto::percent(0.5f); }), sized(30, 65)})}));
  // In a column, a ratio item stretched across has a definite height through its ratio.
  add("column ratio items' percentages resolve against the ratio's height",
      node([](Style& s) { s.flex_direction = FlexDirection::Column; },
           {node([](Style& s) { s.aspect_ratio = 2.0f; },
                 {node([](Style& s) { s.size.height = LengthPercentageAuto::percent(0.75f); })})}));
  // The same limits hold its contributions to a row container's content width.
  for (const WidthFloor& w : carried)
    add(std::string(w.name) + ", inside a row", node([](Style&) {}, {node([](Style&) {}, {node(
                                                                                             [&](Style& s) {
                                                                                               s.aspect_ratio = 2.0f;
                                                                                               w.f(s);
                                                                                             },
                                                                                             {sized(33, 4)})})}));
  // Sized by its content, a ratio box's width keeps to the limits its height's carry over, as
  // the contribution of a block's child and as an absolutely positioned box.
  for (Display d : {Display::Block, Display::Flex, Display::Grid}) {
    add("ratio boxes' content widths keep to their maximum height, inside a block",
        node([](Style&) {}, {node([](Style& s) { s.display = Display::Block; },
                                  {node(
                                      [=](Style& s) {
                                        s.display = d;
                                        s.max_size.height = px(43);
                                        s.aspect_ratio = 1.0f;
                                      },
                                      {node([](Style& s) { s.min_size.width = px(60); })})})}));
    add("ratio boxes' content widths keep to their minimum height, of a width that does not resolve",
        node([](Style&) {}, {node([](Style& s) { s.flex_direction = FlexDirection::ColumnReverse; },
                                  {node(
                                      [=](Style& s) {
                                        s.display = d;
                                        s.size.width = LengthPercentageAuto::percent(0.25f);
                                        s.min_size.height = px(59);
                                        s.aspect_ratio = 2.0f;
                                      },
                                      {node([](Style&) {})})})}));
    add("absolute ratio boxes' content widths keep to their minimum height",
        node([](Style&) {}, {node(
                                [=](Style& s) {
                                  s.display = d;
                                  s.position = Position::Absolute;
                                  s.min_size.height = px(52);
                                  s.aspect_ratio = 1.0f;
                                },
                                {node([](Style&) {})})}));
  }
  // As in browsers, a ratio box in block flow drops its last child's bottom margin where that
  // would pass through its bottom were its height auto: its content minimum leaves it out.
  for (Display d : {Display::Block, Display::Flex})
    for (float pad : {0.0f, 2.0f})
      add("ratio blocks drop the last margins their bottom would let through",
          node([=](Style& s) { s.display = d; },
               {node(
                   [=](Style& s) {
                     s.display = Display::Block;
                     s.size.width = px(88);
                     s.aspect_ratio = 2.0f;
                     s.padding.bottom = LengthPercentage::length(pad);
                   },
                   {sized(0, 60), node([](Style& s) { s.margin.bottom = LengthPercentageAuto::length(10); })})}));
  // A width of its own stands: the limits a ratio carries do not reach it.
  for (Display d : {Display::Grid, Display::Flex})
    add("ratio items with a width of their own contribute it, inside a row",
        node([](Style&) {}, {node([](Style&) {}, {node([=](Style& s) {
                                    s.display = d;
                                    s.size.width = px(4);
                                    s.min_size.height = px(43);
                                    s.aspect_ratio = 1.0f;
                                  })})}));
  // Absolutely positioned and sized in neither axis, a ratio container fits its width to its
  // content and takes its height from the ratio.
  for (Display d : {Display::Grid, Display::Flex, Display::Block})
    add("absolute ratio containers take their height from their content's width",
        node([](Style&) {}, {node(
                                [=](Style& s) {
                                  s.display = d;
                                  s.position = Position::Absolute;
                                  s.aspect_ratio = 0.5f;
                                  s.grid_template_columns = {TrackDefinition::track(TrackSizing::length(18))};
                                },
                                d == Display::Grid ? std::vector<CaseNode>{} : std::vector<CaseNode>{sized(18, 4)})}));
  // A column's ratio item has its content's own height as its automatic minimum, found without
  // the ratio's height (which would stretch the content to it).
  for (Display d : {Display::Flex, Display::Block, Display::Grid})
    add("column ratio items keep their content's height",
        node([](Style&) {},
             {node([](Style& s) { s.flex_direction = FlexDirection::Column; }, {node(
                                                                                   [=](Style& s) {
                                                                                     s.display = d;
                                                                                     s.aspect_ratio = 2.0f;
                                                                                   },
                                                                                   {measured(47, 38)})})}));
  // Its height found, a column's ratio item not stretched takes its width from it.
  add("column ratio items not stretched take their width from their height",
      node([](Style&) {}, {node(
                              [](Style& s) {
                                s.flex_direction = FlexDirection::ColumnReverse;
                                s.align_items = AlignItems::Start;
                              },
                              {node([](Style& s) { s.aspect_ratio = 2.0f; }, {measured(18, 33)})})}));
  // A wrapping column whose ratio gives its height breaks its lines at that height, and its
  // content makes it taller.
  for (FlexDirection d : {FlexDirection::Column, FlexDirection::ColumnReverse})
    add("wrapping ratio columns break their lines at the ratio's height",
        node([](Style& s) { s.display = Display::Block; }, {node(
                                                               [=](Style& s) {
                                                                 s.flex_direction = d;
                                                                 s.flex_wrap = FlexWrap::Wrap;
                                                                 s.size.width = px(40);
                                                                 s.aspect_ratio = 2.0f;
                                                               },
                                                               {sized(10, 15), sized(10, 15), sized(10, 30)})}));
  // A row's content height, a column item's content-based basis, leaves its own fixed height out:
  // a wrapping column stretched in it is as tall as its content.
  for (bool content : {false, true})
    add("content-based bases of rows holding wrapping columns",
        node([](Style& s) { s.flex_direction = FlexDirection::ColumnReverse; },
             {node(
                 [](Style& s) {
                   s.size.height = px(8);
                   s.flex_basis = pc(0.75f);
                 },
                 {node(
                     [](Style& s) {
                       s.flex_direction = FlexDirection::Column;
                       s.flex_wrap = FlexWrap::Wrap;
                     },
                     content ? std::vector<CaseNode>{measured(10, 3)} : std::vector<CaseNode>{})})}));
  // Shrunk to a width that falls short of its items' sum by a rounding error of the flexed
  // sizes, a wrapping row keeps them in one line, as browsers, laying out in whole units, do.
  c.push_back(
      {"wrapping rows within a rounding error of their items' sum", 333, 225,
       node([](Style&) {}, {node(
                                [](Style& s) {
                                  s.border.right = LengthPercentage::length(4);
                                  s.size.width = px(40);
                                },
                                {node(
                                    [](Style& s) {
                                      s.gap.width = LengthPercentage::length(6);
                                      s.flex_wrap = FlexWrap::WrapReverse;
                                    },
                                    {node([](Style& s) { s.min_size.width = px(10); }), measured(13, 15)})}),
                            node([](Style& s) { s.flex_basis = pc(0.5f); }),
                            node([](Style&) {}, {node([](Style& s) { s.size.width = px(48); }), measured(12, 25)}),
                            node([](Style& s) { s.min_size.width = px(40); }),
                            node([](Style& s) { s.min_size.width = px(50); }), node([](Style& s) {
                              s.padding.right = LengthPercentage::length(3);
                              s.flex_basis = px(19);
                            })})});
  // A row of definite height passes it on through items stretched in it (CSS Flexbox 9.8 item 1),
  // so a ratio two levels down gives its ancestors' content widths.
  for (int depth = 2; depth < 4; ++depth) {
    CaseNode inner = node([](Style& s) { s.aspect_ratio = 0.5f; });
    for (int d = 0; d < depth; ++d) inner = node([](Style&) {}, {std::move(inner)});
    add("ratios of items stretched in stretched items", node([](Style& s) { s.size.height = px(72); }, {inner}));
  }
  // Stretched in a row to the height it had, a wrapping ratio column keeps the lines its ratio's
  // height broke, as both browsers keep them; CSS Flexbox lays it out again at that height (9.4
  // step 11), where its second item fits in the first line. Stretched taller, its lines break
  // again at the line's height.
  for (float sibling : {38.0f, 39.0f}) {
    CaseNode tree = node([](Style&) {}, {node(
                                             [](Style& s) {
                                               s.flex_direction = FlexDirection::Column;
                                               s.flex_wrap = FlexWrap::Wrap;
                                               s.aspect_ratio = 1.5f;
                                             },
                                             {measured(19, 38), node([](Style&) {})}),
                                         measured(5, sibling)});
    if (sibling == 39)
      add("wrapping ratio columns stretched taller break their lines again", std::move(tree));
    else
      follow("wrapping ratio columns stretched to their own height keep their lines", std::move(tree), 3,
             {0, 38, 19, 0}, {19, 0, 0, 0},
             "a stretched ratio column as tall as it was keeps its lines, against CSS Flexbox 9.4 step 11");
  }
  // A wrapping column's width takes each item at its own height, as both browsers do: a basis
  // makes no height definite there, though CSS Flexbox 9.8 makes a fully inflexible item's
  // definite basis definite, and the height set on an item that has a basis counts, where CSS
  // Flexbox 9.9.2 takes the lines as laid out at the items' hypothetical main sizes.
  for (int v = 0; v < 4; ++v) {
    CaseNode tree = node([](Style&) {}, {node(
                                            [](Style& s) {
                                              s.flex_direction = FlexDirection::Column;
                                              s.flex_wrap = FlexWrap::Wrap;
                                            },
                                            {node(
                                                [=](Style& s) {
                                                  s.flex_basis = px(v == 2 ? 50 : 81);
                                                  if (v == 1 || v == 2) s.size.height = px(v == 2 ? 81 : 50);
                                                  if (v == 3) s.flex_shrink = 0;
                                                },
                                                {node([](Style& s) { s.aspect_ratio = 2.0f; })})})});
    if (v < 2)
      add("wrapping column widths at the items' own heights", std::move(tree));
    else if (v == 2)
      follow("wrapping column widths at the items' own heights", std::move(tree), 1, {0, 0, 100, 50}, {0, 0, 162, 50},
             "a wrapping column's width takes its items at their own heights, against CSS Flexbox 9.9.2");
    else
      follow("wrapping column widths at the items' own heights", std::move(tree), 1, {0, 0, 162, 81}, {0, 0, 0, 81},
             "an inflexible item's definite basis is no definite height there, against CSS Flexbox 9.8");
  }
  // A stretched item is laid out again with its line's height as a definite height (CSS
  // Flexbox 9.4 step 11), its children's percentages resolving against it; Chromium skips that
  // for a ratio item whose line is as tall as the item was, and resolves them against the
  // height its ratio gives.
  depart("stretched ratio items' percentages resolve against their line's height",
         node([](Style&) {},
              {node(
                  [](Style& s) {
                    s.size.width = px(50);
                    s.aspect_ratio = 2.0f;
                  },
                  {node([](Style& s) { s.size.height = LengthPercentageAuto::percent(1.0f); }), sized(0, 70)})}),
         2, {0, 0, 0, 70}, {0, 0, 0, 25});
  // A ratio grid its rows make taller than its ratio's height lays them out again at its height:
  // percentage rows resolve against it, and automatic repetitions keep their count.
  for (int v = 0; v < 3; ++v) {
    std::vector<CaseNode> kids(v == 1 ? 3 : v == 2 ? 4 : 5, node([](Style&) {}));
    if (v == 1) kids[1] = node([](Style& s) { s.size.height = px(48); });
    if (v == 2)
      kids[2] = node([](Style& s) {
        s.size.height = px(48);
        s.grid_row = {GridLine::line(3), GridLine::auto_()};
      });
    add("ratio grids whose rows make them taller",
        node([](Style& s) { s.display = Display::Block; },
             {node(
                 [=](Style& s) {
                   s.display = Display::Grid;
                   s.size.width = px(v == 2 ? 50 : 100);
                   s.aspect_ratio = 1.0f;
                   if (v == 0) s.grid_auto_rows = {TrackSizing::percent(0.25f)};
                   if (v == 1)
                     s.grid_template_rows = {TrackDefinition::track(TrackSizing::percent(0.5f)),
                                             TrackDefinition::track(TrackSizing::length(80))};
                   if (v == 2) s.grid_template_rows = {TrackDefinition::auto_fill({TrackSizing::length(25)})};
                 },
                 std::move(kids))}));
  }
  // A ratio container's content widths, both kept at once, stay within the limits its height
  // carries over (in a block that shrinks to fit them, in a grid's column and out of flow).
  for (bool out_of_flow : {false, true})
    add("ratio containers' content widths within their carried limits",
        node(
            [=](Style& s) {
              s.display = out_of_flow ? Display::Block : Display::Grid;
              s.justify_content = AlignContent::FlexStart;
            },
            {node(
                [=](Style& s) {
                  s.display = Display::Block;
                  if (out_of_flow) s.position = Position::Absolute;
                },
                {node(
                    [](Style& s) {
                      s.max_size.height = px(49);
                      s.aspect_ratio = 1.5f;
                    },
                    {node([](Style& s) {
                      s.margin.right = px(4);
                      s.size.width = px(73);
                    })})})}));
  // A ratio box is never shorter than its padding and border, under a maximum height too.
  for (Display d : {Display::Block, Display::Flex, Display::Grid})
    add("ratio boxes' padding and border under a maximum height",
        node([](Style& s) { s.display = Display::Block; }, {node(
                                                               [=](Style& s) {
                                                                 s.display = d;
                                                                 s.padding.top = LengthPercentage::length(8);
                                                                 s.padding.bottom = LengthPercentage::length(7);
                                                                 s.border.bottom = LengthPercentage::length(3);
                                                                 s.max_size.height = px(16);
                                                                 s.aspect_ratio = 2.0f;
                                                               },
                                                               {node([](Style&) {})})}));
  // A ratio item stretched across its column keeps to the width its maximum height carries over
  // unless it fills its row's height too: an explicit stretch does, not with an auto margin.
  for (int v = 0; v < 3; ++v)
    add("ratio grid items' widths under a maximum height",
        node([](Style& s) { s.display = Display::Block; }, {node(
                                                               [](Style& s) {
                                                                 s.display = Display::Grid;
                                                                 s.size.width = px(72);
                                                               },
                                                               {node([=](Style& s) {
                                                                 s.max_size.height = px(37);
                                                                 s.aspect_ratio = 0.5f;
                                                                 if (v < 2) s.align_self = AlignItems::Stretch;
                                                                 if (v != 1)
                                                                   s.margin.bottom = LengthPercentageAuto::auto_();
                                                               })})}));
  // A row's content width, which a ratio box of set height takes as its automatic minimum, has
  // its stretched ratio items at the widths their heights give (the row's own height, or a
  // percentage of it).
  for (bool percent : {false, true})
    add("ratio rows' content widths from their items' heights",
        node([](Style& s) { s.display = Display::Block; }, {node(
                                                               [](Style& s) {
                                                                 s.size.height = px(100);
                                                                 s.aspect_ratio = 0.5f;
                                                               },
                                                               {node([=](Style& s) {
                                                                 s.aspect_ratio = 2.0f;
                                                                 if (percent) s.size.height = pc(0.75f);
                                                               })})}));
  // An absolutely positioned ratio box between vertical insets whose content widens it past its
  // set width takes its height from that width, and still at least its content's height.
  c.push_back({"absolutely positioned ratio boxes widened by their content", 161, 138,
               node([](Style&) {}, {node(
                                       [](Style& s) {
                                         s.display = Display::Block;
                                         s.position = Position::Absolute;
                                         s.inset.top = px(9);
                                         s.inset.bottom = pc(0.5f);
                                         s.size.width = pc(0.5f);
                                         s.aspect_ratio = 0.5f;
                                       },
                                       {node([](Style& s) {
                                          s.size.width = px(119);
                                          s.aspect_ratio = 0.5f;
                                        }),
                                        node([](Style&) {}, {node([](Style& s) { s.size.height = px(78); })})})})});
  // A column's ratio item of set width measures its content's height, for its automatic minimum,
  // with its percentages resolving against nothing, as in an indefinite column.
  c.push_back(
      {"column ratio items' automatic minimum heights", 328, 101,
       node(
           [](Style& s) {
             s.border.right = LengthPercentage::length(4);
             s.aspect_ratio = 0.5f;
             s.flex_direction = FlexDirection::ColumnReverse;
           },
           {node(
               [](Style& s) {
                 s.size = {pc(0.75f), pc(0.75f)};
                 s.aspect_ratio = 0.5f;
                 s.flex_direction = FlexDirection::Column;
                 s.flex_basis = px(100);
               },
               {node([](Style& s) { s.aspect_ratio = 1.0f; }), node([](Style& s) { s.flex_basis = pc(1.0f); })})})});
  // A ratio grid's automatic columns repeat within the width limits its height carries over: as
  // few as fill a minimum, as many as fit a maximum (a minimum over it winning); as in browsers, a
  // percentage width that resolves against nothing (in a grid's column) counts as set.
  for (int v = 0; v < 4; ++v)
    add("ratio grids' columns repeated within their carried limits",
        node([](Style&) {}, {node([=](Style& s) {
               s.display = Display::Grid;
               s.aspect_ratio = 1.5f;
               s.grid_template_columns = {TrackDefinition::auto_fill({TrackSizing::length(27)})};
               if (v != 1) s.min_size.height = px(38);
               if (v == 1) s.max_size.height = px(40);
               if (v == 2) s.max_size.height = px(30);
               if (v == 3) s.size.width = pc(0.5f);
             })}));
  add("ratio grids' columns repeated within their carried limits",
      node(
          [](Style& s) {
            s.display = Display::Grid;
            s.justify_content = AlignContent::Start;
          },
          {node(
              [](Style& s) {
                s.display = Display::Grid;
                s.size.width = pc(0.5f);
                s.min_size.height = px(41);
                s.aspect_ratio = 1.5f;
                s.grid_template_columns = {TrackDefinition::auto_fit({TrackSizing::length(20)})};
              },
              {node([](Style& s) {
                s.min_size.width = px(78);
                s.grid_column = {GridLine::span(2), GridLine::auto_()};
              })})}));
  // A ratio grid's automatic rows fit the height its ratio gives from its width, definite, also
  // where a flex column asks for its content height as in an indefinite column: both browsers put
  // the last row's item at 15 in a grid 30.5 tall (filled as a minimum, 30 and 45).
  for (int v = 0; v < 3; ++v)
    add("ratio grids' rows repeated within a flex column",
        node([](Style&) {}, {node(
                                [=](Style& s) {
                                  s.flex_direction = FlexDirection::Column;
                                  if (v != 1) s.size.width = px(v == 2 ? 91 : 61);
                                  if (v == 1) s.align_items = AlignItems::FlexStart;
                                },
                                {node(
                                    [=](Style& s) {
                                      s.display = Display::Grid;
                                      s.aspect_ratio = 2.0f;
                                      s.grid_template_rows = {TrackDefinition::auto_fill({TrackSizing::length(15)})};
                                      if (v == 2) s.padding.top = s.padding.bottom = LengthPercentage::length(3);
                                      if (v == 2) s.gap.height = LengthPercentage::length(3);
                                    },
                                    {v == 1 ? measured(61, 5,
                                                       [](Style& s) {
                                                         s.grid_row = {GridLine::line(-2), GridLine::auto_()};
                                                       })
                                            : sized(5, 5, [](Style& s) {
                                                s.grid_row = {GridLine::line(-2), GridLine::auto_()};
                                              })})})}));
  // Stretched in a flex line as tall as its rows made it, a ratio grid keeps the repetitions its
  // ratio's height gave (both browsers place the last row's item at 100, in the third of them, not
  // at 150, in a fourth the stretched height would fit); a taller line repeats them again.
  for (bool taller : {false, true}) {
    std::vector<CaseNode> kids{node(
        [](Style& s) {
          s.display = Display::Grid;
          s.size.width = px(82);
          s.aspect_ratio = 0.5f;
          s.grid_template_rows = {TrackDefinition::auto_fill({TrackSizing::length(50)})};
          s.grid_auto_rows = {TrackSizing::length(40)};
        },
        {node([](Style&) {}), node([](Style& s) {
           s.grid_row = {GridLine::auto_(), GridLine::span(2)};
         }),
         node([](Style& s) {
           s.grid_row = {GridLine::auto_(), GridLine::line(-1)};
         })})};
    if (taller) {
      kids.push_back(sized(10, 300));
      add("ratio grids' rows repeated in a flex line", node([](Style&) {}, std::move(kids)));
    } else {
      follow("ratio grids' rows repeated in a flex line", node([](Style&) {}, std::move(kids)), 4, {0, 150, 82, 50},
             {0, 100, 82, 50},
             "a ratio grid stretched to its own height keeps its rows' repetitions, against CSS Flexbox 9.4 "
             "(step 11) and 9.8");
    }
  }
  // As few repetitions as fill a minimum are the fewest whose sum reaches it (CSS Grid, automatic
  // repetitions); Chromium divides in 1/64 px steps and takes one fewer when the minimum passes a
  // whole number of tracks by less than a step of the quotient.
  depart("repetitions filling a minimum just past a whole number of tracks",
         node([](Style&) {}, {node([](Style& s) {
                s.display = Display::Grid;
                s.min_size.width = px(49.5f);
                s.grid_template_columns = {TrackDefinition::auto_fill({TrackSizing::length(49)})};
              })}),
         1, {0, 0, 98, 0}, {0, 0, 49.5f, 0});
  // Sized for its own min-content width (here shrunk in a row to its automatic minimum), a grid
  // gives an item of one auto-minimum track its minimum, as both browsers do, not its limited
  // min-content contribution.
  follow("an item of one track asks its minimum of a min-content width",
         node([](Style& s) { s.size.width = px(30); },
              {node(
                  [](Style& s) {
                    s.display = Display::Grid;
                    s.align_self = AlignItems::FlexStart;
                    s.grid_template_columns = {TrackDefinition::track(TrackSizing::length(23))};
                  },
                  {measured(54, 34,
                            [](Style& s) {
                              s.min_size.width = px(16);
                              s.grid_column = {GridLine::span(1), GridLine::line(3)};
                            })})}),
         1, {0, 0, 77, 34}, {0, 0, 39, 34},
         "an item of one track asks its minimum of a min-content width, against CSS Grid 12.5 step 2");
  // Space shared out between a ratio grid's rows is shared once (CSS Box Alignment, distributed
  // alignment); Chromium shares it again when its content minimum lays the grid out a second
  // time, the first share kept as gaps.
  for (AlignContent a : {AlignContent::SpaceAround, AlignContent::SpaceEvenly})
    depart("distributed rows of a ratio grid",
           node([](Style& s) { s.display = Display::Block; }, {node(
                                                                  [=](Style& s) {
                                                                    s.display = Display::Grid;
                                                                    s.aspect_ratio = 1.0f;
                                                                    s.size.width = px(120);
                                                                    s.align_content = a;
                                                                  },
                                                                  {node([](Style&) {}), node([](Style&) {})})}),
           3, {0, a == AlignContent::SpaceAround ? 90.0f : 80.0f, 120, 0},
           {0, a == AlignContent::SpaceAround ? 105.0f : 93.3125f, 120, 0});
  // A wrapping column's content width takes its items at their widths before flexing, their
  // heights not yet definite: a percentage height inside behaves as auto.
  add("wrapping columns' content widths with percentage heights inside",
      node([](Style&) {}, {node(
                              [](Style& s) {
                                s.size.height = px(59);
                                s.flex_direction = FlexDirection::Column;
                                s.flex_wrap = FlexWrap::Wrap;
                              },
                              {node([](Style&) {}, {measured(38, 13, [](Style& s) {
                                      s.size.height = pc(0.5f);
                                      s.min_size.width = px(2);
                                      s.aspect_ratio = 2.0f;
                                    })})})}));
  // A ratio box's automatic minimum width is its content's min-content width at the height it is
  // given: its stretched children's ratios give their widths from it (in a row of definite height,
  // and in one its minimum height makes taller).
  for (bool definite : {true, false}) {
    CaseNode ratio_box = node([](Style& s) { s.aspect_ratio = 0.5f; },
                              {node([=](Style& s) { s.aspect_ratio = definite ? 1.0f : 2.0f; })});
    add("ratio boxes' content minimums at the heights they are given",
        definite ? node([](Style& s) { s.size.height = px(90); }, {ratio_box})
                 : node([](Style&) {}, {node([](Style& s) { s.min_size.height = px(45); }, {ratio_box})}));
  }
  // As in browsers, a size a ratio gives from the other axis comes in whole 1/64 px units, rounded
  // down, and so do the sizes that follow from it.
  for (bool from_height : {false, true})
    add("sizes through ratios in 1/64 px units",
        node([=](Style& s) { s.display = from_height ? Display::Flex : Display::Block; },
             {node(
                 [=](Style& s) {
                   if (from_height) {
                     s.size.height = px(100);
                     s.aspect_ratio = 2.0f / 3;
                     s.flex_direction = FlexDirection::Column;
                   } else {
                     s.size.width = px(103);
                     s.aspect_ratio = 1.5f;
                   }
                 },
                 {node([=](Style& s) { s.aspect_ratio = from_height ? 0.5f : 2.0f; })})}));
  // The root too: its ratio gives the size the other axis does not, with the same minimum.
  for (Display d : {Display::Flex, Display::Block, Display::Grid}) {
    add("ratio roots keep their content's width", node(
                                                      [=](Style& s) {
                                                        s.display = d;
                                                        s.size.height = px(28);
                                                        s.aspect_ratio = 1.5f;
                                                      },
                                                      {sized(50, 4)}));
    add("ratio roots keep their content's height", node(
                                                       [=](Style& s) {
                                                         s.display = d;
                                                         s.size.width = px(40);
                                                         s.aspect_ratio = 2.0f;
                                                       },
                                                       {sized(10, 61)}));
  }
  // Rows sized again after the columns grow within the height the grid found from their first
  // sizing: an item's minimum height, not its new height, is what they must hold.
  add("rows sized again within the grid's height", node(
                                                       [](Style& s) {
                                                         s.display = Display::Grid;
                                                         s.grid_auto_flow = GridAutoFlow::Column;
                                                       },
                                                       {node([](Style&) {}), node([](Style& s) {
                                                          s.min_size.height = px(22);
                                                          s.aspect_ratio = 1.5f;
                                                        })}));
  // An item whose width follows from its height gives its columns, in their first sizing, the
  // width the rows it spans give it when their maximums are fixed (CSS Grid, track sizing), in a
  // grid that shrinks to fit it.
  for (bool ratio_grid : {false, true})
    add("ratio items in rows of fixed maximums",
        node([](Style&) {},
             {node([](Style&) {}, {node(
                                      [=](Style& s) {
                                        s.display = Display::Grid;
                                        if (ratio_grid)
                                          s.aspect_ratio = 1.5f;
                                        else
                                          s.size.height = pc(0.5f);
                                        s.grid_auto_rows = {TrackSizing::minmax(
                                            {MinTrackSizing::Kind::Auto, {}},
                                            {MaxTrackSizing::Kind::Fixed, LengthPercentage::length(58)})};
                                      },
                                      {node([=](Style& s) {
                                        s.aspect_ratio = 1.0f;
                                        if (ratio_grid) s.grid_column = {GridLine::line(4), GridLine::auto_()};
                                      })})})}));
  // A grid flexed in a column of no definite height (CSS Flexbox 9.8) gives its columns, sized
  // again for a ratio item filling its row, the row as sized without that height: spanning
  // flexible columns beside a wrapped sibling, or in auto columns of a column with a minimum.
  for (bool spanning : {true, false}) {
    std::vector<CaseNode> items{node(
        [=](Style& s) {
          s.display = Display::Grid;
          s.flex_grow = spanning ? 0.5f : 1.0f;
          if (spanning) {
            s.grid_auto_flow = GridAutoFlow::Column;
            s.grid_auto_columns = {
                TrackSizing::minmax({MinTrackSizing::Kind::Auto, {}}, {MaxTrackSizing::Kind::Fraction, {}, 0.5f})};
          } else {
            s.grid_template_columns = {TrackDefinition::track(TrackSizing::auto_()),
                                       TrackDefinition::track(TrackSizing::auto_())};
          }
        },
        {measured(36, 6), node([=](Style& s) {
           s.aspect_ratio = 1.0f;
           if (spanning) s.grid_column = {GridLine::auto_(), GridLine::span(2)};
         })})};
    if (spanning)
      items.push_back(node([](Style& s) { s.padding.bottom = LengthPercentage::length(2); }, {measured(42, 36)}));
    add("grid columns sized again in a flexed height that is not definite",
        node([](Style&) {}, {node(
                                [=](Style& s) {
                                  s.flex_direction = FlexDirection::Column;
                                  s.align_self = AlignItems::FlexStart;
                                  if (spanning) {
                                    s.max_size.height = px(59);
                                    s.flex_wrap = FlexWrap::Wrap;
                                  } else {
                                    s.min_size.height = px(40);
                                  }
                                },
                                items)}));
  }
  // Percentage gaps of a container of no definite size count as zero for its own size, then
  // resolve against the content box it gets: a grid's rows 60 high with gaps of 6, a shrink-to-fit
  // row 40 wide with a gap of 10 (its items shrinking into what is left, or overflowing it).
  add("percentage row gaps of an auto-height grid", node(
                                                        [](Style& s) {
                                                          s.display = Display::Grid;
                                                          s.gap.height = LengthPercentage::percent(0.1f);
                                                        },
                                                        {sized(20, 20), sized(20, 20), sized(20, 20)}));
  for (float shrink : {0.0f, 1.0f})
    add("percentage column gaps of a shrink-to-fit row",
        node([](Style&) {}, {node(
                                [](Style& s) {
                                  s.position = Position::Absolute;
                                  s.gap.width = LengthPercentage::percent(0.25f);
                                },
                                {sized(20, 20, [=](Style& s) { s.flex_shrink = shrink; }),
                                 sized(20, 20, [=](Style& s) { s.flex_shrink = shrink; })})}));
  // A block box whose width its ratio gives from its height still takes its auto margins.
  add("auto margins of a block box sized by its ratio", node(
                                                            [](Style& s) {
                                                              s.display = Display::Block;
                                                              s.size.width = px(200);
                                                            },
                                                            {node([](Style& s) {
                                                              s.size.height = px(60);
                                                              s.aspect_ratio = 1.0f;
                                                              s.margin.left = LengthPercentageAuto::auto_();
                                                            })}));
  // An automatic repeat counts a track's fixed maximum floored by its fixed minimum: four
  // repetitions of 44 px fit 200 px, and the fifth item starts the second row.
  for (LengthPercentage most : {LengthPercentage::length(9), LengthPercentage::percent(0.05f)})
    add("automatic repeats of tracks whose minimum passes their maximum",
        node(
            [=](Style& s) {
              s.display = Display::Grid;
              s.size.width = px(200);
              s.grid_template_columns = {TrackDefinition::auto_fill({TrackSizing::minmax(
                  {MinTrackSizing::Kind::Fixed, LengthPercentage::length(44)}, {MaxTrackSizing::Kind::Fixed, most, 0})})};
            },
            {measured(10, 10), measured(10, 10), measured(10, 10), measured(10, 10), measured(10, 10)}));
  // Counting repetitions in a maximum, each repeated track counts at least 1 px, a percentage of
  // nothing too: eleven in 128 px with 11 px gaps, where gaps alone fit twelve. An item ending
  // 15 lines before the explicit grid's end lays implicit tracks before it, and the grid is as
  // wide as their gaps (both browsers 44 and, for two tracks a repetition, 55, where the engine
  // made both 33).
  for (size_t tracks : {1, 2})
    add("automatic repeats of tracks of no size",
        node([](Style&) {},
             {node(
                 [=](Style& s) {
                   s.display = Display::Grid;
                   s.max_size.width = px(128);
                   s.gap.width = LengthPercentage::length(11);
                   s.grid_template_columns = {TrackDefinition::auto_fit(std::vector<TrackSizing>(
                       tracks, TrackSizing::minmax({MinTrackSizing::Kind::Fixed, LengthPercentage::percent(0.1f)},
                                                   {MaxTrackSizing::Kind::Fraction, {}, 1.0f})))};
                 },
                 {node([](Style& s) {
                   s.grid_column = {GridLine::auto_(), GridLine::line(-16)};
                 })})}));
  // Insets that overlap leave an empty room, which a negative margin widens: the box stretched in
  // it is as wide as the margin takes back, and an auto margin beside it gets nothing (both
  // browsers at 34, Chromium 9.75 wide as CSS Position has it; Firefox stretches into the
  // overlap, 6.75).
  for (float most : {-0.25f, -0.5f})
    add("auto margins beside a box stretched between overlapping insets",
        node([](Style& s) { s.size.width = px(39); }, {node([=](Style& s) {
               s.position = Position::Absolute;
               s.inset = {px(34), px(8), LengthPercentageAuto::auto_(), LengthPercentageAuto::auto_()};
               s.margin.left = LengthPercentageAuto::auto_();
               s.margin.right = pc(most);
             })}));
  // A ratio grid item's percentage maximum height resolves against its area once the rows are
  // sized, and its width follows from the height it caps (both browsers 31.875 and 71 wide).
  for (auto [h, most, ratio] : {std::tuple{85.0f, 0.75f, 0.5f}, std::tuple{71.0f, 0.5f, 2.0f}})
    add("percentage maximum heights of ratio grid items", node([](Style& s) { s.display = Display::Grid; },
                                                               {node([=](Style& s) {
                                                                 s.size.height = px(h);
                                                                 s.max_size.height = pc(most);
                                                                 s.aspect_ratio = ratio;
                                                               })}));
  // Of no height too, in rows sized by their content: the maximum it resolves to there caps the
  // width its content would take, content minimum and all (both browsers 11.75 wide for a 47 px
  // leaf in a max-content column; 0.1875 for 4 px of padding, end-aligned in a fixed column).
  add("percentage maximum heights of ratio grid items of no height",
      node(
          [](Style& s) {
            s.display = Display::Grid;
            s.justify_items = AlignItems::Baseline;
            s.grid_auto_columns = {TrackSizing::max_content()};
          },
          {measured(47, 14, [](Style& s) {
            s.max_size.height = pc(0.25f);
            s.aspect_ratio = 2.0f;
            s.align_self = AlignItems::Center;
          })}));
  add("percentage maximum heights of ratio grid items of no height",
      node(
          [](Style& s) {
            s.display = Display::Grid;
            s.grid_auto_columns = {TrackSizing::length(30)};
          },
          {node(
              [](Style& s) {
                s.max_size.height = pc(0.05f);
                s.aspect_ratio = 2.0f;
                s.align_self = AlignItems::FlexStart;
                s.justify_self = AlignItems::End;
              },
              {node([](Style& s) { s.padding.left = LengthPercentage::length(4); })})}));
  // A minimum height over that maximum wins, and the width follows from it (4.5 in both).
  add("percentage maximum heights of ratio grid items of no height",
      node(
          [](Style& s) {
            s.display = Display::Grid;
            s.justify_items = AlignItems::Center;
          },
          {node([](Style& s) {
            s.min_size.height = px(18);
            s.max_size.height = pc(1.0f / 3);
            s.aspect_ratio = 0.25f;
          })}));
  // An item spanning only flexible tracks that fall below their bases (0fr of 20 px minimums)
  // asks no fr of the rows: a 236 px item leaves them 50 tall in both browsers beside a 0.5fr
  // row (80 beside 2fr), where CSS Grid's fr of 196 px made them 138 (432).
  for (float last : {0.5f, 2.0f}) {
    const TrackSizing zero = TrackSizing::minmax({MinTrackSizing::Kind::Fixed, LengthPercentage::length(20)},
                                                 {MaxTrackSizing::Kind::Fraction, {}, 0.0f});
    add("items over flexible rows below their bases",
        node([](Style&) {},
             {node(
                 [&](Style& s) {
                   s.display = Display::Grid;
                   s.grid_template_rows = {
                       TrackDefinition::track(TrackSizing::auto_()),
                       TrackDefinition::repeat(
                           2, {TrackSizing::minmax({MinTrackSizing::Kind::MinContent, {}},
                                                   {MaxTrackSizing::Kind::Fixed, LengthPercentage::percent(0.1f)}),
                               TrackSizing::auto_(), zero}),
                       TrackDefinition::track(TrackSizing::fit_content(LengthPercentage::length(4))),
                       TrackDefinition::track(TrackSizing::minmax({MinTrackSizing::Kind::Auto, {}},
                                                                  {MaxTrackSizing::Kind::Fraction, {}, last}))};
                 },
                 {measured(59, 47, [](Style& s) {
                   s.aspect_ratio = 0.25f;
                   s.grid_row = {GridLine::auto_(), GridLine::span(8)};
                 })})}));
  }
  // A content contribution is never below zero: an unstretched grid item holding a child whose
  // negative margin outweighs it is 0 wide.
  for (AlignItems a : {AlignItems::Start, AlignItems::Baseline})
    for (float w : {0.0f, 10.0f})
      add("negative margins in content widths", node([](Style& s) { s.display = Display::Grid; },
                                                     {node([=](Style& s) { s.justify_self = a; },
                                                           {sized(w, 10, [=](Style& s) {
                                                             s.margin.left = px(w == 0 ? -2.0f : -20.0f);
                                                           })})}));
  // A root of auto width whose padding alone passes the room is as wide as its padding.
  for (Display d : {Display::Flex, Display::Block, Display::Grid})
    c.push_back({"roots whose padding passes the room", 200, 200, node(
                                                                      [=](Style& s) {
                                                                        s.display = d;
                                                                        s.padding.left = LengthPercentage::length(300);
                                                                      },
                                                                      {sized(10, 10)})});
  // A ratio box that clips its content has no content minimum, as one that scrolls has none.
  add("absolutely positioned ratio boxes that clip", node([](Style&) {}, {node(
                                                                             [](Style& s) {
                                                                               s.position = Position::Absolute;
                                                                               s.size = {px(14), px(59)};
                                                                               s.aspect_ratio = 1.0f;
                                                                               s.overflow.x = Overflow::Clip;
                                                                             },
                                                                             {sized(51, 4)})}));
  // Sizes and places keep whole 1/64 px units as far as the README says floats hold them: margins
  // and bases of 100,000 and 250,000 px beside parts of a pixel.
  for (float v : {1e5f, 2.5e5f}) {
    add("large margins and bases", node([](Style&) {}, {node([=](Style& s) {
                                                          s.margin.left = px(v);
                                                          s.flex_basis = px(v);
                                                        })}));
    add("large margins and bases",
        node([](Style&) {}, {node([=](Style& s) {
                               s.margin.left = px(-v);
                               s.flex_basis = px(v + 0.125f);
                               s.flex_shrink = 0;
                             }),
                             sized(10 + 1.0f / 64, 10, [](Style& s) { s.margin.left = px(1.0f / 64); })}));
    add("large margins and bases", node([](Style& s) { s.display = Display::Grid; }, {node([=](Style& s) {
                                                                                      s.margin.left = px(v);
                                                                                      s.size.width = px(1.0f / 64);
                                                                                    }),
                                                                                    sized(1.0f / 64, 1.0f / 64)}));
  }
  // A block whose percentage minimum height resolves against its parent's height keeps margins
  // from passing through it, though it holds only an absolute box: the sibling after it sits at
  // 89 in both browsers, below its minimum (at 0 when it was resolved against its own height).
  for (bool percent : {true, false})
    add("minimum heights of blocks holding only absolute boxes",
        node(
            [](Style& s) {
              s.display = Display::Block;
              s.size.height = px(178);
            },
            {node(
                 [&](Style& s) {
                   s.display = Display::Block;
                   s.min_size.height = percent ? pc(0.5f) : px(89);
                 },
                 {node([](Style& s) { s.position = Position::Absolute; })}),
             node([](Style& s) { s.margin.top = px(7); })}));
  // A column's grid item repeats its rows for its basis as in no definite height when its
  // height's limits are percentages: both browsers 59 (63.5 at a 50 % minimum), where the limits
  // resolved against the column's 127 px gave two rows; a maximum in px still counts (118).
  auto repeated_rows = [](std::function<void(Style&)> limits) {
    return node([=](Style& s) {
      s.display = Display::Grid;
      limits(s);
      s.grid_template_rows = {TrackDefinition::auto_fill({TrackSizing::length(59)})};
    });
  };
  add("automatic rows of a column's grid item within percentage limits",
      node(
          [](Style& s) {
            s.display = Display::Grid;
            s.grid_template_rows = {TrackDefinition::track(TrackSizing::length(56))};
          },
          {node(
               [](Style& s) {
                 s.position = Position::Absolute;
                 s.size.height = pc(1);
                 s.flex_direction = FlexDirection::Column;
               },
               {node([](Style& s) {
                 s.display = Display::Grid;
                 s.max_size.height = pc(1);
                 s.grid_template_rows = {TrackDefinition::auto_fill(
                     {TrackSizing::length(59), TrackSizing::percent(0.25f), TrackSizing::percent(0.1f)})};
               })}),
           node([](Style& s) {
             s.size.height = px(71);
             s.grid_row = {GridLine::auto_(), GridLine::line(17)};
           })}));
  for (auto limits : std::vector<std::function<void(Style&)>>{[](Style& s) { s.max_size.height = pc(1); },
                                                              [](Style& s) { s.min_size.height = pc(0.5f); },
                                                              [](Style& s) { s.max_size.height = px(127); }})
    for (Display d : {Display::Flex, Display::Block})
      add("automatic rows of a column's grid item within percentage limits", node(
                                                                                  [=](Style& s) {
                                                                                    s.display = d;
                                                                                    s.flex_direction = FlexDirection::Column;
                                                                                    s.size.height = px(127);
                                                                                  },
                                                                                  {repeated_rows(limits)}));
  // Ratio items sized by percentage limits.
  // A ratio grid item of auto size whose minimum height is a percentage of its area is at least as
  // wide as that height gives through its ratio, however it is aligned across: both browsers
  // 72 wide at 0 in a 48 px row, where the engine gave it no width and centred it at 36.
  {
    const auto auto_fr = [](float f) {
      return TrackSizing::minmax({MinTrackSizing::Kind::Auto, {}}, {MaxTrackSizing::Kind::Fraction, {}, f});
    };
    const auto item = [](float min_h, float ratio, AlignItems a, std::optional<AlignItems> j) {
      return node([=](Style& s) {
        s.min_size.height = pc(min_h);
        s.aspect_ratio = ratio;
        s.align_self = a;
        s.justify_self = j;
      });
    };
    add("ratio items of percentage minimum heights",
        node([](Style&) {}, {node(
                                 [](Style& s) {
                                   s.display = Display::Grid;
                                   s.grid_auto_rows = {TrackSizing::length(48)};
                                 },
                                 {item(1.0f, 1.5f, AlignItems::FlexEnd, AlignItems::Center)})}));
    add("ratio items of percentage minimum heights",
        node([](Style&) {}, {node(
                                 [&](Style& s) {
                                   s.display = Display::Grid;
                                   s.grid_template_rows = {TrackDefinition::repeat(
                                       1, {TrackSizing::length(31), auto_fr(0.4f), TrackSizing::length(61)})};
                                 },
                                 {item(0.1f, 2.0f, AlignItems::Center, AlignItems::Center)})}));
    add("ratio items of percentage minimum heights",
        node([](Style&) {}, {node(
                                 [&](Style& s) {
                                   s.display = Display::Grid;
                                   s.grid_template_rows = {
                                       TrackDefinition::repeat(1, {TrackSizing::min_content(), auto_fr(3.0f)}),
                                       TrackDefinition::track(TrackSizing::length(30))};
                                 },
                                 {node([](Style& s) {
                                   s.min_size.height = pc(0.75f);
                                   s.aspect_ratio = 2.0f;
                                   s.align_self = AlignItems::End;
                                   s.justify_self = AlignItems::Center;
                                   s.grid_row = {GridLine::auto_(), GridLine::line(4)};
                                 })})}));
    add("ratio items of percentage minimum heights",
        node([](Style&) {},
             {node(
                 [](Style& s) {
                   s.display = Display::Grid;
                   s.grid_template_rows = {TrackDefinition::auto_fit(
                       {TrackSizing::minmax({MinTrackSizing::Kind::Auto, {}},
                                            {MaxTrackSizing::Kind::Fixed, LengthPercentage::length(33)}),
                        TrackSizing::length(27),
                        TrackSizing::minmax({MinTrackSizing::Kind::Fixed, LengthPercentage::length(55)},
                                            {MaxTrackSizing::Kind::Auto, {}})})};
                 },
                 {item(1.5f, 3.0f, AlignItems::End, AlignItems::Baseline)})}));
    // Normal alignment across too: the minimum floors the stretched width and the fixed height's.
    add("ratio items of percentage minimum heights",
        node([](Style& s) { s.display = Display::Grid; }, {sized(-1, 8, [](Style& s) {
                                                             s.size.width = LengthPercentageAuto::auto_();
                                                             s.min_size.height = pc(1.5f);
                                                             s.aspect_ratio = 1.5f;
                                                           })}));
    add("ratio items of percentage minimum heights",
        node([](Style&) {}, {node([](Style& s) { s.display = Display::Grid; },
                                  {measured(24, 44, [](Style& s) {
                                    s.margin.bottom = LengthPercentageAuto::auto_();
                                    s.min_size.height = pc(1.5f);
                                    s.aspect_ratio = 1.0f;
                                    s.justify_self = AlignItems::End;
                                  })})}));
    add("ratio items of percentage minimum heights",
        node([](Style&) {}, {node([](Style& s) { s.display = Display::Grid; },
                                  {node([](Style& s) { s.margin.top = px(15); }), sized(-1, 4, [](Style& s) {
                                     s.size.width = LengthPercentageAuto::auto_();
                                     s.min_size.height = pc(0.75f);
                                     s.aspect_ratio = 0.25f;
                                   }),
                                   node([](Style& s) { s.grid_column = {GridLine::auto_(), GridLine::line(-3)}; })})}));
    add("ratio items of percentage minimum heights",
        node([](Style&) {},
             {node(
                 [](Style& s) {
                   s.display = Display::Grid;
                   s.grid_template_rows = {
                       TrackDefinition::track(TrackSizing::minmax(
                           {MinTrackSizing::Kind::Fixed, LengthPercentage::length(10)},
                           {MaxTrackSizing::Kind::Fixed, LengthPercentage::length(65)})),
                       TrackDefinition::auto_fill({TrackSizing::percent(1.0f / 3)})};
                 },
                 {sized(-1, 80, [](Style& s) { s.size.width = LengthPercentageAuto::auto_(); }),
                  node([](Style& s) {
                    s.padding.top = LengthPercentage::percent(0.5f);
                    s.grid_row = {GridLine::auto_(), GridLine::line(-17)};
                  }),
                  sized(-1, 33, [](Style& s) {
                    s.size.width = LengthPercentageAuto::auto_();
                    s.min_size.height = pc(0.5f);
                    s.aspect_ratio = 2.0f;
                    s.grid_row = {GridLine::auto_(), GridLine::line(-1)};
                  })})}));
  }
  // An absolutely positioned ratio grid whose percentage height resolves to nothing of an empty
  // parent is no narrower than its columns: both browsers 65 wide, where the engine gave it none.
  add("absolutely positioned ratio grids of percentage heights",
      node([](Style&) {}, {node([](Style& s) {
        s.display = Display::Grid;
        s.position = Position::Absolute;
        s.size.height = pc(1.0f);
        s.aspect_ratio = 1.5f;
        s.grid_template_columns = {TrackDefinition::repeat(
            1, {TrackSizing::length(60), TrackSizing::minmax({MinTrackSizing::Kind::Fixed, LengthPercentage::length(5)},
                                                             {MaxTrackSizing::Kind::Fixed, LengthPercentage::percent(0.1f)})})};
      })}));
  // A ratio box in block flow kept narrower than the line by the maximum height its ratio carries
  // over gives the rest to its auto margin: both browsers at 19.5, where the engine put it at 0.
  add("ratio blocks narrowed by their maximum heights",
      node([](Style&) {}, {node(
                               [](Style& s) {
                                 s.display = Display::Block;
                                 s.flex_grow = 0.25f;
                               },
                               {node([](Style& s) {
                                 s.margin.left = LengthPercentageAuto::auto_();
                                 s.max_size.height = px(38);
                                 s.aspect_ratio = 0.5f;
                               })})}));
  // A ratio grid its rows make taller than its ratio's height keeps, laid out again at its height,
  // the columns sized at the ratio's: a ratio item stretched in a percentage row gives them the
  // width that row had there (both browsers none of a row of none, Chromium 7.5 of a 5 px row,
  // where the engine gave 22.5 and 23.25 from the rows at the grid's height).
  for (float top : {100.0f, 50.0f})
    add("ratio grids' columns at their ratio's height",
        node(
            [=](Style& s) {
              s.display = Display::Grid;
              s.padding.top = LengthPercentage::length(top);
              s.aspect_ratio = 3.0f;
              s.grid_template_rows = {TrackDefinition::track(TrackSizing::auto_()),
                                      TrackDefinition::track(TrackSizing::minmax(
                                          {MinTrackSizing::Kind::Fixed, LengthPercentage::percent(0.1f)},
                                          {MaxTrackSizing::Kind::Fixed, LengthPercentage::length(73)}))};
              s.grid_auto_columns = {TrackSizing::max_content()};
            },
            {sized(-1, 150, [](Style& s) { s.size.width = LengthPercentageAuto::auto_(); }),
             node([](Style& s) { s.aspect_ratio = 1.5f; })}));
  // A ratio item spanning rows of a percentage gap stretches across to the grid's width, its
  // height the grid's: the columns sized again read the rows as first sized, without the gap.
  // Both browsers 300 by 100, where the engine read the gap too and made it 360 by 120.
  for (auto [gap, ratio, span] : {std::tuple{0.1f, 3.0f, 3}, std::tuple{0.2f, 2.0f, 2}})
    add("ratio items spanning rows of percentage gaps",
        node(
            [=](Style& s) {
              s.display = Display::Grid;
              s.gap.height = LengthPercentage::percent(gap);
            },
            {node([=](Style& s) {
              s.aspect_ratio = ratio;
              s.grid_row = {GridLine::span(static_cast<int16_t>(span)), GridLine::auto_()};
            })}));
  // A grid item's set height that a percentage limit moves once it resolves against the area is
  // the height its children's ratios read for its width: both browsers 54.28 wide at 108.56 of a
  // 144.75 px area, where the engine kept 45 from its own 90 px.
  {
    const auto rows = [](Style& s) {
      s.display = Display::Grid;
      s.grid_template_rows = {TrackDefinition::track(TrackSizing::minmax(
          {MinTrackSizing::Kind::MinContent, {}}, {MaxTrackSizing::Kind::Fixed, LengthPercentage::length(66)}))};
    };
    for (bool minimum : {true, false})
      add("grid items whose percentage height limits move their set heights",
          node(rows, {node(
                         [=](Style& s) {
                           s.size.height = px(90);
                           (minimum ? s.min_size.height : s.max_size.height) = pc(minimum ? 0.75f : 0.5f);
                           s.justify_self = AlignItems::End;
                           s.grid_row = {GridLine::auto_(), GridLine::span(8)};
                         },
                         {node([](Style& s) { s.aspect_ratio = 0.5f; })})}));
    // Through a child of a percentage height: 60 wide, where the engine kept 30.
    add("grid items whose percentage height limits move their set heights",
        node(
            [](Style& s) {
              s.display = Display::Grid;
              s.grid_template_rows = {TrackDefinition::track(TrackSizing::length(40))};
            },
            {node(
                [](Style& s) {
                  s.size.height = px(30);
                  s.min_size.height = pc(1.5f);
                  s.justify_self = AlignItems::Center;
                },
                {node([](Style& s) { s.size.height = pc(0.5f); }, {node([](Style& s) { s.aspect_ratio = 2.0f; })})})}));
  }
  // A ratio grid item of no height whose percentage maximum height falls below its padding and
  // border is as wide as they give through its ratio: both browsers 3 wide for a 1 px border,
  // where the engine made it 2.77 from a 0.93 px maximum.
  {
    const auto leaf = [](float border, float top, AlignItems j) {
      return measured(56, 14, [=](Style& s) {
        s.border.bottom = LengthPercentage::length(border);
        s.padding.top = LengthPercentage::length(top);
        s.max_size.height = pc(0.05f);
        s.aspect_ratio = 3.0f;
        s.justify_self = j;
      });
    };
    add("ratio grid items of percentage maximum heights under their padding and border",
        node([](Style&) {}, {node(
                                [](Style& s) {
                                  s.display = Display::Grid;
                                  s.size.width = px(100);
                                  s.grid_auto_columns = {TrackSizing::percent(0.1f), TrackSizing::auto_()};
                                },
                                {leaf(1, 0, AlignItems::End)})}));
    for (auto [border, top, j] : {std::tuple{2.0f, 0.0f, AlignItems::End}, std::tuple{0.0f, 3.0f, AlignItems::Start}})
      add("ratio grid items of percentage maximum heights under their padding and border",
          node(
              [](Style& s) {
                s.display = Display::Grid;
                s.grid_auto_columns = {TrackSizing::length(50)};
              },
              {leaf(border, top, j)}));
  }
  // Wrapping flex lines.
  {
    auto in = [&](std::string name, float w, float h, CaseNode root) {
      c.push_back({std::move(name), w, h, std::move(root)});
    };
    using L = LengthPercentage;
    // A wrapping column whose negative margin takes its content height below a running sum.
    in("wrapping columns of content height", 244, 113,
       node([](Style&) {}, {node([](Style& s) { s.align_items = AlignItems::FlexEnd; },
                                 {node(
                                     [](Style& s) {
                                       s.flex_direction = FlexDirection::Column;
                                       s.flex_wrap = FlexWrap::Wrap;
                                     },
                                     {node([](Style& s) { s.flex_grow = 1; }), measured(0, 31),
                                      node([](Style& s) { s.margin.top = px(-34); })})})}));
    // Percentage column gaps count as 0 for the content width, then resolve against the width.
    in("percentage column gaps of wrapping rows", 389, 268,
       node([](Style& s) { s.flex_direction = FlexDirection::ColumnReverse; },
            {node(
                [](Style& s) {
                  s.gap = {L::percent(1.0f / 3), L::length(11)};
                  s.flex_wrap = FlexWrap::WrapReverse;
                  s.align_self = AlignItems::FlexEnd;
                },
                {node([](Style&) {}), node([](Style& s) { s.min_size.width = px(1); })})}));
    in("percentage column gaps of wrapping rows", 169, 133,
       node([](Style&) {}, {node(
                               [](Style& s) {
                                 s.flex_direction = FlexDirection::Column;
                                 s.flex_wrap = FlexWrap::WrapReverse;
                               },
                               {node(
                                   [](Style& s) {
                                     s.gap = {L::percent(1.0f / 3), L::length(7)};
                                     s.flex_wrap = FlexWrap::WrapReverse;
                                   },
                                   {node([](Style&) {}), measured(70, 41)})})}));
    in("percentage column gaps of wrapping rows", 340, 170,
       node(
           [](Style& s) {
             s.flex_direction = FlexDirection::Column;
             s.flex_wrap = FlexWrap::WrapReverse;
           },
           {node(
               [](Style& s) {
                 s.gap.width = L::percent(1);
                 s.flex_wrap = FlexWrap::WrapReverse;
               },
               {measured(70, 17), measured(47, 46)})}));
    in("percentage bases of wrapping columns", 181, 178,
       node([](Style&) {}, {node(
                               [](Style& s) {
                                 s.flex_direction = FlexDirection::Column;
                                 s.flex_wrap = FlexWrap::Wrap;
                                 s.flex_basis = pc(1.5f);
                                 s.align_self = AlignItems::FlexStart;
                               },
                               {node([](Style&) {}), node([](Style& s) { s.border.bottom = L::length(6); }),
                                node([](Style& s) { s.margin.bottom = pc(-0.25f); })})}));
    // A measured grid's auto track stretches to its minimum height for its content height, but
    // not to a percentage one: the reduced tree, then at a fixed column height (and a length).
    for (int k = 0; k < 3; ++k)
      in("percentage minimum heights of measured grids", 278, 138,
         node([](Style&) {}, {node(
                                 [=](Style& s) {
                                   s.size.width = pc(1.0f / 3);
                                   if (k == 0) s.flex_wrap = FlexWrap::Wrap;
                                 },
                                 {measured(66, 40), node(
                                                        [=](Style& s) {
                                                          s.size.height = k == 0 ? pc(1.5f) : px(109.5f);
                                                          s.flex_direction = FlexDirection::ColumnReverse;
                                                        },
                                                        {node([](Style& s) { s.flex_grow = 0.5f; }),
                                                         measured(62, 33, [=](Style& s) {
                                                           s.display = Display::Grid;
                                                           s.min_size.height = k == 2 ? px(54.75f) : pc(0.5f);
                                                           s.flex_grow = 1;
                                                         })})})}));
    // A wrapping column's content height, as a column item's basis and automatic minimum, breaks
    // no lines at its percentage maximum height: 133.5 (one line's 134 kept to that maximum) and
    // 62 in both browsers, where the engine broke them there, 85 and 42.
    in("wrapping columns' content heights within a percentage maximum", 202, 219,
       node(
           [](Style& s) {
             s.padding.top = L::length(10);
             s.border.bottom = L::length(6);
             s.size.height = px(105);
             s.flex_direction = FlexDirection::Column;
           },
           {node(
               [](Style& s) {
                 s.padding.top = L::length(7);
                 s.max_size.height = pc(1.5f);
                 s.flex_direction = FlexDirection::Column;
                 s.flex_wrap = FlexWrap::WrapReverse;
               },
               {measured(60, 45,
                         [](Style& s) {
                           s.border.top = L::length(2);
                           s.border.bottom = L::length(2);
                         }),
                node([](Style& s) { s.size.height = px(78); })})}));
    in("wrapping columns' content heights within a percentage maximum", 375, 149,
       node(
           [](Style& s) {
             s.padding.top = L::length(11);
             s.size.height = px(73);
             s.flex_direction = FlexDirection::Column;
           },
           {node(
               [](Style& s) {
                 s.max_size.height = pc(1);
                 s.gap.height = L::length(11);
                 s.flex_direction = FlexDirection::Column;
                 s.flex_wrap = FlexWrap::WrapReverse;
               },
               {measured(68, 19), node([](Style& s) { s.size.height = px(42); })})}));
  }
  // Clipping and scrolling items.
  // A grid sized for its min- or max-content (or rows of an auto height) gives an item that
  // scrolls its limited min-content contribution in place of its minimum: 130.5 wide across four
  // auto columns in both browsers, where its automatic minimum of none left them 99.
  auto scrolling = [](Overflow x, Overflow y, std::function<void(Style&)> f = {}) {
    return [=](Style& s) {
      s.overflow = {x, y};
      if (f) f(s);
    };
  };
  c.push_back({"items that scroll in grids sized for their content", 285, 180,
               node([](Style&) {},
                    {node(
                        [](Style& s) {
                          s.display = Display::Grid;
                          s.gap.width = LengthPercentage::length(9);
                          s.grid_template_columns = {TrackDefinition::repeat(
                              2, {TrackSizing::min_content(), TrackSizing::length(66), TrackSizing::max_content()})};
                        },
                        {node(scrolling(Overflow::Clip, Overflow::Scroll,
                                        [](Style& s) {
                                          s.size.height = px(87);
                                          s.grid_column = {GridLine::span(4), GridLine::line(1)};
                                        }),
                              {node([](Style& s) { s.aspect_ratio = 1.5f; })})})})});
  c.push_back({"items that scroll in grids sized for their content", 241, 272,
               node([](Style&) {}, {node([](Style&) {}, {node(
                                                            [](Style& s) {
                                                              s.display = Display::Grid;
                                                              s.flex_basis = pc(0.75f);
                                                            },
                                                            {measured(61, 7, scrolling(Overflow::Clip, Overflow::Hidden,
                                                                                       [](Style& s) {
                                                                                         s.grid_column = {
                                                                                             GridLine::line(-1),
                                                                                             GridLine::line(13)};
                                                                                       }))})})})});
  c.push_back({"items that scroll in grids sized for their content", 234, 290,
               node([](Style&) {}, {node(
                                       [](Style& s) {
                                         s.display = Display::Grid;
                                         s.padding.left = LengthPercentage::percent(1.0f);
                                       },
                                       {measured(62, 47, scrolling(Overflow::Clip, Overflow::Scroll, [](Style& s) {
                                                   s.grid_column = {GridLine::span(2), GridLine::auto_()};
                                                 }))})})});
  // An absolutely positioned ratio box of a set height that clips its content only in height keeps
  // its content's width as its minimum: 51 wide in both browsers, where the engine gave it the 30
  // its ratio makes of its height (as it still does when it clips across too, as in Chromium).
  for (bool insets : {false, true})
    add("absolutely positioned ratio boxes that clip in height",
        node([](Style&) {}, {node(
                                [=](Style& s) {
                                  s.position = Position::Absolute;
                                  s.size.height = px(30);
                                  s.aspect_ratio = 1.0f;
                                  s.overflow.y = Overflow::Clip;
                                  if (insets) {
                                    s.inset.left = px(4);
                                    s.inset.right = px(31);
                                    s.justify_self = AlignItems::Start;
                                  }
                                },
                                {sized(51, 4)})}));
  // Sub-pixel units.
  // A percentage resolves to whole 1/64 px cut toward zero, as in both browsers: a negative margin
  // of a 11.9 px block is -2.969 px at -25 %, not -2.984.
  for (float m : {-0.25f, -0.1f, -0.05f, 0.25f})
    add("negative percentage margins cut toward zero",
        node([](Style&) {}, {node([](Style& s) { s.flex_direction = FlexDirection::ColumnReverse; },
                                  {node([](Style& s) { s.size.width = px(119); }),
                                   node(
                                       [](Style& s) {
                                         s.display = Display::Block;
                                         s.max_size.width = pc(0.1f);
                                       },
                                       {node([=](Style& s) { s.margin.bottom = pc(m); }), node([](Style&) {}),
                                        node([=](Style& s) { s.margin.top = pc(m); })})})}));
  add("negative percentage margins cut toward zero",
      node([](Style&) {}, {node([](Style& s) { s.display = Display::Block; },
                                {node([](Style& s) {
                                   s.margin = {px(0), px(0), pc(-0.1f), pc(-0.05f)};
                                 }),
                                 measured(15, 23, [](Style& s) { s.padding.bottom = LengthPercentage::percent(0.1f); }),
                                 node([](Style& s) {
                                   s.margin.bottom = pc(-0.1f);
                                   s.size.width = px(63);
                                 })})}));
  add("negative percentage margins cut toward zero",
      node(
          [](Style& s) {
            s.display = Display::Grid;
            s.justify_content = AlignContent::Start;
            s.grid_auto_rows = {TrackSizing::percent(0.333333359f)};
          },
          {node(
               [](Style& s) {
                 s.min_size.width = px(73);
                 s.flex_direction = FlexDirection::ColumnReverse;
               },
               {node([](Style& s) { s.size.height = px(16); }), node([](Style& s) { s.margin.top = pc(-0.1f); })}),
           node([](Style& s) {
             s.min_size.height = px(46);
             s.grid_row.start = GridLine::line(10);
           })}));
  // As in Chromium, implicit tracks that no item's edge splits take what a spanning item or the
  // stretch step gives them as one run, whole units cut from the run's share, not track by track:
  // 132 px over 24 stretched rows puts line 4 at 16.5 px.
  add("implicit tracks sharing space as one run",
      node(
          [](Style& s) {
            s.display = Display::Grid;
            s.size.height = px(132);
          },
          {measured(45, 10, [](Style& s) { s.grid_row.end = GridLine::span(24); }), node([](Style& s) {
             s.position = Position::Absolute;
             s.inset = {LengthPercentageAuto::auto_(), LengthPercentageAuto::auto_(), LengthPercentageAuto::auto_(),
                        LengthPercentageAuto::auto_()};
             s.grid_row.start = GridLine::line(4);
           })}));
  auto columns = [&](std::vector<CaseNode> items, std::vector<TrackSizing> template_columns = {}) {
    add("implicit tracks sharing space as one run",
        node([](Style&) {}, {node(
                                [&](Style& s) {
                                  s.display = Display::Grid;
                                  s.grid_template_columns.clear();
                                  for (const TrackSizing& t : template_columns)
                                    s.grid_template_columns.push_back(TrackDefinition::track(t));
                                },
                                std::move(items))}));
  };
  columns({node([](Style& s) {
             s.grid_column = {GridLine::line(-12), GridLine::line(-46)};
           }),
           measured(9, 38, [](Style& s) {
             s.border.left = LengthPercentage::length(6);
             s.min_size.width = pc(0.333333359f);
             s.grid_column = {GridLine::line(-15), GridLine::line(-5)};
           })});
  columns({node(
               [](Style& s) {
                 s.grid_column = {GridLine::line(-3), GridLine::line(17)};
               },
               {node([](Style& s) { s.margin.left = px(4); })}),
           node([](Style& s) { s.grid_column.start = GridLine::line(12); }),
           node([](Style& s) { s.grid_column.start = GridLine::span(5); })});
  columns({measured(53, 4,
                    [](Style& s) {
                      s.grid_column = {GridLine::line(-20), GridLine::line(1)};
                    }),
           node([](Style& s) {
             s.size.width = px(42);
             s.grid_column = {GridLine::span(8), GridLine::line(-6)};
           })},
          {TrackSizing::length(47)});
  // A repetition of several tracks shares as many sets, one for each place in it: 10 px over a
  // span of rows of three repetitions of three tracks and five more of one, the first of each
  // repetition held to 15 px, gives the others 503 units (137, 137 and 229 of a set each), as in
  // both browsers, where shares cut track by track gave them 505.
  const TrackSizing fr_3 =
      TrackSizing::minmax({MinTrackSizing::Kind::Auto, {}}, {MaxTrackSizing::Kind::Fraction, {}, 3});
  add("repetitions of several tracks sharing space in sets",
      node([](Style&) {},
           {node(
               [&](Style& s) {
                 s.display = Display::Grid;
                 s.grid_template_rows = {
                     TrackDefinition::track(fr_3),
                     TrackDefinition::repeat(
                         3, {TrackSizing::minmax({MinTrackSizing::Kind::MaxContent, {}},
                                                 {MaxTrackSizing::Kind::Fixed, LengthPercentage::length(15), 0}),
                             TrackSizing::minmax({MinTrackSizing::Kind::MinContent, {}},
                                                 {MaxTrackSizing::Kind::Auto, {}, 0}),
                             TrackSizing::min_content()}),
                     TrackDefinition::repeat(6, {TrackSizing::min_content()}),
                     TrackDefinition::track(
                         TrackSizing::minmax({MinTrackSizing::Kind::Fixed, LengthPercentage::percent(0.1f)},
                                             {MaxTrackSizing::Kind::Fraction, {}, 2}))};
               },
               {node([](Style& s) {
                 s.min_size.height = px(10);
                 s.grid_row = {GridLine::line(-3), GridLine::line(2)};
               })})}));
  return c;
}

TEST(LayoutBrowser, HandCasesPerProperty) {
  std::vector<Departure> departures;
  run(hand_cases(departures));
}

// Where Chromium departs from CSS's text the engine keeps to the text: these hand cases are
// checked against where CSS puts their boxes, not against the browser; where both browsers agree
// against the text, against where they put them.
TEST(LayoutCss, WhereChromiumDepartsFromCss) {
  std::vector<Departure> departures;
  hand_cases(departures);
  for (const Departure& d : departures) {
    const std::vector<oracle::BrowserBox> boxes = oracle::engine_boxes(d.tree);
    const oracle::BrowserBox& b = boxes.at(d.box);
    const Box& want = d.followed ? d.chromium : d.css;
    const float ours[] = {b.x, b.y, b.width, b.height}, css[] = {want.x, want.y, want.width, want.height};
    static const char* names[] = {"x", "y", "width", "height"};
    for (int j = 0; j < 4; ++j)
      EXPECT_NEAR(ours[j], css[j], 1e-3f) << oracle::describe(d.tree) << "node " << d.box << " " << names[j];
  }
}

// Both browsers put each box of those cases where the case says: Chromium where it departs, and
// Firefox where CSS does, unless the case says why both browsers agree against the text.
TEST(LayoutBrowser, WhereChromiumDepartsBothBrowsers) {
  std::vector<Departure> departures;
  hand_cases(departures);
  if (std::system("command -v chromium >/dev/null 2>&1") != 0) QUORVEL_SKIP_MISSING() << "chromium is not installed";
  if (!oracle::firefox_installed())
    QUORVEL_SKIP_MISSING() << "firefox-esr or puppeteer-core (build-tools/) is not installed";
  std::vector<Case> cases;
  for (const Departure& d : departures) cases.push_back(d.tree);
  const auto chromium = oracle::run_chromium(cases);
  ASSERT_TRUE(chromium.has_value()) << "chromium did not lay the cases out";
  const auto firefox = oracle::run_firefox(cases);
  ASSERT_TRUE(firefox.has_value()) << "firefox did not lay the cases out";
  static const char* names[] = {"x", "y", "width", "height"};
  for (size_t i = 0; i < departures.size(); ++i) {
    const Departure& d = departures[i];
    const Box firefox_box = d.both_browsers.empty() ? d.css : d.chromium;
    const oracle::BrowserBox &c = (*chromium)[i].at(d.box), &f = (*firefox)[i].at(d.box);
    const float css[] = {d.css.x, d.css.y, d.css.width, d.css.height};
    const float chromium_expected[] = {d.chromium.x, d.chromium.y, d.chromium.width, d.chromium.height};
    const float firefox_expected[] = {firefox_box.x, firefox_box.y, firefox_box.width, firefox_box.height};
    const float chromium_got[] = {c.x, c.y, c.width, c.height}, firefox_got[] = {f.x, f.y, f.width, f.height};
    bool departs = false;
    for (int j = 0; j < 4; ++j) {
      EXPECT_NEAR(chromium_got[j], chromium_expected[j], 1.0f / 64)
          << oracle::describe(d.tree) << "node " << d.box << " " << names[j] << " in Chromium";
      EXPECT_NEAR(firefox_got[j], firefox_expected[j], oracle::kFirefoxTolerance)
          << oracle::describe(d.tree) << "node " << d.box << " " << names[j] << " in Firefox";
      departs |= std::abs(css[j] - chromium_expected[j]) > 1.0f / 64;
    }
    EXPECT_TRUE(departs) << oracle::describe(d.tree) << "Chromium puts node " << d.box << " where CSS does";
  }
}

// Generated trees: two fixed seeds, each tree of which is judged alone, and a seed that changes
// every day, judged by how many of its trees differ.
constexpr oracle::Features kFlexAndBlock{false, true, true, true, true, true}, kWithGrids{};
constexpr int kTrees = 1000;

TEST(LayoutBrowser, GeneratedFlexAndBlockTrees) {
  const std::string tree_722 =
      "node 1 x: ours 9, browser 4\n"
      "node 1 width: ours 103, browser 108\n"
      "node 1 rounded x: ours 9, browser 4\n"
      "node 1 rounded width: ours 103, browser 108\n"
      "node 3 width: ours 103, browser 108\n"
      "node 3 rounded width: ours 103, browser 108\n"
      "node 6 width: ours 51.5, browser 54\n";
  run(oracle::generated_cases(20261215, kTrees, kFlexAndBlock), {"20261215", "", {{722, tree_722}}, {}, {}, {}});
}

TEST(LayoutBrowser, GeneratedTreesWithGrids) {
  run(oracle::generated_cases(20261216, kTrees, kWithGrids), {"20261216", "", {}, {}, {}, {}});
}

// The changing seed cannot list its differing trees, and telling apart a new kind of difference
// from the known ones would take reducing each tree with many more browser runs: it fails instead
// when more trees differ than the rate measured by scripts/layout-sweep makes likely
// (`oracle::allowed_differences`).

// Days since 1970 in UTC, or LAYOUT_SEED's value to replay a run.
uint32_t changing_seed() {
  if (const char* s = std::getenv("LAYOUT_SEED")) return static_cast<uint32_t>(std::strtoul(s, nullptr, 10));
  return static_cast<uint32_t>(std::time(nullptr) / 86400);
}

// Measured by scripts/layout-sweep, 300 trees a seed (README, "Known gaps"): without grids over
// seeds 1001 to 1050, with grids over 1001 to 1334; the trees that differ, and of them those
// Firefox judges both browsers against the engine. The grids' higher rate needs the longer
// measurement and more trees a day for the bound to see a rule broken in 4 trees of 1,000.
constexpr int kFlexAndBlockMeasuredTrees = 15000, kFlexAndBlockMeasured = 16, kFlexAndBlockMeasuredBoth = 0;
constexpr int kWithGridsMeasuredTrees = 100200, kWithGridsMeasured = 358, kWithGridsMeasuredBoth = 6;
constexpr int kFlexAndBlockChangingTrees = 20000, kWithGridsChangingTrees = 40000;

TEST(LayoutBrowser, GeneratedFlexAndBlockTreesOfAChangingSeed) {
  const uint32_t seed = changing_seed();
  run(oracle::generated_cases(seed, kFlexAndBlockChangingTrees, kFlexAndBlock),
      {std::to_string(seed),
       std::to_string(seed),
       {},
       oracle::allowed_differences(kFlexAndBlockChangingTrees, kFlexAndBlockMeasured, kFlexAndBlockMeasuredTrees),
       {},
       oracle::allowed_differences(kFlexAndBlockChangingTrees, kFlexAndBlockMeasuredBoth, kFlexAndBlockMeasuredTrees)});
}

TEST(LayoutBrowser, GeneratedTreesWithGridsOfAChangingSeed) {
  // Another stream than the flex trees' of the same day.
  const uint32_t day = changing_seed(), seed = day ^ 0x5eed0000u;
  run(oracle::generated_cases(seed, kWithGridsChangingTrees, kWithGrids),
      {std::to_string(seed),
       std::to_string(day),
       {},
       oracle::allowed_differences(kWithGridsChangingTrees, kWithGridsMeasured, kWithGridsMeasuredTrees),
       {},
       oracle::allowed_differences(kWithGridsChangingTrees, kWithGridsMeasuredBoth, kWithGridsMeasuredTrees)});
}

// The trees of every style, of another stream of the same day, bounded as the grids' are by the
// rates the sweep measured at fresh seeds. Their trees past the float range are left to the
// engine-only test: there they are to come through whole, not to agree.
constexpr oracle::Features kEveryStyle{.every_style = true};
constexpr int kEveryStyleChangingTrees = 5000;

TEST(LayoutBrowser, GeneratedTreesOfEveryStyleOfAChangingSeed) {
  const uint32_t day = changing_seed(), seed = day ^ 0xe5e50000u;
  std::vector<Case> cases;
  for (Case& c : oracle::generated_cases(seed, kEveryStyleChangingTrees, kEveryStyle))
    if (!oracle::past_float_range(c)) cases.push_back(std::move(c));
  const int trees = static_cast<int>(cases.size());
  run(cases, {std::to_string(seed),
              std::to_string(day),
              {},
              oracle::allowed_differences(trees, oracle::kEveryStyleMeasured.differing, oracle::kEveryStyleMeasured.trees),
              {},
              oracle::allowed_differences(trees, oracle::kEveryStyleMeasured.both_browsers, oracle::kEveryStyleMeasured.trees)});
}

}  // namespace
}  // namespace browser_tests_local
