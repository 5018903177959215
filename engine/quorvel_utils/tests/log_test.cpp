/*
 * Follows a log event from the macro to the sink through its filters: the global maximum level,
 * then the sink's answer cached at the call site, and only then the formatting of the message. The
 * sink and the maximum level are shared by the whole process, so each test that changes them holds
 * a ScopedLogCapture or puts the earlier sink back itself. Counting how often arguments are
 * formatted and how often a sink is asked shows at which stage an event was dropped.
 */
#include "quorvel_utils/log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "quorvel_utils/testing.hpp"

namespace qu = quorvel_utils;
using qu::testing::ScopedLogCapture;

namespace {
// Inside the unnamed namespace: at global scope the name would meet the C library's log().
namespace log = quorvel_utils::log;
// A plain int is enough, since the test that logs from several threads passes no Counted.
int g_formatted = 0;
// Counts how often a message argument is turned into text.
struct Counted {
  std::string display_format() const {
    ++g_formatted;
    return "counted";
  }
};

// Wants only one target, and counts how often it is asked.
class TargetSink : public log::Sink {
 public:
  explicit TargetSink(std::string target) : target_(std::move(target)) {}
  bool enabled(const log::Metadata& m) const override {
    ++asked;
    return m.target == target_;
  }
  // Copies the message into a string of its own, so that seen can be read after the event is over.
  void log(const log::Record& r) override { seen.push_back(std::string(r.message)); }
  // Mutable because enabled() is const and still has to count its calls.
  mutable int asked = 0;
  std::vector<std::string> seen;

 private:
  std::string target_;
};

class LogTest : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so the exact counts expected below don't depend on which
  // tests ran earlier.
  void SetUp() override { g_formatted = 0; }
};

// One function holds the macro, so all its callers share a single call site and with it one cached
// answer. Writing the macro out in each test would create separate sites, and the caching tests
// would prove nothing.
void emit_from_one_site() { QUORVEL_INFO("site", "site ", Counted{}); }

TEST_F(LogTest, RecordCarriesLevelTargetMessageAndLocation) {
  ScopedLogCapture capture;
  // Holds the number of the line right after this one, so the logging macro has to stay directly
  // below, with nothing put in between.
  const int line = __LINE__ + 1;
  QUORVEL_WARN("quorvel_window::window", "The given maximum width ", 100.0f, " is smaller than ", 200);
  auto records = capture->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::Warn);
  EXPECT_EQ(records[0].target, "quorvel_window::window");
  EXPECT_EQ(records[0].module_path, "quorvel_window::window");
  EXPECT_EQ(records[0].message, "The given maximum width 100 is smaller than 200");
  EXPECT_NE(records[0].file.find("log_test.cpp"), std::string::npos);
  EXPECT_EQ(records[0].line, static_cast<std::uint32_t>(line));
}

TEST_F(LogTest, DisabledEventsDoNotFormatTheirArguments) {
  ScopedLogCapture capture(log::LevelFilter::Info);
  QUORVEL_DEBUG("a", Counted{});  // below the global maximum level
  QUORVEL_TRACE("a", Counted{});
  int evaluated = 0;
  QUORVEL_DEBUG("a", ++evaluated);  // the argument expressions are not evaluated either
  EXPECT_EQ(evaluated, 0);
  EXPECT_EQ(g_formatted, 0);
  QUORVEL_ERROR("a", Counted{});
  QUORVEL_INFO("a", Counted{});
  // One formatting for each of the two events that pass, Error and Info; the Debug and Trace
  // events above added none.
  EXPECT_EQ(g_formatted, 2);
  EXPECT_EQ(capture->messages(), (std::vector<std::string>{"counted", "counted"}));

  // Without a sink nothing passes, whatever the level.
  std::shared_ptr<log::Sink> previous = log::set_sink(nullptr);
  // Removing the sink also drops the maximum level to Off, so even an Error event stops at the
  // first filter and the count stays at 2.
  EXPECT_EQ(log::max_level(), log::LevelFilter::Off);
  QUORVEL_ERROR("a", Counted{});
  EXPECT_EQ(g_formatted, 2);
  // Puts the capture's sink back before the capture itself goes out of scope.
  log::set_sink(previous);
}

TEST_F(LogTest, CallSiteInterestIsCachedAndRefreshedOnSinkChange) {
  // Captures nothing that is checked here; it is held so that the sink in place before the test
  // returns at the end, as the two set_sink calls below don't undo themselves.
  ScopedLogCapture restore;
  auto sink = std::make_shared<TargetSink>("elsewhere");
  log::set_sink(sink);
  for (int i = 0; i < 5; ++i) emit_from_one_site();
  EXPECT_EQ(sink->asked, 1);  // asked once, then the site's answer is reused
  EXPECT_EQ(g_formatted, 0);  // filtered per target before formatting
  EXPECT_TRUE(sink->seen.empty());

  auto wanted = std::make_shared<TargetSink>("site");
  log::set_sink(wanted);  // a new sink: every site asks again
  emit_from_one_site();
  emit_from_one_site();
  // Two events but one question: installing the sink discarded the old answer, the first event
  // asked again and the second reused the reply.
  EXPECT_EQ(wanted->asked, 1);
  EXPECT_EQ(wanted->seen, (std::vector<std::string>{"site counted", "site counted"}));
}

TEST_F(LogTest, SinkFilterChangeReachesCachedSites) {
  ScopedLogCapture capture(log::LevelFilter::Trace);
  auto narrow = std::make_shared<TargetSink>("x");
  log::set_sink(narrow);
  emit_from_one_site();  // caches "not interested" for this site
  log::set_sink(capture.sink_ptr());
  emit_from_one_site();
  EXPECT_EQ(capture->messages(), (std::vector<std::string>{"site counted"}));
  // The site logs at Info, so a capture set to Warn must turn it away even though the global level
  // is then opened to Trace. The record count staying at 1 shows that the answer cached while the
  // site was wanted is gone.
  capture->set_level(log::LevelFilter::Warn);
  log::set_max_level(log::LevelFilter::Trace);  // only the refreshed site answer filters now
  emit_from_one_site();
  EXPECT_EQ(capture->records().size(), 1u);
  // The other direction: the site now holds a refusal, and changing the level must clear that too,
  // taking the count from 1 to 2.
  capture->set_level(log::LevelFilter::Info);
  emit_from_one_site();
  EXPECT_EQ(capture->records().size(), 2u);
}

TEST_F(LogTest, TrySetSinkKeepsTheFirstAndRestoreWorks) {
  // try_set_sink succeeds only while no sink is installed, so the current one is taken out first
  // and kept for the end of the test.
  std::shared_ptr<log::Sink> outer = log::set_sink(nullptr);
  auto first = std::make_shared<TargetSink>("a");
  EXPECT_TRUE(log::try_set_sink(first));
  EXPECT_FALSE(log::try_set_sink(std::make_shared<TargetSink>("b")));
  EXPECT_EQ(log::sink(), first);
  // TargetSink states no level limit of its own, and installing it opens the maximum level fully.
  EXPECT_EQ(log::max_level(), log::LevelFilter::Trace);
  {
    // Replaces the first sink and narrows the level to Warn; leaving the block must undo both, not
    // just the sink.
    ScopedLogCapture capture(log::LevelFilter::Warn);
    EXPECT_EQ(log::max_level(), log::LevelFilter::Warn);
  }
  EXPECT_EQ(log::sink(), first);
  EXPECT_EQ(log::max_level(), log::LevelFilter::Trace);
  log::set_sink(outer);
}

TEST_F(LogTest, DynamicLevelsEnabledCheckAndOnce) {
  ScopedLogCapture capture(log::LevelFilter::Info);
  EXPECT_TRUE(log::enabled(log::Level::Warn, "t"));
  EXPECT_FALSE(log::enabled(log::Level::Debug, "t"));
  const log::Field fields[] = {{"count", "3"}};
  log::log_dynamic(log::Level::Error, "quorvel_log", "dynamic", fields);
  log::log_dynamic(log::Level::Trace, "quorvel_log", "hidden");
  for (int i = 0; i < 3; ++i) {
    QUORVEL_WARN_ONCE("quorvel_core_pipeline::dof", "Should have created the auxiliary depth of field texture by now");
  }
  auto records = capture->records();
  // Two records out of five calls: the Trace event falls below Info, and the three passes through
  // the once macro count as one.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "dynamic");
  EXPECT_EQ(records[0].fields, (std::vector<std::pair<std::string, std::string>>{{"count", "3"}}));
  EXPECT_EQ(records[1].level, log::Level::Warn);
  EXPECT_EQ(records[1].target, "quorvel_core_pipeline::dof");
}

TEST_F(LogTest, ConcurrentEventsAllArrive) {
  ScopedLogCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Captures t by value, because the loop changes it while the thread may still be starting.
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) QUORVEL_INFO("threads", t, ":", i);
    });
  }
  // Sink changes while events are in flight must not lose the capture sink for good.
  for (int i = 0; i < 50; ++i) log::rebuild_interest();
  // All threads must be done before the records are counted: 4 threads with 200 events each make
  // 800.
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(capture->records().size(), 800u);
}

TEST(LogLevels, NamesAndOrder) {
  EXPECT_EQ(log::level_name(log::Level::Error), "ERROR");
  EXPECT_EQ(log::level_name(log::Level::Warn), "WARN");
  EXPECT_EQ(log::level_name(log::Level::Info), "INFO");
  EXPECT_EQ(log::level_name(log::Level::Debug), "DEBUG");
  EXPECT_EQ(log::level_name(log::Level::Trace), "TRACE");
  EXPECT_EQ(log::level_filter_name(log::LevelFilter::Off), "OFF");
  // A level passes when it is at least as severe as the filter, so Error passes Warn and Info does
  // not; Off lets nothing through.
  EXPECT_TRUE(log::passes(log::Level::Error, log::LevelFilter::Warn));
  EXPECT_FALSE(log::passes(log::Level::Info, log::LevelFilter::Warn));
  EXPECT_FALSE(log::passes(log::Level::Error, log::LevelFilter::Off));
}

}  // namespace
