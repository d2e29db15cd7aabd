// Where the two passes meet: the machine's TEMP folder, in which the first pass makes the private
// folder that it copies the second pass's programs into, and the check by which the second pass
// runs the driver installer only from such a folder.
#pragma once

#include <cstddef>

#include "setup/common/install_locations.h"
#include "setup/common/trusted_folder.h"

inline constexpr size_t kTempBytes = 256;  // the TEMP value and its expansion: at most 255

// "TEMP" of the machine environment, expanded. Null when read, else the first pass's message.
const char* readMachineTempFolder(char (&temp)[kTempBytes]);

// True when folder (held by the caller until the driver installer has ended) is a plain folder,
// the one this program runs from, directly inside the machine's TEMP folder on its volume, and
// only trusted principals may write to it; its resolved path is then in path.
bool isSecondPassFolder(const HeldFolder& folder, char (&path)[kPathBytes]);
