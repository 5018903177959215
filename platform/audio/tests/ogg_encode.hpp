/*
 * Runs the libvorbis encoder over the samples and collects the resulting Ogg pages in one byte
 * vector. Samples become analysis blocks, blocks become packets, and packets are gathered into
 * pages, each stage being emptied before more input goes in.
 */
#pragma once
// Encodes float samples as an Ogg Vorbis stream in memory, for the tests' sounds.
#include <ogg/ogg.h>
#include <vorbis/vorbisenc.h>

#include <cstdint>
#include <vector>

namespace audio_test {

// `serial` names the logical stream: the links of a chain each need their own.
inline std::vector<std::uint8_t> encode_ogg(const std::vector<float>& interleaved, int channels, int rate,
                                            int serial = 1) {
  std::vector<std::uint8_t> out;
  // Copies at once, because the page only points into the stream's buffers, which later libogg
  // calls reuse.
  auto put = [&](const ogg_page& pg) {
    out.insert(out.end(), pg.header, pg.header + pg.header_len);
    out.insert(out.end(), pg.body, pg.body + pg.body_len);
  };
  vorbis_info vi;
  vorbis_info_init(&vi);
  vorbis_encode_init_vbr(&vi, channels, rate, 0.4f);
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block vb;
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, serial);
  ogg_packet h[3];
  vorbis_analysis_headerout(&vd, &vc, &h[0], &h[1], &h[2]);
  for (auto& p : h) ogg_stream_packetin(&os, &p);
  // Flushing ends the header pages here, as Vorbis requires audio to start on a fresh page.
  ogg_page pg;
  while (ogg_stream_flush(&os, &pg) != 0) put(pg);

  const long frames = static_cast<long>(interleaved.size() / channels);
  // The <= gives one extra pass with n == 0, which tells the encoder the input has ended. 2500
  // frames go in as 1024, 1024, 452, then 0.
  for (long done = 0; done <= frames;) {
    const long n = std::min<long>(1024, frames - done);
    if (n == 0) {
      vorbis_analysis_wrote(&vd, 0);
    } else {
      float** buf = vorbis_analysis_buffer(&vd, static_cast<int>(n));
      for (long f = 0; f < n; ++f)
        for (int c = 0; c < channels; ++c) buf[c][f] = interleaved[(done + f) * channels + c];
      vorbis_analysis_wrote(&vd, static_cast<int>(n));
    }
    done += n == 0 ? 1 : n;
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet op;
      while (vorbis_bitrate_flushpacket(&vd, &op) == 1) {
        ogg_stream_packetin(&os, &op);
        while (ogg_stream_pageout(&os, &pg) != 0) put(pg);
      }
    }
  }
  while (ogg_stream_flush(&os, &pg) != 0) put(pg);
  // Cleared from the dependents down: the block uses the dsp state, which uses the info.
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

}  // namespace audio_test
