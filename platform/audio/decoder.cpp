#include "audio/decoder.hpp"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "quorvel_utils/log.hpp"

// libvorbis's block scratch arena; exported by the library but not declared in its headers.
extern "C" void* _vorbis_block_alloc(vorbis_block* vb, long bytes);
extern "C" void _vorbis_block_ripcord(vorbis_block* vb);

namespace audio {

struct Decoder::State {
  SharedBytes bytes;
  std::size_t pos = 0;
  OggVorbis_File file{};
  bool file_open = false;
  // Interleaved samples of the packets decoded ahead and not yet read.
  // Only grows: later packets reuse it, so steady decoding neither allocates nor zero-fills.
  std::vector<float> pending;
  std::size_t pending_pos = 0, pending_len = 0;
  // A packet of the next link of a chain whose layout differs from the samples still pending:
  // it waits until they are read, since one read returns one layout.
  std::vector<float> held;
  std::uint16_t held_channels = 0;
  std::uint32_t held_rate = 0;
  std::size_t held_len = 0;
  int section = 0;
  // Where the first audio page starts, for a stream of one link (else 0: no rewind).
  std::size_t audio_start = 0;

  ~State() {
    if (file_open) ov_clear(&file);
  }
};

namespace {

std::size_t cursor_read(void* ptr, std::size_t size, std::size_t count, void* user) {
  auto* s = static_cast<Decoder::State*>(user);
  if (size == 0 || count == 0) return 0;
  const std::size_t left = s->bytes.data.size() - s->pos;
  const std::size_t n = std::min(count, left / size);
  if (n == 0) return 0;  // also keeps an empty block's null data pointer out of memcpy
  std::memcpy(ptr, s->bytes.data.data() + s->pos, n * size);
  s->pos += n * size;
  return n;
}

long cursor_tell(void* user) { return static_cast<long>(static_cast<Decoder::State*>(user)->pos); }

// No seek: the stream is read front to back, so opening never scans the block for its end.
constexpr ov_callbacks kCallbacks{cursor_read, nullptr, nullptr, cursor_tell};
// Holes (lost or damaged pages) are skipped; a run of this many in a row ends the stream.
constexpr int kMaxHolesInARow = 64;

// libvorbis grows a block's scratch arena, and libogg its page buffer, when a larger packet or
// page arrives. Both are sized here for the largest the stream's layout allows, so decoding
// on the audio thread does not allocate.
void reserve_decoding_room(OggVorbis_File& f) {
  if (f.ready_state != INITSET) return;
  // A long block takes about one float per channel and sample, plus a little: twice that.
  const long block = vorbis_info_blocksize(f.vi, 1);
  const long arena = 2 * f.vi->channels * block * static_cast<long>(sizeof(float)) + 16384;
  if (f.vb.localalloc < arena) {
    _vorbis_block_alloc(&f.vb, arena);
    _vorbis_block_ripcord(&f.vb);
  }
  // A page is at most 65,307 bytes, and the reader adds 2,048-byte chunks to what is left.
  ogg_sync_buffer(&f.oy, 65536 + 4096);
}

}  // namespace

namespace {
// Reads the headers into `state`; the stream's layout when the mixer can play it.
const vorbis_info* open_headers(Decoder::State& state) {
  if (ov_test_callbacks(&state, &state.file, nullptr, 0, kCallbacks) != 0) return nullptr;
  state.file_open = true;
  if (ov_test_open(&state.file) != 0) {
    state.file_open = false;  // a failed open has already cleared the file
    return nullptr;
  }
  const vorbis_info* info = ov_info(&state.file, -1);
  if (info == nullptr || info->channels < 1 || info->channels > 255 || info->rate < 1 || info->rate > 384000) {
    return nullptr;
  }
  return info;
}
}  // namespace

namespace {
// The offset of the first audio page of a stream of one Vorbis link: the page after the one that
// ends its third header packet (audio starts on a page of its own). 0 for a chain, or when the
// pages do not tell.
std::size_t audio_start_of(std::span<const std::uint8_t> b) {
  static constexpr std::uint8_t kCapture[] = {'O', 'g', 'g', 'S'};
  std::optional<std::uint32_t> serial;
  int headers = 0;
  std::size_t start = 0;
  for (std::size_t pos = 0; pos + 27 <= b.size();) {
    if (std::memcmp(b.data() + pos, kCapture, 4) != 0) return 0;
    const std::uint8_t* h = b.data() + pos;
    const std::size_t segments = h[26];
    if (pos + 27 + segments > b.size()) return 0;
    std::size_t body = 0;
    int ends = 0;
    for (std::size_t i = 0; i < segments; ++i) {
      body += h[27 + i];
      ends += h[27 + i] < 255;
    }
    const std::size_t data = pos + 27 + segments;
    if (data + body > b.size()) return 0;
    const auto page_serial = static_cast<std::uint32_t>(h[14] | h[15] << 8 | h[16] << 16 | std::uint32_t{h[17]} << 24);
    if ((h[5] & 0x02) != 0 && body >= 7 && std::memcmp(b.data() + data, "\x01vorbis", 7) == 0) {
      if (serial) return 0;  // a second link: a chain
      serial = page_serial;
    }
    if (serial == page_serial && headers < 3) {
      headers += ends;
      if (headers >= 3) start = data + body;
    }
    pos = data + body;
  }
  return headers >= 3 ? start : 0;
}
}  // namespace

quorvel_utils::Result<void, DecoderError> Decoder::probe(std::span<const std::uint8_t> bytes) {
  State state;
  state.bytes.data = bytes;
  if (open_headers(state) == nullptr) return quorvel_utils::Err(DecoderError::UnrecognizedFormat);
  return {};
}

quorvel_utils::Result<std::unique_ptr<Decoder>, DecoderError> Decoder::open(SharedBytes bytes) {
  auto state = std::make_unique<State>();
  state->bytes = std::move(bytes);
  const vorbis_info* info = open_headers(*state);
  if (info == nullptr) return quorvel_utils::Err(DecoderError::UnrecognizedFormat);
  state->audio_start = audio_start_of(state->bytes.data);
  std::unique_ptr<Decoder> d(new Decoder(std::move(state)));
  d->channels_ = static_cast<std::uint16_t>(info->channels);
  d->rate_ = static_cast<std::uint32_t>(info->rate);
  // Two packets ahead, so the first pull of the mixer finds samples ready. The buffer holds
  // two packets of at most 4,096 frames from the start.
  d->state_->pending.resize(2 * 4096 * d->channels_);
  d->decode_packet();
  d->decode_packet();
  reserve_decoding_room(d->state_->file);
  return d;
}

Decoder::Decoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
Decoder::~Decoder() = default;

// Decodes one packet into `pending`; false once the stream has ended.
bool Decoder::decode_packet() {
  if (ended_) return false;
  int holes = 0;
  for (;;) {
    float** pcm = nullptr;
    const long frames = ov_read_float(&state_->file, &pcm, 4096, &state_->section);
    if (frames == OV_HOLE && ++holes < kMaxHolesInARow) continue;
    if (frames <= 0) {
      ended_ = true;
      return false;
    }
    // A link of a chain may bring another layout: its samples report it from the read that
    // reaches them. A layout the mixer cannot play ends the stream there.
    const vorbis_info* info = ov_info(&state_->file, -1);
    if (info == nullptr || info->channels < 1 || info->channels > 255 || info->rate < 1 || info->rate > 384000) {
      QUORVEL_WARN("audio::decoder",
                   "A link of a chained Ogg Vorbis stream has a layout that cannot play; the sound ends there.");
      ended_ = true;
      return false;
    }
    const auto link_channels = static_cast<std::uint16_t>(info->channels);
    const auto link_rate = static_cast<std::uint32_t>(info->rate);
    if (state_->pending_pos == state_->pending_len) {
      state_->pending_pos = state_->pending_len = 0;
      channels_ = link_channels;
      rate_ = link_rate;
    }
    const bool held = link_channels != channels_ || link_rate != rate_;
    auto& out = held ? state_->held : state_->pending;
    const std::uint16_t ch = link_channels;
    if (held) {
      state_->held_channels = link_channels;
      state_->held_rate = link_rate;
    }
    const std::size_t base = held ? 0 : state_->pending_len;
    const std::size_t count = static_cast<std::size_t>(frames) * ch;
    if (out.size() < base + count) out.resize(base + count);  // only at a link of more channels
    float* dst = out.data() + base;
    // Straight to the mixer's floats, clamped to full scale; kept branch-free so it vectorises.
    const auto fit = [](float v) { return v != v ? 0.0f : std::min(1.0f, std::max(-1.0f, v)); };
    const std::size_t n = static_cast<std::size_t>(frames);
    if (ch == 2) {
      const float* l = pcm[0];
      const float* r = pcm[1];
      for (std::size_t f = 0; f < n; ++f) {
        dst[2 * f] = fit(l[f]);
        dst[2 * f + 1] = fit(r[f]);
      }
    } else {
      for (std::uint16_t c = 0; c < ch; ++c) {
        const float* src = pcm[c];
        for (std::size_t f = 0; f < n; ++f) dst[f * ch + c] = fit(src[f]);
      }
    }
    if (held) {
      state_->held_len = count;
    } else {
      state_->pending_len = base + count;
    }
    return true;
  }
}

// Makes the next samples pending once those pending are read: the held packet of the next
// link, or a new packet. The layout then reported is that of the next read.
void Decoder::next_samples() {
  auto& s = *state_;
  if (s.held_len == 0) {
    decode_packet();
    return;
  }
  std::swap(s.pending, s.held);
  s.pending_pos = 0;
  s.pending_len = std::exchange(s.held_len, 0);
  channels_ = s.held_channels;
  rate_ = s.held_rate;
}

bool Decoder::can_rewind() const { return state_->audio_start > 0; }

bool Decoder::rewind() {
  auto& s = *state_;
  if (s.audio_start == 0 || s.file.ready_state != INITSET) return false;
  // As at the start of the stream: the reader at the first audio page, the page and packet
  // layers emptied, the synthesis as it was after the headers; nothing is allocated.
  s.pos = s.audio_start;
  ogg_sync_reset(&s.file.oy);
  s.file.offset = static_cast<ogg_int64_t>(s.audio_start);
  ogg_stream_reset_serialno(&s.file.os, s.file.current_serialno);
  vorbis_synthesis_restart(&s.file.vd);
  s.pending_pos = s.pending_len = s.held_len = 0;
  ended_ = false;
  decode_packet();
  return true;
}

std::size_t Decoder::read(float* out, std::size_t max) {
  max -= max % channels_;
  std::size_t done = 0;
  while (done < max && state_->pending_pos < state_->pending_len) {
    const std::size_t n = std::min(max - done, state_->pending_len - state_->pending_pos);
    std::memcpy(out + done, state_->pending.data() + state_->pending_pos, n * sizeof(float));
    done += n;
    state_->pending_pos += n;
    if (state_->pending_pos == state_->pending_len) {
      const std::uint16_t ch = channels_;
      const std::uint32_t rate = rate_;
      next_samples();
      if (channels_ != ch || rate_ != rate) break;  // one read, one layout
    }
  }
  return done;
}

namespace {

std::uint64_t little_endian(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

struct PagedLength {
  std::uint64_t samples;
  std::uint64_t most_channels;  // of any link
};

// The samples the pages say the Vorbis stream holds: for each link of a chain, the granule
// position of its stream's last page times the link's channels. Decoding yields no more; none
// when the pages name no Vorbis stream or an implausible length.
std::optional<PagedLength> samples_by_pages(std::span<const std::uint8_t> b) {
  constexpr std::uint64_t kImplausible = std::uint64_t{1} << 40;
  static constexpr std::uint8_t kCapture[] = {'O', 'g', 'g', 'S'};
  std::uint64_t total = 0, link_frames = 0, link_channels = 0, most_channels = 0;
  std::optional<std::uint64_t> serial;  // of the current link's Vorbis stream
  std::size_t pos = 0;
  while (pos + 27 <= b.size()) {
    if (std::memcmp(b.data() + pos, kCapture, 4) != 0) {  // damage: find the next page
      pos = static_cast<std::size_t>(std::search(b.begin() + pos + 1, b.end(), kCapture, kCapture + 4) - b.begin());
      continue;
    }
    const std::uint8_t* h = b.data() + pos;
    const std::size_t segments = h[26];
    if (pos + 27 + segments > b.size()) break;
    std::size_t body = 0;
    for (std::size_t i = 0; i < segments; ++i) body += h[27 + i];
    const std::size_t start = pos + 27 + segments;
    if (start + body > b.size()) break;
    const std::uint64_t page_serial = little_endian(h + 14, 4);
    if ((h[5] & 0x02) != 0 && body >= 12 && std::memcmp(b.data() + start, "\x01vorbis", 7) == 0) {
      total += link_frames * link_channels;
      link_frames = 0;
      link_channels = b[start + 11];  // after the packet type, "vorbis" and the version
      most_channels = std::max(most_channels, link_channels);
      serial = page_serial;
    }
    const std::uint64_t granule = little_endian(h + 6, 8);
    if (serial == page_serial && granule != ~std::uint64_t{0}) {
      if (granule >= kImplausible) return std::nullopt;
      link_frames = granule;
    }
    pos = start + body;
  }
  if (!serial) return std::nullopt;
  return PagedLength{total + link_frames * link_channels, most_channels};
}

}  // namespace

std::optional<std::size_t> Decoder::length_hint() const {
  auto length = samples_by_pages(state_->bytes.data);
  if (!length) return std::nullopt;
  // Two packets of slack for streams whose positions fall short of what they decode to.
  return static_cast<std::size_t>(length->samples + 2 * 4096 * length->most_channels);
}

}  // namespace audio
