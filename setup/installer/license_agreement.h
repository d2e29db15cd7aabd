// The licence agreement shown by the agreement dialog, one list row per entry.
#pragma once

inline constexpr int kLicenseRowCount = 94;
extern const char* const kLicenseRows[kLicenseRowCount];
