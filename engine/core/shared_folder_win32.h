// Working inside a folder that other users of the machine may write to ("bin", "log", "audio",
// "recordings" and the folders below them). Such a user can empty the folder and turn it into a
// mount point, or put a link under the name of a folder below it, at any moment, even while a
// program holds a handle on it. So a folder is opened once without following a link, found to
// be a real folder, and held; everything inside it (create, open, read, append, rename, remove,
// list) is made relative to that handle, never by a path that the system would resolve again.
// A folder found to be a link is never entered: opening it fails with ERROR_CANT_ACCESS_FILE.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

class SharedFolder {
 public:
  struct Entry {
    std::string name;
    DWORD attributes;  // as listed: FILE_ATTRIBUTE_REPARSE_POINT marks a link
  };

  SharedFolder() = default;
  ~SharedFolder();
  SharedFolder(SharedFolder&& other) noexcept;
  SharedFolder& operator=(SharedFolder&& other) noexcept;
  SharedFolder(const SharedFolder&) = delete;
  SharedFolder& operator=(const SharedFolder&) = delete;

  // Opens the folder at path, whose parent folders the caller trusts (only administrators can
  // change them), and checks the folder itself. Closed (isOpen false) on failure, with the
  // reason in GetLastError.
  static SharedFolder open(const char* path);
  // Opens path: when it lies below trustedTop (a folder only administrators can change, such as
  // the install folder), from trustedTop one checked folder at a time; otherwise as open does.
  static SharedFolder openBelow(const char* trustedTop, const char* path);

  bool isOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE handle() const { return handle_; }

  // The folder name inside this one, checked as open checks.
  SharedFolder openFolder(const char* name) const;
  // Opens the folder name inside this one, creating it when nothing stands there; a link under
  // the name loses its name and a new folder is made there. Closed on failure (a file under the
  // name, for one).
  SharedFolder createFolder(const char* name) const;
  // A further handle with access on the folder name inside this one, checked as openFolder
  // checks (for rights a held folder handle lacks, such as changing the folder's access list).
  // INVALID_HANDLE_VALUE on failure.
  HANDLE openFolderHandle(const char* name, DWORD access) const;

  // Removes whatever stands under name (a link losing only its name) and creates a new file
  // there exclusively. INVALID_HANDLE_VALUE on failure.
  HANDLE createFreshFile(const char* name, DWORD access, DWORD share) const;
  // The same as a C stream opened as std::fopen opens with mode ("wb", "w+b", "a+b", ...).
  std::FILE* createFreshStream(const char* name, const char* mode) const;
  // Opens name for appending as std::fopen does with mode ("a", "ab", "a+b"). A missing file is
  // created; a file that is not a plain file with one name is replaced by a new one.
  std::FILE* openForAppend(const char* name, const char* mode) const;
  // Opens an existing entry without following a link. INVALID_HANDLE_VALUE on failure.
  HANDLE openFile(const char* name, DWORD access, DWORD share) const;
  // Opens name for reading only when it is a plain file with one name; otherwise
  // INVALID_HANDLE_VALUE with ERROR_CANT_ACCESS_FILE.
  HANDLE openPlainFile(const char* name, DWORD share) const;
  // openFile for reading as a C stream ("rb" or "r"); null when the entry cannot be opened.
  std::FILE* openRead(const char* name, const char* mode) const;
  // openPlainFile as a C stream.
  std::FILE* openPlainRead(const char* name, const char* mode) const;

  // Removes the entry name: a file, an empty folder, or a link (its name only).
  bool remove(const char* name) const;
  // Renames an entry of this folder within it. A name that is taken is replaced only when
  // replace is set and the entry there is not a folder; a folder under the new name is never
  // entered.
  bool rename(const char* from, const char* to, bool replace) const;
  // Gives the file open as file (opened with DELETE access) the name name in this folder.
  bool moveHere(HANDLE file, const char* name, bool replace) const;
  // The folder's entries without "." and "..".
  std::vector<Entry> list() const;
  // Attributes of the entry name as this folder lists it; INVALID_FILE_ATTRIBUTES when missing.
  DWORD attributesOf(const char* name) const;

 private:
  explicit SharedFolder(HANDLE handle) : handle_(handle) {}
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// A plain file with one name, not a folder or a link.
bool isPlainFile(HANDLE file);
