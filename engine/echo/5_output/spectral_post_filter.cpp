// The spectral post-filter: per bin, how much of the microphone is coherent with the delayed
// reference and how much survives in the second filter's residual, from smoothed power and cross
// spectra of one two-cycle window. It keeps four decisions (microphone instead of residual,
// near-end hold, trust in the frequency-domain filter, over-subtraction) and suppresses the
// residual spectrum by per-bin gains raised to an adaptive exponent. Single precision throughout.
#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/echo/echo_canceller.h"
#include "engine/echo/4_frequency_domain/spectrum_lanes.h"
#include "engine/echo/5_output/whole_power.h"
#include "engine/core/1_entry/channel_context.h"
#include "engine/core/exact_math.h"
#include "engine/core/5_spectral/spectral_analyser.h"

using namespace echo;

namespace {

constexpr float kSmooth = 0.93f;       // weight of the old smoothed spectra
constexpr float kReferenceFloor = 15.0f;
constexpr float kTiny = 1e-15f;
constexpr int32_t kFirstMeanBin = 2;   // the coherence means use bins 2 to 15 at every rate
constexpr int32_t kLastMeanBin = 15;
constexpr float kMeanBins = 14.0f;

}  // namespace

#if defined(__SSE2__)
namespace {

// Four complex bins from interleaved pairs: real parts, imaginary parts; and back.
inline void splitBins(const float* pairs, __m128& re, __m128& im) {
  const __m128 a = _mm_loadu_ps(pairs);
  const __m128 b = _mm_loadu_ps(pairs + 4);
  re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
  im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
}
inline void joinBins(float* pairs, __m128 re, __m128 im) {
  _mm_storeu_ps(pairs, _mm_unpacklo_ps(re, im));
  _mm_storeu_ps(pairs + 4, _mm_unpackhi_ps(re, im));
}

}  // namespace
#endif

// Each lane repeats the plain per-bin code's operations in its order; std::max(a, b) is
// _mm_max_ps(b, a) and std::min(a, b) is _mm_min_ps(b, a), NaN and zero signs included.
int32_t EchoCanceller::smoothBinsFour(int32_t bins) {
  int32_t k = 0;
#if defined(__SSE2__)
  const __m128 smooth = _mm_set1_ps(kSmooth);
  const __m128 w = _mm_set1_ps(1.0f - kSmooth);
  const __m128 floor = _mm_set1_ps(kReferenceFloor);
  const __m128 tiny = _mm_set1_ps(kTiny);
  const __m128 one = _mm_set1_ps(1.0f);
  const auto mul = [](__m128 a, __m128 b) { return _mm_mul_ps(a, b); };
  const auto add = [](__m128 a, __m128 b) { return _mm_add_ps(a, b); };
  const auto sub = [](__m128 a, __m128 b) { return _mm_sub_ps(a, b); };
  for (; k + 4 <= bins; k += 4) {
    __m128 dr, di, xr, xi, er, ei, nx0, nx1, ne0, ne1;
    splitBins(afNearSpectrum + 2 * k, dr, di);
    splitBins(afReferenceSpectrum + 2 * k, xr, xi);
    splitBins(afOutputSpectrum + 2 * k, er, ei);
    splitBins(afNearReferenceCross + 2 * k, nx0, nx1);
    splitBins(afNearErrorCross + 2 * k, ne0, ne1);
    const __m128 p = add(mul(dr, dr), mul(di, di));
    const __m128 near = add(mul(smooth, _mm_loadu_ps(afNearPower + k)), mul(w, p));
    const __m128 reference = add(mul(smooth, _mm_loadu_ps(afReferencePower + k)),
                                 mul(w, _mm_max_ps(floor, add(mul(xr, xr), mul(xi, xi)))));
    const __m128 error =
        add(mul(smooth, _mm_loadu_ps(afErrorPower + k)), mul(w, add(mul(er, er), mul(ei, ei))));
    nx0 = add(mul(smooth, nx0), mul(w, add(mul(dr, xr), mul(di, xi))));
    nx1 = add(mul(smooth, nx1), mul(w, sub(mul(dr, xi), mul(di, xr))));
    ne0 = add(mul(smooth, ne0), mul(w, add(mul(dr, er), mul(di, ei))));
    ne1 = add(mul(smooth, ne1), mul(w, sub(mul(dr, ei), mul(di, er))));
    _mm_storeu_ps(afNearPower + k, near);
    _mm_storeu_ps(afReferencePower + k, reference);
    _mm_storeu_ps(afErrorPower + k, error);
    joinBins(afNearReferenceCross + 2 * k, nx0, nx1);
    joinBins(afNearErrorCross + 2 * k, ne0, ne1);
    const __m128 referenceCoherence = _mm_div_ps(add(mul(nx0, nx0), mul(nx1, nx1)),
                                                 _mm_max_ps(tiny, mul(near, reference)));
    _mm_storeu_ps(afReferenceCoherence + k, _mm_min_ps(referenceCoherence, one));
    _mm_storeu_ps(afErrorCoherence + k, _mm_div_ps(add(mul(ne0, ne0), mul(ne1, ne1)),
                                                   _mm_max_ps(tiny, mul(near, error))));
  }
#else
  (void)bins;
#endif
  return k;
}

void EchoCanceller::spectralPostFilter() {
  ChannelContext& c = *pContext;
  SpectralAnalyser& analyser = *c.pSpectralAnalyser;
  const int32_t bins = iBins;

  // 1-3. The echo delay, the near spectrum and the delayed reference window.
  const int32_t d = iFdDelay >= iWindowStart && iFdDelay <= iWindowEnd ? iFdDelay : iWindowStart;
  spectrum_lanes::transformSamples(analyser, fftSetup2, false, asNearWindow, afSilence2, afNearSpectrum);
  if (copyRingSpan(*pPartner, asReferenceWindow, int64_t{iCycleStart} - d - iStepTicks, iWindowTicks)) {
    std::copy(afNearSpectrum, afNearSpectrum + iSpectrumFloats, afOutputSpectrum);
    return;
  }

  // 4. Reference and residual spectra.
  bHighBandBurst = 0;
  spectrum_lanes::transformSamples(analyser, fftSetup2, false, asReferenceWindow, afSilence2,
                                   afReferenceSpectrum);
  std::copy(afError2 + iHop, afError2 + iWindowLength, afErrorWindow + iHop);
  analyser.fftFromFloats(fftSetup2, false, afErrorWindow, afOutputSpectrum);

  // 5. Per-bin pass: the high-band burst test, the smoothed spectra and the coherences.
  const bool burstTest = c.sAecParamD > 10 && ticksSince(iCycleStart, iFirstActiveTime) > 8000 &&
                         iNearLevel > 3000;
  // The smoothed spectra and coherences of each bin first (bins apart), then the burst test and
  // the power sums bin by bin in order.
  const float w = 1.0f - kSmooth;
  const auto smoothBin = [&](int32_t k) {
    const float dr = afNearSpectrum[2 * k];
    const float di = afNearSpectrum[2 * k + 1];
    const float xr = afReferenceSpectrum[2 * k];
    const float xi = afReferenceSpectrum[2 * k + 1];
    const float er = afOutputSpectrum[2 * k];
    const float ei = afOutputSpectrum[2 * k + 1];
    const float p = dr * dr + di * di;
    afNearPower[k] = kSmooth * afNearPower[k] + w * p;
    afReferencePower[k] = kSmooth * afReferencePower[k] + w * std::max(xr * xr + xi * xi, kReferenceFloor);
    afErrorPower[k] = kSmooth * afErrorPower[k] + w * (er * er + ei * ei);
    float* nx = afNearReferenceCross + 2 * k;
    nx[0] = kSmooth * nx[0] + w * (dr * xr + di * xi);
    nx[1] = kSmooth * nx[1] + w * (dr * xi - di * xr);
    float* ne = afNearErrorCross + 2 * k;
    ne[0] = kSmooth * ne[0] + w * (dr * er + di * ei);
    ne[1] = kSmooth * ne[1] + w * (dr * ei - di * er);
    afReferenceCoherence[k] = std::min(
        1.0f, (nx[0] * nx[0] + nx[1] * nx[1]) / std::max(afNearPower[k] * afReferencePower[k], kTiny));
    afErrorCoherence[k] =
        (ne[0] * ne[0] + ne[1] * ne[1]) / std::max(afNearPower[k] * afErrorPower[k], kTiny);
  };
  int32_t k = smoothBinsFour(bins);
  for (; k < bins; ++k) smoothBin(k);

  fNearPowerSum = fReferencePowerSum = fErrorPowerSum = 0.0f;
  float s = afNearPower[0];
  float t = afNearPower[0];
  for (k = 0; k < bins; ++k) {
    if (burstTest && !bHighBandBurst) {
      const float dr = afNearSpectrum[2 * k];
      const float di = afNearSpectrum[2 * k + 1];
      const float p = dr * dr + di * di;
      if (k > iBurstSplitBin) {
        if (p > fBurstMinPower && p > fBurstOverMean * s && p > fBurstOverLowMax * t) {
          bHighBandBurst = 1;
          if (!bHighBandBurstSeen) {
            fBurstOverMean /= 2.0f;
            fBurstOverLowMax /= 2.0f;
            fBurstMinPower = 10000.0f;
            bHighBandBurstSeen = 1;
            if (c.sAecParamC > 10) iEchoFlags |= 4;
          }
          iNearTalkState = -25;
          bNearTalkHold = 0;
          iNearTalkArmTick = iCycleEnd + std::max(iStepTicks, 100);
          iNearTalkLevel = 0;
        }
      } else if (k < iBurstSplitBin) {
        t = std::max(t, p);
      } else {
        t = t / 2.0f;
      }
      s = 0.95f * s + 0.05f * p;
    }
    fNearPowerSum += afNearPower[k];
    fReferencePowerSum += afReferencePower[k];
    fErrorPowerSum += afErrorPower[k];
  }

  // 6-7. Residual ratio, delay agreement and the trust in the frequency-domain filter.
  const float residual = fErrorPowerSum / (fNearPowerSum + 1000.0f);
  const bool agree = iFdDelay == iFdDelayCheck && iFdDelay > 0;
  if (iSpectralState == 0 || iSpectralState == 1) {
    const bool distrust =
        (iNearLevel > 60000 && residual > 0.1f) || iEchoFlags > 0 ||
        (iGainHistoryMax > 2 * int64_t{iGainHistoryMin} && iGainHistoryMax > 10000 &&
         aGainHistory[0].iCancellation > 0) ||
        (iGainHistoryMax > std::max<int64_t>(8 * int64_t{iGainHistoryMin}, 5000) &&
         (aGainHistory[0].iCancellation > 0 || iDelayWidth < 100)) ||
        aSlots[0].iEchoGain > 2560000;
    if (distrust) {
      iSpectralState = -1;
    } else if (iSpectralState == 1 && iCycleEnd < iNearPeakTime) {
      iSpectralState = 0;
    } else if (iSpectralState == 0 && ticksSince(iCycleEnd, iNearPeakTime) > 8000 && agree &&
               bFdConverged && residual < 0.6f && iFdDelayCheckStableTicks > 1000) {
      iSpectralState = 1;
    }
  }

  // 8. The microphone spectrum replaces a residual that is worse than it.
  if (bUseNearSpectrum) {
    if (residual < 0.9f || (residual < 0.95f && agree)) bUseNearSpectrum = 0;
  } else if (residual > 1.25f || (residual > 1.1f && !agree)) {
    bUseNearSpectrum = 1;
  }

  // 9. Mean coherences.
  float sumX = 0.0f;
  float sumE = 0.0f;
  for (int32_t k = kFirstMeanBin; k <= kLastMeanBin; ++k) {
    sumX += afReferenceCoherence[k];
    sumE += afErrorCoherence[k];
  }
  const float mX = sumX / kMeanBins;
  const float mE = sumE / kMeanBins;
  if (mX > fPeakReferenceCoherence && mX > 0.25f) fPeakReferenceCoherence = mX;

  // 10. A loud near end under the near-talk hold of the path in use.
  const bool pathHold = iOutputPath == 2 ? bNearTalkHold != 0 : bEchoActive != 0;
  if (pathHold && iNearLevel > std::max(std::max(iNearSpanA, iNearSpanB) >> 2, 1000)) {
    iLastLoudNearTick = iCycleEnd;
  }
  const bool nearRecent = ticksSince(iCycleEnd, iLastLoudNearTick) < c.iAecParamF;

  // 11. The near-end hold.
  if (!bNearEndHold) {
    if (iLastLoudNearTick == iCycleEnd || (mE > 0.98f && mX < 0.1f) ||
        (fReferencePowerSum < 2000.0f && mE > 0.8f && mX < 0.01f)) {
      bNearEndHold = 1;
      fReleaseThreshold = 0.45f;
    }
  } else {
    float e = mE;
    float x = mX;
    if (nearRecent || !bNearLoud) {
      e = 1.25f * mE;
      x = mX / 1.25f;
    }
    bool thresholdStep = true;
    if (nearRecent) {
      iReleaseCount = 0;
    } else if ((fReferencePowerSum > 2000.0f && fReleaseThreshold > e) || e < 0.45f || x > 0.25f) {
      iReleaseCount += 1;
      if (iReleaseCount >= 3) {
        bNearEndHold = 0;
        iReleaseCount = 0;
      }
      thresholdStep = false;
    } else {
      iReleaseCount = 0;
    }
    if (thresholdStep) {
      if (!bNearLoud && !nearRecent) {
        fReleaseThreshold = std::min(fReleaseThreshold + 0.001f, 0.9f);
      } else if (iNearLevel > 3000) {
        fReleaseThreshold = std::max(fReleaseThreshold - 0.001f, 0.45f);
      }
    }
  }

  // 12-13. Activity and the over-subtraction.
  const bool activity =
      iOutputPath == 2 ? (bNearTalkHold || (iSpectralState == 1 && bNearEndHold)) : isEchoActive();
  if (bEchoOnly || bReferenceDominant || (bNearLoud && iNearTalkState > 30 && iEchoState >= 75)) {
    fOverSubtraction = std::max(fOverSubtraction - 0.5f, 1.0f);
  } else if (!nearRecent && !bNearEndHold && !activity) {
    fOverSubtraction = std::min(fOverSubtraction + 0.05f, fOverSubtractionCap);
  } else if (bNearEndHold || pathHold) {
    fOverSubtraction = std::max(fOverSubtraction - 0.1f, 1.0f);
  }

  // 14. Per-bin gains and the residual level V.
  float level;
  if (bUseNearSpectrum) {
    for (int32_t k = 0; k < bins; ++k) afBinGain[k] = 1.0f - afReferenceCoherence[k];
    level = 1.0f - mX;
  } else {
    float sum = 0.0f;
    float hi = -1.0f;
    float lo = 3.4e38f;
    for (int32_t k = 0; k < bins; ++k) {
      afBinGain[k] = std::min(afErrorCoherence[k], 1.0f - afReferenceCoherence[k]);
      if (k >= kFirstMeanBin && k <= kLastMeanBin) {
        sum += afBinGain[k];
        hi = std::max(hi, afBinGain[k]);
        lo = std::min(lo, afBinGain[k]);
      }
    }
    level = std::min(lo + (hi - lo) / 2.0f, sum / kMeanBins);
  }

  // 15. The exponent that maps the lowest residual level to the floor.
  if (fPeakReferenceCoherence == 0.0f) {
    fTargetExponent = 2.0f;
  } else if (level < fMinResidualLevel && level < 0.6f) {
    fMinResidualLevel = level;
    fTargetExponent = fLogFloor / exactLog(fMinResidualLevel + kTiny);
  }
  if (fSmoothedExponent < fTargetExponent) {
    fSmoothedExponent = 0.9f * fSmoothedExponent + 0.1f * fTargetExponent;
  } else {
    fSmoothedExponent = 0.99f * fSmoothedExponent + 0.01f * fTargetExponent;
  }

  // 16-17. Suppression of the output spectrum.
  if (bUseNearSpectrum) std::copy(afNearSpectrum, afNearSpectrum + iSpectrumFloats, afOutputSpectrum);
  const float f = level * 8.0f / 5.0f;
  const float exponent = fSmoothedExponent * fOverSubtraction;
  const int32_t whole = wholeExponent(exponent);  // often 2: the exponent settles on whole values
  for (int32_t k = 0; k < bins; ++k) {
    if (afBinGain[k] > f) {
      const float w = 0.5f * static_cast<float>(k) / static_cast<float>(bins);
      afBinGain[k] = (1.0f - w) * afBinGain[k] + w * f;
    }
    const float g = whole != 0 ? wholePower(afBinGain[k], whole, exponent)
                               : exactPow(afBinGain[k], exponent);
    afOutputSpectrum[2 * k] *= g;
    afOutputSpectrum[2 * k + 1] *= g;
  }
}

void EchoCanceller::synthesiseSpectralOutput() {
  ChannelContext& c = *pContext;
  const int32_t hop = iHop;

  // 1. Comfort noise from the context's own analyser, at the cycle's suppression gain.
  if (c.sComfortNoiseLevel > 0) {
    SpectralAnalyser& analyser = *c.pSpectralAnalyser;
    analyser.trackCycleLevel(iCycleStart, iCurrentCycle);
    analyser.trackBlockLevel(iCycleStart, nullptr, truncateToI32(fError1Min), truncateToI32(fError1Max));
    analyser.estimateNoiseSpectrum(iCurrentCycle, afNearSpectrum);
    int32_t gain = gainForCycle(iCurrentCycle, nullptr);
    analyser.makeComfortNoise(iCurrentCycle, false, gain);
    const float g = static_cast<float>(gain) / static_cast<float>(kQ7One);
    if (analyser.bComfortActive && analyser.pfComfortSpectrum != nullptr) {
      const float n = static_cast<float>(analyser.iComfortLevel) / static_cast<float>(kQ7One);
      int32_t i = 0;
#if defined(__SSE2__)
      const __m128 gs = _mm_set1_ps(g), ns = _mm_set1_ps(n);
      for (; i + 4 <= iSpectrumFloats; i += 4) {
        _mm_storeu_ps(afOutputSpectrum + i,
                      _mm_add_ps(_mm_mul_ps(gs, _mm_loadu_ps(afOutputSpectrum + i)),
                                 _mm_mul_ps(ns, _mm_loadu_ps(analyser.pfComfortSpectrum + i))));
      }
#endif
      for (; i < iSpectrumFloats; ++i) {
        afOutputSpectrum[i] = g * afOutputSpectrum[i] + n * analyser.pfComfortSpectrum[i];
      }
    } else {
      for (int32_t i = 0; i < iSpectrumFloats; ++i) afOutputSpectrum[i] *= g;
    }
  }

  // 2-3. Back to samples, overlap-added onto the previous cycle's second half.
  c.pSpectralAnalyser->inverseFft(fftSetup2, false, afOutputSpectrum, afSynthesis);
  spectrum_lanes::limitSamples(afSynthesis, aiOverlapAdd + hop, hop, aiOverlapAdd);
  spectrum_lanes::limitSamples(afSynthesis + hop, nullptr, iWindowLength - hop, aiOverlapAdd + hop);

  // 4. The current hop becomes the previous one.
  std::copy(asNearWindow + hop, asNearWindow + iWindowLength, asNearWindow);
  std::copy(afErrorWindow + hop, afErrorWindow + iWindowLength, afErrorWindow);

  // 5. Slow decay of the peak coherence, slow rise of the lowest residual level.
  fPeakReferenceCoherence = std::max(fPeakReferenceCoherence - 0.0003f, 0.0f);
  fMinResidualLevel = std::max(fMinResidualLevel + 0.0003f, 0.0f);
}
