// The configuration files in the bin folder: the main file, the new file every write goes to
// first, and the old file that keeps the record as it was before the last write.
#pragma once

#include <cstdio>

#include "app/controller/configuration_image.h"
#include "app/controller/configuration_log.h"

inline constexpr char kConfigurationFileName[] = "talvenor-oru.conf";
inline constexpr char kNewConfigurationFileName[] = "talvenor-oru-new.conf";
inline constexpr char kOldConfigurationFileName[] = "talvenor-oru-old.conf";

inline constexpr int kConfigurationPathBytes = 256;

// The bin folder followed by fileName; false when it does not fit.
bool configurationFilePath(char (&path)[kConfigurationPathBytes], const char* binFolder,
                           const char* fileName);

// Writes the record to the new file, then rotates: the old file is deleted, the main file becomes
// the old file and the new file the main file. When the main file cannot be moved aside it is
// replaced directly. Unterminated texts are written cut to 254 characters. True when the record
// reached the main file. Logs under "GuiInterface::writeConf".
bool writeConf(const ConfigurationImage& image, const char* binFolder, ConfigurationLogging logging);

// Reads one open file, opened for binary reading and positioned at its start, into the record and
// leaves it open. A file of 27 to 5,884 bytes lies over the first bytes of the record, the rest
// keeping its content; a 3,122,468-byte file is the old format and is converted; other lengths
// are refused. The record is valid when both magic numbers hold 12345; a valid record then has
// its indices, limits and texts brought into range. After a refusal the record stays as far as
// it was overwritten. Logs under "GuiInterface::readConfHelper".
bool readConfHelper(std::FILE* file, ConfigurationImage& image, ConfigurationLogging logging);
