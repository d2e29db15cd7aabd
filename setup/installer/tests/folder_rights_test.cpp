// Users' rights on the install tree's folders, granted over a tree an earlier installation left,
// where a user put hard links to files elsewhere (and a folder of old recordings). Wine stores
// no access lists, so the grants run through the real calls with a recorder between, which
// shows what is changed: the four folders' own lists, and nothing that already stood in them.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "setup/installer/access_rights.h"
#include "setup/installer/folder_security.h"
#include "testsupport/temp_dir.h"

namespace fs = std::filesystem;

namespace {

struct Entry {
  ACCESS_MASK rights;
  BYTE flags;
  bool operator==(const Entry& other) const { return rights == other.rights && flags == other.flags; }
};

struct WrittenList {
  std::string folder;
  std::vector<Entry> users;  // the Users group's entries
  std::vector<std::vector<BYTE>> all;  // every entry, as bytes
};

std::vector<std::vector<BYTE>> entriesOf(PACL list) {
  std::vector<std::vector<BYTE>> entries;
  for (DWORD i = 0; list != nullptr && i < list->AceCount; ++i) {
    ACE_HEADER* ace = nullptr;
    if (GetAce(list, i, reinterpret_cast<void**>(&ace))) {
      const BYTE* bytes = reinterpret_cast<const BYTE*>(ace);
      entries.emplace_back(bytes, bytes + ace->AceSize);
    }
  }
  return entries;
}

std::vector<Entry> usersEntriesOf(PACL list) {
  BYTE users[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof users;
  CreateWellKnownSid(WinBuiltinUsersSid, nullptr, users, &size);
  std::vector<Entry> entries;
  for (DWORD i = 0; i < list->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    if (GetAce(list, i, reinterpret_cast<void**>(&ace)) && ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
        EqualSid(&ace->SidStart, users)) {
      entries.push_back({ace->Mask, ace->Header.AceFlags});
    }
  }
  return entries;
}

// The Win32 calls, with every access list read and written on the way noted.
class RecordingFolderSecurity : public Win32FolderSecurity {
 public:
  HANDLE open(const char* folder) override {
    HANDLE handle = Win32FolderSecurity::open(folder);
    if (handle != INVALID_HANDLE_VALUE) opened_[handle] = folder;
    return handle;
  }
  PSECURITY_DESCRIPTOR readAccessList(HANDLE folder) override {
    PSECURITY_DESCRIPTOR descriptor = Win32FolderSecurity::readAccessList(folder);
    PACL list = nullptr;
    BOOL present = FALSE, defaulted = FALSE;
    if (descriptor != nullptr && GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted)) {
      read[opened_[folder]] = entriesOf(list);
    }
    return descriptor;
  }
  bool writeAccessList(HANDLE folder, PACL list, SECURITY_DESCRIPTOR_CONTROL inheritance) override {
    written.push_back({opened_[folder], usersEntriesOf(list), entriesOf(list)});
    return Win32FolderSecurity::writeAccessList(folder, list, inheritance);
  }

  std::map<std::string, std::vector<std::vector<BYTE>>> read;
  std::vector<WrittenList> written;

 private:
  std::map<HANDLE, std::string> opened_;
};

TEST(FolderRightsTest, OnlyTheFoldersOwnListsChangeAndWhatStoodInThemKeepsItsRights) {
  TempDir root;
  const fs::path install = root.path() / "Talvenor";
  const fs::path outside = root.path() / "outside";
  fs::create_directories(outside);
  for (const char* folder : {"bin", "log", "audio", "recordings"}) {
    fs::create_directories(install / folder);
    std::ofstream(outside / folder) << "a file elsewhere";
    fs::create_hard_link(outside / folder, install / folder / "planted");
  }
  fs::create_directories(install / "recordings" / "old calls");
  std::ofstream(install / "recordings" / "old calls" / "call.wav") << "an old recording";

  RecordingFolderSecurity security;
  ASSERT_TRUE(grantUsersRights(security, install.string().c_str()));

  const ACCESS_MASK modify = FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;
  struct Expected {
    const char* folder;
    std::vector<Entry> users;
  };
  // Inheritable, so that what the programs make there later gets them.
  const Expected expected[] = {
      {"bin", {{FILE_ADD_FILE, 0}, {modify, OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE}}},
      {"log", {{modify, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE}}},
      {"audio", {{modify, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE}}},
      {"recordings", {{modify, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE}}},
  };
  ASSERT_EQ(security.written.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const WrittenList& written = security.written[i];
    SCOPED_TRACE(written.folder);
    EXPECT_EQ(written.folder, (install / expected[i].folder).string());
    EXPECT_EQ(written.users, expected[i].users);
    // Merged: whatever the folder's list held stays.
    for (const std::vector<BYTE>& entry : security.read[written.folder]) {
      EXPECT_NE(std::find(written.all.begin(), written.all.end(), entry), written.all.end());
    }
  }
}

TEST(FolderRightsTest, AFileUnderAFoldersNameIsNotGranted) {
  TempDir root;
  const fs::path install = root.path() / "Talvenor";
  fs::create_directories(install / "bin");
  std::ofstream(install / "log") << "a file where a folder belongs";

  RecordingFolderSecurity security;
  EXPECT_FALSE(grantUsersRights(security, install.string().c_str()));
  ASSERT_EQ(security.written.size(), 1u);
  EXPECT_EQ(security.written[0].folder, (install / "bin").string());
}

}  // namespace
