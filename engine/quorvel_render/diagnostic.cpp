/*
 * Times spans on the CPU and, where the device supports it, on the GPU, then turns them into named
 * values once the query results can be read. A frame moves through three places: it is current
 * while spans are recorded, submitted after end_frame closes it, and finished once start_frame has
 * collected it, from where end_frame takes it for reuse. Each frame runs start_frame, the spans,
 * resolve_queries and end_frame in that order, because end_frame requests the mapping of the
 * buffer that resolve_queries copies into and then swaps the current frame away. The mutex guards
 * the current frame, so several threads can open spans in it.
 */
#include "quorvel_render/diagnostic.hpp"

#include <cstring>

#include "quorvel_utils/log.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_render::diagnostic {

// Unsigned overflow in the multiplication wraps and is part of the hash. Empty input returns the
// starting value unchanged.
std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  // Reading the bytes as unsigned char keeps those above 0x7f from being sign-extended into the
  // upper bits of the hash.
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

// Lays out one buffer for both kinds of query, timestamps first. With both features the timestamps
// take 256 * 8 = 2048 bytes, so the statistics start at offset 2048 and the total is 2048 + 128 *
// 40 = 7168. With neither feature the size stays 0, no buffers are made and the frame measures CPU
// time only.
RecorderFrame::RecorderFrame(const renderer::RenderDevice& device, gpu::Features features) {
  std::uint64_t size = 0;
  if (gpu::any(features & gpu::Features::TIMESTAMP_QUERY)) {
    timestamps_ =
        device.gpu().create_query_set({"timestamps_query_set", gpu::QueryType::Timestamp, kMaxTimestampQueries});
    size = kMaxTimestampQueries * kTimestampSize;
  }
  statistics_offset_ = size;
  if (gpu::any(features & gpu::Features::PIPELINE_STATISTICS_QUERY)) {
    // All five counters, so each query resolves to the 40 bytes read back below.
    using S = gpu::PipelineStatisticName;
    statistics_ =
        device.gpu().create_query_set({"pipeline_statistics_query_set",
                                       gpu::QueryType::PipelineStatistics,
                                       kMaxPipelineStatistics,
                                       {S::VertexShaderInvocations, S::ClipperInvocations, S::ClipperPrimitivesOut,
                                        S::FragmentShaderInvocations, S::ComputeShaderInvocations}});
    size += kMaxPipelineStatistics * kPipelineStatisticsSize;
  }
  buffer_size_ = size;
  if (size > 0) {
    // Two buffers are needed because WebGPU lets MAP_READ be combined only with COPY_DST: queries
    // resolve into the first, which is then copied to the second for the CPU to map.
    resolve_buffer_ = device.create_buffer({"render_statistics_resolve_buffer", size,
                                            gpu::BufferUsages::QUERY_RESOLVE | gpu::BufferUsages::COPY_SRC, false});
    read_buffer_ = device.create_buffer(
        {"render_statistics_read_buffer", size, gpu::BufferUsages::COPY_DST | gpu::BufferUsages::MAP_READ, false});
  }
  timestamps_in_passes_ = gpu::any(features & gpu::Features::TIMESTAMP_QUERY_INSIDE_PASSES);
  timestamps_in_encoders_ = gpu::any(features & gpu::Features::TIMESTAMP_QUERY_INSIDE_ENCODERS);
}

// Keeps the query sets and buffers for reuse. The counts and spans must be cleared together, since
// spans hold query indices and ranges into segments_.
void RecorderFrame::reset() {
  timestamp_count_ = 0;
  statistics_count_ = 0;
  segments_.clear();
  active_spans_.clear();
  ended_spans_.clear();
}

// Segments "main", "opaque" with range 0..2 and measurement "elapsed_cpu" give
// "render/main/opaque/elapsed_cpu". An empty range gives just "render/elapsed_cpu".
DiagnosticPath span_diagnostic_path(const std::vector<std::string>& segments, SegmentRange range,
                                    std::string_view measurement) {
  if (range.start > range.end) {
    quorvel_utils::panic("slice index starts at " + std::to_string(range.start) + " but ends at " +
                         std::to_string(range.end));
  }
  if (range.end > segments.size()) {
    quorvel_utils::panic("range end index " + std::to_string(range.end) + " out of range for slice of length " +
                         std::to_string(segments.size()));
  }
  std::string path = "render";
  for (std::size_t i = range.start; i < range.end; ++i) {
    path += '/';
    path += segments[i];
  }
  path += '/';
  path += measurement;
  // Hashed before the return statement, which moves the string away.
  std::uint64_t hash = fnv1a(path);
  return DiagnosticPath{std::move(path), hash};
}

// Only ended spans are reported, and each measurement is left out on its own when its data is
// missing, so a span without queries still yields its CPU time.
FrameDiagnostics RecorderFrame::values(const std::vector<std::uint64_t>& timestamps,
                                       const std::vector<std::uint64_t>& statistics, float period) const {
  FrameDiagnostics out;
  for (const DiagnosticSpan& s : ended_spans_) {
    if (s.cpu_begin && s.cpu_end) {
      double ms = 0.0;
      if (*s.cpu_end >= *s.cpu_begin) {
        auto d = std::chrono::duration_cast<std::chrono::nanoseconds>(*s.cpu_end - *s.cpu_begin).count();
        // Whole seconds and the remainder are converted apart: 1500000000 ns gives (1 + 0.5) *
        // 1000 = 1500 ms.
        ms = (double(d / 1000000000) + double(d % 1000000000) / 1e9) * 1000.0;
      }
      out.push_back({span_diagnostic_path(segments_, s.segment_range, "elapsed_cpu"), "ms", ms});
    }
    // Checking the end index is enough: the begin index came earlier from the same growing
    // counter, so it is smaller.
    if (s.begin_query && s.end_query && *s.end_query < timestamps.size()) {
      // The period is nanoseconds per tick, so 2500000 ticks at period 1 give 2.5 ms. Converting
      // to double before subtracting keeps an end below its begin from wrapping to a huge unsigned
      // value.
      double v = (double(timestamps[*s.end_query]) - double(timestamps[*s.begin_query])) * double(period) / 1000000.0;
      out.push_back({span_diagnostic_path(segments_, s.segment_range, "elapsed_gpu"), "ms", v});
    }
    // Each query owns five consecutive values, so query 2 covers indices 10 to 14 and needs at
    // least 15 values.
    if (s.statistics_query && 5 * std::size_t(*s.statistics_query) + 4 < statistics.size()) {
      std::size_t base = 5 * std::size_t(*s.statistics_query);
      if (s.span_kind == SpanKind::RenderPass) {
        // The names follow the order in which the constructor requested the counters. The compute
        // counter is the fifth, hence base + 4 below.
        static const char* const names[] = {"vertex_shader_invocations", "clipper_invocations",
                                            "clipper_primitives_out", "fragment_shader_invocations"};
        for (std::size_t k = 0; k < 4; ++k) {
          out.push_back({span_diagnostic_path(segments_, s.segment_range, names[k]), "", double(statistics[base + k])});
        }
      } else if (s.span_kind == SpanKind::ComputePass) {
        out.push_back({span_diagnostic_path(segments_, s.segment_range, "compute_shader_invocations"), "",
                       double(statistics[base + 4])});
      }
    }
  }
  return out;
}

// Polled by start_frame; false means the mapping has not been reported yet and the frame must stay
// submitted.
bool RecorderFrame::collect(float period) {
  if (!read_buffer_) return true;
  // The acquire pairs with the release store in close's callback, so the mapped results are
  // visible once the flag reads true.
  if (!mapped_->load(std::memory_order_acquire)) return false;
  if (!completion_) return true;
  std::span<std::byte> bytes = read_buffer_->gpu().get_mapped_range();
  auto read_u64s = [&](std::uint64_t offset, std::size_t count) {
    std::vector<std::uint64_t> out(count);
    // A range that does not fit in the mapping leaves the values at zero instead of reading past
    // its end.
    if (offset + count * 8 <= bytes.size() && count) std::memcpy(out.data(), bytes.data() + offset, count * 8);
    return out;
  };
  std::vector<std::uint64_t> timestamps = read_u64s(0, timestamp_count_);
  std::vector<std::uint64_t> statistics = read_u64s(statistics_offset_, std::size_t(statistics_count_) * 5);
  CompletionFn completion = std::move(*completion_);
  completion_.reset();
  completion(values(timestamps, statistics, period));
  // The values were copied out above, so the mapping can end here. The flag is cleared as well, or
  // the next use of this frame would look mapped before its own callback has run.
  read_buffer_->gpu().unmap();
  mapped_->store(false, std::memory_order_release);
  return true;
}

// Without a read buffer there is nothing to wait for, so the completion gets the CPU times at
// once, inside this call. Otherwise it is kept until collect sees the mapping.
void RecorderFrame::close(const renderer::RenderDevice& device, CompletionFn completion, float period) {
  if (!read_buffer_) {
    completion(values({}, {}, period));
    return;
  }
  completion_ = std::move(completion);
  // The callback shares the flag rather than pointing at the frame, because the frame is moved
  // between the recorder's lists while the mapping is pending.
  std::shared_ptr<std::atomic<bool>> flag = mapped_;
  auto mapped = [flag, gpu = device.gpu()](std::optional<std::string> error) {
    if (error) {
      // A lost device fails every map: the render system ends the app with the loss.
      if (!gpu.is_lost())
        QUORVEL_WARN("quorvel_render::diagnostic::internal", "Failed to download render statistics buffer: ", *error);
      return;
    }
    flag->store(true, std::memory_order_release);
  };
  read_buffer_->gpu().map_async(gpu::MapModes::READ, 0, std::nullopt, std::move(mapped));
}

// Only the queries written this frame are resolved, each kind at the offset where collect reads
// it.
void RecorderFrame::resolve(gpu::CommandEncoder& encoder) const {
  if (!resolve_buffer_) return;
  if (timestamps_ && timestamp_count_ > 0) {
    encoder.resolve_query_set(*timestamps_, 0, timestamp_count_, resolve_buffer_->gpu(), 0);
  }
  if (statistics_ && statistics_count_ > 0) {
    encoder.resolve_query_set(*statistics_, 0, statistics_count_, resolve_buffer_->gpu(), statistics_offset_);
  }
  if (read_buffer_) encoder.copy_buffer_to_buffer(resolve_buffer_->gpu(), 0, read_buffer_->gpu(), 0, buffer_size_);
}

// Finds the calling thread's latest open span as parent and gives the new span a contiguous range
// holding the parent's names plus its own. Opening "main" then "opaque" gives ranges 0..1 and
// 0..2. If "opaque" ends and "sky" opens in "main", "main" is copied, the segments become main,
// opaque, main, sky, and "sky" gets 2..4.
DiagnosticSpan& RecorderFrame::begin_span(SpanKind kind, std::string name) {
  std::thread::id me = std::this_thread::get_id();
  const DiagnosticSpan* parent = nullptr;
  for (auto it = active_spans_.rbegin(); it != active_spans_.rend(); ++it) {
    if (it->thread == me) {
      parent = &*it;
      break;
    }
  }
  DiagnosticSpan span;
  span.thread = me;
  span.span_kind = kind;
  span.segment_range.start = segments_.size();
  if (parent && parent->segment_range.end == segments_.size()) {
    span.segment_range.start = parent->segment_range.start;
  } else if (parent) {
    // The parent's names are no longer at the end: copy them there.
    SegmentRange from = parent->segment_range;
    for (std::size_t i = from.start; i < from.end; ++i) segments_.push_back(segments_[i]);
  }
  segments_.push_back(std::move(name));
  span.segment_range.end = segments_.size();
  active_spans_.push_back(span);
  return active_spans_.back();
}

// Returns a reference into ended_spans_, so the caller must fill in the end values before another
// span ends.
DiagnosticSpan& RecorderFrame::end_span() {
  std::thread::id me = std::this_thread::get_id();
  for (std::size_t i = active_spans_.size(); i-- > 0;) {
    if (active_spans_[i].thread != me) continue;
    DiagnosticSpan span = active_spans_[i];
    active_spans_[i] = active_spans_.back();
    active_spans_.pop_back();
    ended_spans_.push_back(span);
    return ended_spans_.back();
  }
  quorvel_utils::panic("called `Option::unwrap()` on a `None` value: no open span on this thread");
}

// An empty result means no timestamp was written, and the span then has no GPU time. The limit
// check keeps the index within the query set, whose last index is 255.
template <class Pass>
std::optional<std::uint32_t> RecorderFrame::write_timestamp_in(Pass& pass) {
  if (!(timestamps_in_passes_ && timestamps_in_encoders_) || !timestamps_ || timestamp_count_ >= kMaxTimestampQueries) {
    return std::nullopt;
  }
  std::uint32_t index = timestamp_count_++;
  pass.write_timestamp(*timestamps_, index);
  return index;
}
std::optional<std::uint32_t> RecorderFrame::write_pass_timestamp(gpu::RenderPass& pass) {
  return write_timestamp_in(pass);
}
std::optional<std::uint32_t> RecorderFrame::write_pass_timestamp(gpu::ComputePass& pass) {
  return write_timestamp_in(pass);
}

std::optional<std::uint32_t> RecorderFrame::write_encoder_timestamp(gpu::CommandEncoder& encoder) {
  if (!timestamps_in_encoders_ || !timestamps_ || timestamp_count_ >= kMaxTimestampQueries) return std::nullopt;
  std::uint32_t index = timestamp_count_++;
  encoder.write_timestamp(*timestamps_, index);
  return index;
}

DiagnosticsRecorder::DiagnosticsRecorder(const renderer::RenderDevice& device, float timestamp_period)
    : inner_(new Inner{timestamp_period, device.features(), {}, RecorderFrame(device, device.features()), {}, {}}) {}
DiagnosticsRecorder::DiagnosticsRecorder(DiagnosticsRecorder&&) noexcept = default;
DiagnosticsRecorder& DiagnosticsRecorder::operator=(DiagnosticsRecorder&&) noexcept = default;
DiagnosticsRecorder::~DiagnosticsRecorder() = default;

std::unique_lock<std::mutex> DiagnosticsRecorder::lock() const { return std::unique_lock(inner_->mutex); }

// Collecting happens before the lock is taken, so completions called here run without the mutex
// held.
void DiagnosticsRecorder::start_frame() {
  auto& submitted = inner_->submitted;
  for (std::size_t i = 0; i < submitted.size();) {
    if (submitted[i].collect(inner_->timestamp_period)) {
      RecorderFrame done = std::move(submitted[i]);
      // The last frame fills the gap and i stays put, so the moved frame is polled next. The check
      // avoids moving an element onto itself.
      if (i + 1 != submitted.size()) submitted[i] = std::move(submitted.back());
      submitted.pop_back();
      inner_->finished.push_back(std::move(done));
    } else {
      ++i;
    }
  }
  auto guard = lock();
  inner_->current.reset();
}

void DiagnosticsRecorder::resolve_queries(gpu::CommandEncoder& encoder) {
  auto guard = lock();
  inner_->current.resolve(encoder);
}

// Without a read buffer the completion runs while the mutex is held, so it must not call back into
// methods that lock.
void DiagnosticsRecorder::end_frame(const renderer::RenderDevice& device, CompletionFn completion) {
  {
    auto guard = lock();
    inner_->current.close(device, std::move(completion), inner_->timestamp_period);
  }
  RecorderFrame next = [&] {
    if (!inner_->finished.empty()) {
      RecorderFrame f = std::move(inner_->finished.back());
      inner_->finished.pop_back();
      return f;
    }
    return RecorderFrame(device, inner_->features);
  }();
  auto guard = lock();
  // After the swap, next holds the closed frame. A reused frame still carries its old spans until
  // start_frame resets it.
  std::swap(inner_->current, next);
  inner_->submitted.push_back(std::move(next));
}

void DiagnosticsRecorder::begin_span(SpanKind kind, std::string name) {
  auto guard = lock();
  // The right side of an assignment is evaluated first, so the clock is read before the span's
  // bookkeeping, here and in end_span.
  inner_->current.begin_span(kind, std::move(name)).cpu_begin = std::chrono::steady_clock::now();
}

void DiagnosticsRecorder::end_span() {
  auto guard = lock();
  inner_->current.end_span().cpu_end = std::chrono::steady_clock::now();
}

namespace {
// The clock is read first here and last in end_span_in, so the CPU time includes writing both
// timestamps. The caller must hold the lock, as the span reference points into a vector that other
// threads may grow.
template <class Pass>
void begin_span_in(RecorderFrame& frame, Pass& pass, SpanKind kind, std::string name) {
  Instant now = std::chrono::steady_clock::now();
  std::optional<std::uint32_t> ts = frame.write_pass_timestamp(pass);
  DiagnosticSpan& span = frame.begin_span(kind, std::move(name));
  span.cpu_begin = now;
  span.begin_query = ts;
}
template <class Pass>
void end_span_in(RecorderFrame& frame, Pass& pass) {
  std::optional<std::uint32_t> ts = frame.write_pass_timestamp(pass);
  DiagnosticSpan& span = frame.end_span();
  span.end_query = ts;
  span.cpu_end = std::chrono::steady_clock::now();
}
}  // namespace

void DiagnosticsRecorder::begin_pass_span(gpu::RenderPass& pass, std::string name) {
  auto guard = lock();
  begin_span_in(inner_->current, pass, SpanKind::RenderPass, std::move(name));
}
void DiagnosticsRecorder::end_pass_span(gpu::RenderPass& pass) {
  auto guard = lock();
  end_span_in(inner_->current, pass);
}
void DiagnosticsRecorder::begin_pass_span(gpu::ComputePass& pass, std::string name) {
  auto guard = lock();
  begin_span_in(inner_->current, pass, SpanKind::ComputePass, std::move(name));
}
void DiagnosticsRecorder::end_pass_span(gpu::ComputePass& pass) {
  auto guard = lock();
  end_span_in(inner_->current, pass);
}

// A null recorder turns these free functions into no-ops, so passes can call them unconditionally.
void begin_pass_span(const std::shared_ptr<DiagnosticsRecorder>& recorder, gpu::RenderPass& pass, std::string name) {
  if (recorder) recorder->begin_pass_span(pass, std::move(name));
}
void end_pass_span(const std::shared_ptr<DiagnosticsRecorder>& recorder, gpu::RenderPass& pass) {
  if (recorder) recorder->end_pass_span(pass);
}
void begin_pass_span(const std::shared_ptr<DiagnosticsRecorder>& recorder, gpu::ComputePass& pass, std::string name) {
  if (recorder) recorder->begin_pass_span(pass, std::move(name));
}
void end_pass_span(const std::shared_ptr<DiagnosticsRecorder>& recorder, gpu::ComputePass& pass) {
  if (recorder) recorder->end_pass_span(pass);
}

}  // namespace quorvel_render::diagnostic
