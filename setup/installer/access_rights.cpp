#include "setup/installer/access_rights.h"

#include <windows.h>
#include <aclapi.h>

namespace {

constexpr DWORD kModifyRights = FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;

struct WellKnownSid {
  BYTE bytes[SECURITY_MAX_SID_SIZE];
  bool valid;
  explicit WellKnownSid(WELL_KNOWN_SID_TYPE type) {
    DWORD size = sizeof bytes;
    valid = CreateWellKnownSid(type, nullptr, bytes, &size) != 0;
  }
};

EXPLICIT_ACCESS_A grant(WellKnownSid& sid, DWORD rights, DWORD inheritance) {
  EXPLICIT_ACCESS_A access = {};
  access.grfAccessPermissions = rights;
  access.grfAccessMode = GRANT_ACCESS;
  access.grfInheritance = inheritance;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  access.Trustee.ptstrName = reinterpret_cast<LPSTR>(sid.bytes);
  return access;
}

// Adds the entries to the object's current access list.
bool mergeIntoAccessList(const char* path, EXPLICIT_ACCESS_A* entries, ULONG count) {
  PACL current = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoA(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &current,
                            nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  PACL merged = nullptr;
  bool set = SetEntriesInAclA(count, entries, current, &merged) == ERROR_SUCCESS;
  if (set) {
    set = SetNamedSecurityInfoA(const_cast<char*>(path), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, merged, nullptr) == ERROR_SUCCESS;
    LocalFree(merged);
  }
  LocalFree(descriptor);
  return set;
}

bool restrictFile(const char* file, UsersAccess users) {
  ProgramFileAccess access;
  if (!access.build(users)) return false;
  // Protected: the bin folder's grant on run-time files does not reach the file.
  return SetNamedSecurityInfoA(const_cast<char*>(file), SE_FILE_OBJECT,
                               OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                   PROTECTED_DACL_SECURITY_INFORMATION,
                               access.owner, nullptr, access.list, nullptr) == ERROR_SUCCESS;
}

}  // namespace

bool grantUsersModify(const char* folder) {
  WellKnownSid users(WinBuiltinUsersSid);
  if (!users.valid) return false;
  EXPLICIT_ACCESS_A entries[] = {grant(users, kModifyRights, SUB_CONTAINERS_AND_OBJECTS_INHERIT)};
  return mergeIntoAccessList(folder, entries, 1);
}

bool grantUsersRunTimeFiles(const char* binFolder) {
  WellKnownSid users(WinBuiltinUsersSid);
  if (!users.valid) return false;
  EXPLICIT_ACCESS_A entries[] = {
      grant(users, FILE_ADD_FILE, NO_INHERITANCE),
      grant(users, kModifyRights, OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE),
  };
  return mergeIntoAccessList(binFolder, entries, 2);
}

bool ProgramFileAccess::build(UsersAccess usersAccess) {
  WellKnownSid administrators(WinBuiltinAdministratorsSid);
  WellKnownSid system(WinLocalSystemSid);
  WellKnownSid users(WinBuiltinUsersSid);
  if (!administrators.valid || !system.valid || !users.valid) return false;
  if (!CopySid(sizeof owner, owner, administrators.bytes)) return false;
  EXPLICIT_ACCESS_A entries[] = {
      grant(administrators, GENERIC_ALL, NO_INHERITANCE),
      grant(system, GENERIC_ALL, NO_INHERITANCE),
      grant(users, GENERIC_READ | GENERIC_EXECUTE, NO_INHERITANCE),
  };
  const ULONG count = usersAccess == UsersAccess::ReadAndRun ? 3 : 2;  // Users' entry comes last
  return SetEntriesInAclA(count, entries, nullptr, &list) == ERROR_SUCCESS;
}

ProgramFileAccess::~ProgramFileAccess() {
  if (list != nullptr) LocalFree(list);
}

bool restrictToReadAndRun(const char* programFile) {
  return restrictFile(programFile, UsersAccess::ReadAndRun);
}

bool restrictToAdministrators(const char* file) {
  return restrictFile(file, UsersAccess::None);
}
