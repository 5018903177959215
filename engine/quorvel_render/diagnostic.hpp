#pragma once
// Per-frame CPU and GPU span times and pipeline statistics of render passes. A frame's
// queries are resolved at submission and read back later; the values reach a shared slot.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gpu/gpu.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_utils/type_path.hpp"
#include "quorvel_utils/unique_function.hpp"

namespace quorvel_render::diagnostic {

using Instant = std::chrono::steady_clock::time_point;

inline constexpr std::uint32_t kMaxTimestampQueries = 256;
inline constexpr std::uint32_t kMaxPipelineStatistics = 128;
inline constexpr std::uint64_t kTimestampSize = 8;
inline constexpr std::uint64_t kPipelineStatisticsSize = 40;

// The kind of work a span wraps, by the code its opener passes.
enum class SpanKind : std::uint8_t { RenderPass = 0, ComputePass = 1, CommandEncoder = 2 };

// Indices into a frame's segments: the span's path, outermost name first.
struct SegmentRange {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const SegmentRange&) const = default;
};

struct DiagnosticSpan {
  std::optional<std::uint32_t> begin_query;
  std::optional<std::uint32_t> end_query;
  std::optional<std::uint32_t> statistics_query;
  std::optional<Instant> cpu_begin;
  std::optional<Instant> cpu_end;
  std::thread::id thread;
  SegmentRange segment_range;
  SpanKind span_kind = SpanKind::RenderPass;
};

struct DiagnosticPath {
  std::string path;
  std::uint64_t hash = 0;
};
struct FrameDiagnostic {
  DiagnosticPath path;
  const char* suffix = "";
  double value = 0.0;
};
using FrameDiagnostics = std::vector<FrameDiagnostic>;
using CompletionFn = quorvel_utils::UniqueFunction<void(FrameDiagnostics)>;

// 64-bit FNV-1a.
std::uint64_t fnv1a(std::string_view bytes);

// "render/<names of the range>/<measurement>" and its hash; a range that is reversed or
// reaches past the segments ends the program.
DiagnosticPath span_diagnostic_path(const std::vector<std::string>& segments, SegmentRange range,
                                    std::string_view measurement);

class RecorderFrame {
 public:
  RecorderFrame(const renderer::RenderDevice& device, gpu::Features features);

  void reset();
  // Done when the values were delivered (or there is nothing to deliver).
  bool collect(float timestamp_period);
  void close(const renderer::RenderDevice& device, CompletionFn completion, float timestamp_period);
  void resolve(gpu::CommandEncoder& encoder) const;
  // Span operations; the frame is locked by the caller. A span opened on a thread nests in
  // the last span still open on that thread and shares its names in place when it can.
  DiagnosticSpan& begin_span(SpanKind kind, std::string name);
  // Closes the calling thread's innermost open span; none open ends the program.
  DiagnosticSpan& end_span();
  std::optional<std::uint32_t> write_pass_timestamp(gpu::RenderPass& pass);
  std::optional<std::uint32_t> write_pass_timestamp(gpu::ComputePass& pass);
  std::optional<std::uint32_t> write_encoder_timestamp(gpu::CommandEncoder& encoder);

  std::uint32_t timestamp_count() const { return timestamp_count_; }
  std::uint32_t statistics_count() const { return statistics_count_; }
  std::uint64_t buffer_size() const { return buffer_size_; }
  std::uint64_t statistics_offset() const { return statistics_offset_; }
  bool has_read_buffer() const { return read_buffer_.has_value(); }
  const std::vector<std::string>& segments() const { return segments_; }
  const std::vector<DiagnosticSpan>& active_spans() const { return active_spans_; }
  const std::vector<DiagnosticSpan>& ended_spans() const { return ended_spans_; }

 private:
  template <class Pass>
  std::optional<std::uint32_t> write_timestamp_in(Pass& pass);
  FrameDiagnostics values(const std::vector<std::uint64_t>& timestamps, const std::vector<std::uint64_t>& statistics,
                          float timestamp_period) const;
  std::optional<gpu::QuerySet> timestamps_;
  std::uint32_t timestamp_count_ = 0;
  bool timestamps_in_passes_ = false;
  bool timestamps_in_encoders_ = false;
  std::optional<gpu::QuerySet> statistics_;
  std::uint32_t statistics_count_ = 0;
  std::uint64_t buffer_size_ = 0;
  std::uint64_t statistics_offset_ = 0;
  std::optional<renderer::Buffer> resolve_buffer_;
  std::optional<renderer::Buffer> read_buffer_;
  std::vector<std::string> segments_;
  std::vector<DiagnosticSpan> active_spans_;
  std::vector<DiagnosticSpan> ended_spans_;
  std::shared_ptr<std::atomic<bool>> mapped_ = std::make_shared<std::atomic<bool>>(false);
  std::optional<CompletionFn> completion_;
};

// The render world's recorder; the render system lends it to the render context per frame.
class DiagnosticsRecorder {
 public:
  DiagnosticsRecorder(const renderer::RenderDevice& device, float timestamp_period);
  DiagnosticsRecorder(DiagnosticsRecorder&&) noexcept;
  DiagnosticsRecorder& operator=(DiagnosticsRecorder&&) noexcept;
  ~DiagnosticsRecorder();

  void start_frame();
  void resolve_queries(gpu::CommandEncoder& encoder);
  void end_frame(const renderer::RenderDevice& device, CompletionFn completion);

  // The current frame, locked for one span operation.
  std::unique_lock<std::mutex> lock() const;
  RecorderFrame& current() const { return inner_->current; }
  void begin_span(SpanKind kind, std::string name);
  void end_span();
  void begin_pass_span(gpu::RenderPass& pass, std::string name);
  void end_pass_span(gpu::RenderPass& pass);
  void begin_pass_span(gpu::ComputePass& pass, std::string name);
  void end_pass_span(gpu::ComputePass& pass);
  std::size_t frames_in_ring() const { return 1 + inner_->submitted.size() + inner_->finished.size(); }

 private:
  struct Inner {
    float timestamp_period;
    gpu::Features features;
    mutable std::mutex mutex;
    RecorderFrame current;
    std::vector<RecorderFrame> submitted;
    std::vector<RecorderFrame> finished;
  };
  std::unique_ptr<Inner> inner_;
};

// Where each frame's values leave the render world.
struct RenderDiagnosticsMutex {
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::optional<FrameDiagnostics>> slot = std::make_shared<std::optional<FrameDiagnostics>>();
  std::optional<FrameDiagnostics> take() const {
    std::lock_guard lock(*mutex);
    auto out = std::move(*slot);
    slot->reset();
    return out;
  }
};

// Opens or closes a pass span when there is a recorder.
void begin_pass_span(const std::shared_ptr<DiagnosticsRecorder>& recorder, gpu::RenderPass& pass, std::string name);
void end_pass_span(const std::shared_ptr<DiagnosticsRecorder>& recorder, gpu::RenderPass& pass);
void begin_pass_span(const std::shared_ptr<DiagnosticsRecorder>& recorder, gpu::ComputePass& pass, std::string name);
void end_pass_span(const std::shared_ptr<DiagnosticsRecorder>& recorder, gpu::ComputePass& pass);

}  // namespace quorvel_render::diagnostic

QUORVEL_TYPE(quorvel_render::diagnostic::DiagnosticsRecorder);
QUORVEL_TYPE(quorvel_render::diagnostic::RenderDiagnosticsMutex);
