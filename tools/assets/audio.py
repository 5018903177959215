#!/usr/bin/python3
"""The show's music and sound effects, synthesised here (numpy), given room with sox's reverb
and encoded with oggenc:

- morvek_uno.ogg: the main theme (intro, A, B, bridge, A again an octave up, outro), ~80 s;
- morvek_loop.ogg: an eight-bar groove that loops without a seam (rendered three times through
  the effects and cut from the middle, so the tails at its start are the ones its end leaves);
- morvek_final1.ogg: the finale, the theme resolving to A major with a last hit;
- morvek_final2.ogg: the epilogue, the theme on a music box over a pad, fading out;
- bang.ogg: the nova's explosion.

All in A minor at 112 beats per minute, 48 kHz stereo (the engine's output rate)."""
import os
import subprocess
import sys
import tempfile
import zlib

import numpy as np

from common import out_path

SR = 48000
BPM = 112.0
BEAT = 60.0 / BPM
BAR = 4 * BEAT
rng = np.random.default_rng(2026)


def hz(midi):
    return 440.0 * 2.0 ** ((midi - 69) / 12.0)


def env(n, a, d, s, r, gate):
    """ADSR envelope over n samples; the gate (in samples) starts the release."""
    t = np.arange(n) / SR
    g = gate / SR
    e = np.where(t < a, t / max(a, 1e-6), s + (1 - s) * np.exp(-(t - a) / max(d, 1e-6)))
    at_gate = (g / max(a, 1e-6)) if g < a else s + (1 - s) * np.exp(-(g - a) / max(d, 1e-6))
    return np.where(t < g, e, at_gate * np.exp(-(t - g) / max(r, 1e-6)))


def additive(freq, n, rolloff=1.0, harmonics=24, odd_only=False, vibrato=0.0, vib_rate=5.5, detune=0.0):
    t = np.arange(n) / SR
    f = freq * (1 + detune) * (1 + vibrato * np.sin(2 * np.pi * vib_rate * t) * np.clip(t / 0.3, 0, 1))
    ph = 2 * np.pi * np.cumsum(f) / SR + rng.uniform(0, 2 * np.pi)
    out = np.zeros(n)
    for k in range(1, harmonics + 1):
        if odd_only and k % 2 == 0:
            continue
        if freq * k > 18000:
            break
        out += np.sin(k * ph) / k ** rolloff
    return out


def lowpass(x, cutoff):
    """Smooth low-pass through the FFT (a Gaussian roll-off above `cutoff`)."""
    spectrum = np.fft.rfft(x, axis=0)
    f = np.fft.rfftfreq(x.shape[0], 1 / SR)
    g = np.exp(-0.5 * (f / cutoff) ** 2)
    return np.fft.irfft(spectrum * (g[:, None] if x.ndim == 2 else g), n=x.shape[0], axis=0)


def highpass(x, cutoff):
    return x - lowpass(x, cutoff)


class Track:
    """A stereo buffer that notes are added into at beat positions."""

    def __init__(self, seconds):
        self.buf = np.zeros((int(seconds * SR) + SR, 2))

    def add(self, sig, at_seconds, gain=1.0, pan=0.0):
        i = int(at_seconds * SR)
        n = min(len(sig), len(self.buf) - i)
        if n <= 0:
            return
        left, right = np.cos((pan + 1) * np.pi / 4), np.sin((pan + 1) * np.pi / 4)
        self.buf[i:i + n, 0] += sig[:n] * gain * left
        self.buf[i:i + n, 1] += sig[:n] * gain * right


# Instruments: each returns a mono signal for one note.
def lead(midi, beats):
    gate = int(beats * BEAT * SR * 0.92)
    n = gate + int(0.35 * SR)
    s = 0.6 * additive(hz(midi), n, rolloff=1.0, harmonics=14, vibrato=0.004)
    s += 0.4 * additive(hz(midi), n, rolloff=1.3, harmonics=9, odd_only=True, detune=0.003)
    return s * env(n, 0.012, 0.25, 0.7, 0.18, gate)


def bell(midi, beats):
    n = int(max(beats * BEAT, 1.2) * SR) + SR
    t = np.arange(n) / SR
    f = hz(midi)
    s = np.sin(2 * np.pi * f * t) + 0.35 * np.sin(2 * np.pi * f * 2.76 * t) * np.exp(-t * 3) \
        + 0.2 * np.sin(2 * np.pi * f * 5.4 * t) * np.exp(-t * 6)
    return s * np.exp(-t * 1.6) * np.clip(t / 0.003, 0, 1)


def pad_chord(notes, beats):
    gate = int(beats * BEAT * SR)
    n = gate + int(1.2 * SR)
    s = np.zeros(n)
    for m in notes:
        for det in (-0.006, 0.0, 0.0055):
            s += additive(hz(m), n, rolloff=1.6, harmonics=12, detune=det)
    return s * env(n, 0.6, 1.0, 0.8, 1.0, gate) / (3 * len(notes))


def bass(midi, beats):
    gate = int(beats * BEAT * SR * 0.85)
    n = gate + int(0.08 * SR)
    t = np.arange(n) / SR
    s = 0.7 * additive(hz(midi), n, rolloff=1.2, harmonics=10) + 0.6 * np.sin(2 * np.pi * hz(midi - 12) * t)
    return s * env(n, 0.005, 0.18, 0.55, 0.05, gate)


def pluck(midi, beats):
    n = int(0.5 * SR)
    s = additive(hz(midi), n, rolloff=1.8, harmonics=8, odd_only=True)
    t = np.arange(n) / SR
    return s * np.exp(-t * 9) * np.clip(t / 0.002, 0, 1)


def kick():
    n = int(0.45 * SR)
    t = np.arange(n) / SR
    f = 45 + 110 * np.exp(-t * 28)
    return np.sin(2 * np.pi * np.cumsum(f) / SR) * np.exp(-t * 7) * 1.2


def snare():
    n = int(0.3 * SR)
    t = np.arange(n) / SR
    noise = highpass(rng.standard_normal(n), 1200) * np.exp(-t * 16)
    tone = np.sin(2 * np.pi * 185 * t) * np.exp(-t * 25)
    return 0.55 * noise + 0.6 * tone


def hat(open_=False):
    n = int((0.25 if open_ else 0.06) * SR)
    t = np.arange(n) / SR
    return highpass(rng.standard_normal(n), 7000) * np.exp(-t * (12 if open_ else 70)) * 0.5


def crash():
    n = int(2.5 * SR)
    t = np.arange(n) / SR
    return highpass(rng.standard_normal(n), 4000) * np.exp(-t * 1.6) * 0.5


CHORDS = {  # name: (bass root, pad voicing)
    "Am": (45, [57, 60, 64, 69]), "F": (41, [57, 60, 65, 69]), "C": (48, [55, 60, 64, 67]),
    "G": (43, [55, 59, 62, 67]), "Dm": (50, [57, 62, 65, 69]), "E": (40, [56, 59, 64, 68]),
    "Em": (40, [55, 59, 64, 67]), "A": (45, [57, 61, 64, 69]), "Fmaj7": (41, [57, 60, 64, 69]),
}
PROG_A = ["Am", "F", "C", "G", "Am", "F", "Dm", "E"]
PROG_B = ["F", "G", "C", "Am", "F", "G", "E", "E"]
# (midi, beat in bar, length in beats), bar by bar
MEL_A = [
    [(76, 0, 1), (69, 1, .5), (72, 1.5, .5), (76, 2, 1), (74, 3, 1)],
    [(72, 0, 1.5), (74, 1.5, .5), (72, 2, 1), (69, 3, 1)],
    [(67, 0, 1), (72, 1, 1), (76, 2, 1), (79, 3, 1)],
    [(77, 0, 2), (76, 2, 1), (74, 3, 1)],
    [(76, 0, 1), (81, 1, 1), (79, 2, .5), (76, 2.5, .5), (74, 3, 1)],
    [(72, 0, 1.5), (69, 1.5, .5), (72, 2, 1), (77, 3, 1)],
    [(76, 0, 1), (74, 1, 1), (72, 2, 1), (71, 3, 1)],
    [(71, 0, 1.5), (72, 1.5, .5), (71, 2, 2)],
]
MEL_B = [
    [(81, 0, 1.5), (79, 1.5, .5), (77, 2, 1), (76, 3, 1)],
    [(74, 0, 1), (76, 1, .5), (77, 1.5, .5), (79, 2, 2)],
    [(76, 0, 1), (79, 1, 1), (84, 2, 1.5), (83, 3.5, .5)],
    [(81, 0, 3), (76, 3, 1)],
    [(77, 0, 1), (81, 1, 1), (84, 2, 1), (81, 3, 1)],
    [(83, 0, 1.5), (81, 1.5, .5), (79, 2, 1), (74, 3, 1)],
    [(76, 0, 1), (80, 1, 1), (83, 2, 2)],
    [(80, 0, 2), (76, 2, 2)],
]


class Song:
    def __init__(self, bars, tail=4.0):
        self.seconds = bars * BAR + tail
        self.parts = {k: Track(self.seconds) for k in ("lead", "pad", "bass", "arp", "drums", "bell")}

    def t(self, bar, beat=0.0):
        return bar * BAR + beat * BEAT

    def chords(self, bar, prog, pad=True, bass_=True, arp=False, gain=1.0):
        for i, name in enumerate(prog):
            root, voicing = CHORDS[name]
            if pad:
                self.parts["pad"].add(pad_chord(voicing, 4), self.t(bar + i), 0.5 * gain)
            if bass_:
                for k, (step, off) in enumerate([(0, 0), (0, 1.5), (12, 2), (0, 3), (7, 3.5)]):
                    self.parts["bass"].add(bass(root + step, 0.5 if k else 1.0), self.t(bar + i, off), 0.4 * gain)
            if arp:
                tones = voicing + [voicing[1] + 12]
                for s in range(16):
                    m = tones[[0, 1, 2, 3, 4, 3, 2, 1][s % 8]] + 12
                    self.parts["arp"].add(pluck(m, 0.25), self.t(bar + i, s * 0.25), 0.22 * gain,
                                          pan=0.5 if s % 2 else -0.5)

    def melody(self, bar, mel, transpose=0, voice=lead, gain=1.0, harmony=False):
        for i, notes in enumerate(mel):
            for m, beat, length in notes:
                self.parts["lead" if voice is lead else "bell"].add(voice(m + transpose, length),
                                                                   self.t(bar + i, beat), 0.42 * gain, pan=0.1)
                if harmony:
                    self.parts["lead"].add(voice(m + transpose - 5, length), self.t(bar + i, beat), 0.2 * gain, pan=-0.3)

    def drums(self, bar, bars, snare_=True, hats=True, fill=True, gain=1.0):
        d = self.parts["drums"]
        for b in range(bar, bar + bars):
            for beat in (0, 2, 2.5) if snare_ else (0, 2):
                d.add(kick(), self.t(b, beat), 0.8 * gain)
            if snare_:
                for beat in (1, 3):
                    d.add(snare(), self.t(b, beat), 0.55 * gain, pan=0.05)
            if hats:
                for s in range(8):
                    d.add(hat(open_=(s == 7)), self.t(b, s * 0.5), (0.3 if s % 2 else 0.18) * gain, pan=-0.25)
        if fill and snare_:
            last = bar + bars - 1
            for k in range(4):
                d.add(snare(), self.t(last, 3 + k * 0.25), (0.3 + 0.1 * k) * gain, pan=-0.3 + 0.2 * k)

    def crash(self, bar, gain=1.0):
        self.parts["drums"].add(crash(), self.t(bar), 0.5 * gain, pan=0.3)

    def mix(self, lead_delay=True):
        p = self.parts
        lead_ = p["lead"].buf
        if lead_delay:
            lead_ = echo(lead_, BEAT * 0.75, 0.35, 5)
        arp = echo(lowpass(p["arp"].buf, 5000), BEAT * 0.5, 0.3, 4)
        pad = lowpass(p["pad"].buf, 2200)
        bell_ = echo(p["bell"].buf, BEAT, 0.35, 5)
        out = lead_ + pad + lowpass(p["bass"].buf, 1800) + arp + p["drums"].buf + bell_
        return out


def echo(x, seconds, feedback, taps):
    """Ping-pong delay: each repeat quieter and on the other side."""
    y = x.copy()
    d = int(seconds * SR)
    for i in range(1, taps + 1):
        if i * d >= len(x):
            break
        rep = np.zeros_like(x)
        rep[i * d:] = x[:-i * d] * feedback ** i
        if i % 2:
            rep = rep[:, ::-1]
        y += rep
    return y


def theme():
    s = Song(36, tail=5.0)
    s.chords(0, PROG_A[:4], bass_=False, arp=True, gain=0.8)
    s.melody(2, [MEL_A[2], MEL_A[3]], voice=bell, gain=0.6)
    s.chords(4, PROG_A, arp=True)
    s.melody(4, MEL_A)
    s.drums(4, 8, snare_=False)
    s.crash(12)
    s.chords(12, PROG_B, arp=True)
    s.melody(12, MEL_B, harmony=True)
    s.drums(12, 8)
    s.chords(20, ["Fmaj7", "G", "Em", "Am"], bass_=False)
    s.melody(20, [MEL_A[0], MEL_A[1], MEL_A[4], MEL_A[5]], voice=bell, gain=0.8)
    s.drums(23, 1, snare_=True, hats=False)
    s.crash(24)
    s.chords(24, PROG_A, arp=True)
    s.melody(24, MEL_A, transpose=12, gain=0.8, harmony=True)
    s.drums(24, 8)
    s.crash(32)
    s.chords(32, ["F", "G", "Am"], arp=True, gain=0.8)
    s.melody(32, [[(72, 0, 2), (74, 2, 2)], [(71, 0, 2), (74, 2, 2)], [(76, 0, 4)]], gain=0.9)
    s.parts["pad"].add(pad_chord(CHORDS["Am"][1] + [76], 4), s.t(35), 0.55)
    s.parts["bass"].add(bass(33, 4), s.t(35), 0.5)
    s.drums(32, 2, fill=False, gain=0.8)
    s.parts["drums"].add(kick(), s.t(35), 0.9)
    return s.mix()


def loop_body(song, at):
    prog = ["Am", "F", "C", "G", "Am", "F", "Dm", "E"]
    song.chords(at, prog, arp=True, gain=0.9)
    song.drums(at, 8, snare_=True, fill=False, gain=0.8)
    song.melody(at, [[(76, 0, 2), (74, 2, 2)], [(72, 0, 4)], [(67, 0, 2), (72, 2, 2)], [(71, 0, 4)],
                     [(76, 0, 2), (79, 2, 2)], [(77, 0, 4)], [(74, 0, 2), (72, 2, 2)], [(71, 0, 2), (68, 2, 2)]],
                voice=bell, gain=0.55)


def loop():
    """Three passes of the groove through the same effects; the middle one is the loop."""
    s = Song(24, tail=0.0)
    for k in range(3):
        loop_body(s, 8 * k)
    return s.mix(), int(8 * BAR * SR)


def final1():
    s = Song(10, tail=7.0)
    s.crash(0)
    s.chords(0, ["F", "G", "Em", "Am", "F", "G"], arp=True)
    s.melody(0, MEL_B[:4] + [MEL_A[5], [(79, 0, 2), (83, 2, 2)]], harmony=True)
    s.drums(0, 6)
    s.crash(6)
    s.chords(6, ["A", "A"], arp=True, bass_=True)
    s.melody(6, [[(81, 0, 1), (85, 1, 1), (88, 2, 2)], [(85, 0, 4)]], harmony=True)
    s.drums(6, 2, fill=True)
    s.crash(8, gain=1.3)
    s.parts["pad"].add(pad_chord(CHORDS["A"][1] + [73, 76], 8), s.t(8), 0.8)
    s.parts["lead"].add(lead(81, 6), s.t(8), 0.4)
    s.parts["bass"].add(bass(33, 6), s.t(8), 0.6)
    for k in (0, 0.5, 1.0):
        s.parts["drums"].add(kick(), s.t(8, k), 1.0)
    return s.mix()


def final2():
    s = Song(12, tail=6.0)
    s.chords(0, ["Am", "F", "C", "G", "Am", "F", "Dm", "E", "Am", "F", "Am", "Am"], bass_=False, gain=0.7)
    s.melody(0, MEL_A + [MEL_A[0], MEL_A[1]], voice=bell, gain=0.9)
    s.parts["bell"].add(bell(69, 8), s.t(10), 0.35)
    s.parts["bell"].add(bell(81, 8), s.t(10, 0.5), 0.25)
    out = s.mix()
    fade = np.clip((len(out) / SR - 3.0 - np.arange(len(out)) / SR) / 14.0, 0, 1)[:, None]
    return out * np.minimum(fade, 1.0)


def bang():
    n = int(5.0 * SR)
    t = np.arange(n) / SR
    boom = np.sin(2 * np.pi * np.cumsum(28 + 90 * np.exp(-t * 6)) / SR) * np.exp(-t * 1.3)
    body = lowpass(rng.standard_normal(n), 900) * np.exp(-t * 1.1) * 4.0
    crack = highpass(rng.standard_normal(n), 2500) * np.exp(-t * 9) * 0.8
    sparks = np.zeros(n)
    for _ in range(160):
        i = int(rng.exponential(0.6) * SR)
        if i < n - 2000:
            k = np.arange(2000)
            sparks[i:i + 2000] += rng.uniform(0.2, 0.7) * np.exp(-k / 150) * rng.standard_normal(2000)
    sparks = highpass(sparks, 3000) * 0.5
    attack = np.clip(t / 0.004, 0, 1)
    mono = (boom * 1.2 + body + crack + sparks) * attack
    left = mono + 0.15 * np.roll(sparks, 300)
    right = mono + 0.15 * np.roll(sparks, -300)
    return np.stack([left, right], axis=-1)


def write_wav(path, x):
    peak = np.max(np.abs(x))
    # Headroom for the reverb that follows; the result is normalised again after it.
    x = x / peak * 0.5 if peak > 0 else x
    data = (np.clip(x, -1, 1) * 32767).astype("<i2")
    import wave
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(SR)
        w.writeframes(data.tobytes())


def sox(src, dst, *effects):
    subprocess.run(["sox", "-q", "-R", src, dst, *effects], check=True)  # -R: repeatable dither


def encode(wav, rel, title):
    # A fixed stream serial (oggenc picks a random one), so a remake gives the same bytes.
    serial = str(zlib.crc32(rel.encode()) & 0x7FFFFFFF)
    subprocess.run(["oggenc", "-Q", "-q", "4", "-s", serial, "-t", title, "-a", "velmora", "-o", out_path(rel), wav],
                   check=True)


def reseed(name):
    """Each piece draws from its own seed, so one piece remade alone comes out the same."""
    global rng
    rng = np.random.default_rng(zlib.crc32(name.encode()))


def main():
    only = set(sys.argv[1:])
    with tempfile.TemporaryDirectory() as tmp:
        def job(name):
            if only and name not in only:
                return False
            reseed(name)
            return True

        if job("uno"):
            write_wav(f"{tmp}/uno.wav", theme())
            sox(f"{tmp}/uno.wav", f"{tmp}/uno_r.wav", "reverb", "35", "50", "80", "gain", "-n", "-1")
            encode(f"{tmp}/uno_r.wav", "audio/morvek_uno.ogg", "Morvek (tema)")
        if job("loop"):
            x, period = loop()
            write_wav(f"{tmp}/loop.wav", x)
            sox(f"{tmp}/loop.wav", f"{tmp}/loop_r.wav", "reverb", "35", "50", "80", "gain", "-n", "-1")
            sox(f"{tmp}/loop_r.wav", f"{tmp}/loop_c.wav", "trim", f"{period}s", f"{period}s")
            encode(f"{tmp}/loop_c.wav", "audio/morvek_loop.ogg", "Morvek (bucle)")
        if job("final1"):
            write_wav(f"{tmp}/f1.wav", final1())
            sox(f"{tmp}/f1.wav", f"{tmp}/f1_r.wav", "reverb", "45", "50", "90", "gain", "-n", "-1")
            encode(f"{tmp}/f1_r.wav", "audio/morvek_final1.ogg", "Morvek (final)")
        if job("final2"):
            write_wav(f"{tmp}/f2.wav", final2())
            sox(f"{tmp}/f2.wav", f"{tmp}/f2_r.wav", "reverb", "60", "40", "100", "gain", "-n", "-1")
            encode(f"{tmp}/f2_r.wav", "audio/morvek_final2.ogg", "Morvek (epílogo)")
        if job("bang"):
            write_wav(f"{tmp}/bang.wav", bang())
            sox(f"{tmp}/bang.wav", f"{tmp}/bang_r.wav", "overdrive", "8", "reverb", "70", "50", "100", "gain", "-n",
                "-0.5")
            encode(f"{tmp}/bang_r.wav", "audio/bang.ogg", "Nova")


if __name__ == "__main__":
    main()
