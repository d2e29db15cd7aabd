/*
 * Builds the access lists of the install tree from well-known group SIDs. grantUsersRights walks a
 * fixed table of subfolder names and grant functions; each grant function builds its Users entries
 * with grant and hands them to mergeIntoAccessList, which reads, merges and writes one folder's
 * list through the FolderSecurity calls on a single handle. restrictFile and ProgramFileAccess
 * instead build a new list for one file and set it together with the owner, in place of whatever
 * the file had.
 */
#include "setup/installer/access_rights.h"

#include <windows.h>
#include <aclapi.h>

#include "setup/common/bounded_text.h"
#include "setup/common/install_locations.h"

namespace {

constexpr DWORD kModifyRights = FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;

// Buffer sized for the largest SID; valid is false when CreateWellKnownSid fails, and the bytes
// must not be used then.
struct WellKnownSid {
  BYTE bytes[SECURITY_MAX_SID_SIZE];
  bool valid;
  explicit WellKnownSid(WELL_KNOWN_SID_TYPE type) {
    DWORD size = sizeof bytes;
    valid = CreateWellKnownSid(type, nullptr, bytes, &size) != 0;
  }
};

// The trustee points into sid's bytes instead of copying them, so sid must outlive every use of
// the returned entry, including the SetEntriesInAclA call.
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

// Adds the entries to the access list of the folder itself.
bool mergeIntoAccessList(FolderSecurity& security, const SharedFolder& parent, const char* folder,
                         EXPLICIT_ACCESS_A* entries, ULONG count) {
  HANDLE handle = security.open(parent, folder);
  if (handle == INVALID_HANDLE_VALUE) return false;
  bool set = false;
  // Once the handle is open, every path reaches the close below, and the descriptor and any merged
  // list are released with LocalFree whether or not the write succeeds.
  if (PSECURITY_DESCRIPTOR descriptor = security.readAccessList(handle)) {
    PACL current = nullptr;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    PACL merged = nullptr;
    // When the folder has no access list, null is merged, so the result holds only the new
    // entries; otherwise SetEntriesInAclA combines them with the current ones. The control flags
    // are read so the folder's inheritance state is written back unchanged.
    if (GetSecurityDescriptorDacl(descriptor, &present, &current, &defaulted) &&
        GetSecurityDescriptorControl(descriptor, &control, &revision) &&
        SetEntriesInAclA(count, entries, present ? current : nullptr, &merged) == ERROR_SUCCESS) {
      set = security.writeAccessList(handle, merged, control);
      LocalFree(merged);
    }
    LocalFree(descriptor);
  }
  security.close(handle);
  return set;
}

bool grantUsersModify(FolderSecurity& security, const SharedFolder& parent, const char* folder) {
  WellKnownSid users(WinBuiltinUsersSid);
  if (!users.valid) return false;
  EXPLICIT_ACCESS_A entries[] = {grant(users, kModifyRights, SUB_CONTAINERS_AND_OBJECTS_INHERIT)};
  return mergeIntoAccessList(security, parent, folder, entries, 1);
}

bool grantUsersRunTimeFiles(FolderSecurity& security, const SharedFolder& parent, const char* binFolder) {
  WellKnownSid users(WinBuiltinUsersSid);
  if (!users.valid) return false;
  // The first entry lets Users add files to bin itself and reaches nothing below it; the second is
  // inherit-only for files, so it applies to files created in bin later and not to bin.
  EXPLICIT_ACCESS_A entries[] = {
      grant(users, FILE_ADD_FILE, NO_INHERITANCE),
      grant(users, kModifyRights, OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE),
  };
  return mergeIntoAccessList(security, parent, binFolder, entries, 2);
}

}  // namespace

bool grantUsersRights(FolderSecurity& security, const SharedFolder& installFolder) {
  struct FolderGrant {
    const char* folder;
    bool (*grant)(FolderSecurity&, const SharedFolder&, const char*);
  };
  const FolderGrant grants[] = {
      {"bin", grantUsersRunTimeFiles},
      {"log", grantUsersModify},
      {"audio", grantUsersModify},
      {"recordings", grantUsersModify},
  };
  // Stops at the first folder whose grant fails; grants already merged into earlier folders stay
  // as they are.
  for (const FolderGrant& g : grants) {
    if (!g.grant(security, installFolder, g.folder)) return false;
  }
  return true;
}

bool restrictFile(const char* file, UsersAccess users) {
  ProgramFileAccess access;
  // Nothing on the file changes when the owner or list cannot be built.
  if (!access.build(users)) return false;
  // Protected: the bin folder's grant on run-time files does not reach the file.
  return SetNamedSecurityInfoA(const_cast<char*>(file), SE_FILE_OBJECT,
                               OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                   PROTECTED_DACL_SECURITY_INFORMATION,
                               access.owner, nullptr, access.list, nullptr) == ERROR_SUCCESS;
}

bool ProgramFileAccess::build(UsersAccess usersAccess) {
  WellKnownSid administrators(WinBuiltinAdministratorsSid);
  WellKnownSid system(WinLocalSystemSid);
  WellKnownSid users(WinBuiltinUsersSid);
  if (!administrators.valid || !system.valid || !users.valid) return false;
  // The owner is copied into the struct, since the SIDs here live only until build returns.
  if (!CopySid(sizeof owner, owner, administrators.bytes)) return false;
  EXPLICIT_ACCESS_A entries[] = {
      grant(administrators, GENERIC_ALL, NO_INHERITANCE),
      grant(system, GENERIC_ALL, NO_INHERITANCE),
      grant(users, usersAccess == UsersAccess::Read ? GENERIC_READ : GENERIC_READ | GENERIC_EXECUTE, NO_INHERITANCE),
  };
  // Example: None gives a count of 2, so SetEntriesInAclA reads only the Administrators and system
  // entries; Read gives Users GENERIC_READ, ReadAndRun adds GENERIC_EXECUTE.
  const ULONG count = usersAccess == UsersAccess::None ? 2 : 3;  // Users' entry comes last
  // No existing list is passed, so the result holds just these entries; list is allocated by the
  // call and freed by the destructor, which is why copying is deleted.
  return SetEntriesInAclA(count, entries, nullptr, &list) == ERROR_SUCCESS;
}

ProgramFileAccess::~ProgramFileAccess() {
  if (list != nullptr) LocalFree(list);
}

