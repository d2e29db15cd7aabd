// Set-up of the frequency-domain stage: its window inside the delay window, the block and
// transform sizes for the rate factor, and the two transforms' windows.
#include <algorithm>
#include <cmath>
#include <iterator>

#include "engine/echo/echo_canceller.h"
#include "engine/core/1_entry/channel_context.h"
#include "engine/core/exact_math.h"
#include "engine/core/5_spectral/spectral_analyser.h"

using namespace echo;

namespace {

// The smallest power of two at least n, searched down from the largest transform.
int32_t transformSize(int32_t n) {
  int32_t size = kMaxFftSize;
  while (size >= n) size /= 2;
  return size * 2;
}

}  // namespace

void EchoCanceller::setupFft() {
  const ChannelContext& c = *pContext;

  // The window history starts with the whole delay window.
  aiWindowHistoryStart[0] = iMinDelay * kCycleTicks;
  aiWindowHistoryEnd[0] = iMaxDelay * kCycleTicks - 1;
  iWindowUnionStart = aiWindowHistoryStart[0];
  iWindowUnionEnd = aiWindowHistoryEnd[0];

  iHop = kCycleTicks * c.rateFactor();
  iWindowLength = 2 * iHop;

  // The first 512 ticks of the delay window (it is at least 25 cycles wide: 16 partitions).
  iWindowStart = iMinDelay * kCycleTicks;
  iWindowEnd = std::min(iWindowStart + kMaxPartitions * kCycleTicks, iMaxDelay * kCycleTicks) - 1;
  iPartitions = (iWindowEnd - iWindowStart + 1) / kCycleTicks;
  std::fill(std::begin(afPartitionStep), std::end(afPartitionStep),
            0.9f / static_cast<float>(iPartitions));
  std::fill(std::begin(afBinStep), std::end(afBinStep), 0.2f);

  bSpectralStage = (iModeWord & 0xF0) >= 0x40 ? 1 : 0;

  setupTransform(fftSetup1, afFft1AnalysisWindow, afFft1SynthesisWindow, false);
  const int32_t nfft = fftSetup1.iFftSize;
  fConstraintScale = 2.0f / static_cast<float>(nfft);
  iConstraintZeroCount = nfft - iWindowLength / 2;
  iBins = nfft / 2 + 1;
  iSpectrumFloats = 2 * iBins;

  // Spectral post-filter parameters from the two sensitivities.
  fLogFloor = static_cast<float>(std::log(0.000001));
  fOverSubtractionCap = static_cast<float>(c.sAecParamC) * 8.0f / 20.0f + 1.0f;
  const float a = static_cast<float>(std::max<int32_t>(1, c.sAecParamD));
  fBurstOverMean = 80.0f / a;
  fBurstOverLowMax = 20.0f / a;
  fBurstMinPower = 10000000.0f / a;
  iBurstSplitBin = 35 - c.sAecParamD;

  setupTransform(fftSetup2, afFft2AnalysisWindow, afFft2SynthesisWindow, true);
  // Straight into the records, so the analyser's own buffers stay as they are.
  const int16_t silence[kMaxBlock] = {};
  SpectralAnalyser& analyser = *pContext->pSpectralAnalyser;
  analyser.fftFromSamples(fftSetup1, false, silence, afSilence1);
  analyser.fftFromSamples(fftSetup2, false, silence, afSilence2);
  float zeros[kMaxSpectrum] = {};
  analyser.inverseFft(fftSetup1, false, zeros, afSilentEcho);

  if (bSpectralStage) {
    // The output line runs one hop late to leave room for the overlap-add.
    iLineIndex -= iHop;
    if (iLineIndex < 0) iLineIndex += kLineSamples;
    iLineCount = -iHop;
    bLineIsEstimate = 0;
    bLineIsOutput = 1;
    iEstimateStartTick = 0;
    bLineSkip = 0;
  }
}

// One block transform of L samples padded to nfft points. Without the Hann window its analysis
// window is 1 / nfft and its synthesis window 2, so a forward and an inverse transform return the
// block; with it both carry a square-root Hann window over the L samples.
void EchoCanceller::setupTransform(FftSetup& setup, float* analysis, float* synthesis,
                                   bool hannWindow) {
  const int32_t length = iWindowLength;
  const int32_t nfft = transformSize(length);
  setup.iFrameLength = length;
  setup.iFftSize = nfft;
  setup.iPadding = nfft - length;
  const float scale = static_cast<float>(1.0 / nfft);
  if (hannWindow) {
    for (int32_t i = 0; i < length; ++i) {
      const float w =
          static_cast<float>(std::sqrt(0.5 - 0.5 * exactCos(i * 6.283185307 / (length - 1))));
      synthesis[i] = 2.0f * w;
      analysis[i] = scale * w;
    }
  } else {
    std::fill(synthesis, synthesis + nfft, 2.0f);
    std::fill(analysis, analysis + nfft, scale);
  }
  setup.pfAnalysisWindow = analysis;
  setup.pfSynthesisWindow = synthesis;
  SpectralAnalyser::makeTwiddleTable(nfft / 4, setup.aiFftWork, setup.afFftTables);
  SpectralAnalyser::makeCosTable(nfft / 4, setup.aiFftWork, setup.afFftTables + nfft / 4);
}
