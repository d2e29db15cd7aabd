// Whole simulated calls through the audio side: the VoIP actor opens the virtual devices and
// plays the far end, the simulated microphone hears the near end and the room's echo of the
// speaker, and the driver loop runs the real capture and playback paths until the hang-up.
#include "app/audio/tests/windows/audio_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/audio/rate_converter.h"
#include "testsupport/audio/main_window_thread.h"
#include "testsupport/audio/simulated_call.h"
#include "testsupport/signals.h"
#include "testsupport/synthetic_speech.h"

using namespace signals;

namespace {

// Speech stand-in: voiced syllables of 240 ms with 120 ms pauses, the pitch period moving
// syllable by syllable, at the given rate.
Samples syllables(int32_t rate, int32_t basePeriod, int32_t amplitude, int32_t ms) {
  Samples out;
  const int32_t syllable = samplesFor(rate, 240);
  const int32_t pause = samplesFor(rate, 120);
  for (int32_t k = 0; static_cast<int32_t>(out.size()) < samplesFor(rate, ms); ++k) {
    const int32_t period = basePeriod * rate / 8000 + (k % 4) * rate / 8000;
    append(out, mix(voiced(period, amplitude, syllable, 0.995), noise(static_cast<uint32_t>(k + 1), amplitude / 20, syllable)));
    append(out, silence(pause));
  }
  out.resize(static_cast<size_t>(samplesFor(rate, ms)));
  return out;
}

double rms(const std::vector<int16_t>& s, size_t from, size_t to) {
  double sum = 0;
  to = std::min(to, s.size());
  if (to <= from) return 0;
  for (size_t i = from; i < to; ++i) sum += static_cast<double>(s[i]) * s[i];
  return std::sqrt(sum / static_cast<double>(to - from));
}

double db(double a, double b) { return 20 * std::log10((a + 1e-9) / (b + 1e-9)); }

// Where `needle`'s first sample lies in `hay`, found from a stretch of 256 samples that is not
// silence; -1 when there is none.
long offsetOf(const std::vector<int16_t>& hay, const std::vector<int16_t>& needle) {
  const size_t run = 256;
  size_t from = 0;
  while (from < needle.size() && needle[from] == 0) ++from;
  if (needle.size() < from + run) return -1;
  for (size_t at = from; at + run <= hay.size(); ++at) {
    if (std::equal(needle.begin() + static_cast<long>(from), needle.begin() + static_cast<long>(from + run),
                   hay.begin() + static_cast<long>(at))) {
      return static_cast<long>(at - from);
    }
  }
  return -1;
}

// How a played stream follows the stream that was sent: the samples left out between played
// samples. The latency cut leaves out single samples (never two side by side); a lost or spliced
// far-end piece leaves out hundreds. Within a run of equal samples (a pause) the cut's single
// samples cannot be placed and all show at the run's end: up to one in sixteen of the run, two
// more for the rounding of the pieces it was cut in, counts as one sample left out.
struct Following {
  size_t played = 0;      // samples of `played` found in `sent`, in order
  size_t longestGap = 0;  // most samples of `sent` left out between two played ones
  size_t lastAt = 0;      // where in `sent` the last one found lies
};

Following follow(const std::vector<int16_t>& played, const std::vector<int16_t>& sent) {
  Following f;
  size_t next = 0;  // the sent sample the next played one should be
  for (int16_t v : played) {
    size_t at = next;
    while (at < sent.size() && sent[at] != v) ++at;
    if (at == sent.size()) break;
    size_t gap = at - next;
    if (gap > 0 && next > 0 &&
        std::all_of(sent.begin() + static_cast<long>(next), sent.begin() + static_cast<long>(at),
                    [&](int16_t s) { return s == sent[next - 1]; })) {
      size_t runStart = next - 1;
      while (runStart > 0 && sent[runStart - 1] == sent[next - 1]) --runStart;
      if (gap <= (at - runStart) / 16 + 2) gap = 1;
    }
    f.longestGap = std::max(f.longestGap, gap);
    f.lastAt = at;
    next = at + 1;
    ++f.played;
  }
  return f;
}

// Follows a tone of `hz` and `amplitude` that was sent at `sentRate` and played at `rate` (a
// whole fraction of it) from played sample `first`, whose sent position is about `sentAt`: each
// played sample lies one step of sentRate / rate sent samples after the one before, or two
// steps where the latency cut left one out; a single sample off the path between two on it is
// the converter's block edge (a block that ends between two output positions leaves its last
// sample there). Counts the places where the tone leaves that path (a lost or spliced piece of
// the far end); the start counts as one when it lies elsewhere. Also tells the sent position of
// the last played sample, where the path reached it.
struct TonePath {
  size_t breaks = 0;
  double lastAt = 0;
};

TonePath followTone(const std::vector<int16_t>& played, size_t first, size_t last, double hz,
                    int32_t amplitude, int32_t sentRate, int32_t rate, double sentAt) {
  const double tolerance = 400;
  const double step = static_cast<double>(sentRate) / rate;
  const auto tone = [&](double position) { return amplitude * sineOfCycles(hz * position / sentRate); };
  const auto error = [&](size_t k, double position) { return std::abs(played[k] - tone(position)); };
  const auto fits = [&](size_t k, double position) { return error(k, position) <= tolerance; };
  // Moves *position from the played sample before k to k; false where the tone leaves the path.
  // Near the tone's peaks neighbouring samples differ little, so the path may stray one step
  // from the played samples: from `least` to `most` steps are taken, the best fitting number.
  const auto follow = [&](size_t k, double* position, double least, double most) {
    double best = -1;
    for (double steps = most; steps >= least; --steps) {
      if (fits(k, *position + steps * step) &&
          (best < 0 || error(k, *position + steps * step) <= error(k, *position + best * step))) {
        best = steps;
      }
    }
    if (best >= 0) {
      *position += best * step;
      return true;
    }
    if (k + 1 < last && (fits(k + 1, *position + 2 * step) || fits(k + 1, *position + 3 * step))) {
      *position += step;  // one sample off the path between two on it: not a lost piece
      return true;
    }
    return false;
  };
  // The sent position of played sample k, within `reach` of `around`, that the next 32 played
  // samples follow with the fewest breaks; true when they follow it without any. Sample k itself
  // lies there or is a single sample off the path, as at a block edge.
  const auto acquire = [&](size_t k, double around, double reach, double* position) {
    size_t fewest = SIZE_MAX;
    for (double at = around - reach; at <= around + reach; at += 1) {
      double path = at - step;
      if (!follow(k, &path, 1, 1)) continue;
      size_t missed = 0;
      for (size_t i = 1; i < 32 && k + i < last; ++i) {
        if (!follow(k + i, &path, 0, 3)) {
          ++missed;
          path += step;
        }
      }
      if (missed < fewest) {
        fewest = missed;
        *position = at;
      }
    }
    if (fewest == SIZE_MAX) *position = around;
    return fewest == 0;
  };
  TonePath path;
  double position = 0;
  if (!acquire(first, sentAt, 2 * step, &position)) {
    ++path.breaks;
    acquire(first, sentAt, sentRate / hz, &position);
  }
  for (size_t k = first + 1; k < last; ++k) {
    if (!follow(k, &position, 0, 3)) {
      ++path.breaks;
      acquire(k, position + step, sentRate / hz, &position);
    }
  }
  path.lastAt = position;
  return path;
}

class WholeCallTest : public AudioTest {};

}  // namespace

// With filtering off the virtual microphone hears the microphone sample for sample, and the
// speaker plays the far end sample for sample.
TEST_F(WholeCallTest, UnfilteredCallPassesBothDirectionsExactly) {
  sim::CallSettings call;
  call.filtering = false;
  call.echoCancellation = false;
  call.noiseReduction = false;
  call.nearEnd.speech = syllables(16000, 60, 6000, 3000);
  call.voip.farEnd = syllables(16000, 90, 5000, 3000);
  call.lengthMilliseconds = 3000;
  // The process runs at high priority while the call's audio flows (judged from the first second
  // on, when capture has surely started), at normal priority after.
  std::vector<DWORD> priorities;
  call.progress = [&priorities](DWORD played) {
    if (played >= 1000) priorities.push_back(GetPriorityClass(GetCurrentProcess()));
  };
  const sim::CallOutcome outcome = sim::runCall(*wave, call);
  ASSERT_TRUE(outcome.loopEnded);
  ASSERT_FALSE(priorities.empty());
  for (DWORD priority : priorities) EXPECT_EQ(priority, static_cast<DWORD>(HIGH_PRIORITY_CLASS));
  EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), static_cast<DWORD>(NORMAL_PRIORITY_CLASS));

  const std::vector<int16_t> microphone = sim::samplesOf(outcome.microphone);
  const std::vector<int16_t> heard = sim::samplesOf(outcome.virtualMic);
  ASSERT_GT(heard.size(), 16000u * 2);
  // The virtual microphone's samples are one unbroken run of the microphone's.
  const long at = offsetOf(microphone, heard);
  ASSERT_GE(at, 0);
  const size_t start = static_cast<size_t>(at);
  const size_t common = std::min(heard.size(), microphone.size() - start);
  EXPECT_TRUE(std::equal(heard.begin(), heard.begin() + static_cast<long>(common),
                         microphone.begin() + static_cast<long>(start)));
  EXPECT_EQ(outcome.lostMicrophoneBytes, 0u);

  // The speaker played the far end in order from where the far end that waited for the speaker's
  // start ends (two seconds at most) on, nothing added and nothing lost but the single samples
  // of a latency cut on a busy machine (the far end's pauses too: a piece of silence lost shifts
  // what follows).
  const size_t dropped = droppedFarEndBytes() / 2;
  EXPECT_LE(dropped, 16000u * 2);
  const std::vector<int16_t> played = sim::samplesOf(outcome.speaker);
  const std::vector<int16_t> sent(call.voip.farEnd.begin() + static_cast<long>(std::min(dropped, call.voip.farEnd.size())),
                                  call.voip.farEnd.end());
  const Following following = follow(played, sent);
  // The far end goes on until the hang-up, so what had not reached the speaker then depends on
  // timing: what the driver and the speaker ring still held when the speaker stopped (more where
  // a stall had left the speaker behind) and channel 1's unfinished last frame of 64 samples.
  // It is accounted for sample for sample, and the samples left out on the way are at most the
  // latency cut's one in sixteen.
  ASSERT_FALSE(played.empty());
  const long sentByVoip = static_cast<long>(outcome.farEndSentBytes / 2) - static_cast<long>(dropped);
  const long unread = static_cast<long>(outcome.farEndUnreadBytes / 2);
  const long waiting = wave->speakerRingFilled / 2;
  const long unfinishedFrame = (sentByVoip - unread) % 64;
  const long notReached = sentByVoip - 1 - static_cast<long>(following.lastAt);
  const long leftOut = static_cast<long>(following.lastAt + 1 - following.played);
  std::printf("far end dropped at the speaker's start: %zu samples; %zu of the %ld after it played, "
              "at most %zu left out together, %ld left out in all; %ld not reached: %ld unread in "
              "the driver, %ld in the speaker ring, %ld in an unfinished frame\n",
              dropped, played.size(), sentByVoip, following.longestGap, leftOut, notReached, unread,
              waiting, unfinishedFrame);
  EXPECT_EQ(following.played, played.size()) << "a sample the far end did not send, or out of order";
  EXPECT_LE(following.longestGap, 2u) << "a piece of the far end was lost";
  // A rest in the ring may have come through the latency cut: 60 samples there stand for 64.
  EXPECT_GE(notReached, unread + waiting + unfinishedFrame - 1);
  EXPECT_LE(notReached, unread + waiting + (waiting + 14) / 15 + unfinishedFrame + 2);
  EXPECT_LE(leftOut, static_cast<long>(following.lastAt + 1) / 16);
  EXPECT_EQ(wave->driverCaptureFormat.nSamplesPerSec, 16000u);
}

// Samples by which the content of `after` lags that of `before` (0 to 250 ms at 16 kHz), on
// [from, to) of `before`. Both count from the capture's start, sample for sample.
size_t lagOf(const std::vector<int16_t>& before, const std::vector<int16_t>& after, size_t from, size_t to) {
  size_t best = 0;
  double bestScore = -1e300;
  for (size_t lag = 0; lag < 4000; lag += 1) {
    double score = 0;
    for (size_t i = from; i < to && i + lag < after.size(); i += 2) score += double(before[i]) * after[i + lag];
    if (score > bestScore) {
      bestScore = score;
      best = lag;
    }
  }
  return best;
}

// With filtering on, echo cancellation and noise reduction on: the room's echo of the far end is
// taken out of what the other party hears, the near end's speech is kept, and the speech is held
// back no longer than a call bears. The far end plays alone for 4.5 s, then the near end talks
// over it for 2 s, then alone: a canceller that only mutes the output while the far end plays
// would remove the echo alone but not in double talk, where the near end has to pass. The far
// end varies as speech does: a voice of steady syllables at one pitch each would echo alike at
// many delays, which a canceller cannot tell apart.
TEST_F(WholeCallTest, FilteredCallRemovesTheEchoAndKeepsTheNearEnd) {
  const int32_t rate = 16000;
  sim::CallSettings call;
  call.nearEnd.speech = silence(samplesFor(rate, 4500));
  append(call.nearEnd.speech, syllables(rate, 60, 5000, 4500));
  call.nearEnd.echoGain = 0.4;
  call.nearEnd.echoDelayMs = 40;
  call.nearEnd.echoTaps = 4;
  call.nearEnd.echoTapSpacingMs = 7;
  call.nearEnd.echoDecay = 0.5;
  call.voip.farEnd = syntheticSpeech(7, rate, samplesFor(rate, 6500), 9000.0);
  call.lengthMilliseconds = 10000;
  const sim::CallOutcome outcome = sim::runCall(*wave, call);
  ASSERT_TRUE(outcome.loopEnded);
  ASSERT_EQ(outcome.microphoneFormat.nSamplesPerSec, static_cast<DWORD>(rate));
  ASSERT_EQ(outcome.microphoneFormat.wBitsPerSample, 16);

  // The microphone's sample k is the near end's sample k plus the room's echo.
  const std::vector<int16_t> microphone = sim::samplesOf(outcome.microphone);
  std::vector<int16_t> nearEnd(microphone.size(), 0);
  std::vector<int16_t> echo(microphone.size(), 0);
  for (size_t k = 0; k < microphone.size(); ++k) {
    nearEnd[k] = k < call.nearEnd.speech.size() ? call.nearEnd.speech[k] : 0;
    echo[k] = static_cast<int16_t>(microphone[k] - nearEnd[k]);
  }
  const std::vector<int16_t> heard = sim::samplesOf(outcome.virtualMic);
  ASSERT_GT(heard.size(), static_cast<size_t>(samplesFor(rate, 8500)));
  const size_t lag = lagOf(microphone, heard, samplesFor(rate, 7000), samplesFor(rate, 8500));
  auto window = [&](const std::vector<int16_t>& s, int32_t fromMs, int32_t toMs, size_t shift) {
    return rms(s, samplesFor(rate, fromMs) + shift, samplesFor(rate, toMs) + shift);
  };
  // The far end alone, once the canceller has had 2.5 s to converge.
  const double echoRemoved = db(window(microphone, 2500, 4200, 0), window(heard, 2500, 4200, lag));
  // The near end alone.
  const double nearChange = db(window(heard, 7000, 8500, lag), window(microphone, 7000, 8500, 0));
  // Double talk: what the other party heard, fitted as a multiple of the near end plus a multiple
  // of the room's echo (least squares); the second multiple is the echo left.
  const size_t talkFrom = static_cast<size_t>(samplesFor(rate, 4700));
  const size_t talkTo = static_cast<size_t>(samplesFor(rate, 6300));
  ASSERT_LT(talkTo + lag, heard.size());
  double nn = 0, ee = 0, ne = 0, hn = 0, he = 0;
  for (size_t k = talkFrom; k < talkTo; ++k) {
    const double h = heard[k + lag], n = nearEnd[k], e = echo[k];
    nn += n * n;
    ee += e * e;
    ne += n * e;
    hn += h * n;
    he += h * e;
  }
  EXPECT_GT(std::sqrt(ee / static_cast<double>(talkTo - talkFrom)), 300.0);  // the far end echoed
  const double det = nn * ee - ne * ne;
  const double nearShare = (hn * ee - he * ne) / det;
  const double echoShare = (he * nn - hn * ne) / det;
  const double echoRemovedInDoubleTalk = -20 * std::log10(std::abs(echoShare) + 1e-9);
  const double nearChangeInDoubleTalk = 20 * std::log10(std::max(nearShare, 1e-9));

  // From the moment the microphone heard a sound to the moment the other party got it: the
  // devices' and the driver's own times, plus any shift of the content itself.
  const double delayMs = sim::deliveryDelayMs(outcome) + static_cast<double>(lag) * 1000.0 / rate;
  RecordProperty("echo_removed_db", std::to_string(echoRemoved));
  RecordProperty("near_end_change_db", std::to_string(nearChange));
  RecordProperty("double_talk_echo_removed_db", std::to_string(echoRemovedInDoubleTalk));
  RecordProperty("double_talk_near_end_change_db", std::to_string(nearChangeInDoubleTalk));
  RecordProperty("delay_ms", std::to_string(delayMs));
  std::printf("echo removed %.1f dB, near end %+.1f dB; in double talk echo removed %.1f dB, near "
              "end %+.1f dB; delay through the filter %.1f ms; far end dropped at the speaker's "
              "start %.0f ms\n",
              echoRemoved, nearChange, echoRemovedInDoubleTalk, nearChangeInDoubleTalk, delayMs,
              static_cast<double>(droppedFarEndBytes()) * 1000.0 / (rate * 2));
  // The room really echoed the far end; how loudly in this stretch depends on how much of the far
  // end was dropped at the speaker's start (292 was measured once).
  EXPECT_GT(window(microphone, 2500, 4200, 0), 150.0);
  EXPECT_GE(echoRemoved, 20.0);
  EXPECT_NEAR(nearChange, 0.0, 4.0);
  // Measured over 80 runs (20 of them with two busy loops on the test's cores): 34 to 59 dB of
  // the echo removed in double talk, the near end 1.9 to 4.1 dB quieter (before the reference
  // was brought level with the microphone at the speaker's start, the lowest were 22 and 27 dB).
  // A canceller that passed the echo while the near end talks would leave 0 dB, one that muted
  // would lose the near end.
  EXPECT_GE(echoRemovedInDoubleTalk, 25.0);
  EXPECT_GT(nearChangeInDoubleTalk, -6.0);
  EXPECT_LT(nearChangeInDoubleTalk, 1.0);
  // At least the capture buffer's own wait; at most what keeps a conversation natural.
  EXPECT_GT(delayMs, 5.0);
  EXPECT_LT(delayMs, 100.0);

  // The speaker received the far end (channel 1 filtered: its level, not its samples).
  const std::vector<int16_t> played = sim::samplesOf(outcome.speaker);
  EXPECT_NEAR(db(rms(played, 0, played.size()), rms(call.voip.farEnd, 0, call.voip.farEnd.size())), 0.0, 6.0);
}

// Where rates differ the virtual microphone receives the microphone's samples converted, and the
// speaker the far end converted, each as a steady stream: as long as was sent, without gaps.
TEST_F(WholeCallTest, UnfilteredCallConvertsWhereRatesDiffer) {
  sim::CallSettings call;
  call.filtering = false;
  call.echoCancellation = false;
  call.noiseReduction = false;
  call.microphoneFormats = {{16000, 16}};
  call.speakerFormats = {{16000, 16}};
  call.voip.captureFormat = sim::pcmFormat(48000, 16);
  call.voip.speakerFormat = sim::pcmFormat(48000, 16);
  // Steady tones, so that any gap or shortfall shows. The microphone's tone goes on for as long
  // as capture runs (3.3 s hold whole cycles, so it loops without a seam): capture may stop a
  // little after the call's 3.3 s, and a tone that ended there would read as audio off phase.
  call.nearEnd.speech = sine(16000, 300, 8000, samplesFor(16000, 3300));
  call.nearEnd.loop = true;
  call.voip.farEnd = sine(48000, 440, 8000, samplesFor(48000, 2500));
  call.lengthMilliseconds = 3300;
  const sim::CallOutcome outcome = sim::runCall(*wave, call);
  ASSERT_TRUE(outcome.loopEnded);
  ASSERT_EQ(outcome.microphoneFormat.nSamplesPerSec, 16000u);
  ASSERT_EQ(outcome.speakerFormat.nSamplesPerSec, 16000u);

  // Microphone to virtual microphone: 16,000 to 48,000 Hz, three times as many samples.
  const std::vector<int16_t> heard = sim::samplesOf(outcome.virtualMic);
  const double micRatio = static_cast<double>(heard.size()) / static_cast<double>(outcome.microphone.size() / 2);
  std::printf("virtual microphone got %.4f samples per microphone sample; the microphone lost %llu "
              "bytes with no buffer queued\n",
              micRatio, static_cast<unsigned long long>(outcome.lostMicrophoneBytes));
  // The far end at the speaker: 48,000 to 16,000 Hz, a third as many.
  const std::vector<int16_t> played = sim::samplesOf(outcome.speaker);
  size_t first = 0, last = played.size();
  while (first < played.size() && played[first] == 0) ++first;
  while (last > first && played[last - 1] == 0) --last;
  size_t gaps = 0;
  for (size_t i = first + 2; i < last; ++i) gaps += played[i] == 0 && played[i - 1] == 0 && played[i - 2] == 0;
  EXPECT_EQ(gaps, 0u);
  // The far end that waited in the driver while the speaker was starting is not played.
  const size_t dropped = droppedFarEndBytes() / 2;
  EXPECT_LE(dropped, 48000u * 2);
  // The far end's tone keeps its phase at the speaker from the first sample after the dropped
  // ones on: a lost or spliced piece shifts it (a 1,000-byte read is 10.4 ms, 4.58 cycles). The
  // path also tells which far-end sample the speaker played last; the converter keeps sent sample
  // 3k + 2 (counted from the first kept one) as the speaker's sample k.
  const TonePath path =
      followTone(played, first, last, 440, 8000, 48000, 16000, static_cast<double>(dropped));
  const auto speakerIndex = [&](double sentAt) {
    return static_cast<long>(std::lround((sentAt - static_cast<double>(dropped) - 2) / 3));
  };
  // What the driver loop read of the far end: after a stall some may still wait in the driver at
  // the hang-up.
  const long sentByVoip = static_cast<long>(outcome.farEndSentBytes / 2) - static_cast<long>(dropped);
  const long unread = static_cast<long>(outcome.farEndUnreadBytes / 2);
  const long converted = (sentByVoip - unread + 2) / 3;
  const long lastIndex = speakerIndex(path.lastAt);
  // What the speaker had not been handed of it when it stopped after the hang-up: the speaker
  // ring's content (a rest below one 500-byte block waits for more audio; more where a stall had
  // left the speaker behind) and channel 1's unfinished last frame of 64 samples. A fixed share of
  // the call's length cannot stand for it: after a stall the latency cut leaves out about one
  // sample in sixteen while the ring holds more than 50 ms, so the far end may end tens of
  // milliseconds short without a sample lost.
  const long waiting = wave->speakerRingFilled / 2;
  const long unfinishedFrame = converted % 64;
  const long notReached = converted - 1 - lastIndex;
  const long leftOut = lastIndex + 1 - static_cast<long>(last - first);
  std::printf("far end at the speaker %.4f s of %.4f s kept (%.4f s dropped at its start, "
              "%ld samples unread in the driver): %ld samples left out by the latency cut, %ld "
              "still waiting at the hang-up and %ld in an unfinished frame, %ld not reached; its "
              "tone left its phase %zu times\n",
              static_cast<double>(last - first) / 16000.0, static_cast<double>(converted) / 16000.0,
              static_cast<double>(dropped) / 48000.0, unread, leftOut, waiting, unfinishedFrame,
              notReached, path.breaks);
  EXPECT_EQ(path.breaks, 0u);
  // A rest that waits in the ring may have come through the latency cut: 60 samples there stand
  // for 64 sent. The path places the last played sample within one sample.
  EXPECT_GE(notReached, waiting + unfinishedFrame - 1);
  EXPECT_LE(notReached, waiting + (waiting + 14) / 15 + unfinishedFrame + 2);
  EXPECT_GE(leftOut, 0);
  EXPECT_LE(leftOut, (lastIndex + 1) / 16);
  // The microphone's tone arrives whole: every sample within the interpolation's reach of the
  // microphone's samples, three positions to each. A conversion that falls short at each 4 ms
  // frame would shift its phase frame by frame, a piece lost or spliced on the way shifts all
  // that follows. The reference is what the microphone delivered, not the ideal tone: on a busy
  // machine the device may find no buffer queued and lose audio (as a real one would), which
  // breaks the tone's phase where it did. It may do so only where it reported the loss: the
  // microphone's pieces lie one after another in the device's time but for the bytes it lost.
  const std::vector<int16_t> microphone = sim::samplesOf(outcome.microphone);
  const std::vector<sim::CaptureTiming>& pieces = outcome.microphoneTimings;
  ASSERT_FALSE(pieces.empty());
  const double bytesPerMs = outcome.microphoneFormat.nAvgBytesPerSec / 1000.0;
  uint64_t skipped = 0;  // bytes of the device's time between its pieces
  for (size_t k = 1; k < pieces.size(); ++k) {
    const double bytesBetween = (pieces[k].firstSampleMs - pieces[k - 1].firstSampleMs) * bytesPerMs;
    const auto length = static_cast<double>(pieces[k].offset - pieces[k - 1].offset);
    skipped += static_cast<uint64_t>(std::max(0.0, std::round(bytesBetween - length)));
  }
  EXPECT_LE(skipped, outcome.lostMicrophoneBytes) << "a gap in capture the device did not report";
  // Output position k of the microphone at 48,000 Hz, filled in as the converter does.
  const auto upsampled = [&](size_t k) {
    const size_t j = k / 3;
    const int32_t from = microphone[j];
    const int32_t to = j + 1 < microphone.size() ? microphone[j + 1] : from;
    return from + static_cast<int32_t>(k % 3) * ((to - from) / 3);
  };
  // Where the microphone's first sample reached the virtual microphone: by the leading silence's
  // end within a sample, and exactly by the closest fit (a seam the device made must be compared
  // with the same jump, not one sample beside it).
  const auto errorFrom = [&](size_t from, size_t count, double* sum) {
    size_t off = 0;
    for (size_t i = from; i < heard.size() && i < from + count && (i - from) / 3 < microphone.size(); ++i) {
      const int32_t error = std::abs(heard[i] - upsampled(i - from));
      *sum += error;
      off += error > 400;
    }
    return off;
  };
  size_t start = 0;
  while (start < heard.size() && heard[start] == 0) ++start;
  size_t micFirst = start;
  double leastError = 1e300;
  for (size_t at = start > 0 ? start - 1 : 0; at <= start + 1; ++at) {
    double error = 0;
    errorFrom(at, 4800, &error);
    if (error < leastError) {
      leastError = error;
      micFirst = at;
    }
  }
  double error = 0;
  EXPECT_EQ(errorFrom(micFirst, heard.size(), &error), 0u);
}

// What the tray program is told while a filtered call starts, runs and ends. The status window
// is repainted with both sides on while the call runs and with both off after the hang-up. The
// tray icon turns idle as capture starts, stays idle (shown again about once a second) while the
// near end is silent, follows the near end's speech, and is idle again once capture stops. Both
// sides run at one rate, so the echo-cancellation warning never shows; the stop clears it.
TEST_F(WholeCallTest, TheTrayProgramFollowsTheCall) {
  std::mutex paintsMutex;
  std::vector<std::pair<bool, bool>> paints;  // capture and speaker on, at each repaint
  MainWindowThread window([&] {
    const std::pair<bool, bool> state{wave->captureActive != 0, wave->speakerActive != 0};
    std::lock_guard<std::mutex> lock(paintsMutex);
    if (paints.empty() || paints.back() != state) paints.push_back(state);
  });
  const int32_t rate = 16000;
  sim::CallSettings call;
  call.nearEnd.speech = silence(samplesFor(rate, 1600));
  append(call.nearEnd.speech, syllables(rate, 60, 6000, 1800));
  call.voip.farEnd = syllables(rate, 90, 3000, 3400);
  call.lengthMilliseconds = 3400;
  const sim::CallOutcome outcome = sim::runCall(*wave, call);
  ASSERT_TRUE(outcome.loopEnded);
  Sleep(300);  // the last repaint reaches the window

  std::vector<std::pair<bool, bool>> seen;
  {
    std::lock_guard<std::mutex> lock(paintsMutex);
    seen = paints;
  }
  ASSERT_FALSE(seen.empty());
  EXPECT_NE(std::find(seen.begin(), seen.end(), std::make_pair(true, true)), seen.end());
  EXPECT_EQ(seen.back(), std::make_pair(false, false));

  const doubles::ControllerCalls calls = doubles::controllerCalls();
  const std::vector<std::string>& icons = calls.trayIcons;
  ASSERT_GE(icons.size(), 4u);
  // Capture's start, then the silent stretch's first second shown again unchanged.
  EXPECT_EQ(icons[0], "idle");
  EXPECT_EQ(icons[1], "idle");
  const auto spoken = std::find_if(icons.begin(), icons.end(), [](const std::string& icon) { return icon != "idle"; });
  EXPECT_NE(spoken, icons.end()) << "the near end's speech never showed";
  EXPECT_EQ(icons.back(), "idle");
  EXPECT_EQ(calls.aecWarning, 0);
  EXPECT_GE(calls.stopAecWarning, 1);
  EXPECT_EQ(calls.fatalErrors, 0);
}
