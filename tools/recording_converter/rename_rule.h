// Moves a finished work file to its final name without ever replacing an existing output.
#pragma once

// Renames work to target. When target already exists (an earlier run made it), logs a WARNING,
// deletes the work file, keeps the target and returns true. When the rename fails otherwise,
// logs an ERROR and returns false: the caller takes the failure exit.
bool moveWorkFile(const char* work, const char* target);
