// Frame transforms of the spectral analyser: windowing, ring wrap, padding, the two output
// layouts and buffers, the inverse through the synthesis window and the time-domain constraint.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/5_spectral/fft_setup.h"
#include "engine/core/5_spectral/spectral_analyser.h"
#include "engine/core/5_spectral/tests/reference_dft.h"

namespace {

using namespace reference_dft;

constexpr int32_t kFrame = 200;  // padded to 256
constexpr int32_t kSize = 256;
constexpr float kCanary = 12345.0f;

std::vector<int16_t> randomSamples(size_t count, uint32_t seed) {
  std::vector<int16_t> samples(count);
  const std::vector<double> x = randomSignal(count, seed);
  for (size_t i = 0; i < count; ++i) samples[i] = static_cast<int16_t>(x[i] * 20000);
  return samples;
}

// Extended layout of a packed reference spectrum.
std::vector<double> extended(const std::vector<double>& packed) {
  std::vector<double> out(packed);
  out.push_back(packed[1]);
  out.push_back(0.0);
  out[1] = 0.0;
  return out;
}

// Reference spectrum of a frame as the transforms window it, zero-padded to the setup's size.
std::vector<double> windowedSpectrum(const FftSetup& setup, const std::vector<float>& frame) {
  // Only the first iFrameLength samples are windowed; the rest of the iFftSize buffer stays zero,
  // so a 200-sample frame becomes the 256-point input the transforms pad to.
  std::vector<double> x(setup.iFftSize, 0.0);
  for (int32_t i = 0; i < setup.iFrameLength; ++i) x[i] = frame[i] * setup.pfAnalysisWindow[i];
  return packedSpectrum(x);
}

class FrameTransformsTest : public ::testing::Test {
 protected:
  // Filling afWork with kCanary lets each test tell which work-buffer elements a transform wrote
  // and which it left alone.
  void SetUp() override {
    setupFft(setup, window, kFrame);
    for (float& v : analyser->afWork) v = kCanary;
  }

  FftSetup setup;
  float window[kFrame] = {};
  std::unique_ptr<SpectralAnalyser> analyser = std::make_unique<SpectralAnalyser>();
};

}  // namespace

TEST_F(FrameTransformsTest, FromRingWindowsPadsAndWrapsAtTheRingEnd) {
  const int32_t ringLength = 1000;
  const std::vector<int16_t> ring = randomSamples(ringLength, 11);
  // Starts 800, 900 and 999 run past the ring end (800 + 200 = 1000), so the frame is built with
  // the same modulo wrap the transform must follow; starts 0 and 100 do not wrap.
  for (int32_t start : {0, 100, 800, 900, 999}) {
    SCOPED_TRACE(start);
    std::vector<float> frame(kFrame);
    for (int32_t i = 0; i < kFrame; ++i) frame[i] = ring[(start + i) % ringLength];
    analyser->fftFromRing(setup, ring.data(), start, ringLength);
    EXPECT_LE(relativeError(analyser->afWork, windowedSpectrum(setup, frame)), tolerance(kSize));
  }
}

TEST_F(FrameTransformsTest, ExtendedLayoutInTheWorkBufferOrStraightIntoTheOutput) {
  const std::vector<int16_t> samples = randomSamples(kFrame, 12);
  const std::vector<float> frame(samples.begin(), samples.end());
  const int32_t ringLength = 1000;
  const int32_t start = 950;  // wraps after 50 samples
  std::vector<int16_t> ring(ringLength, 0);
  for (int32_t i = 0; i < kFrame; ++i) ring[(start + i) % ringLength] = samples[i];

  struct Case {
    std::string name;
    std::function<void(SpectralAnalyser&, FftSetup&, bool, float*)> transform;
  };
  const std::vector<Case> cases = {
      {"samples",
       [&](SpectralAnalyser& a, FftSetup& s, bool toWork, float* out) {
         a.fftFromSamples(s, toWork, samples.data(), out);
       }},
      {"ring",
       [&](SpectralAnalyser& a, FftSetup& s, bool toWork, float* out) {
         a.fftFromRingTo(s, toWork, ring.data(), start, ringLength, out);
       }},
      {"floats",
       [&](SpectralAnalyser& a, FftSetup& s, bool toWork, float* out) {
         a.fftFromFloats(s, toWork, frame.data(), out);
       }},
  };
  const std::vector<double> want = extended(windowedSpectrum(setup, frame));
  for (const Case& c : cases) {
    for (bool toWork : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << ", toWork " << toWork);
      for (float& v : analyser->afWork) v = kCanary;
      // Three elements beyond kSize: the transform writes kSize + 2, and the last element must
      // still hold the canary afterwards, showing nothing was written past the extended layout.
      std::vector<float> out(kSize + 3, kCanary);
      c.transform(*analyser, setup, toWork, out.data());
      EXPECT_LE(relativeError(out.data(), want), tolerance(kSize));
      EXPECT_EQ(out[1], 0.0f);
      EXPECT_EQ(out[kSize + 1], 0.0f);
      EXPECT_NE(out[kSize], 0.0f) << "the Nyquist term moved to element n";
      EXPECT_EQ(out[kSize + 2], kCanary);
      // With toWork the result must also be left in afWork element for element; without it afWork
      // must stay all canary.
      if (toWork) {
        for (int32_t i = 0; i < kSize + 2; ++i) ASSERT_EQ(analyser->afWork[i], out[i]) << i;
      } else {
        for (float v : analyser->afWork) ASSERT_EQ(v, kCanary) << "work buffer untouched";
      }
    }
  }
}

// The expected output is the frame times both windows times kSize / 2 (128 here), the gain this
// forward-then-inverse pair is checked to carry.
TEST_F(FrameTransformsTest, InverseThroughBothWindowsWithAndWithoutTheWorkBuffer) {
  std::vector<float> synthesis(kFrame);
  for (int32_t i = 0; i < kFrame; ++i) synthesis[i] = 0.5f + i / 400.0f;
  setup.pfSynthesisWindow = synthesis.data();
  const std::vector<double> x = randomSignal(kFrame, 13);
  const std::vector<float> frame = toFloats(x);
  std::vector<double> want(kFrame);
  for (int32_t i = 0; i < kFrame; ++i) {
    want[i] = x[i] * window[i] * synthesis[i] * (kSize / 2);
  }

  for (bool fromWork : {true, false}) {
    SCOPED_TRACE(fromWork);
    std::vector<float> spectrum(kSize + 2);
    analyser->fftFromFloats(setup, false, frame.data(), spectrum.data());
    const std::vector<float> before = spectrum;
    // One canary past kFrame checks that the inverse writes only the frame's 200 samples, not the
    // padded 256.
    std::vector<float> out(kFrame + 1, kCanary);
    analyser->inverseFft(setup, fromWork, spectrum.data(), out.data());
    EXPECT_LE(relativeError(out.data(), want), 2 * tolerance(kSize));
    EXPECT_EQ(out[kFrame], kCanary) << "N samples out, not the padded size";
    // From the work buffer the spectrum is copied before the inverse, so the caller's array must
    // be unchanged; otherwise the inverse runs in that array and must change it.
    if (fromWork) {
      EXPECT_EQ(spectrum, before) << "the caller's spectrum stays intact";
    } else {
      EXPECT_NE(spectrum, before) << "transformed in place";
    }
  }
}

TEST_F(FrameTransformsTest, RescaleConstrainsTheTimeImage) {
  struct Case {
    float scale;
    int32_t zeroCount;
  };
  // With kFrame / 2 = 100, the first case scales samples 0..99 by 2/256 and zeroes the 156 samples
  // 100..255 up to the end of the 256-point image.
  const Case cases[] = {
      {2.0f / kSize, kSize - kFrame / 2},  // keep the first N/2 samples, normalised; clear the rest
      {1.0f, 2},                           // two zeros after N/2; later samples left as they are
      {0.5f, 0},
  };
  const std::vector<double> v = randomSignal(kSize, 14);
  std::vector<float> packed = toFloats(v);
  // The packed forward transform of v is built once; each case copies it and moves the Nyquist
  // term to element n by hand, as extended() does.
  SpectralAnalyser::realFft(kSize, +1, packed.data(), setup.aiFftWork, setup.afFftTables);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "scale " << c.scale << ", zeros " << c.zeroCount);
    std::vector<float> spectrum(packed);
    spectrum.push_back(spectrum[1]);
    spectrum.push_back(0.0f);
    spectrum[1] = 0.0f;

    // The expected time image: v times kSize / 2, then the first 100 samples times the case's
    // scale and zeroCount samples from index 100 set to zero; its spectrum in the extended layout
    // is what rescaleSpectrum must yield.
    std::vector<double> image(v);
    for (int32_t i = 0; i < kSize; ++i) {
      image[i] *= kSize / 2;
      if (i < kFrame / 2) image[i] *= c.scale;
      if (i >= kFrame / 2 && i < kFrame / 2 + c.zeroCount) image[i] = 0.0;
    }
    analyser->rescaleSpectrum(setup, spectrum.data(), c.scale, c.zeroCount);
    // The looser bound allows for the extra round trip through the time domain inside
    // rescaleSpectrum.
    EXPECT_LE(relativeError(spectrum.data(), extended(packedSpectrum(image))), 3 * tolerance(kSize));
    EXPECT_EQ(spectrum[1], 0.0f);
    EXPECT_EQ(spectrum[kSize + 1], 0.0f);
  }
}
