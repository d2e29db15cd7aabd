#include "setup/installer/folder_security.h"

#include <aclapi.h>

HANDLE Win32FolderSecurity::open(const char* folder) {
  // Changes go through this handle, so a folder renamed or replaced meanwhile does not redirect
  // them: sharing stays open.
  HANDLE handle = CreateFileA(folder, READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return handle;
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle, &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    CloseHandle(handle);
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

PSECURITY_DESCRIPTOR Win32FolderSecurity::readAccessList(HANDLE folder) {
  // Reading hands nothing on; only the setting half of this family propagates.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(folder, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr,
                      &descriptor) != ERROR_SUCCESS) {
    return nullptr;
  }
  return descriptor;
}

bool Win32FolderSecurity::writeAccessList(HANDLE folder, PACL list, SECURITY_DESCRIPTOR_CONTROL inheritance) {
  const SECURITY_DESCRIPTOR_CONTROL kept = SE_DACL_AUTO_INHERITED | SE_DACL_PROTECTED;
  SECURITY_DESCRIPTOR descriptor;
  return InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
         SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE) &&
         SetSecurityDescriptorControl(&descriptor, kept, inheritance & kept) &&
         SetKernelObjectSecurity(folder, DACL_SECURITY_INFORMATION, &descriptor);
}

void Win32FolderSecurity::close(HANDLE folder) {
  CloseHandle(folder);
}
