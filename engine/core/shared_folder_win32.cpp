#include "shared_folder_win32.h"

#include <fcntl.h>
#include <io.h>
#include <winternl.h>

#include <cstdint>
#include <cstring>

namespace {

// fopen shares a file's reading and writing with other openers; the shared-folder files do too
// (the recording scanner reads calls while they are written).
constexpr DWORD kStreamSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD kAnySharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A held folder can be listed and entered; without delete sharing it cannot be renamed away.
constexpr DWORD kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD kFolderSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
// Never through a link, and synchronous, as CreateFile's handles are.
constexpr ULONG kNoLinkFollowing = FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT;
// A missing log may be created by two programs at once: the loser opens the winner's file.
constexpr int kAppendAttempts = 3;
constexpr size_t kListingBytes = 64 * 1024;

// One name inside a folder: no separators, no steps up or in place.
bool toEntryName(const char* name, std::wstring* wide) {
  if (name == nullptr || name[0] == '\0' || std::strpbrk(name, "\\/:") != nullptr ||
      std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  const int length = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name, -1, nullptr, 0);
  if (length <= 1) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  wide->assign(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name, -1, wide->data(), length);
  wide->resize(static_cast<size_t>(length - 1));
  return true;
}

bool toNarrowName(const WCHAR* wide, size_t length, std::string* name) {
  BOOL lossy = FALSE;
  const int wideLength = static_cast<int>(length);
  const int bytes = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, wideLength, nullptr, 0, nullptr, &lossy);
  if (bytes <= 0 || lossy) return false;
  name->assign(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, wideLength, name->data(), bytes, nullptr, nullptr);
  return true;
}

// ntdll is in every process before any of its code runs; its calls are bound from that copy at
// run time, so the programs import nothing new at load time.
struct NtCalls {
  using Create = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG,
                                  ULONG, ULONG, ULONG, PVOID, ULONG);
  using SetInformation = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);
  using ToDosError = ULONG(NTAPI*)(NTSTATUS);
  Create create = nullptr;
  SetInformation setInformation = nullptr;
  ToDosError toDosError = nullptr;
};

template <typename Call>
Call boundCall(HMODULE module, const char* name) {
  return reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

NtCalls bindNtCalls() {
  NtCalls bound;
  if (HMODULE ntdll = GetModuleHandleA("ntdll.dll")) {
    bound.create = boundCall<NtCalls::Create>(ntdll, "NtCreateFile");
    bound.setInformation = boundCall<NtCalls::SetInformation>(ntdll, "NtSetInformationFile");
    bound.toDosError = boundCall<NtCalls::ToDosError>(ntdll, "RtlNtStatusToDosError");
  }
  return bound;
}

const NtCalls& ntCalls() {
  static const NtCalls calls = bindNtCalls();
  return calls;
}

// The system's reason for a failed call, in GetLastError's terms.
void setLastStatus(NTSTATUS status) {
  const NtCalls& calls = ntCalls();
  SetLastError(calls.toDosError != nullptr ? calls.toDosError(status) : ERROR_GEN_FAILURE);
}

HANDLE ntCreate(HANDLE folder, std::wstring& wide, DWORD access, DWORD share, ULONG disposition, ULONG options) {
  UNICODE_STRING objectName;
  objectName.Buffer = wide.data();
  objectName.Length = static_cast<USHORT>(wide.size() * sizeof(WCHAR));
  objectName.MaximumLength = objectName.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &objectName, OBJ_CASE_INSENSITIVE, folder, nullptr);
  IO_STATUS_BLOCK status = {};
  HANDLE handle = INVALID_HANDLE_VALUE;
  const NtCalls& calls = ntCalls();
  if (calls.create == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  const NTSTATUS result = calls.create(&handle, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attributes, &status,
                                       nullptr, FILE_ATTRIBUTE_NORMAL, share, disposition,
                                       options | kNoLinkFollowing, nullptr, 0);
  if (!NT_SUCCESS(result)) {
    setLastStatus(result);
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

// NtCreateFile of name relative to folder; the system's reason is left in GetLastError.
HANDLE createRelative(HANDLE folder, const char* name, DWORD access, DWORD share, ULONG disposition,
                      ULONG options) {
  std::wstring wide;
  if (!toEntryName(name, &wide)) return INVALID_HANDLE_VALUE;
  return ntCreate(folder, wide, access, share, disposition, options);
}

// A second handle on the held folder itself. Listings are read through a new one each time:
// Wine lists a handle's folder once and shows that listing again after a restart.
HANDLE reopen(HANDLE folder) {
  std::wstring none;
  return ntCreate(folder, none, FILE_LIST_DIRECTORY, kAnySharing, FILE_OPEN, FILE_DIRECTORY_FILE);
}

bool setInformation(HANDLE file, void* information, ULONG size, FILE_INFORMATION_CLASS kind) {
  IO_STATUS_BLOCK status = {};
  const NtCalls& calls = ntCalls();
  if (calls.setInformation == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return false;
  }
  const NTSTATUS result = calls.setInformation(file, &status, information, size, kind);
  if (!NT_SUCCESS(result)) {
    setLastStatus(result);
    return false;
  }
  return true;
}

bool markForRemoval(HANDLE file) {
  FILE_DISPOSITION_INFO disposition = {TRUE};
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

bool hasPlus(const char* mode) { return std::strchr(mode, '+') != nullptr; }

DWORD writeAccessOf(const char* mode) { return GENERIC_WRITE | (hasPlus(mode) ? GENERIC_READ : 0); }

// Hands a handle over to a C stream opened as mode; the handle is closed when that fails.
std::FILE* streamOf(HANDLE file, const char* mode) {
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  int flags = _O_RDONLY;
  if (mode[0] != 'r' || hasPlus(mode)) flags = hasPlus(mode) ? _O_RDWR : _O_WRONLY;
  if (mode[0] == 'a') flags |= _O_APPEND;
  flags |= std::strchr(mode, 'b') != nullptr ? _O_BINARY : _O_TEXT;
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), flags);
  if (descriptor == -1) {
    CloseHandle(file);
    return nullptr;
  }
  std::FILE* stream = _fdopen(descriptor, mode);
  if (stream == nullptr) _close(descriptor);
  return stream;
}

uint64_t fileIndexOf(const BY_HANDLE_FILE_INFORMATION& information) {
  return (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
}

// The last separator of a path, or null.
const char* lastSeparator(const char* path) {
  const char* back = std::strrchr(path, '\\');
  const char* forward = std::strrchr(path, '/');
  return back > forward ? back : forward;
}

std::string fullPathOf(const char* path) {
  char full[MAX_PATH * 2];
  const DWORD length = GetFullPathNameA(path, sizeof full, full, nullptr);
  if (length == 0 || length >= sizeof full) return std::string();
  std::string result(full, length);
  while (result.size() > 3 && (result.back() == '\\' || result.back() == '/')) result.pop_back();
  return result;
}

HANDLE openFolderByPath(const char* path) {
  return CreateFileA(path, kFolderAccess, kFolderSharing, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Calls visit for each listed entry (name, attributes, file ID) until it returns false.
template <typename Visit>
void forEachEntry(HANDLE heldFolder, Visit visit) {
  HANDLE folder = reopen(heldFolder);
  if (folder == INVALID_HANDLE_VALUE) return;
  std::vector<unsigned char> buffer(kListingBytes);
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  while (GetFileInformationByHandleEx(folder, kind, buffer.data(), static_cast<DWORD>(buffer.size()))) {
    kind = FileIdBothDirectoryInfo;
    size_t offset = 0;
    for (;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + offset);
      const size_t length = entry->FileNameLength / sizeof(WCHAR);
      const bool dots = (length == 1 && entry->FileName[0] == L'.') ||
                        (length == 2 && entry->FileName[0] == L'.' && entry->FileName[1] == L'.');
      if (!dots && !visit(entry->FileName, length, entry->FileAttributes,
                          static_cast<uint64_t>(entry->FileId.QuadPart))) {
        CloseHandle(folder);
        return;
      }
      if (entry->NextEntryOffset == 0) break;
      offset += entry->NextEntryOffset;
    }
  }
  CloseHandle(folder);
}

// The listing's own view of one entry: Wine shows a link to a folder as a reparse point only
// there, not through a handle opened on it.
bool findListed(HANDLE folder, const char* name, DWORD* attributes, uint64_t* fileId) {
  std::wstring wide;
  if (!toEntryName(name, &wide)) return false;
  bool found = false;
  forEachEntry(folder, [&](const WCHAR* listed, size_t length, DWORD listedAttributes, uint64_t id) {
    if (CompareStringOrdinal(listed, static_cast<int>(length), wide.data(), static_cast<int>(wide.size()),
                             TRUE) != CSTR_EQUAL) {
      return true;
    }
    *attributes = listedAttributes;
    *fileId = id;
    found = true;
    return false;
  });
  return found;
}

// A handle opened on name inside parent is that entry's own real folder: neither the handle
// nor the parent's listing shows a reparse point, and the listing's entry is the held object.
bool isRealFolder(HANDLE parent, const char* name, HANDLE folder) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(folder, &information)) return false;
  const DWORD attributes = information.dwFileAttributes;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return false;
  }
  DWORD listedAttributes = 0;
  uint64_t listedId = 0;
  if (!findListed(parent, name, &listedAttributes, &listedId)) return false;
  if ((listedAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return false;
  return listedId == 0 || listedId == fileIndexOf(information);
}

}  // namespace

bool isPlainFile(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION information = {};
  if (!GetFileInformationByHandle(file, &information)) return false;
  const DWORD notPlain = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;
  return (information.dwFileAttributes & notPlain) == 0 && information.nNumberOfLinks == 1;
}

SharedFolder::~SharedFolder() {
  if (isOpen()) CloseHandle(handle_);
}

SharedFolder::SharedFolder(SharedFolder&& other) noexcept : handle_(other.handle_) {
  other.handle_ = INVALID_HANDLE_VALUE;
}

SharedFolder& SharedFolder::operator=(SharedFolder&& other) noexcept {
  if (this != &other) {
    if (isOpen()) CloseHandle(handle_);
    handle_ = other.handle_;
    other.handle_ = INVALID_HANDLE_VALUE;
  }
  return *this;
}

SharedFolder SharedFolder::open(const char* path) {
  const std::string full = fullPathOf(path);
  const char* separator = full.empty() ? nullptr : lastSeparator(full.c_str());
  if (separator == nullptr) {
    SetLastError(ERROR_INVALID_NAME);
    return SharedFolder();
  }
  const size_t split = static_cast<size_t>(separator - full.c_str());
  if (split + 1 == full.size()) return SharedFolder(openFolderByPath(full.c_str()));  // a drive's root
  // The parent is trusted, so it is opened by its path; the folder itself through it.
  const std::string parentPath = split == 2 ? full.substr(0, 3) : full.substr(0, split);
  const SharedFolder parent(openFolderByPath(parentPath.c_str()));
  if (!parent.isOpen()) return SharedFolder();
  return parent.openFolder(full.c_str() + split + 1);
}

SharedFolder SharedFolder::openBelow(const char* trustedTop, const char* path) {
  const std::string top = fullPathOf(trustedTop);
  const std::string full = fullPathOf(path);
  const bool below = !top.empty() && full.size() > top.size() + 1 &&
                     CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, full.c_str(), static_cast<int>(top.size()),
                                    top.c_str(), static_cast<int>(top.size())) == CSTR_EQUAL &&
                     (full[top.size()] == '\\' || full[top.size()] == '/');
  if (!below) return open(path);
  SharedFolder folder(openFolderByPath(top.c_str()));
  size_t start = top.size() + 1;
  while (folder.isOpen() && start < full.size()) {
    size_t end = full.find_first_of("\\/", start);
    if (end == std::string::npos) end = full.size();
    if (end > start) folder = folder.openFolder(full.substr(start, end - start).c_str());
    start = end + 1;
  }
  return folder;
}

SharedFolder SharedFolder::openFolder(const char* name) const {
  return SharedFolder(openFolderHandle(name, kFolderAccess));
}

HANDLE SharedFolder::openFolderHandle(const char* name, DWORD access) const {
  HANDLE folder = createRelative(handle_, name, access, kFolderSharing, FILE_OPEN, FILE_DIRECTORY_FILE);
  if (folder == INVALID_HANDLE_VALUE) return folder;
  if (!isRealFolder(handle_, name, folder)) {
    CloseHandle(folder);
    SetLastError(ERROR_CANT_ACCESS_FILE);
    return INVALID_HANDLE_VALUE;
  }
  return folder;
}

SharedFolder SharedFolder::createFolder(const char* name) const {
  const DWORD attributes = attributesOf(name);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    if (!remove(name)) return SharedFolder();
  }
  HANDLE made = createRelative(handle_, name, kFolderAccess, kFolderSharing, FILE_OPEN_IF, FILE_DIRECTORY_FILE);
  if (made == INVALID_HANDLE_VALUE) return SharedFolder();
  CloseHandle(made);
  return openFolder(name);
}

HANDLE SharedFolder::createFreshFile(const char* name, DWORD access, DWORD share) const {
  // Removing a link removes the link's name, never its target. A folder under the name stays
  // (and the creation fails), as with a removal by name.
  HANDLE old = createRelative(handle_, name, DELETE, kAnySharing, FILE_OPEN, FILE_NON_DIRECTORY_FILE);
  if (old != INVALID_HANDLE_VALUE) {
    markForRemoval(old);
    CloseHandle(old);
  }
  return createRelative(handle_, name, access, share, FILE_CREATE, FILE_NON_DIRECTORY_FILE);
}

std::FILE* SharedFolder::createFreshStream(const char* name, const char* mode) const {
  return streamOf(createFreshFile(name, writeAccessOf(mode), kStreamSharing), mode);
}

std::FILE* SharedFolder::openForAppend(const char* name, const char* mode) const {
  const DWORD access = writeAccessOf(mode);
  for (int attempt = 0; attempt < kAppendAttempts; ++attempt) {
    HANDLE file = openFile(name, access, kStreamSharing);
    if (file != INVALID_HANDLE_VALUE) {
      if (isPlainFile(file)) return streamOf(file, mode);
      CloseHandle(file);
    } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
      return nullptr;
    }
    file = createFreshFile(name, access, kStreamSharing);
    if (file != INVALID_HANDLE_VALUE) return streamOf(file, mode);
    if (GetLastError() != ERROR_FILE_EXISTS) return nullptr;
  }
  return nullptr;
}

HANDLE SharedFolder::openFile(const char* name, DWORD access, DWORD share) const {
  return createRelative(handle_, name, access, share, FILE_OPEN, FILE_NON_DIRECTORY_FILE);
}

HANDLE SharedFolder::openPlainFile(const char* name, DWORD share) const {
  HANDLE file = openFile(name, GENERIC_READ, share);
  if (file == INVALID_HANDLE_VALUE) return file;
  if (!isPlainFile(file)) {
    CloseHandle(file);
    SetLastError(ERROR_CANT_ACCESS_FILE);
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

std::FILE* SharedFolder::openRead(const char* name, const char* mode) const {
  return streamOf(openFile(name, GENERIC_READ, kStreamSharing), mode);
}

std::FILE* SharedFolder::openPlainRead(const char* name, const char* mode) const {
  return streamOf(openPlainFile(name, kStreamSharing), mode);
}

bool SharedFolder::remove(const char* name) const {
  HANDLE entry = createRelative(handle_, name, DELETE, kAnySharing, FILE_OPEN, 0);
  if (entry == INVALID_HANDLE_VALUE) return false;
  // A handle that shows a plain folder where the listing shows a link was opened through the
  // link (Wine cannot open a link to a folder itself): removing through it would remove what
  // the link points to.
  BY_HANDLE_FILE_INFORMATION information;
  const bool folderThroughLink = GetFileInformationByHandle(entry, &information) &&
                                 (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                                 (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
                                 (attributesOf(name) & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (folderThroughLink) {
    CloseHandle(entry);
    SetLastError(ERROR_CANT_ACCESS_FILE);
    return false;
  }
  const bool marked = markForRemoval(entry);
  const DWORD reason = GetLastError();
  CloseHandle(entry);
  SetLastError(reason);
  return marked;
}

bool SharedFolder::rename(const char* from, const char* to, bool replace) const {
  HANDLE entry = createRelative(handle_, from, DELETE, kAnySharing, FILE_OPEN, 0);
  if (entry == INVALID_HANDLE_VALUE) return false;
  const bool moved = moveHere(entry, to, replace);
  const DWORD reason = GetLastError();
  CloseHandle(entry);
  SetLastError(reason);
  return moved;
}

bool SharedFolder::moveHere(HANDLE file, const char* name, bool replace) const {
  std::wstring wide;
  if (!toEntryName(name, &wide)) return false;
  const size_t nameBytes = wide.size() * sizeof(WCHAR);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFORMATION) + nameBytes);
  auto* rename = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
  rename->ReplaceIfExists = replace ? TRUE : FALSE;
  rename->RootDirectory = handle_;
  rename->FileNameLength = static_cast<ULONG>(nameBytes);
  std::memcpy(rename->FileName, wide.data(), nameBytes);
  return setInformation(file, rename, static_cast<ULONG>(buffer.size()), FileRenameInformation);
}

std::vector<SharedFolder::Entry> SharedFolder::list() const {
  std::vector<Entry> entries;
  forEachEntry(handle_, [&](const WCHAR* name, size_t length, DWORD attributes, uint64_t) {
    Entry entry{std::string(), attributes};
    // A name the program's code page cannot carry cannot be named to any call: it is passed over.
    if (toNarrowName(name, length, &entry.name)) entries.push_back(std::move(entry));
    return true;
  });
  return entries;
}

DWORD SharedFolder::attributesOf(const char* name) const {
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
  uint64_t fileId = 0;
  return findListed(handle_, name, &attributes, &fileId) ? attributes : INVALID_FILE_ATTRIBUTES;
}
