// Start-up reading of the configuration: the first usable of the three files, an older layout
// brought up to date step by step, a newer program's record refused.
#include <cstdlib>

#include "app/common/guard.h"
#include "app/controller/configuration_file.h"
#include "app/controller/gui_interface.h"
#include "engine/core/glob.h"
#include "engine/core/shared_file.h"

namespace {

// The handler given to runGuarded by the 1.3.8 and 1.3.9 steps. It passes 1 to handleFatalError.
void fatal() { handleFatalError(1); }

// Layouts 1.3.N with an upgrade step: N from 5 to 33.
constexpr int32_t kFirstUpgradedLayout = 5;
constexpr int32_t kLastUpgradedLayout = 33;

}  // namespace

// Tries the main, new and old files in that order, and the first that opens and holds a valid
// record wins. An older layout is upgraded and an older program version is raised to this one. A
// record from a newer program shows a message, removes the lock file and ends the process. Returns
// false when no file gives a record.
bool GuiInterface::readConfWithUpgrade() {
  static const char* const kFiles[] = {kConfigurationFileName, kNewConfigurationFileName,
                                       kOldConfigurationFileName};
  for (const char* name : kFiles) {
    // The name pointers are compared, so only kFiles[0] counts as the main file.
    const bool companionFile = name != kFiles[0];
    char path[kConfigurationPathBytes];
    if (!configurationFilePath(path, homeDirectory, name)) continue;
    // Read inside the checked bin folder, never through a folder link.
    std::FILE* file = openFileForReading(path, "rb");
    if (file == nullptr) continue;
    const bool valid = readConfHelper(file);
    std::fclose(file);
    if (!valid) continue;

    // Example: layout 1.3.11 gives 1,003,011, below 1,003,034, so the upgrade runs.
    if (versionNumber(configuration.formatVersion) < versionNumber(kLayoutVersion)) {
      upgradeConfiguration();
    }
    const int32_t program = versionNumber(configuration.programVersion);
    if (program < versionNumber(kProgramVersion)) {
      configuration.programVersion = kProgramVersion;
    } else if (program > versionNumber(kProgramVersion)) {
      MessageBoxA(nullptr, "Can not run an old version of Talvenor Oru", nullptr, MB_OK);
      removeLockFile();
      ExitProcess(0);
    }
    // A companion file's record becomes the main file again.
    if (companionFile) writeConf();
    return true;
  }
  return false;
}

void GuiInterface::upgradeConfiguration() {
  // Reset first, so that only the steps run here decide whether the registration files are
  // rebuilt.
  profileRebuildNeeded = 0;
  const int32_t layout = versionNumber(configuration.formatVersion);
  const int32_t first = versionNumber({1, 3, kFirstUpgradedLayout});
  const int32_t last = versionNumber({1, 3, kLastUpgradedLayout});
  // Layouts outside 1.3.5 to 1.3.33 run no step but are still stamped with the current layout and
  // written.
  if (layout >= first && layout <= last) {
    // The step starts at the layout's last part: 1,003,009 - 1,003,000 gives 9. Steps 9, 10, 11
    // and 12 to 33 then run in order.
    for (int32_t step = layout - versionNumber({1, 3, 0}); step <= kLastUpgradedLayout; ++step) {
      switch (step) {
        case 5: upgradeConfigurationFrom_1_3_5(); break;
        case 6: upgradeConfigurationFrom_1_3_6(); break;
        // Step 7 changes nothing and asks for no rebuild.
        case 7: break;
        case 8: upgradeConfigurationFrom_1_3_8(); break;
        case 9: upgradeConfigurationFrom_1_3_9(); break;
        case 11: upgradeConfigurationFrom_1_3_11(); break;
        default: profileRebuildNeeded = 1; break;  // 1.3.10 and 1.3.12 to 1.3.33
      }
    }
  }
  if (profileRebuildNeeded) upgradeRegistrationFiles();
  // Stamped after the steps, so the written record is not upgraded again at the next start.
  configuration.formatVersion = kLayoutVersion;
  writeConf();
}

void GuiInterface::upgradeConfigurationFrom_1_3_5() {
  configuration.echoCancellation = 1;
  configuration.incomingEchoCancellation = 1;
  configuration.noiseReduction = 1;
  configuration.incomingNoiseReduction = 1;
  // A later step 11 turns this flag into noiseReductionAggressiveness 2.
  configuration.legacyAggressiveNoiseReduction = 1;
}

void GuiInterface::upgradeConfigurationFrom_1_3_6() {
  configuration.legacyAggressiveEchoCancellation = 0;
}

void GuiInterface::upgradeConfigurationFrom_1_3_8() {
  runGuarded("GuiInterface::upgradeConfigurationFrom_1_3_8", fatal,
             [&] { profileRebuildNeeded = 1; });
}

void GuiInterface::upgradeConfigurationFrom_1_3_9() {
  runGuarded("GuiInterface::upgradeConfigurationFrom_1_3_9", fatal,
             [&] { profileRebuildNeeded = 1; });
}

void GuiInterface::upgradeConfigurationFrom_1_3_11() {
  profileRebuildNeeded = 1;
  // Non-zero legacy flags map to 2 and zero to 1. Example: a record from 1.3.5 passes steps 5 and
  // 6 and ends with noise 2 and echo 1.
  configuration.noiseReductionAggressiveness = configuration.legacyAggressiveNoiseReduction ? 2 : 1;
  configuration.echoCancellationAggressiveness =
      configuration.legacyAggressiveEchoCancellation ? 2 : 1;
}
