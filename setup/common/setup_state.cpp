/*
 * Defines the one shared state object and formats messages into its fixed text buffer.
 */
#include "setup/common/setup_state.h"

#include <cstdarg>
#include <cstdio>

SetupState setupState;

void setMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(setupState.messageText, sizeof setupState.messageText, format, args);
  va_end(args);
}
