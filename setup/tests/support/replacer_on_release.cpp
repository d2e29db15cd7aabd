#include "setup/tests/support/replacer_on_release.h"

namespace setup_test {

namespace {

constexpr ULONGLONG kGiveUpMs = 30000;
constexpr int kRenamers = 4;  // the file may be opened again right after its holder let go

// A file opened only to be renamed: it shares everything and has no right that sharing weighs.
HANDLE openForRename(const std::string& path) {
  return CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
}

std::vector<char> renameInformation(const std::string& target) {
  std::vector<char> information(sizeof(FILE_RENAME_INFO) + (target.size() + 1) * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(information.data());
  rename->ReplaceIfExists = TRUE;
  const int length = MultiByteToWideChar(CP_ACP, 0, target.c_str(), -1, rename->FileName,
                                         static_cast<int>(target.size() + 1));
  rename->FileNameLength = static_cast<DWORD>(length > 0 ? length - 1 : 0) * sizeof(wchar_t);
  return information;
}

// Renames the file of handle over the target that information names. Wine refuses
// (ERROR_ACCESS_DENIED) while the target is open.
bool renameOver(HANDLE file, std::vector<char>& information) {
  return SetFileInformationByHandle(file, FileRenameInfo, information.data(), static_cast<DWORD>(information.size()));
}

}  // namespace

ReplacerOnRelease::ReplacerOnRelease(std::vector<std::string> copies, std::string program, const std::string& target,
                                     std::function<bool()> armed, std::function<bool()> copied)
    : copies_(std::move(copies)), program_(std::move(program)), rename_(renameInformation(target)),
      armed_(std::move(armed)), copied_(std::move(copied)), end_(GetTickCount64() + kGiveUpMs) {
  // The renamers are started beforehand: a thread starts too slowly to be in time.
  for (int i = 0; i < kRenamers; ++i) threads_.emplace_back([this] { renameProgram(); });
  threads_.emplace_back([this] { stage_ = heldOrCopied() ? Stage::Replace : Stage::GiveUp; });
}

ReplacerOnRelease::~ReplacerOnRelease() { finish(); }

bool ReplacerOnRelease::finish() {
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  return replaced_;
}

bool ReplacerOnRelease::heldOrCopied() {
  while (!armed_() && inTime()) {
  }
  std::vector<char> rename = rename_;
  for (const std::string& path : copies_) {
    HANDLE copy = openForRename(path);
    if (copy == INVALID_HANDLE_VALUE) return false;
    const bool renamed = renameOver(copy, rename);
    const DWORD error = GetLastError();
    CloseHandle(copy);
    if (!renamed) return error == ERROR_ACCESS_DENIED;
  }
  while (!copied_() && inTime()) {
  }
  return inTime();
}

void ReplacerOnRelease::renameProgram() {
  std::vector<char> rename = rename_;
  HANDLE program = openForRename(program_);
  while (stage_ == Stage::Watch && inTime()) {
  }
  while (program != INVALID_HANDLE_VALUE && stage_ == Stage::Replace && !replaced_ && inTime()) {
    if (renameOver(program, rename)) replaced_ = true;
  }
  if (program != INVALID_HANDLE_VALUE) CloseHandle(program);
}

}  // namespace setup_test
