// The install tree of a fresh installation: the folders, their access rights and the payload.
#pragma once

// Creates the install folder and "bin", "log", "audio", "recordings" (existing ones count as
// created), grants the access rights and copies the payload from the current folder. On a
// failure it removes what it made (folders only when empty) and returns false.
bool buildDirectoryTree();
