/*
 * Runs link_agent in "swap" mode on a folder and follows it through files in a private work
 * folder. The agent creates "ready" once it watches, "done" after the swap, and "ready.ended" when
 * it stops. The constructor waits up to 10 s for ready or ended, and swapped polls for done. The
 * destructor deletes ready to stop a started agent, waits for ended, then removes the work files
 * and the folder. A failed path conversion or start leaves started_ false, and swapped then
 * returns false without waiting.
 */
#include <atomic>

#include "testsupport/unix_links/agent_start.h"
#include "testsupport/unix_links/unix_links.h"

namespace {

// These names are passed to the agent as its trigger argument; a value outside the enum gives an
// empty argument.
const char* triggerName(SwapTrigger trigger) {
  switch (trigger) {
    case SwapTrigger::Remove: return "remove";
    case SwapTrigger::Open: return "open";
    case SwapTrigger::OpenHeld: return "open-held";
    case SwapTrigger::Create: return "create";
  }
  return "";
}

// A fresh folder for the agent's files, outside the folder it watches.
std::string makeWorkFolder() {
  // The process id plus a counter shared by all instances keeps names apart. A name already taken
  // moves on to the next number; any other error gives an empty path.
  static std::atomic<unsigned> counter{0};
  char temp[MAX_PATH];
  if (!GetTempPathA(MAX_PATH, temp)) return {};
  for (;;) {
    const std::string candidate = std::string(temp) + "oru-folder-swap-" +
                                  std::to_string(GetCurrentProcessId()) + "-" +
                                  std::to_string(counter++);
    if (CreateDirectoryA(candidate.c_str(), nullptr)) return candidate;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return {};
  }
}

}  // namespace

FolderSwap::FolderSwap(const std::string& folder, const std::string& target, SwapTrigger trigger,
                       unsigned count)
    : work_(makeWorkFolder()) {
  const std::string unixFolder = unixPathOf(folder);
  const std::string unixTarget = unixPathOf(target);
  const std::string unixWork = unixPathOf(work_);
  // Any empty path leaves started_ false; the destructor then only removes the work folder.
  if (work_.empty() || unixFolder.empty() || unixTarget.empty() || unixWork.empty()) return;
  if (!startLinkAgent({"swap", unixFolder, unixTarget, triggerName(trigger), unixWork + "/ready",
                       unixWork + "/done", std::to_string(count)})) {
    return;
  }
  // The agent writes its ended file at once when it cannot watch the folder.
  const ULONGLONG deadline = GetTickCount64() + 10000;
  // Polls each millisecond. Ended ends the wait with started_ false, and ready sets started_ only
  // if it shows before ended.
  while (!exists(GetFileAttributesA((work_ + "\\ready.ended").c_str())) &&
         GetTickCount64() < deadline) {
    if (exists(GetFileAttributesA((work_ + "\\ready").c_str()))) {
      started_ = true;
      return;
    }
    Sleep(1);
  }
}

FolderSwap::~FolderSwap() {
  if (work_.empty()) return;
  const std::string ready = work_ + "\\ready";
  const std::string ended = work_ + "\\ready.ended";
  // Removing the ready file stops the agent; it writes its ended file last.
  if (started_ && DeleteFileA(ready.c_str())) waitForAttributes(ended, exists, 10000);
  DeleteFileA(ready.c_str());
  DeleteFileA(ended.c_str());
  DeleteFileA((work_ + "\\done").c_str());
  RemoveDirectoryA(work_.c_str());
}

bool FolderSwap::swapped(DWORD waitMs) const {
  // A wait of 0 checks done once.
  return started_ && waitForAttributes(work_ + "\\done", exists, waitMs);
}
