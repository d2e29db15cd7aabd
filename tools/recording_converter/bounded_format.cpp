/*
 * Wraps vsnprintf so that a text that does not fit is refused whole, never cut.
 */
#include "tools/recording_converter/bounded_format.h"

#include <cstdarg>
#include <cstdio>

bool formatBounded(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int needed = std::vsnprintf(buffer, size, format, args);
  va_end(args);
  // needed equal to size leaves no room for the terminator.
  if (needed < 0 || static_cast<size_t>(needed) >= size) {
    if (size > 0) buffer[0] = '\0';
    return false;
  }
  return true;
}
