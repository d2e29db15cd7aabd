// Range checks on an accepted record: only values the tray program would use to read out of
// bounds are changed (a text table row, the speaker list, a text without its terminator). Other
// odd values stay as stored; the code that uses them refuses or maps them.
#pragma once

#include "app/controller/configuration_image.h"
#include "app/controller/configuration_log.h"

// Outside the lists: language (0..4) gives 0, speaker count (1..5) 1, last speaker (0..4) 0,
// start-up speaker (-1 or 0..4) -1; a text without a terminator is cut to 254 characters. Each change is logged
// as a WARNING under "GuiInterface::readConfHelper". A record in range is not touched.
void clampConfiguration(ConfigurationImage& image, ConfigurationLogging logging);
