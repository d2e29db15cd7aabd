// Range checks on an accepted record. The rest of the tray program uses these fields as indices
// and limits, so a file holding values out of range must not reach it unchanged.
#pragma once

#include "app/controller/configuration_image.h"
#include "app/controller/configuration_log.h"

// Out of range: language gives 0, speaker count 1, last speaker 0, start-up speaker -1, each
// aggressiveness 1; a text without a terminator is cut to 254 characters. Each change is logged
// as a WARNING under "GuiInterface::readConfHelper". A record in range is not touched.
void clampConfiguration(ConfigurationImage& image, ConfigurationLogging logging);
