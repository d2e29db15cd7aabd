/*
 * Makes and removes folder links from the Unix side for tests running under Wine. unixPathOf and
 * dosPathOf look up Wine's path-conversion exports in kernel32 on each call and free their heap
 * result. Outside Wine the lookup fails and they return empty strings, which every caller treats
 * as failure. linkFolderTo and removeFolderLink start link_agent with one command and then poll
 * the Windows view of the path, because the started process cannot be waited on.
 */
#include "testsupport/unix_links/unix_links.h"

#include "testsupport/unix_links/agent_start.h"

namespace {

// Wine's own kernel32 exports; both return memory from the process heap.
using UnixNameFn = char*(__cdecl*)(const wchar_t*);
using DosNameFn = wchar_t*(__cdecl*)(const char*);

template <typename Fn>
Fn wineExport(const char* name) {
  // Looked up on each call; a null result outside Wine is tested by the callers.
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  return kernel ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(kernel, name))) : nullptr;
}

std::wstring widen(const std::string& text) {
  // The size includes the terminator, which resize drops again. A failed conversion gives 0, and
  // the one-character buffer keeps that resize from underflowing. Example: "ab" gives size 3, cut
  // to 2.
  const int size = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  std::wstring wide(size > 0 ? size : 1, L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), size);
  wide.resize(wide.size() - 1);
  return wide;
}

std::string narrow(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string result(size > 0 ? size : 1, '\0');
  WideCharToMultiByte(CP_ACP, 0, text, -1, result.data(), size, nullptr, nullptr);
  result.resize(result.size() - 1);
  return result;
}

std::string dosPathOf(const std::string& unixPath) {
  const auto toDos = wineExport<DosNameFn>("wine_get_dos_file_name");
  wchar_t* dos = toDos ? toDos(unixPath.c_str()) : nullptr;
  if (!dos) return {};
  std::string result = narrow(dos);
  // Freed on the process heap, where the export allocates.
  HeapFree(GetProcessHeap(), 0, dos);
  return result;
}

// Each argument is wrapped in double quotes, so paths with spaces stay one argument.
void appendQuoted(std::string& commandLine, const std::string& arg) {
  commandLine += '"';
  commandLine += arg;
  commandLine += '"';
}

bool isReparsePoint(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace

std::string unixPathOf(const std::string& windowsPath) {
  const auto toUnix = wineExport<UnixNameFn>("wine_get_unix_file_name");
  char* unixPath = toUnix ? toUnix(widen(windowsPath).c_str()) : nullptr;
  if (!unixPath) return {};
  std::string result = unixPath;
  HeapFree(GetProcessHeap(), 0, unixPath);
  return result;
}

std::string linkAgentPath() { return ORU_LINK_AGENT; }

bool startLinkAgent(const std::vector<std::string>& args) {
  // CreateProcessA needs a Windows path, so the agent's Unix path is converted first.
  const std::string program = dosPathOf(linkAgentPath());
  if (program.empty()) return false;
  std::string commandLine;
  appendQuoted(commandLine, program);
  for (const std::string& arg : args) {
    commandLine += ' ';
    appendQuoted(commandLine, arg);
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // commandLine.data() is writable, as CreateProcessA needs. Both handles are closed at once, so
  // only the files and paths the agent changes show its progress.
  const BOOL ok = CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                                 0, nullptr, nullptr, &startup, &process);
  if (process.hThread) CloseHandle(process.hThread);
  if (process.hProcess) CloseHandle(process.hProcess);
  return ok;
}

bool exists(DWORD attributes) { return attributes != INVALID_FILE_ATTRIBUTES; }

bool missing(DWORD attributes) { return !exists(attributes); }

bool waitForAttributes(const std::string& path, bool (*done)(DWORD attributes), DWORD waitMs) {
  // The condition is checked at least once, even with a wait of 0.
  const ULONGLONG deadline = GetTickCount64() + waitMs;
  for (;;) {
    if (done(GetFileAttributesA(path.c_str()))) return true;
    if (GetTickCount64() >= deadline) return false;
    Sleep(1);
  }
}

bool linkFolderTo(const std::string& folder, const std::string& target) {
  const std::string unixFolder = unixPathOf(folder);
  const std::string unixTarget = unixPathOf(target);
  if (unixFolder.empty() || unixTarget.empty()) return false;
  // Only a reparse point counts as done, so a folder or file still at the name keeps the wait
  // going.
  return startLinkAgent({"link", unixFolder, unixTarget}) &&
         waitForAttributes(folder, isReparsePoint, 10000);
}

bool removeFolderLink(const std::string& folder) {
  const std::string unixFolder = unixPathOf(folder);
  // Done once the name is gone.
  return !unixFolder.empty() && startLinkAgent({"unlink", unixFolder}) &&
         waitForAttributes(folder, missing, 10000);
}
