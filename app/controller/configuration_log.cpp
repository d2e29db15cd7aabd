/*
 * Formats the message into a 2,000-byte buffer, cutting anything longer, and hands it to logLine
 * as one "%s" argument unless logging is Silent.
 */
#include "app/controller/configuration_log.h"

#include <cstdarg>
#include <cstdio>

void configurationLog(ConfigurationLogging logging, LogLevel level, const char* name,
                      const char* format, ...) {
  if (logging == ConfigurationLogging::Silent) return;
  char message[2000];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  logLine(level, name, "%s", message);
}
