// The converter's names in the error log.
#pragma once

constexpr char kMainLogName[] = "buidWaveMpMain";
constexpr char kLockLogName[] = "buildWaveMPCreateLockFile";
