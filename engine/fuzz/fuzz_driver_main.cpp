// The bounded driver of a fuzz target, for CI: runs every seed, then a fixed number of seeded
// random mutations of them (bit flips, boundary integers, cuts and growth), the same on every
// run. "--write-seeds DIR" writes the seeds as files instead, the corpus a libFuzzer run starts
// from.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "engine/fuzz/fuzz_target.h"

namespace {

bool writeSeeds(const std::vector<FuzzInput>& seeds, const std::string& dir) {
  for (size_t i = 0; i < seeds.size(); ++i) {
    const std::string path = dir + "/seed-" + std::to_string(i);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(seeds[i].data(), 1, seeds[i].size(), file) == seeds[i].size();
    if (std::fclose(file) != 0 || !written) return false;
  }
  return true;
}

// Edits near the start are more likely: that is where counts, versions and settings live.
size_t pickOffset(std::mt19937& random, size_t size) {
  if (random() % 2 == 0) return random() % std::min<size_t>(size, 256);
  return random() % size;
}

void mutate(FuzzInput& input, std::mt19937& random) {
  static const int32_t kBoundaries[] = {0, 1, -1, 2, 127, 128, 255, 32767, -32768, 65535,
                                        INT32_MAX, INT32_MIN, INT32_MAX - 1, INT32_MIN + 1};
  const int edits = 1 + static_cast<int>(random() % 8);
  for (int e = 0; e < edits; ++e) {
    if (input.empty()) input.push_back(0);
    const size_t at = pickOffset(random, input.size());
    switch (random() % 5) {
      case 0:
        input[at] ^= static_cast<uint8_t>(1u << (random() % 8));
        break;
      case 1:
        input[at] = static_cast<uint8_t>(random());
        break;
      case 2: {
        const int32_t value = kBoundaries[random() % (sizeof kBoundaries / sizeof kBoundaries[0])];
        for (size_t b = 0; b < 4 && at + b < input.size(); ++b) {
          input[at + b] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * b));
        }
        break;
      }
      case 3:
        input.resize(at + random() % (input.size() - at + 1));
        break;
      default:
        for (uint32_t n = random() % 64; n > 0; --n) input.push_back(static_cast<uint8_t>(random()));
        break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 1000;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--write-seeds") == 0 && i + 1 < argc) {
      if (writeSeeds(fuzzSeeds(), argv[i + 1])) return 0;
      std::fprintf(stderr, "cannot write the seeds to %s\n", argv[i + 1]);
      return 1;
    }
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::strtol(argv[++i], nullptr, 10);
  }

  const std::vector<FuzzInput> seeds = fuzzSeeds();
  for (const FuzzInput& seed : seeds) LLVMFuzzerTestOneInput(seed.data(), seed.size());
  std::mt19937 random(12345);
  for (long run = 0; run < runs; ++run) {
    FuzzInput input = seeds[random() % seeds.size()];
    mutate(input, random);
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  std::printf("%zu seeds and %ld mutated inputs ran\n", seeds.size(), runs);
  return 0;
}
