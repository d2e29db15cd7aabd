// Double-precision reference transforms for the FFT tests, written straight from the sums.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace reference_dft {

inline const double kPi = std::acos(-1.0);

// Packed spectrum of real x (n = x.size(), even): [0] = R[0], [1] = R[n/2], [2k] = R[k],
// [2k+1] = I[k], with R[k] = sum x[j]·cos(2πjk/n) and I[k] = sum x[j]·sin(2πjk/n).
inline std::vector<double> packedSpectrum(const std::vector<double>& x) {
  const size_t n = x.size();
  std::vector<double> out(n, 0.0);
  for (size_t k = 0; k <= n / 2; ++k) {
    double re = 0.0;
    double im = 0.0;
    for (size_t j = 0; j < n; ++j) {
      const double angle = 2.0 * kPi * static_cast<double>((j * k) % n) / static_cast<double>(n);
      re += x[j] * std::cos(angle);
      im += x[j] * std::sin(angle);
    }
    if (k == 0) {
      out[0] = re;
    } else if (k == n / 2) {
      out[1] = re;
    } else {
      out[2 * k] = re;
      out[2 * k + 1] = im;
    }
  }
  return out;
}

// (n/2)·x for the packed spectrum a of x: the unnormalised inverse.
inline std::vector<double> halfScaledSignal(const std::vector<double>& a) {
  const size_t n = a.size();
  std::vector<double> out(n, 0.0);
  for (size_t j = 0; j < n; ++j) {
    double sum = 0.5 * (a[0] + (j % 2 == 0 ? a[1] : -a[1]));
    for (size_t k = 1; k < n / 2; ++k) {
      const double angle = 2.0 * kPi * static_cast<double>((j * k) % n) / static_cast<double>(n);
      sum += a[2 * k] * std::cos(angle) + a[2 * k + 1] * std::sin(angle);
    }
    out[j] = sum;
  }
  return out;
}

// Interleaved complex transform with the exponent sign·2πi·mk/points.
inline std::vector<double> complexTransform(const std::vector<double>& z, int sign) {
  const size_t points = z.size() / 2;
  std::vector<double> out(z.size(), 0.0);
  for (size_t k = 0; k < points; ++k) {
    for (size_t m = 0; m < points; ++m) {
      const double angle =
          sign * 2.0 * kPi * static_cast<double>((m * k) % points) / static_cast<double>(points);
      const double c = std::cos(angle);
      const double s = std::sin(angle);
      out[2 * k] += z[2 * m] * c - z[2 * m + 1] * s;
      out[2 * k + 1] += z[2 * m] * s + z[2 * m + 1] * c;
    }
  }
  return out;
}

// Root-mean-square error of got against want, relative to want's root-mean-square.
inline double relativeError(const float* got, const std::vector<double>& want) {
  double error = 0.0;
  double norm = 0.0;
  for (size_t i = 0; i < want.size(); ++i) {
    error += (got[i] - want[i]) * (got[i] - want[i]);
    norm += want[i] * want[i];
  }
  return std::sqrt(error / (norm > 0.0 ? norm : 1.0));
}

// What single-precision rounding allows a transform of size n: a few units of rounding per pass.
inline double tolerance(int32_t n) {
  int32_t passes = 1;
  while ((int32_t{1} << passes) < n) ++passes;
  return 2.0 * 1.1920929e-7 * passes;
}

// Reproducible floats in [-1, 1), kept as doubles for the reference.
inline std::vector<double> randomSignal(size_t n, uint32_t seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<double> x(n);
  for (double& v : x) v = uniform(generator);
  return x;
}

inline std::vector<float> toFloats(const std::vector<double>& x) {
  return std::vector<float>(x.begin(), x.end());
}

}  // namespace reference_dft
