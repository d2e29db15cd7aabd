// A text table of a test's own. The program's table is never freed; a test's table frees its
// blocks when it goes, so that the leak checker sees only real leaks.
#pragma once

#include "app/texts/my_strings.h"

class OwningTable : public MyStrings {
 public:
  OwningTable() = default;
  OwningTable(const OwningTable&) = delete;
  OwningTable& operator=(const OwningTable&) = delete;
  ~OwningTable() {
    for (auto& row : strings) {
      for (char*& slot : row) {
        delete[] slot;
        slot = nullptr;
      }
    }
  }
};
