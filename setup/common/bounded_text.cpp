/*
 * Bounded string writes: each length is measured before copying, and a text that would not fit
 * with its terminator is refused and never cut.
 */
#include "setup/common/bounded_text.h"

#include <cstring>

bool copyText(char* target, size_t size, const char* text) {
  const size_t length = std::strlen(text);
  if (length >= size) {
    if (size > 0) target[0] = '\0';
    return false;
  }
  std::memcpy(target, text, length + 1);
  return true;
}

bool appendText(char* target, size_t size, const char* text) {
  // target must already hold a terminated text; strlen on it finds where to append.
  const size_t used = std::strlen(target);
  const size_t length = std::strlen(text);
  if (used + length >= size) return false;
  std::memcpy(target + used, text, length + 1);
  return true;
}

bool appendSeparator(char* target, size_t size) {
  const size_t used = std::strlen(target);
  if (used == 0 || target[used - 1] == '\\') return true;
  return appendText(target, size, "\\");
}
