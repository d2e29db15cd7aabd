// Package-wide state shared by the entry points.
#pragma once

#include <cstdint>

constexpr int16_t kPackageVersion = 5;

extern uint8_t packageInitialised;
extern int16_t packageVersion;
extern uint8_t sharedProfileLoaded;
extern uint8_t silenceBuffer[4096];
extern uint8_t discardBuffer[4096];
