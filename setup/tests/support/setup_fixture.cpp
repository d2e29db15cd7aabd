#include "setup/tests/support/setup_fixture.h"

#include "setup/common/setup_resource_ids.h"

#include <cstring>
#include <fstream>

namespace setup_test {

namespace {

const char kShellFoldersKey[] = "SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\Explorer\\Shell Folders";

const char* const kDriverVariants[] = {
    "Talvenor_Oru_XP_Instdrv.exe",       "Talvenor_Oru_Vista_32_Instdrv.exe", "Talvenor_Oru_Vista_64_Instdrv.exe",
    "Talvenor_Oru_Win7_32_Instdrv.exe",  "Talvenor_Oru_Win7_64_Instdrv.exe",
};
// Payload files the tests only need copied: any content does.
const char* const kPlainPayload[] = {
    "Talvenor_Oru_Ding.wav", "Talvenor_Oru_BuildWaveMp.exe", "Talvenor_Oru_ChangeSURegistry.exe",
    "Talvenor_Oru_RegisterFromWav.exe",
};

}  // namespace

void SetupTest::SetUp() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "-" + info->name();
  // Every character but a letter or digit becomes a hyphen, so suite Install with test Fresh_Run
  // gives the folder C:\oru-Install-Fresh-Run.
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
  }
  caseFolder = "C:\\oru-" + name;
  // Leftovers of an earlier run of the same test are removed before the folders are made again.
  removeTree(caseFolder);
  programFiles = caseFolder + "\\Program Files";
  payload = caseFolder + "\\payload";
  startFolder = payload;
  CreateDirectoryA(caseFolder.c_str(), nullptr);
  CreateDirectoryA(programFiles.c_str(), nullptr);
  CreateDirectoryA(payload.c_str(), nullptr);
  driverLog = caseFolder + "\\driver.log";
  driverCodes = caseFolder + "\\driver-codes.txt";
  // The tray log has one fixed path for all tests, so it is deleted here; otherwise trayStarts
  // would return an earlier test's starts.
  trayLog = kTrayStartsLog;
  DeleteFileA(trayLog.c_str());

  copyFile(installerExe(), payloadInstaller());
  for (const char* variant : kDriverVariants) copyFile(driverInstallerStandin(), payload + "\\" + variant);
  copyFile(trayProgramStandin(), payload + "\\Talvenor_Oru.exe");
  copyFile(uninstallerExe(), payload + "\\Talvenor_Oru_Uninstall.exe");
  for (const char* file : kPlainPayload) writeFile(payload + "\\" + file, std::string("payload ") + file);

  // The machine's ProgramFiles value now names the case's own folder, so the installer's target
  // lies inside the case folder.
  setMachineValue(kWindowsKey, "ProgramFiles", programFiles);
  clearMachineEntries();
}

void SetupTest::TearDown() {
  clearMachineEntries();
  deleteMachineValue(kWindowsKey, "ProgramFiles");
  removeTree(caseFolder);
}

// Each step ignores a missing entry, which lets this run both before and after a test.
void SetupTest::clearMachineEntries() {
  deleteMachineValue(kEnvironmentKey, "TALVENOR_BIN");
  deleteMachineValue(kRunKey, "TalvenorOru");
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, kUninstallKey);
  removeTree(commonPrograms() + "\\Talvenor");
  DeleteFileA((commonDesktop() + "\\Talvenor Oru.lnk").c_str());
}

// Read from the Shell Folders key of HKLM; empty when the value is absent.
std::string SetupTest::commonPrograms() const {
  return machineValue(kShellFoldersKey, "Common Programs").value_or("");
}

std::string SetupTest::commonDesktop() const {
  return machineValue(kShellFoldersKey, "Common Desktop").value_or("");
}

void SetupTest::setMachineBinVariable(const std::optional<std::string>& value) {
  if (value) {
    setMachineValue(kEnvironmentKey, "TALVENOR_BIN", *value);
  } else {
    deleteMachineValue(kEnvironmentKey, "TALVENOR_BIN");
  }
}

// Each change replaces the test's own variable of that name; with no ownBinVariable the started
// program inherits no TALVENOR_BIN at all, because environmentBlock drops a changed name and adds
// only changes that have a value.
std::vector<EnvironmentChange> SetupTest::environment(const std::optional<std::string>& ownBinVariable) const {
  // The web server's stand-in of run_in_own_prefix.sh, never the maker's server.
  char port[16] = "";
  GetEnvironmentVariableA("ORU_TEST_WEB_PORT", port, sizeof port);
  return {
      {"ORU_TEST_DRIVER_LOG", driverLog},
      {"ORU_TEST_DRIVER_CODES", driverCodes},
      {"TALVENOR_BIN", ownBinVariable},
      {"TALVENOR_WEB_SERVER_HOST", std::string("127.0.0.1:") + port},
  };
}

// With the default timeout of 0 the loop ends at once and the log is read a single time.
std::vector<std::string> SetupTest::trayStarts(unsigned timeoutMs) const {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  while (GetTickCount64() < end && readLines(trayLog).empty()) Sleep(20);
  return readLines(trayLog);
}

void SetupTest::scriptDriverCodes(const std::vector<int>& codes) {
  std::string text;
  for (int code : codes) text += std::to_string(code) + "\n";
  writeFile(driverCodes, text);
}

// A zero-filled image with the layout version, both magic numbers and one speaker set, returned as
// its raw bytes.
std::string SetupTest::configurationBytes(VersionParts version) {
  ConfigurationImage image{};
  image.formatVersion = kLayoutVersion;
  image.programVersion = version;
  image.magicNumber = kConfigurationMagic;
  image.secondMagicNumber = kConfigurationMagic;
  image.speakerCount = 1;
  std::string bytes(sizeof image, '\0');
  std::memcpy(bytes.data(), &image, sizeof image);
  return bytes;
}

HWND SetupTest::installerUpTo(SetupProcess& installer, const std::optional<std::string>& binVariable,
                              int offerButton, int resultControl, const std::vector<EnvironmentChange>& extra) {
  setMachineBinVariable(binVariable);
  std::vector<EnvironmentChange> changes = environment();
  changes.insert(changes.end(), extra.begin(), extra.end());
  // Null as soon as the installer cannot be started or a dialog of the sequence does not appear.
  if (!installer.start(payloadInstaller(), "", startFolder, changes)) return nullptr;
  // Each pair is the control that identifies the dialog to wait for, then the button clicked in
  // it; the agreement dialog is found twice by IDC_AGREE, to click IDC_AGREE and then
  // IDC_AGREEMENT_NEXT.
  const std::pair<int, int> steps[] = {{IDC_WELCOME_NEXT, IDC_WELCOME_NEXT},
                                       {IDC_AGREE, IDC_AGREE},
                                       {IDC_AGREE, IDC_AGREEMENT_NEXT},
                                       {offerButton, offerButton}};
  for (const auto& [dialogControl, button] : steps) {
    HWND dialog = installer.waitForDialog(dialogControl);
    if (dialog == nullptr) return nullptr;
    click(dialog, button);
  }
  return installer.waitForDialog(resultControl);
}

void SetupTest::makeInstalledTree(std::optional<VersionParts> version) {
  // The empty entry makes the installation folder itself, ahead of its subfolders.
  for (const char* folder : {"", "\\bin", "\\log", "\\audio", "\\recordings"}) {
    CreateDirectoryA((installFolder() + folder).c_str(), nullptr);
  }
  copyFile(trayProgramStandin(), binFolder() + "Talvenor_Oru.exe");
  copyFile(driverInstallerStandin(), binFolder() + "Talvenor_Oru_Instdrv.exe");
  copyFile(uninstallerExe(), binFolder() + "Talvenor_Oru_Uninstall.exe");
  for (const char* file : {"Talvenor_Oru_BuildWaveMp.exe", "Talvenor_Oru_ChangeSURegistry.exe",
                           "Talvenor_Oru_RegisterFromWav.exe"}) {
    // Marker text, so a test can tell these old files from the payload's, whose text starts with
    // "payload ".
    writeFile(binFolder() + file, "old program");
  }
  writeFile(installFolder() + "\\audio\\Talvenor_Oru_Ding.wav", "old ding");
  // Without a version, bin holds no talvenor-oru.conf.
  if (version) writeFile(binFolder() + "talvenor-oru.conf", configurationBytes(*version));
}

}  // namespace setup_test
