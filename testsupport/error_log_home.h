// A bin folder with its "log" folder beside it, made the program's home for one test, and the
// error log read back.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/temp_dir.h"

class ErrorLogHome {
 public:
  // Creates <temp>/bin and <temp>/log and sets homeDirectory to the bin folder.
  ErrorLogHome();
  // Clears homeDirectory again.
  ~ErrorLogHome();
  ErrorLogHome(const ErrorLogHome&) = delete;
  ErrorLogHome& operator=(const ErrorLogHome&) = delete;

  // The log's entries without their time stamps, e.g. "ERROR in WaveLib::init, Unable to
  // create Mutex"; line ends and the empty lines of messages ending in a line end are dropped.
  std::vector<std::string> entries() const;
  // True when one entry equals text.
  bool has(const std::string& text) const;
  // Number of entries equal to text.
  int count(const std::string& text) const;
  // Empties the log.
  void clear() const;

  std::filesystem::path bin() const { return dir_.path() / "bin"; }
  std::filesystem::path root() const { return dir_.path(); }

 private:
  TempDir dir_;
};
