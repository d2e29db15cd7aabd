// What the system's loader reads from a Windows program before any of its code runs: the DLLs
// named in its import directory and the program's own manifest among its resources. Reads PE32
// (32-bit) and PE32+ (64-bit) images.
#pragma once

#include <string>
#include <vector>

struct ImportedDlls {
  std::vector<std::string> names;  // as written in the image, in the directory's order
  std::string fault;               // why the image could not be read; empty when it was
};

// The import directory of the image held in bytes, the way the system's loader walks it.
ImportedDlls readImportedDlls(const std::string& bytes);

struct EmbeddedManifest {
  bool present = false;
  std::string text;   // the manifest as stored, when present
  std::string fault;  // why the image could not be read; empty when it was
};

// The manifest the system takes from the program when it creates the process (resource type 24,
// id 1, of any language). A program that carries one gets no manifest from a file beside it.
EmbeddedManifest readEmbeddedManifest(const std::string& bytes);
