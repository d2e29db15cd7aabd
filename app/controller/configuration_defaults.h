// The defaults of a new configuration.
#pragma once

#include "app/controller/configuration_image.h"

// What the defaults take from the rest of the tray program.
struct ConfigurationDefaultsSources {
  const char* binFolder;            // the bin folder with its trailing separator
  const char* anySpeakerName;       // text 0 of the English row: the built-in speaker entry
  const char* firstCaptureDevice;   // first listed capture device, nullptr when none is listed
  const char* firstPlaybackDevice;  // first listed playback device, nullptr when none is listed
};

// Fills every field that has a default; speaker entries 1 to 4, the padding, the reserved bytes
// and the two legacy strength flags keep what they hold. Writes no file, and leaves the start-up
// entry that goes with startWithWindows to the caller. Logs under "GuiInterface::initConfiguration".
void initConfiguration(ConfigurationImage& image, const ConfigurationDefaultsSources& sources);

// The default recordings folder, "recordings" beside the bin folder: the bin folder without its
// last four characters ("bin\\") followed by "recordings". A bin folder that does not end in
// "bin\\" is logged as not valid; one shorter than four characters is kept whole. Left empty,
// with an ERROR, when the result would not fit the field.
void setDefaultRecordingsFolder(ConfigurationImage& image, const char* binFolder);
