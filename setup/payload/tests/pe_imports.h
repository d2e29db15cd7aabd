// The DLLs a Windows program names in its import directory: the ones the system loads with the
// program, before any of its code runs. Reads PE32 (32-bit) and PE32+ (64-bit) images.
#pragma once

#include <string>
#include <vector>

struct ImportedDlls {
  std::vector<std::string> names;  // as written in the image, in the directory's order
  std::string fault;               // why the image could not be read; empty when it was
};

// The import directory of the image held in bytes, the way the system's loader walks it.
ImportedDlls readImportedDlls(const std::string& bytes);
