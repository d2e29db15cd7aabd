#!/usr/bin/env python3
"""Builds the sample call's material from two synthetic voices, deterministically.

Usage: make-sample-call.py NEAR_VOICE.wav FAR_VOICE.wav OUT_FOLDER

The voices are mono 16-bit WAV files at 16,000 Hz (one speaker each). Written to OUT_FOLDER, all
16-bit mono at 16,000 Hz and of one length:
  near_speech.wav  the near-end speaker in a small room (direct sound and a decaying tail)
  noise.wav        the room's background noise (a fan's hum and broadband noise)
  dtmf.wav         a few keys pressed on the near-end phone
  microphone.wav   what the microphone picks up apart from the loudspeaker: the three above
  far_end.wav      the far-end speaker, as the VoIP program plays it
  timeline.txt     the call's stretches: "<start ms> <end ms> <what>" per line
The loudspeaker's echo is not mixed in here: the simulated room of the call adds it from what
the speaker really played.
"""
import math
import struct
import sys
import wave

RATE = 16000


def read_voice(path):
    with wave.open(path, "rb") as f:
        if f.getnchannels() != 1 or f.getsampwidth() != 2 or f.getframerate() != RATE:
            sys.exit(f"{path}: expected mono 16-bit {RATE} Hz")
        data = f.readframes(f.getnframes())
    return [v / 32768.0 for v in struct.unpack(f"<{len(data) // 2}h", data)]


def write_wav(path, samples):
    with wave.open(path, "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(RATE)
        f.writeframes(struct.pack(f"<{len(samples)}h",
                                  *(max(-32768, min(32767, int(round(v * 32768)))) for v in samples)))


class Lcg:
    """A fixed pseudo-random sequence, the same on every machine."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF

    def uniform(self):
        self.state = (self.state * 1664525 + 1013904223) & 0xFFFFFFFF
        return self.state / 4294967296.0 * 2.0 - 1.0


def trimmed(voice):
    """The voice without its leading and trailing silence."""
    loud = [i for i, v in enumerate(voice) if abs(v) > 0.01]
    return voice[loud[0]:loud[-1] + 1] if loud else voice


def fit(voice, seconds):
    """The voice repeated with short pauses, or cut, to fill the stretch."""
    want = int(seconds * RATE)
    out = []
    while len(out) < want:
        out += voice + [0.0] * (RATE // 4)
    return out[:want]


def place(track, at, samples):
    for i, v in enumerate(samples):
        track[at + i] = v


def level(samples, dbfs):
    """Scales the samples so that their active RMS is the given level."""
    active = [v for v in samples if abs(v) > 1e-4]
    rms = math.sqrt(sum(v * v for v in active) / max(1, len(active)))
    gain = 10 ** (dbfs / 20) / rms if rms > 0 else 0.0
    return [v * gain for v in samples]


def room(samples):
    """A small room: the direct sound and reflections decaying over about 150 ms."""
    taps = [(0, 1.0)]
    rng = Lcg(7)
    for k in range(1, 24):
        delay = int((3 + k * 6 + 2 * rng.uniform()) * RATE / 1000)
        taps.append((delay, 0.35 * math.exp(-k / 6.0) * (1 if rng.uniform() > 0 else -1)))
    out = [0.0] * len(samples)
    for delay, gain in taps:
        for i in range(delay, len(samples)):
            out[i] += gain * samples[i - delay]
    return out


def background(count):
    """A fan's hum (100 Hz and harmonics) under low-passed broadband noise, about -50 dBFS."""
    rng = Lcg(12345)
    out = []
    smooth = 0.0
    for i in range(count):
        smooth = 0.7 * smooth + 0.3 * rng.uniform()
        t = i / RATE
        hum = sum(math.sin(2 * math.pi * 100 * h * t) / h for h in (1, 2, 3))
        out.append(0.004 * smooth + 0.0015 * hum)
    return out


DTMF = {"1": (697, 1209), "5": (770, 1336), "9": (852, 1477), "#": (941, 1477)}


def keys(count, start_ms, pressed):
    out = [0.0] * count
    at = int(start_ms * RATE / 1000)
    for key in pressed:
        low, high = DTMF[key]
        for i in range(int(0.12 * RATE)):
            t = i / RATE
            out[at + i] = 0.1 * (math.sin(2 * math.pi * low * t) + math.sin(2 * math.pi * high * t))
        at += int(0.2 * RATE)
    return out


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    near_voice = trimmed(read_voice(sys.argv[1]))
    far_voice = trimmed(read_voice(sys.argv[2]))
    out = sys.argv[3]

    # The call's stretches, in seconds: who talks when.
    stretches = [
        (0.0, 1.5, "quiet"),
        (1.5, 8.0, "far end"),
        (8.0, 13.0, "near end"),
        (13.0, 14.5, "keys"),
        (14.5, 21.0, "far end"),
        (21.0, 25.0, "both"),
        (25.0, 26.0, "quiet"),
    ]
    total = int(stretches[-1][1] * RATE)
    near = [0.0] * total
    far = [0.0] * total
    for start, end, what in stretches:
        at = int(start * RATE)
        if what in ("near end", "both"):
            place(near, at, fit(near_voice, end - start - 0.3))
        if what in ("far end", "both"):
            place(far, at, fit(far_voice, end - start - 0.3))
    near = room(level(near, -24))
    far = level(far, -22)
    noise = background(total)
    dtmf = keys(total, 13300, "159#")
    microphone = [a + b + c for a, b, c in zip(near, noise, dtmf)]

    write_wav(f"{out}/near_speech.wav", near)
    write_wav(f"{out}/noise.wav", noise)
    write_wav(f"{out}/dtmf.wav", dtmf)
    write_wav(f"{out}/microphone.wav", microphone)
    write_wav(f"{out}/far_end.wav", far)
    with open(f"{out}/timeline.txt", "w") as f:
        for start, end, what in stretches:
            f.write(f"{int(start * 1000)} {int(end * 1000)} {what}\n")


if __name__ == "__main__":
    main()
