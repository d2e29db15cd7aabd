// A user who keeps trying to put a program of theirs under a name that a setup program holds
// open, from threads of the test: for tests that what a program checked through its handle is
// what it used, however soon the name changes after the handle is closed.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace setup_test {

// Puts program under target as soon as whoever holds the file there lets go. From armed() on, it
// puts identical copies of the file (copies) in place one after another, which changes nothing
// for a reader of the name; the first refused rename shows the file held (by the program under
// test, the only other opener). Should the copies run out first, it waits for copied() instead:
// the program under test has then opened the file already. From then program is renamed over
// target, by several threads at once, until that succeeds; so nothing of the user's is there
// before the file is held. Renames go through handles without a right that sharing weighs (Wine
// renames through any handle), so the program under test is never refused an open by them.
class ReplacerOnRelease {
 public:
  ReplacerOnRelease(std::vector<std::string> copies, std::string program, const std::string& target,
                    std::function<bool()> armed, std::function<bool()> copied);
  ~ReplacerOnRelease();
  ReplacerOnRelease(const ReplacerOnRelease&) = delete;
  ReplacerOnRelease& operator=(const ReplacerOnRelease&) = delete;

  // Waits for the tries to end (30 s at most from the start); true when program was put in place.
  bool finish();

 private:
  enum class Stage { Watch, Replace, GiveUp };

  bool inTime() const { return GetTickCount64() < end_; }
  bool heldOrCopied();
  void renameProgram();

  const std::vector<std::string> copies_;
  const std::string program_;
  const std::vector<char> rename_;  // FILE_RENAME_INFO naming target
  const std::function<bool()> armed_;
  const std::function<bool()> copied_;
  const ULONGLONG end_;
  std::atomic<Stage> stage_{Stage::Watch};
  std::atomic<bool> replaced_{false};
  std::vector<std::thread> threads_;
};

}  // namespace setup_test
