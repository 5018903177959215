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

enum class PassKind : std::uint8_t { None, RenderPass, ComputePass };

struct DiagnosticSpan {
  std::optional<std::uint32_t> begin_timestamp_index;
  std::optional<std::uint32_t> end_timestamp_index;
  std::optional<std::uint32_t> pipeline_statistics_index;
  std::optional<Instant> begin_instant;
  std::optional<Instant> end_instant;
  std::thread::id thread;
  std::size_t path_start = 0;
  std::size_t path_end = 0;
  PassKind pass_kind = PassKind::None;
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

class DiagnosticsFrame {
 public:
  DiagnosticsFrame(const renderer::RenderDevice& device, gpu::Features features);

  void reset();
  // Done when the values were delivered (or there is nothing to deliver).
  bool collect(float timestamp_period);
  void close(CompletionFn completion, float timestamp_period);
  void resolve(gpu::CommandEncoder& encoder) const;
  DiagnosticPath path_for(std::size_t start, std::size_t end, std::string_view field) const;

  // Span operations; the frame is locked by the caller.
  DiagnosticSpan& begin_span(PassKind kind, std::string name);
  DiagnosticSpan& end_span();
  std::optional<std::uint32_t> write_pass_timestamp(gpu::RenderPass& pass);
  std::optional<std::uint32_t> write_encoder_timestamp(gpu::CommandEncoder& encoder);

  std::uint32_t timestamp_count() const { return timestamp_count_; }
  std::uint32_t statistics_count() const { return statistics_count_; }
  std::uint64_t buffer_size() const { return buffer_size_; }
  std::uint64_t statistics_offset() const { return statistics_offset_; }
  bool has_read_buffer() const { return read_buffer_.has_value(); }
  const std::vector<DiagnosticSpan>& closed_spans() const { return closed_spans_; }

 private:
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
  std::vector<std::string> path_components_;
  std::vector<DiagnosticSpan> open_spans_;
  std::vector<DiagnosticSpan> closed_spans_;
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
  DiagnosticsFrame& current() const { return inner_->current; }
  void begin_span(PassKind kind, std::string name);
  void end_span();
  void begin_pass_span(gpu::RenderPass& pass, std::string name);
  void end_pass_span(gpu::RenderPass& pass);
  std::size_t frames_in_ring() const { return 1 + inner_->submitted.size() + inner_->finished.size(); }

 private:
  struct Inner {
    float timestamp_period;
    gpu::Features features;
    mutable std::mutex mutex;
    DiagnosticsFrame current;
    std::vector<DiagnosticsFrame> submitted;
    std::vector<DiagnosticsFrame> finished;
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

}  // namespace quorvel_render::diagnostic

QUORVEL_TYPE(quorvel_render::diagnostic::DiagnosticsRecorder);
QUORVEL_TYPE(quorvel_render::diagnostic::RenderDiagnosticsMutex);
