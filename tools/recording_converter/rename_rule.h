// Moves a finished work file to its final name without ever replacing an existing output.
#pragma once

#include "engine/core/shared_folder_win32.h"

// Renames work to target inside recordings, the held recordings folder. When target already
// exists (an earlier run made it), logs a WARNING, deletes the work file, keeps the target and
// returns true. When the rename fails otherwise, logs an ERROR and returns false: the caller
// takes the failure exit.
bool moveWorkFile(const SharedFolder& recordings, const char* work, const char* target);
