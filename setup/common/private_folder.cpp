#include "setup/common/private_folder.h"

#include <windows.h>
#include <aclapi.h>

#include <cstdio>

namespace {

constexpr int kNameAttempts = 100;

}  // namespace

AdministratorsOnlySecurity::~AdministratorsOnlySecurity() {
  if (list != nullptr) LocalFree(list);
}

bool AdministratorsOnlySecurity::build() {
  DWORD size = sizeof administrators;
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size)) return false;
  size = sizeof system;
  if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &size)) return false;
  EXPLICIT_ACCESS_A entries[2] = {};
  BYTE* sids[2] = {administrators, system};
  for (int i = 0; i < 2; ++i) {
    entries[i].grfAccessPermissions = GENERIC_ALL;
    entries[i].grfAccessMode = SET_ACCESS;
    entries[i].grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    entries[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entries[i].Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    entries[i].Trustee.ptstrName = reinterpret_cast<LPSTR>(sids[i]);
  }
  if (SetEntriesInAclA(2, entries, nullptr, &list) != ERROR_SUCCESS) return false;
  // Administrators own it by name rather than by the machine's default owner setting: the
  // second pass takes a folder only from a trusted owner. Protected: nothing of what the parent
  // folder grants its users is inherited.
  if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorOwner(&descriptor, administrators, FALSE) ||
      !SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE) ||
      !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return false;
  }
  attributes = {sizeof attributes, &descriptor, FALSE};
  return true;
}

bool createAdministratorsOnlyFolder(const char* parent, const char* namePrefix, char* folder, size_t size) {
  AdministratorsOnlySecurity security;
  if (!security.build()) return false;
  const unsigned stamp = GetTickCount() ^ (GetCurrentProcessId() << 16);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const int length = std::snprintf(folder, size, "%s\\%s%08x", parent, namePrefix, stamp + attempt);
    if (length < 0 || static_cast<size_t>(length) >= size) return false;
    // A name that exists already is not used: the folder must be this run's own.
    if (CreateDirectoryA(folder, &security.attributes)) return true;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}
