// Render diagnostic spans: nesting per thread, names shared in place or copied, closing the
// innermost span of the calling thread, and the published paths with their FNV-1a hashes.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "quorvel_render/diagnostic.hpp"
#include "quorvel_utils/testing.hpp"
#include "render_app_util.hpp"

namespace diagnostic_span_test_local {
namespace {

using namespace quorvel_render::diagnostic;
using Segments = std::vector<std::string>;

// Frames are made without any GPU feature, so spans opened through them carry no timestamp or
// statistics queries.
RecorderFrame frame() { return RecorderFrame(render_test::gpu_context().resources.device, gpu::Features{}); }

// Runs each task on one thread of its own, one task at a time.
class Worker {
 public:
  Worker() : thread_([this] { loop(); }) {}
  // An empty task is the stop signal. It has to be sent before the join, or the thread would wait
  // for work forever.
  ~Worker() {
    run({});
    thread_.join();
  }
  // Returns only once a real task has finished, so tasks may capture the test's locals by
  // reference, and the steps of two workers run strictly in the order written.
  void run(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    // Read before the move below, which leaves the parameter in an unspecified state.
    bool stop = !task;
    task_ = std::move(task);
    pending_ = true;
    cv_.notify_all();
    // The stop signal is not waited for: loop() returns on it without clearing pending_, so this
    // wait would never end.
    if (!stop) cv_.wait(lock, [&] { return !pending_; });
  }

 private:
  // The lock is held while the task runs and is released at the end of each round, so a task must
  // not call run() on its own worker.
  void loop() {
    for (;;) {
      std::unique_lock lock(mutex_);
      // The predicate also covers a task handed over before the thread first got here, whose
      // notification nobody received.
      cv_.wait(lock, [&] { return pending_; });
      if (!task_) return;
      task_();
      pending_ = false;
      cv_.notify_all();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::function<void()> task_;
  bool pending_ = false;
  // Declared last so that the mutex, the condition variable and the flag exist before the thread
  // starts using them.
  std::thread thread_;
};

TEST(DiagnosticSpans, ChildrenShareTheirParentsNamesInPlaceUntilTheyAreNoLongerLast) {
  RecorderFrame f = frame();
  EXPECT_EQ(f.begin_span(SpanKind::RenderPass, "a").segment_range, (SegmentRange{0, 1}));
  DiagnosticSpan& b = f.begin_span(SpanKind::CommandEncoder, "b");
  // The name of "a" is the last segment, so "b" is appended and both spans share segment 0.
  EXPECT_EQ(b.segment_range, (SegmentRange{0, 2}));
  EXPECT_EQ(b.span_kind, SpanKind::CommandEncoder);
  EXPECT_FALSE(b.begin_query || b.end_query || b.statistics_query || b.cpu_begin || b.cpu_end);
  EXPECT_EQ(f.segments(), (Segments{"a", "b"}));

  EXPECT_EQ(f.end_span().segment_range, (SegmentRange{0, 2}));
  // "a" is still open but "b" now follows its name in the list, so the child range can't be
  // contiguous there. The parent's name is copied to the end: "a", "c" at 2 to 4.
  EXPECT_EQ(f.begin_span(SpanKind::RenderPass, "c").segment_range, (SegmentRange{2, 4}));
  EXPECT_EQ(f.segments(), (Segments{"a", "b", "a", "c"}));
  EXPECT_EQ(f.end_span().segment_range, (SegmentRange{2, 4}));
  EXPECT_EQ(f.end_span().segment_range, (SegmentRange{0, 1}));
  EXPECT_TRUE(f.active_spans().empty());
  // Closed spans stay in the frame: "b", "c" and "a".
  ASSERT_EQ(f.ended_spans().size(), 3u);
  EXPECT_PANIC((void)f.end_span(), "called `Option::unwrap()` on a `None` value: no open span on this thread");
}

TEST(DiagnosticSpans, SpansOfTwoThreadsInAlternationNestOnlyInTheirOwnThreadsSpans) {
  RecorderFrame f = frame();
  Worker one, two;
  one.run([&] { f.begin_span(SpanKind::RenderPass, "x"); });
  two.run([&] { f.begin_span(SpanKind::RenderPass, "y"); });
  // "y" was appended after "x", so the names of "x" are no longer last and are copied: "x", "x2"
  // take 2 to 4. For the same reason "y2" gets 4 to 6.
  one.run([&] { f.begin_span(SpanKind::RenderPass, "x2"); });
  two.run([&] { f.begin_span(SpanKind::RenderPass, "y2"); });
  // Closing moves the last open span into the closed one's slot.
  one.run([&] { EXPECT_EQ(f.end_span().segment_range, (SegmentRange{2, 4})); });
  two.run([&] { EXPECT_EQ(f.end_span().segment_range, (SegmentRange{4, 6})); });
  ASSERT_EQ(f.ended_spans().size(), 2u);
  EXPECT_EQ(span_diagnostic_path(f.segments(), f.ended_spans()[0].segment_range, "elapsed_cpu").path,
            "render/x/x2/elapsed_cpu");
  EXPECT_EQ(span_diagnostic_path(f.segments(), f.ended_spans()[1].segment_range, "elapsed_cpu").path,
            "render/y/y2/elapsed_cpu");
  ASSERT_EQ(f.active_spans().size(), 2u);
  // Two spans are still open, but neither belongs to the test's own thread, so closing from here
  // panics.
  EXPECT_PANIC((void)f.end_span(), "called `Option::unwrap()` on a `None` value: no open span on this thread");
  // The outer spans are still found by thread after the inner ones were removed from the list of
  // open spans.
  one.run([&] { EXPECT_EQ(f.end_span().segment_range, (SegmentRange{0, 1})); });
  two.run([&] { EXPECT_EQ(f.end_span().segment_range, (SegmentRange{1, 2})); });
}

TEST(DiagnosticSpans, PathsJoinRenderTheNamesAndTheMeasurementAndHashWithFnv1a) {
  const Segments segments = {"frame", "main_pass", "x"};
  struct Case {
    SegmentRange range;
    const char* measurement;
    const char* path;
  };
  // Ranges are half-open: {0, 2} takes "frame" and "main_pass". The empty range {3, 3} at the very
  // end is valid and leaves only the prefix and the measurement.
  const Case cases[] = {
      {{0, 2}, "elapsed_gpu", "render/frame/main_pass/elapsed_gpu"},
      {{2, 3}, "elapsed_cpu", "render/x/elapsed_cpu"},
      {{1, 2}, "fragment_shader_invocations", "render/main_pass/fragment_shader_invocations"},
      {{3, 3}, "elapsed_cpu", "render/elapsed_cpu"},
  };
  for (const Case& c : cases) {
    DiagnosticPath p = span_diagnostic_path(segments, c.range, c.measurement);
    EXPECT_EQ(p.path, c.path);
    // The hash covers the whole path, with the "render/" prefix and the measurement.
    EXPECT_EQ(p.hash, fnv1a(c.path)) << c.path;
  }
  // Reference values of 64-bit FNV-1a.
  EXPECT_EQ(fnv1a(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(fnv1a("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(fnv1a("foobar"), 0x85944171f73967e8ull);
  // A reversed range and one past the end are separate panics, told apart by their messages.
  EXPECT_PANIC((void)span_diagnostic_path(segments, {2, 1}, "elapsed_cpu"), "slice index starts at 2 but ends at 1");
  EXPECT_PANIC((void)span_diagnostic_path(segments, {0, 4}, "elapsed_cpu"),
               "range end index 4 out of range for slice of length 3");
}

}  // namespace
}  // namespace diagnostic_span_test_local
