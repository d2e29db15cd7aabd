// Folder links for Wine tests. A Windows program under Wine can make no mount point
// (FSCTL_SET_REPARSE_POINT fails, CreateSymbolicLink makes nothing), but a Unix symbolic link to a
// folder stands in for one: Wine reports it by name as FILE_ATTRIBUTE_REPARSE_POINT |
// FILE_ATTRIBUTE_DIRECTORY (0x410). These helpers have a host program, link_agent, make such
// links from the Unix side, either at once (linkFolderTo) or at the moment a program under test
// removes, opens or creates an entry of a folder (FolderSwap), the way a Windows user wins such a
// race with an opportunistic lock. Paths are Windows paths; only Windows builds under Wine use it.
// A test target links oru_unix_links (e.g. oru_add_tests(... LIBS oru_unix_links)); the agent is
// built with it. Only SwapTrigger::OpenHeld is synchronous: after Remove, Open or Create the swap
// follows by 0.5 to 15 ms, mostly after the call that caused it has returned.
//
// Measured under Wine 8 after a swap: creates and opens relative to a handle held on the folder
// land in the renamed-away folder, but a file opened there is neither removed by its delete
// disposition nor moved by a rename (Wine goes by the path recorded at open, and renames the
// target's file of that name). Removing a link to an empty folder (RemoveDirectory, or a delete
// disposition on it) removes the target folder and leaves the link: give targets content.
#pragma once

#include <windows.h>

#include <string>

// The Unix path of a Windows path (the last part need not exist); empty when not under Wine.
std::string unixPathOf(const std::string& windowsPath);

// The host program's Unix path (built with the host compiler beside this library).
std::string linkAgentPath();

// Replaces FOLDER (an empty folder, a file or nothing; a folder with content is kept as
// FOLDER.away) with a link to the folder TARGET. True once Wine shows FOLDER as a reparse point;
// false when that does not happen within 10 s.
bool linkFolderTo(const std::string& folder, const std::string& target);

// Removes the link FOLDER (not its target) from the Unix side; true once the name is gone
// (within 10 s). A test removes its links before its temp folder goes: the temp folder's removal
// does not end with a folder link inside.
bool removeFolderLink(const std::string& folder);

enum class SwapTrigger {
  Remove,  // an entry of the folder removed or renamed away
  Open,    // an entry or the folder itself opened
  // The same, but the opener is held until the swap is made: when the open returns, the name
  // is the link already (a handle it gave is the old folder's). Needs fanotify (root).
  OpenHeld,
  Create,  // an entry created in the folder
};

// Watches FOLDER from the Unix side; at the COUNT-th trigger event it renames the folder to
// FOLDER.away and puts a link to TARGET under its name in one step. The agent gives up by itself
// after 60 s; the destructor stops it if it still runs and removes its files (not the link).
class FolderSwap {
 public:
  FolderSwap(const std::string& folder, const std::string& target, SwapTrigger trigger,
             unsigned count = 1);
  ~FolderSwap();
  FolderSwap(const FolderSwap&) = delete;
  FolderSwap& operator=(const FolderSwap&) = delete;

  // Whether the agent watches the folder (false when it did not start within 10 s).
  bool started() const { return started_; }
  // Whether the swap has been made, waiting up to WAIT_MS for it.
  bool swapped(DWORD waitMs) const;

 private:
  std::string work_;  // the agent's private folder: its ready, done and ended files
  bool started_ = false;
};
