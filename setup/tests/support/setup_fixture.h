// A test's own corner of the machine for the setup programs: a case folder with a Program Files
// folder (the installer is pointed at it through the registry), a payload folder with the
// installer and the stand-ins under the payload's names, the stand-ins' logs, and the machine
// entries an installation makes cleared before and after the test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/controller/configuration_image.h"
#include "setup/tests/support/setup_session.h"

namespace setup_test {

inline constexpr char kEnvironmentKey[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
inline constexpr char kRunKey[] = "SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUN";
inline constexpr char kUninstallKey[] = "SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\Uninstall\\Talvenor Oru";
inline constexpr char kWindowsKey[] = "SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION";
inline constexpr char kWindowsNtKey[] = "SOFTWARE\\MICROSOFT\\WINDOWS NT\\CURRENTVERSION";

// Where the tray program stand-in records its starts. A fixed place: the setup programs have the
// desktop's shell start it, so it does not inherit their environment.
inline constexpr char kTrayStartsLog[] = "C:\\oru-tray-starts.log";

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Program Files folder + "\Talvenor" and its bin folder (with the trailing backslash).
  std::string installFolder() const { return programFiles + "\\Talvenor"; }
  std::string binFolder() const { return installFolder() + "\\bin\\"; }
  std::string commonPrograms() const;
  // The installer in the payload folder, which it takes its payload from.
  std::string payloadInstaller() const { return payload + "\\Talvenor_Oru_Install.exe"; }
  std::string commonDesktop() const;

  // The machine's TALVENOR_BIN, which the setup programs read: set to value, or removed.
  static void setMachineBinVariable(const std::optional<std::string>& value);
  // The environment of a started setup program: the stand-ins' logs, and a TALVENOR_BIN of the
  // user's own when given (else none).
  std::vector<EnvironmentChange> environment(const std::optional<std::string>& ownBinVariable = std::nullopt) const;
  // The next exit codes of the driver installer stand-in.
  void scriptDriverCodes(const std::vector<int>& codes);
  std::vector<std::string> driverRuns() const { return readLines(driverLog); }
  // The tray program stand-in's starts; it runs on its own after the setup program ended, so a
  // start is waited for up to timeoutMs.
  std::vector<std::string> trayStarts(unsigned timeoutMs = 0) const;

  // Starts the payload's installer in startFolder (with the extra variables in its environment),
  // with the machine's TALVENOR_BIN set to binVariable (or removed), clicks through the welcome,
  // the agreement and the offer (offerButton: "Next" of dialog 104 or 109), and returns the result
  // dialog that holds resultControl, or null.
  HWND installerUpTo(SetupProcess& installer, const std::optional<std::string>& binVariable, int offerButton,
                     int resultControl, const std::vector<EnvironmentChange>& extra = {});

  // An installed tree as an earlier installation left it: the programs (stand-ins) in bin and,
  // when version is given, a configuration of that program version.
  void makeInstalledTree(std::optional<VersionParts> version);
  static std::string configurationBytes(VersionParts version);

  std::string caseFolder;
  std::string programFiles;
  std::string payload;
  std::string startFolder;  // the installer's current folder: the payload folder, as in a normal start
  std::string driverLog;
  std::string driverCodes;
  std::string trayLog;

 private:
  void clearMachineEntries();
};

}  // namespace setup_test
