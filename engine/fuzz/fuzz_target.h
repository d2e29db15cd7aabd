// What each fuzz target file gives: the libFuzzer entry point and a few valid inputs to start
// from. The same file builds as a libFuzzer program (ORU_FUZZ, clang) and, in every native build,
// as a bounded driver with fuzz_driver_main.cpp that CTest runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

using FuzzInput = std::vector<uint8_t>;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Valid inputs: the seed corpus of the libFuzzer run and the driver's starting points.
std::vector<FuzzInput> fuzzSeeds();
