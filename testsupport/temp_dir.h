// A fresh, empty folder for one test, removed with its contents when the object goes.
#pragma once

#include <filesystem>
#include <string>

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The folder with a trailing separator, as the programs take their home folder.
  std::string withSeparator() const;

 private:
  std::filesystem::path path_;
};

// The whole content of a file, or an empty string when it cannot be read.
std::string readFile(const std::filesystem::path& file);

// How many names (hard links) the file has; 0 when it cannot be opened.
unsigned nameCount(const std::filesystem::path& file);
