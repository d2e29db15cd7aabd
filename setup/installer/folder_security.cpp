#include "setup/installer/folder_security.h"

#include <aclapi.h>

HANDLE Win32FolderSecurity::open(const SharedFolder& parent, const char* name) {
  // Changes go through this handle, so a folder renamed or replaced meanwhile does not redirect
  // them. The held folder's own handle lacks the rights, so this is a second one, checked alike.
  return parent.openFolderHandle(name, READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES);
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
