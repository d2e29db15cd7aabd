#!/usr/bin/env python3
"""Writes the short report of a played sample call and its picture.

Usage: call-report.py CALL_FOLDER

CALL_FOLDER holds the material of make-sample-call.py (timeline.txt, far_end.wav, microphone.wav,
near_speech.wav) and what the
call player wrote: mic_captured.wav (what the microphone picked up: the near end, the room's
noise, the keys and the loudspeaker's echo), virtual_mic.wav (what the VoIP program heard),
speaker.wav (what the user heard) and player.txt (the player's own figures, "name value" lines;
delivery_delay_ms is the time from the microphone hearing a sample to the virtual microphone
receiving the same sample position, by the simulated devices' and driver's clocks).
Writes report.txt and call.png (spectrograms, drawn by sox) into the same folder.
"""
import math
import struct
import subprocess
import sys
import wave

RATE = 16000


def read(path):
    with wave.open(path, "rb") as f:
        rate, width = f.getframerate(), f.getsampwidth()
        data = f.readframes(f.getnframes())
    if width != 2 or rate != RATE:
        sys.exit(f"{path}: expected 16-bit {RATE} Hz")
    return [v / 32768.0 for v in struct.unpack(f"<{len(data) // 2}h", data)]


def stretches(folder):
    result = []
    with open(f"{folder}/timeline.txt") as f:
        for line in f:
            start, end, what = line.split(maxsplit=2)
            result.append((int(start) * RATE // 1000, int(end) * RATE // 1000, what.strip()))
    return result


def rms(samples):
    return math.sqrt(sum(v * v for v in samples) / max(1, len(samples))) + 1e-9


def db(ratio):
    return 20 * math.log10(ratio)


def correlation(a, b, lag, start, count):
    return sum(a[start + i] * b[start + i + lag] for i in range(count))


def content_lag(before, after, start, end):
    """Samples by which the content of `after` lags that of `before` when both are counted from
    the capture's start, found on the stretch [start, end)."""
    block = 16
    coarse_a = [sum(before[i:i + block]) for i in range(start, end, block)]
    coarse_b = [sum(after[i:i + block]) for i in range(start, end + 4000, block)]
    span = len(coarse_a) - 1
    best = max(range(0, 250), key=lambda lag: correlation(coarse_a, coarse_b, lag, 0, span - 250))
    centre = best * block
    window = min(8000, end - start - centre - 64)
    return max(range(max(0, centre - 32), centre + 33),
               key=lambda lag: correlation(before, after, lag, start, window))


def double_talk(captured, microphone, near_speech, shifted, start, end):
    """While both talk: what the other party heard, fitted (least squares) as a multiple of the
    near end's speech plus a multiple of the loudspeaker's echo (what the microphone captured
    beyond the room's own sound). Returns the near end's change and the echo removed, in dB."""
    nn = ee = ne = hn = he = 0.0
    for i in range(start, end):
        n = near_speech[i]
        e = captured[i] - microphone[i]
        h = shifted[i]
        nn += n * n
        ee += e * e
        ne += n * e
        hn += h * n
        he += h * e
    det = nn * ee - ne * ne
    near_share = (hn * ee - he * ne) / det
    echo_share = (he * nn - hn * ne) / det
    return db(max(near_share, 1e-9)), -db(abs(echo_share) + 1e-9)


def main():
    folder = sys.argv[1]
    captured = read(f"{folder}/mic_captured.wav")
    heard = read(f"{folder}/virtual_mic.wav")
    microphone = read(f"{folder}/microphone.wav")
    near_speech = read(f"{folder}/near_speech.wav")
    player = {}
    with open(f"{folder}/player.txt") as f:
        for line in f:
            name, value = line.split(maxsplit=1)
            player[name] = value.strip()

    parts = stretches(folder)
    near = next(p for p in parts if p[2] == "near end")
    lag = content_lag(captured, heard, near[0], near[1])
    # The recordings are compared position by position; the time the audio took to get through
    # comes from the player's clocks, plus any shift of the content on top.
    delay_ms = float(player.get("delivery_delay_ms", "nan")) + lag * 1000 / RATE
    shifted = heard[lag:] + [0.0] * lag

    def change(what, pick=None):
        chosen = [p for p in parts if p[2] == what]
        if pick is not None:
            chosen = [chosen[pick]]
        before = [v for s, e, _ in chosen for v in captured[s:e]]
        after = [v for s, e, _ in chosen for v in shifted[s:e]]
        return db(rms(before) / rms(after))

    both = next(p for p in parts if p[2] == "both")
    both_end = min(both[1], len(captured), len(microphone), len(near_speech))
    talk_near, talk_echo = double_talk(captured, microphone, near_speech, shifted, both[0], both_end)

    lines = [
        "Sample call through the voice filter",
        f"  call length                     {len(captured) / RATE:.1f} s",
        f"  background noise removed        {change('quiet'):.1f} dB (quiet stretches)",
        f"  far end's echo removed          {change('far end', 0):.1f} dB (far end alone) while the filter learns the room,"
        f" {change('far end', 1):.1f} dB after",
        f"  near-end speech kept            {-change('near end'):+.1f} dB (level out against level in)",
        f"  while both talk                 near end kept {talk_near:+.1f} dB, echo removed {talk_echo:.1f} dB"
        f" (fitted as near end plus echo)",
        f"  delay through the filter        {delay_ms:.1f} ms (microphone to the other party)",
        f"  processing cost per frame       {player.get('cost_per_frame_us', '?')} us"
        f" for one {player.get('frame_ms', '4')} ms frame through both channels",
        f"  speaker received                {player.get('speaker_seconds', '?')} s of the far end",
        f"  gaps in the audio               {player.get('gaps', '?')}",
    ]
    if rms(heard) < 1e-6:
        lines.append("  (the other party heard only silence: the filter gave no sound out)")
    lines += [
        "",
        "Files: mic_captured.wav (what the microphone heard), virtual_mic.wav (what the other",
        "party hears), far_end.wav (what the other party said), speaker.wav (what you hear),",
        "call.png (spectrograms of the four, top to bottom).",
    ]
    with open(f"{folder}/report.txt", "w") as f:
        f.write("\n".join(lines) + "\n")
    print("\n".join(lines))

    subprocess.run(["sox", "-M", f"{folder}/mic_captured.wav", f"{folder}/virtual_mic.wav",
                    f"{folder}/far_end.wav", f"{folder}/speaker.wav", f"{folder}/all_four.wav"],
                   check=True)
    subprocess.run(["sox", f"{folder}/all_four.wav", "-n", "spectrogram", "-x", "1600", "-Y", "900",
                    "-t", "Sample call: microphone, to the other party, from the other party, speaker",
                    "-o", f"{folder}/call.png"], check=True)


if __name__ == "__main__":
    main()
