// Starting the host program link_agent from a Windows program under Wine, and waiting on the
// files it leaves: Wine gives its starter no process handle and no exit status.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Starts link_agent with ARGS (each passed as one argument); false when it could not be started.
bool startLinkAgent(const std::vector<std::string>& args);

// Waits up to WAIT_MS until DONE(attributes of PATH) holds; true when it did.
bool waitForAttributes(const std::string& path, bool (*done)(DWORD attributes), DWORD waitMs);

bool exists(DWORD attributes);
