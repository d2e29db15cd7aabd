// An installed program's file: what it is given (Windows stores it; Wine does not, so the
// entries built are checked), and its placement, which makes a new file under the program's name
// rather than writing into one a user made.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "setup/common/setup_state.h"
#include "setup/installer/access_rights.h"
#include "setup/installer/program_placement.h"
#include "testsupport/temp_dir.h"

namespace fs = std::filesystem;

namespace {

bool isWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
  BYTE known[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof known;
  return CreateWellKnownSid(type, nullptr, known, &size) && EqualSid(sid, known);
}

TEST(ProgramFileAccessTest, AdministratorsOwnTheProgramAndUsersMayOnlyReadAndRunIt) {
  ProgramFileAccess access;
  ASSERT_TRUE(access.build());
  EXPECT_TRUE(isWellKnown(access.owner, WinBuiltinAdministratorsSid));

  struct Expected {
    WELL_KNOWN_SID_TYPE sid;
    ACCESS_MASK rights;
  };
  const Expected expected[] = {{WinBuiltinAdministratorsSid, GENERIC_ALL},
                               {WinLocalSystemSid, GENERIC_ALL},
                               {WinBuiltinUsersSid, GENERIC_READ | GENERIC_EXECUTE}};
  ASSERT_EQ(access.list->AceCount, 3);
  for (const Expected& e : expected) {
    bool found = false;
    for (DWORD i = 0; i < access.list->AceCount; ++i) {
      ACCESS_ALLOWED_ACE* ace = nullptr;
      ASSERT_TRUE(GetAce(access.list, i, reinterpret_cast<void**>(&ace)));
      if (!isWellKnown(&ace->SidStart, e.sid)) continue;
      found = true;
      EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
      EXPECT_EQ(ace->Header.AceFlags, 0) << "no inheritance";
      EXPECT_EQ(ace->Mask, e.rights);
    }
    EXPECT_TRUE(found) << e.sid;
  }
}

// The identity of the file object under path (its index on the volume).
ULONGLONG fileIndex(const fs::path& path) {
  HANDLE file = CreateFileA(path.string().c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  BY_HANDLE_FILE_INFORMATION info = {};
  GetFileInformationByHandle(file, &info);
  CloseHandle(file);
  return (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

TEST(ProgramPlacementTest, AFileAUserMadeUnderTheNameIsReplacedByANewOneAndNoStagingStays) {
  TempDir root;
  const fs::path payload = root.path() / "payload";
  const fs::path install = root.path() / "Talvenor";
  fs::create_directories(payload);
  fs::create_directories(install / "bin");
  std::ofstream(payload / "Talvenor_Oru_Uninstall.exe", std::ios::binary) << "new program";
  const fs::path target = install / "bin" / "Talvenor_Oru_Uninstall.exe";
  std::ofstream(target, std::ios::binary) << "a user's file";
  const ULONGLONG usersFile = fileIndex(target);

  std::snprintf(setupState.installFolder, sizeof setupState.installFolder, "%s", install.string().c_str());
  const fs::path previous = fs::current_path();
  fs::current_path(payload);
  const Placement placement = placeProgram("Talvenor_Oru_Uninstall.exe", target.string().c_str());
  fs::current_path(previous);

  ASSERT_EQ(placement, Placement::Placed);
  EXPECT_EQ(readFile(target), "new program");
  EXPECT_NE(fileIndex(target), usersFile);
  std::vector<std::string> left;
  for (const fs::directory_entry& entry : fs::directory_iterator(install)) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"bin"});
}

}  // namespace
