// Where the configuration code reports. The tray program writes the error log; the installer,
// which shares this code, keeps no log.
#pragma once

#include "engine/core/glob.h"

enum class ConfigurationLogging { ErrorLog, Silent };

// One error-log line, or nothing when logging is Silent.
void configurationLog(ConfigurationLogging logging, LogLevel level, const char* name,
                      const char* format, ...) __attribute__((format(printf, 4, 5)));
