// A file the installer puts under a program's name, the program or the placeholder holding the
// name: what it is given (Windows stores it; Wine does not, so the entries built are checked),
// and its placement, which makes a new file under the name rather than writing into one there.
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

// Builds the well-known SID of the given type for the local machine (no domain SID) in a buffer of
// the largest SID size and compares it; a SID that cannot be built never counts as a match.
bool isWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
  BYTE known[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof known;
  return CreateWellKnownSid(type, nullptr, known, &size) && EqualSid(sid, known);
}

// For each level of users' access, build() must give Administrators as owner and exactly the
// listed allowed entries. The count is checked first, then each expected entry is looked up by its
// SID, so the order of the entries does not matter.
TEST(ProgramFileAccessTest, AdministratorsOwnTheFileAndUsersGetOnlyWhatIsAsked) {
  struct Entry {
    WELL_KNOWN_SID_TYPE sid;
    ACCESS_MASK rights;
  };
  struct Case {
    const char* name;
    UsersAccess users;
    std::vector<Entry> entries;
  };
  const Case cases[] = {
      {"program",
       UsersAccess::ReadAndRun,
       {{WinBuiltinAdministratorsSid, GENERIC_ALL},
        {WinLocalSystemSid, GENERIC_ALL},
        {WinBuiltinUsersSid, GENERIC_READ | GENERIC_EXECUTE}}},
      {"ding",
       UsersAccess::Read,
       {{WinBuiltinAdministratorsSid, GENERIC_ALL}, {WinLocalSystemSid, GENERIC_ALL}, {WinBuiltinUsersSid, GENERIC_READ}}},
      {"placeholder",
       UsersAccess::None,
       {{WinBuiltinAdministratorsSid, GENERIC_ALL}, {WinLocalSystemSid, GENERIC_ALL}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramFileAccess access;
    ASSERT_TRUE(access.build(c.users));
    EXPECT_TRUE(isWellKnown(access.owner, WinBuiltinAdministratorsSid));
    // Equal counts, together with every expected entry found, leave no room for an extra entry.
    // For example, the placeholder has 2 entries, and Users has none.
    ASSERT_EQ(access.list->AceCount, c.entries.size());
    for (const Entry& e : c.entries) {
      bool found = false;
      for (DWORD i = 0; i < access.list->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        ASSERT_TRUE(GetAce(access.list, i, reinterpret_cast<void**>(&ace)));
        // The entry's SID starts at its SidStart field. Entries for other SIDs are passed over.
        if (!isWellKnown(&ace->SidStart, e.sid)) continue;
        found = true;
        EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        // Flags of 0: the entry is neither inherited nor passed on to children.
        EXPECT_EQ(ace->Header.AceFlags, 0) << "no inheritance";
        EXPECT_EQ(ace->Mask, e.rights);
      }
      EXPECT_TRUE(found) << e.sid;
    }
  }
}

// The identity of the file object under path (its index on the volume).
ULONGLONG fileIndex(const fs::path& path) {
  // Only attributes are asked for and all sharing is allowed, so the open succeeds even while
  // another handle holds the file.
  HANDLE file = CreateFileA(path.string().c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  BY_HANDLE_FILE_INFORMATION info = {};
  GetFileInformationByHandle(file, &info);
  CloseHandle(file);
  // The two halves join into one 64-bit value: high 0x1 and low 0x2 give 0x100000002.
  return (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

TEST(ProgramPlacementTest, TheFileUnderTheNameIsReplacedByANewOneAndNoStagingStays) {
  struct Case {
    const char* name;
    // Both placements share this signature. The placeholder's lambda ignores the source.
    Placement (*place)(const char* source, const SharedFolder& folder, const char* name);
    const char* placed;  // what the name then holds
  };
  const Case cases[] = {
      {"program over a user's file",
       placeProgram, "new program"},
      {"placeholder over the installed program",
       [](const char*, const SharedFolder& folder, const char* name) { return placePlaceholder(folder, name); },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const fs::path payload = root.path() / "payload";
    const fs::path install = root.path() / "Talvenor";
    fs::create_directories(payload);
    fs::create_directories(install / "bin");
    std::ofstream(payload / "Talvenor_Oru_Uninstall.exe", std::ios::binary) << "new program";
    const fs::path target = install / "bin" / "Talvenor_Oru_Uninstall.exe";
    std::ofstream(target, std::ios::binary) << "the file under the name";
    // The index is taken before placement. A different index afterwards shows that a new file
    // object took the name, rather than the old one being written into.
    const ULONGLONG before = fileIndex(target);

    // snprintf cuts the path to the buffer's size and always ends it with a terminator.
    std::snprintf(setupState.installFolder, sizeof setupState.installFolder, "%s", install.string().c_str());
    const SharedFolder bin = SharedFolder::open((install / "bin").string().c_str());
    ASSERT_TRUE(bin.isOpen());
    const Placement placement =
        c.place((payload / "Talvenor_Oru_Uninstall.exe").string().c_str(), bin, "Talvenor_Oru_Uninstall.exe");

    ASSERT_EQ(placement, Placement::Placed);
    EXPECT_EQ(readFile(target), c.placed);
    EXPECT_NE(fileIndex(target), before);
    std::vector<std::string> left;
    // Only "bin" may remain in the install folder, so nothing the placement staged beside it may
    // be left.
    for (const fs::directory_entry& entry : fs::directory_iterator(install)) {
      left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"bin"});
  }
}

}  // namespace
