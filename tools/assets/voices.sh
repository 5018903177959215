#!/usr/bin/env bash
# The three character sounds the overlay can play: short Spanish lines from espeak-ng, shaped
# with sox into a helmet radio (band-limited, a click of the channel opening and closing) and
# encoded with oggenc, 48 kHz stereo like the music.
set -euo pipefail
out="$(cd "$(dirname "$0")/../.." && pwd)/velmora/assets/audio"
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# name, voice, pitch, speed, text, extra sox effects
voice() {
  local name=$1 v=$2 pitch=$3 speed=$4 text=$5
  shift 5
  espeak-ng -v "$v" -p "$pitch" -s "$speed" -a 180 -w "$tmp/$name.raw.wav" "$text"
  sox -q -R "$tmp/$name.raw.wav" -b 16 -r 48000 -c 2 "$tmp/$name.fx.wav" gain -8 "$@" gain -6 \
    highpass 280 lowpass 3600 compand 0.02,0.2 -60,-60,-30,-12,0,-6 -4 -90 0.05 pad 0.12 0.12 gain -n -1
  # The radio's channel: a short beep before and after the line.
  sox -q -R -n -b 16 -r 48000 -c 2 "$tmp/beep.wav" synth 0.09 sine 1450 fade 0.005 0.09 0.02 gain -14
  sox -q -R "$tmp/beep.wav" "$tmp/$name.fx.wav" "$tmp/beep.wav" -b 16 "$tmp/$name.wav"
  # A fixed stream serial (oggenc picks a random one), so a remake gives the same bytes.
  oggenc -Q -q 4 -s "$(printf %s "$name" | cksum | cut -d' ' -f1)" -t "$name" -a velmora -o "$out/$name.ogg" "$tmp/$name.wav"
}

voice asustado es 88 185 "¡Ay, no! ¿Qué fue eso? ¡Tengo miedo!" tremolo 9 35 pitch 150
voice copiado es 48 155 "Copiado. Te recibo fuerte y claro." overdrive 4
voice enojado es 22 170 "¡Basta ya! ¡Esto es inaceptable!" pitch -250 overdrive 14 reverb 15
