#!/usr/bin/env python3
"""Writes the registration ding, Talvenor_Oru_Ding.wav: a short bell-like tone, 0.4 s of 16,000 Hz
mono 16-bit PCM behind the canonical 44-byte WAV header. Everything is integer arithmetic with
the constants below, so the file is the same byte for byte on every machine.

Usage: make-ding.py OUTPUT"""
import struct
import sys

RATE = 16000
SAMPLES = 6400  # 0.4 s
ATTACK = 80  # 5 ms linear rise
RELEASE = 320  # 20 ms linear fall at the end
AMPLITUDE = 12000  # peak of each partial's oscillator

# Partials: oscillator step e = round(2 sin(pi f / RATE) * 32768), and the weight in eighths.
# 880 Hz: 11267.5 -> 11268; 1760 Hz: 22199.5 -> 22200.
PARTIALS = [(11268, 5), (22200, 2)]
# Per-sample decay of the envelope in Q15: exp(-1 / 1600) * 32768 = 32747.5 -> 32747 (about
# 0.1 s to fall to a third).
DECAY_Q15 = 32747


def samples():
    # Each partial is a coupled-form oscillator (x, y) in integers: stable, and its frequency is
    # fixed by the step alone.
    state = [[AMPLITUDE, 0] for _ in PARTIALS]
    envelope = 32767  # Q15
    out = []
    for n in range(SAMPLES):
        mix = 0
        for (step, weight), osc in zip(PARTIALS, state):
            osc[0] -= (step * osc[1]) >> 15
            osc[1] += (step * osc[0]) >> 15
            mix += weight * osc[1]
        mix >>= 3
        value = (mix * envelope) >> 15
        if n < ATTACK:
            value = value * n // ATTACK
        if n >= SAMPLES - RELEASE:
            value = value * (SAMPLES - 1 - n) // RELEASE
        else:
            envelope = (envelope * DECAY_Q15) >> 15
        out.append(max(-32768, min(32767, value)))
    return out


def wav(data):
    body = struct.pack("<%dh" % len(data), *data)
    header = b"RIFF" + struct.pack("<I", 36 + len(body)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 1, 1, RATE, RATE * 2, 2, 16)
    header += b"data" + struct.pack("<I", len(body))
    return header + body


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(sys.argv[1], "wb") as f:
        f.write(wav(samples()))


if __name__ == "__main__":
    main()
