// The controller's hold on the configuration record and its files.
#include <cstring>

#include "app/audio/wave_lib.h"
#include "app/common/guard.h"
#include "app/controller/configuration_defaults.h"
#include "app/controller/configuration_file.h"
#include "app/controller/gui_interface.h"
#include "app/texts/my_strings.h"

namespace {
// The fatal action for the guards in this file.
void fatal() { handleFatalError(1); }
}  // namespace

bool GuiInterface::writeConf() {
  bool written = false;
  // written stays false if the guard leaves the body, so a fault or an exception reads as a failed
  // write.
  runGuarded("GuiInterface::writeConf", fatal, [&] {
    written = ::writeConf(configuration, homeDirectory, ConfigurationLogging::ErrorLog);
  });
  return written;
}

bool GuiInterface::readConfHelper(std::FILE* file) {
  bool valid = false;
  // valid stays false when the guard takes a fault or exception, so the caller treats the file as
  // unreadable.
  runGuarded("GuiInterface::readConfHelper", fatal, [&] {
    valid = ::readConfHelper(file, configuration, ConfigurationLogging::ErrorLog);
  });
  return valid;
}

void GuiInterface::initConfiguration() {
  ConfigurationDefaultsSources sources{};
  sources.binFolder = homeDirectory;
  // The defaults set the English row, so the built-in entry takes the English text.
  sources.anySpeakerName = myStrings.strings[English][0];
  // A device name is used only when the list could be filled and holds at least one device.
  // Otherwise the field keeps the value it got from the {} initialization above.
  if (waveLib.fillPotentialWaveInDevices() && waveLib.waveInDeviceCount > 0) {
    sources.firstCaptureDevice = waveLib.waveInDevices[0].name;
  }
  if (waveLib.fillPotentialWaveOutDevices() && waveLib.waveOutDeviceCount > 0) {
    sources.firstPlaybackDevice = waveLib.waveOutDevices[0].name;
  }
  ::initConfiguration(configuration, sources);
  // The start-up registry entry is written only after the defaults have been applied, and only
  // when they turn start with the system on.
  if (configuration.startWithWindows) insertIntoStartUpRegistry();
}
