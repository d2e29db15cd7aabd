// Users' rights on the install tree's folders, granted over a tree an earlier installation left,
// where a user put hard links to files elsewhere (and a folder of old recordings). Wine stores
// no access lists, so it cannot show whether a grant reached what stood in a folder. The grants
// run through the real calls with two recorders between: the installer's seam notes each list
// read and written, and this program's import table routes every call that sets a file's or
// folder's security through the test, which notes the call and the object it names. Only the
// four folders' own lists are written, each by the call that sets one object and hands nothing
// to what stands inside.
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "setup/installer/access_rights.h"
#include "setup/installer/folder_security.h"
#include "testsupport/import_slot.h"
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

// A file or folder by its volume and file index, which every name and handle of it share.
std::string identityOf(HANDLE object) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(object, &information)) return "a handle on no file";
  char identity[32];
  std::snprintf(identity, sizeof identity, "%08lx:%08lx%08lx", information.dwVolumeSerialNumber,
                information.nFileIndexHigh, information.nFileIndexLow);
  return identity;
}

std::string identityOf(const fs::path& path) {
  HANDLE object = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (object == INVALID_HANDLE_VALUE) return path.string();
  std::string identity = identityOf(object);
  CloseHandle(object);
  return identity;
}

// While it lives, every call that sets a file's or folder's security and that this program
// imports goes through it: noted with the object it names and what it sets, then made.
class SecurityWrites {
 public:
  struct Write {
    std::string call;
    std::string object;  // identityOf the object
    SECURITY_INFORMATION what;
  };

  SecurityWrites() {
    for (Route& route : routes_) {
      route.slot = importSlot(route.function);
      if (route.slot == nullptr) continue;
      route.original = *route.slot;
      setImportSlot(route.slot, route.replacement);
    }
  }
  ~SecurityWrites() {
    for (Route& route : routes_) {
      if (route.slot != nullptr) setImportSlot(route.slot, route.original);
    }
    writes.clear();
  }
  SecurityWrites(const SecurityWrites&) = delete;
  SecurityWrites& operator=(const SecurityWrites&) = delete;

  static inline std::vector<Write> writes;

 private:
  enum Call { kKernelObject, kSecurityInfo, kNamedA, kNamedW, kFileA, kFileW };
  struct Route {
    const char* function;
    ULONG_PTR replacement;
    ULONG_PTR* slot;
    ULONG_PTR original;
  };

  template <typename Function>
  static Function original(Call call) {
    return reinterpret_cast<Function>(routes_[call].original);
  }

  static BOOL WINAPI setKernelObject(HANDLE object, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR descriptor) {
    writes.push_back({"SetKernelObjectSecurity", identityOf(object), what});
    return original<decltype(&SetKernelObjectSecurity)>(kKernelObject)(object, what, descriptor);
  }
  static DWORD WINAPI setSecurityInfo(HANDLE object, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID owner,
                                      PSID group, PACL list, PACL auditList) {
    writes.push_back({"SetSecurityInfo", identityOf(object), what});
    return original<decltype(&SetSecurityInfo)>(kSecurityInfo)(object, type, what, owner, group, list, auditList);
  }
  static DWORD WINAPI setNamedA(LPSTR name, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID owner, PSID group,
                                PACL list, PACL auditList) {
    writes.push_back({"SetNamedSecurityInfoA", identityOf(fs::path(name)), what});
    return original<decltype(&SetNamedSecurityInfoA)>(kNamedA)(name, type, what, owner, group, list, auditList);
  }
  static DWORD WINAPI setNamedW(LPWSTR name, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID owner, PSID group,
                                PACL list, PACL auditList) {
    writes.push_back({"SetNamedSecurityInfoW", identityOf(fs::path(name)), what});
    return original<decltype(&SetNamedSecurityInfoW)>(kNamedW)(name, type, what, owner, group, list, auditList);
  }
  static BOOL WINAPI setFileA(LPCSTR name, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR descriptor) {
    writes.push_back({"SetFileSecurityA", identityOf(fs::path(name)), what});
    return original<decltype(&SetFileSecurityA)>(kFileA)(name, what, descriptor);
  }
  static BOOL WINAPI setFileW(LPCWSTR name, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR descriptor) {
    writes.push_back({"SetFileSecurityW", identityOf(fs::path(name)), what});
    return original<decltype(&SetFileSecurityW)>(kFileW)(name, what, descriptor);
  }

  // In the order of Call.
  static inline Route routes_[] = {
      {"SetKernelObjectSecurity", reinterpret_cast<ULONG_PTR>(&setKernelObject), nullptr, 0},
      {"SetSecurityInfo", reinterpret_cast<ULONG_PTR>(&setSecurityInfo), nullptr, 0},
      {"SetNamedSecurityInfoA", reinterpret_cast<ULONG_PTR>(&setNamedA), nullptr, 0},
      {"SetNamedSecurityInfoW", reinterpret_cast<ULONG_PTR>(&setNamedW), nullptr, 0},
      {"SetFileSecurityA", reinterpret_cast<ULONG_PTR>(&setFileA), nullptr, 0},
      {"SetFileSecurityW", reinterpret_cast<ULONG_PTR>(&setFileW), nullptr, 0},
  };
};

std::string described(const std::string& call, const std::string& object, SECURITY_INFORMATION what) {
  char information[16];
  std::snprintf(information, sizeof information, "0x%lx", static_cast<unsigned long>(what));
  return call + " on " + object + " setting " + information;
}

TEST(FolderRightsTest, OnlyTheFoldersOwnListsAreWrittenEachByTheCallThatSetsOneObject) {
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
  std::vector<SecurityWrites::Write> writes;
  {
    SecurityWrites routed;
    ASSERT_TRUE(grantUsersRights(security, install.string().c_str()));
    writes = SecurityWrites::writes;
  }

  // Each folder's list on the folder itself, by the call that hands nothing to what stands inside
  // (unlike SetSecurityInfo and SetNamedSecurityInfo), and nothing else: not the planted links,
  // nor the old folder or its file.
  std::map<std::string, std::string> names;  // identity -> name in the tree
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(install)) {
    names[identityOf(entry.path())] = entry.path().lexically_relative(install).generic_string();
  }
  std::vector<std::string> made;
  for (const SecurityWrites::Write& write : writes) {
    made.push_back(described(write.call, names.count(write.object) ? names[write.object] : write.object, write.what));
  }
  std::vector<std::string> expectedWrites;
  for (const char* folder : {"bin", "log", "audio", "recordings"}) {
    expectedWrites.push_back(described("SetKernelObjectSecurity", folder, DACL_SECURITY_INFORMATION));
  }
  EXPECT_EQ(made, expectedWrites);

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
