#include "tone_detector.h"

#include <algorithm>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cycle_ring.h"
#include "engine/core/1_entry/channel_context.h"
#include "sample_ring.h"

namespace {

// 2 cos(6.283185308 f / 8,000) for 697, 770, 852, 941, 1,209, 1,336, 1,477 and 1,633 Hz, written
// out so that every build holds the same coefficients whatever its maths library.
constexpr double kCoefficients[ToneDetector::kTones] = {
    1.7077378092744941, 1.6452810359519268, 1.5686869837584192, 1.4782045681101708,
    1.1641040228256945, 0.9963702104413886, 0.7986183889488973, 0.568532706454086,
};

constexpr char kDigits[4][4] = {
    {'1', '2', '3', 'A'},
    {'4', '5', '6', 'B'},
    {'7', '8', '9', 'C'},
    {'*', '0', '#', 'D'},
};

// Band-pass around 2,100 Hz; symmetric, so taps 10..19 mirror taps 0..9.
constexpr float kHalfTaps[ToneDetector::kTaps / 2] = {
    -0.0454531f, 0.00545f,    0.0462521f, -0.0129901f, -0.0454643f,
    0.0204999f,  0.0430775f, -0.0276004f, -0.0391751f, 0.0339313f,
};

constexpr double kMinimumEnergy = 400000.0;

}  // namespace

ToneDetector::ToneDetector() {
  for (int32_t i = 0; i < kTones; ++i) adCoeff[i] = kCoefficients[i];
  for (int32_t i = 0; i < kTaps / 2; ++i) {
    afTaps[i] = kHalfTaps[i];
    afTaps[kTaps - 1 - i] = kHalfTaps[i];
  }
}

void ToneDetector::reset() {
  ChannelContext* const context = pContext;
  *this = ToneDetector{};
  pContext = context;
}

void ToneDetector::feedDtmf(const CycleRecord& record) {
  SampleRing& ring = *pContext->pSampleRing;
  // What dtmfStep does tick by tick, in runs that end where a block does.
  for (int32_t t = record.StartIndex; t <= record.EndIndex;) {
    const int32_t n = std::min(record.EndIndex - t + 1, kBlockSamples - iBlockCount);
    filterRun(ring, t, n);
    t += n;
    iBlockCount += n;
    if (iBlockCount >= kBlockSamples) finishBlock();
  }
}

void ToneDetector::filterRun(SampleRing& ring, int32_t first, int32_t n) {
  // The run's ticks straight from the ring's array: one piece, or two where it wraps.
  const int32_t index = ring.ringIndex(first);
  const int32_t piece = std::min(n, SampleRing::kTicks - index);
  filterTicks(ring.asTicks + index, piece);
  if (n > piece) filterTicks(ring.asTicks, n - piece);
}

void ToneDetector::filterTicks(const int16_t* ticks, int32_t n) {
#if defined(__SSE2__)
  // Two tones per register, held in named registers over the run; each lane multiplies,
  // subtracts and adds exactly as the scalar step does. The new value goes into the register
  // of the oldest, so two ticks a pass leave the registers as they were and nothing is moved.
  static_assert(kTones == 8);
  const __m128d c0 = _mm_loadu_pd(adCoeff), c1 = _mm_loadu_pd(adCoeff + 2);
  const __m128d c2 = _mm_loadu_pd(adCoeff + 4), c3 = _mm_loadu_pd(adCoeff + 6);
  __m128d a0 = _mm_loadu_pd(adQ1), a1 = _mm_loadu_pd(adQ1 + 2);
  __m128d a2 = _mm_loadu_pd(adQ1 + 4), a3 = _mm_loadu_pd(adQ1 + 6);
  __m128d b0 = _mm_loadu_pd(adQ2), b1 = _mm_loadu_pd(adQ2 + 2);
  __m128d b2 = _mm_loadu_pd(adQ2 + 4), b3 = _mm_loadu_pd(adQ2 + 6);
  // q2 becomes c q1 - q2 + x: the new q1, while the old q1 is the new q2.
  const auto step = [](__m128d c, __m128d q1, __m128d& q2, __m128d x) {
    q2 = _mm_add_pd(_mm_sub_pd(_mm_mul_pd(c, q1), q2), x);
  };
  int32_t i = 0;
  for (; i + 1 < n; i += 2) {
    const __m128d x0 = _mm_set1_pd(static_cast<double>(ticks[i]));
    step(c0, a0, b0, x0);
    step(c1, a1, b1, x0);
    step(c2, a2, b2, x0);
    step(c3, a3, b3, x0);
    const __m128d x1 = _mm_set1_pd(static_cast<double>(ticks[i + 1]));
    step(c0, b0, a0, x1);
    step(c1, b1, a1, x1);
    step(c2, b2, a2, x1);
    step(c3, b3, a3, x1);
  }
  if (i < n) {
    const __m128d x = _mm_set1_pd(static_cast<double>(ticks[i]));
    step(c0, a0, b0, x);
    step(c1, a1, b1, x);
    step(c2, a2, b2, x);
    step(c3, a3, b3, x);
    std::swap(a0, b0);
    std::swap(a1, b1);
    std::swap(a2, b2);
    std::swap(a3, b3);
  }
  _mm_storeu_pd(adQ1, a0);
  _mm_storeu_pd(adQ1 + 2, a1);
  _mm_storeu_pd(adQ1 + 4, a2);
  _mm_storeu_pd(adQ1 + 6, a3);
  _mm_storeu_pd(adQ2, b0);
  _mm_storeu_pd(adQ2 + 2, b1);
  _mm_storeu_pd(adQ2 + 4, b2);
  _mm_storeu_pd(adQ2 + 6, b3);
#else
  for (int32_t t = 0; t < n; ++t) {
    const int32_t x = ticks[t];
    for (int32_t i = 0; i < kTones; ++i) {
      const double q0 = adCoeff[i] * adQ1[i] - adQ2[i] + x;
      adQ2[i] = adQ1[i];
      adQ1[i] = q0;
    }
  }
#endif
}

void ToneDetector::scanAnswerTone(const CycleRecord& record) {
  SampleRing& ring = *pContext->pSampleRing;
  bAnswerTone = 0;
  for (int32_t t = record.StartIndex; t <= record.EndIndex; ++t) {
    if (answerToneStep(ring.getSample(t))) bAnswerTone = 1;
  }
}

void ToneDetector::dtmfStep(int32_t x) {
  ++iBlockCount;
  for (int32_t i = 0; i < kTones; ++i) {
    const double q0 = adCoeff[i] * adQ1[i] - adQ2[i] + x;
    adQ2[i] = adQ1[i];
    adQ1[i] = q0;
  }
  if (iBlockCount < kBlockSamples) return;
  finishBlock();
}

void ToneDetector::finishBlock() {
  for (int32_t i = 0; i < kTones; ++i) {
    adEnergy[i] = adQ1[i] * adQ1[i] + adQ2[i] * adQ2[i] - adCoeff[i] * adQ1[i] * adQ2[i];
    adQ1[i] = adQ2[i] = 0.0;
  }
  decideDigit();
  iBlockCount = 0;
}

void ToneDetector::decideDigit() {
  int32_t row = 0, column = 4;
  double rowEnergy = 0.0, columnEnergy = 0.0;
  for (int32_t i = 0; i < 4; ++i) {
    if (adEnergy[i] > rowEnergy) {
      rowEnergy = adEnergy[i];
      row = i;
    }
    if (adEnergy[i + 4] > columnEnergy) {
      columnEnergy = adEnergy[i + 4];
      column = i + 4;
    }
  }
  // A quiet block changes nothing: a detected digit stays detected across pauses.
  if (rowEnergy < kMinimumEnergy || columnEnergy < kMinimumEnergy) return;

  bool valid;
  double strongest;
  if (rowEnergy < columnEnergy) {
    valid = rowEnergy >= 0.398 * columnEnergy;
    strongest = columnEnergy;
  } else {
    valid = columnEnergy >= 0.158 * rowEnergy;
    strongest = rowEnergy;
  }
  if (valid) {
    const double floor = strongest > 1e9 ? strongest * 0.158 : strongest * 0.01;
    int32_t loud = 0;
    for (double energy : adEnergy) {
      if (energy > floor) ++loud;
    }
    valid = loud <= 2;
  }
  if (!valid) {
    bDigitDetected = 0;
    cDigit = '?';
    iRepeatCount = 0;
    return;
  }

  const char digit = kDigits[row][column - 4];
  if (digit != cDigit) {
    bDigitDetected = 0;
    cDigit = digit;
    iRepeatCount = 0;
  } else if (++iRepeatCount > 5) {
    bDigitDetected = 1;
  }
}

bool ToneDetector::answerToneStep(int32_t x) {
  iHistoryIndex = iHistoryIndex == 0 ? kTaps - 1 : iHistoryIndex - 1;
  aiHistory[iHistoryIndex] = x;
  float sum = 0.0f;
  for (int32_t m = 0; m < kTaps; ++m) {
    sum += static_cast<float>(aiHistory[(iHistoryIndex + m) % kTaps]) * afTaps[m];
  }
  const int32_t y = static_cast<int32_t>(sum);

  iInputLevel = (iInputLevel * 31 + (x < 0 ? -x : x)) >> 5;
  iOutputLevel = (iOutputLevel * 31 + (y < 0 ? -y : y)) >> 5;
  if (iInputLevel >= 5000 && 3 * iOutputLevel > iInputLevel) {
    if (!bCounting) {
      bCounting = 1;
      iToneCount = 0;
    } else if (iToneCount < 21 && ++iToneCount == 21) {  // 22 qualifying ticks in a row
      bToneFlag = 1;
    }
    return bToneFlag != 0;
  }
  bToneFlag = 0;
  bCounting = 0;
  iToneCount = 0;
  return false;
}
