// Whether a folder or a file may hold a program that is run elevated: one that no one but trusted
// principals can write to (Administrators, the system, TrustedInstaller and the running user),
// and a folder held open so that it cannot be renamed or replaced while it is used.
#pragma once

#include <windows.h>

#include <cstddef>

// What a descriptor guards: a folder's entries for what is made inside count, a file has no inside.
enum class GuardedObject { Folder, File };

// True when the security descriptor of a folder or file lets only trusted principals, runningUser
// among them, write to it: the owner is trusted, and every entry of the DACL that grants a writing
// right, to the object or (for a folder) to what is made inside, names a trusted principal (or,
// for what is made inside, the creator). An entry of a granting kind whose holder is not decoded
// counts as granting to anyone; a missing or null DACL fails.
bool onlyTrustedCanWrite(PSECURITY_DESCRIPTOR descriptor, PSID runningUser, GuardedObject object);

// onlyTrustedCanWrite for the owner and DACL read through handle (opened with READ_CONTROL) and
// the running process's user.
bool onlyTrustedCanWriteTo(HANDLE handle, GuardedObject object);

// A folder opened by path, the folder itself rather than what a link there points to, sharing
// read and write but not delete: while held it cannot be renamed, moved or deleted.
class HeldFolder {
 public:
  explicit HeldFolder(const char* path);
  ~HeldFolder();
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  // Held, a folder, and not a reparse point.
  bool isPlainFolder() const;
  // Both held and the same folder: the same volume and file index.
  bool isSameFolder(const HeldFolder& other) const;
  // onlyTrustedCanWrite for the folder's owner and DACL and the running process's user.
  bool onlyTrustedCanWrite() const;
  // The folder's path as the system resolves the handle now, in drive form ("C:\..."); false for
  // other forms (a network share, a volume without a drive letter) and for a path that does not
  // fit in size bytes.
  bool finalPath(char* path, size_t size) const;

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  BY_HANDLE_FILE_INFORMATION information_ = {};
  bool known_ = false;  // information_ was read
};
