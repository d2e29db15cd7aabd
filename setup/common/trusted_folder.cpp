#include "setup/common/trusted_folder.h"

#include <aclapi.h>
#include <sddl.h>

#include <cctype>
#include <cstring>

#include "setup/common/bounded_text.h"

namespace {

// Every right by which a holder could change a file, add, replace or remove what a folder holds,
// or take either over.
constexpr ACCESS_MASK kWritingRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_WRITE_EA |
                                       FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                       WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;

const char* const kTrustedPrincipals[] = {
    "S-1-5-32-544",                                                  // Administrators
    "S-1-5-18",                                                      // LocalSystem
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",  // TrustedInstaller
};

const char kLocalPathPrefix[] = "\\\\?\\";
constexpr size_t kLocalPathPrefixLength = sizeof kLocalPathPrefix - 1;
constexpr DWORD kFinalPathBytes = MAX_PATH + kLocalPathPrefixLength;

bool isTrusted(PSID principal, PSID runningUser) {
  if (principal == nullptr) return false;
  if (EqualSid(principal, runningUser)) return true;
  for (const char* text : kTrustedPrincipals) {
    PSID trusted = nullptr;
    if (!ConvertStringSidToSidA(text, &trusted)) continue;
    const bool equal = EqualSid(principal, trusted);
    LocalFree(trusted);
    if (equal) return true;
  }
  return false;
}

bool isCreatorOwner(PSID principal) {
  PSID creatorOwner = nullptr;
  if (principal == nullptr || !ConvertStringSidToSidA("S-1-3-0", &creatorOwner)) return false;
  const bool equal = EqualSid(principal, creatorOwner);
  LocalFree(creatorOwner);
  return equal;
}

bool isDenial(BYTE aceType) {
  return aceType == ACCESS_DENIED_ACE_TYPE || aceType == ACCESS_DENIED_OBJECT_ACE_TYPE ||
         aceType == ACCESS_DENIED_CALLBACK_ACE_TYPE || aceType == ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE;
}

// The holder of an entry whose layout is known, else null.
PSID holderOf(void* ace) {
  const BYTE type = static_cast<ACE_HEADER*>(ace)->AceType;
  if (type != ACCESS_ALLOWED_ACE_TYPE && type != ACCESS_ALLOWED_CALLBACK_ACE_TYPE) return nullptr;
  return &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
}

// The running process's user, in a buffer of its own.
class RunningUser {
 public:
  RunningUser() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    if (GetTokenInformation(token, TokenUser, buffer_, sizeof buffer_, &size)) {
      sid_ = reinterpret_cast<TOKEN_USER*>(buffer_)->User.Sid;
    }
    CloseHandle(token);
  }
  PSID sid() const { return sid_; }

 private:
  alignas(TOKEN_USER) BYTE buffer_[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  PSID sid_ = nullptr;
};

}  // namespace

bool onlyTrustedCanWrite(PSECURITY_DESCRIPTOR descriptor, PSID runningUser, GuardedObject object) {
  PSID owner = nullptr;
  BOOL ownerDefaulted = FALSE;
  if (!GetSecurityDescriptorOwner(descriptor, &owner, &ownerDefaulted) || !isTrusted(owner, runningUser)) {
    return false;
  }
  BOOL present = FALSE;
  PACL list = nullptr;
  BOOL listDefaulted = FALSE;
  if (!GetSecurityDescriptorDacl(descriptor, &present, &list, &listDefaulted) || !present || list == nullptr) {
    return false;  // no DACL: everyone has every right
  }
  for (DWORD i = 0; i < list->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(list, i, &ace)) return false;
    const ACE_HEADER* header = static_cast<ACE_HEADER*>(ace);
    // A denial takes nothing away here, where only grants are looked for.
    if (isDenial(header->AceType)) continue;
    // Every kind of entry begins with its header and its rights.
    const ACCESS_MASK rights = static_cast<ACCESS_ALLOWED_ACE*>(ace)->Mask;
    if ((rights & kWritingRights) == 0) continue;
    // An inherit-only entry is for what is made inside: nothing, for a file. In a folder the
    // programs run from there are among it, so it counts too, except one for the creator, who is
    // trusted when only the trusted create.
    const PSID holder = holderOf(ace);
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0 && (object == GuardedObject::File || isCreatorOwner(holder))) {
      continue;
    }
    if (!isTrusted(holder, runningUser)) return false;
  }
  return true;
}

bool onlyTrustedCanWriteTo(HANDLE handle, GuardedObject object) {
  const RunningUser user;
  if (user.sid() == nullptr) return false;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                      nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const bool trusted = onlyTrustedCanWrite(descriptor, user.sid(), object);
  LocalFree(descriptor);
  return trusted;
}

HeldFolder::HeldFolder(const char* path) {
  // A handle without a data right (listing here) takes no part in sharing: it would not stop
  // a rename.
  handle_ = CreateFileA(path, FILE_LIST_DIRECTORY | READ_CONTROL | FILE_READ_ATTRIBUTES,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  known_ = handle_ != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle_, &information_);
}

HeldFolder::~HeldFolder() {
  if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

bool HeldFolder::isPlainFolder() const {
  return known_ && (information_.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (information_.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

bool HeldFolder::isSameFolder(const HeldFolder& other) const {
  return known_ && other.known_ &&
         information_.dwVolumeSerialNumber == other.information_.dwVolumeSerialNumber &&
         information_.nFileIndexHigh == other.information_.nFileIndexHigh &&
         information_.nFileIndexLow == other.information_.nFileIndexLow;
}

bool HeldFolder::onlyTrustedCanWrite() const {
  return known_ && onlyTrustedCanWriteTo(handle_, GuardedObject::Folder);
}

bool HeldFolder::finalPath(char* path, size_t size) const {
  if (!known_) return false;
  char resolved[kFinalPathBytes];
  const DWORD length =
      GetFinalPathNameByHandleA(handle_, resolved, sizeof resolved, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0 || length >= sizeof resolved) return false;
  // "\\?\C:\..." only: "\\?\UNC\..." is a share on another machine.
  const char* drivePath = resolved + kLocalPathPrefixLength;
  const bool onDrive = length > kLocalPathPrefixLength + 2 &&
                       std::strncmp(resolved, kLocalPathPrefix, kLocalPathPrefixLength) == 0 &&
                       std::isalpha(static_cast<unsigned char>(drivePath[0])) && drivePath[1] == ':' &&
                       drivePath[2] == '\\';
  return onDrive && copyText(path, size, drivePath);
}
