// The calls through which the installer changes a folder's access list. The folder is opened
// itself, never what a link under its name points to, and its list is written on that object
// alone: unlike SetNamedSecurityInfo and SetSecurityInfo, which re-apply the inheritable entries
// to every file and folder already inside, this hands nothing to what the folder holds (a link
// a user put there to a file elsewhere included). Files made in the folder later inherit the
// entries as usual. The installer binds the calls to Win32; its tests record what is changed.
#pragma once

#include <windows.h>

#include "engine/core/shared_folder_win32.h"

class FolderSecurity {
 public:
  virtual ~FolderSecurity() = default;
  // A handle on the folder name in the held folder parent, opened relative to it, for reading
  // and writing its access list; INVALID_HANDLE_VALUE when it cannot be opened or is not a real
  // folder (a link is refused).
  virtual HANDLE open(const SharedFolder& parent, const char* name) = 0;
  // The open folder's security descriptor with its access list (LocalFree releases it), or null.
  virtual PSECURITY_DESCRIPTOR readAccessList(HANDLE folder) = 0;
  // Sets the open folder's own access list; inheritance holds the descriptor's
  // SE_DACL_AUTO_INHERITED and SE_DACL_PROTECTED flags to keep.
  virtual bool writeAccessList(HANDLE folder, PACL list, SECURITY_DESCRIPTOR_CONTROL inheritance) = 0;
  virtual void close(HANDLE folder) = 0;
};

class Win32FolderSecurity : public FolderSecurity {
 public:
  HANDLE open(const SharedFolder& parent, const char* name) override;
  PSECURITY_DESCRIPTOR readAccessList(HANDLE folder) override;
  bool writeAccessList(HANDLE folder, PACL list, SECURITY_DESCRIPTOR_CONTROL inheritance) override;
  void close(HANDLE folder) override;
};
