// A program file that an elevated program copies or runs, held open from its check to its last
// use: what is checked through the handle is what is read or run.
#pragma once

#include <windows.h>

#include "engine/core/shared_folder_win32.h"

// A file opened by path (or by its name in a checked, held folder), the file itself rather than what a link there points to, for reading,
// sharing only reading: while held no one can write, rename, replace or delete it.
class HeldProgram {
 public:
  explicit HeldProgram(const char* path);
  // The file name in folder, opened relative to it: a folder users may turn into a link is
  // never followed.
  HeldProgram(const SharedFolder& folder, const char* name);
  ~HeldProgram();
  HeldProgram(const HeldProgram&) = delete;
  HeldProgram& operator=(const HeldProgram&) = delete;

  // Held, a file (not a folder, not a reparse point) with no second name, and only trusted
  // principals may write to it (onlyTrustedCanWrite for a file). A second name is a hard link,
  // which a user may make to a program that is not this system's.
  bool isTrusted() const;
  // Writes the held file's content into a new file at target, made with security; false when
  // target exists already or a read or write fails (a partial target is removed).
  bool copyTo(const char* target, SECURITY_ATTRIBUTES* security) const;

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};
