/*
 * Creates a uniquely named empty folder under the system temp directory and removes it with
 * everything inside when the object is destroyed. It also offers helpers that read a whole file
 * and count a file's hard links.
 */
#include "temp_dir.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

TempDir::TempDir() {
  // The counter is shared by every TempDir in the process, so consecutive folders differ even when
  // they share a clock stamp.
  static std::atomic<unsigned> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  for (;;) {
    fs::path candidate = fs::temp_directory_path() /
                         ("oru-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    std::error_code error;
    // On an existing name or any other failure, the loop tries the next counter value.
    if (fs::create_directory(candidate, error)) {
      path_ = candidate;
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code error;
  // The error_code overload keeps the destructor from throwing when removal fails.
  fs::remove_all(path_, error);
}

std::string TempDir::withSeparator() const {
  std::string text = path_.string();
  // For example, /tmp/oru-test-5-0 becomes /tmp/oru-test-5-0/.
  text += static_cast<char>(fs::path::preferred_separator);
  return text;
}

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

unsigned nameCount(const fs::path& file) {
#ifdef _WIN32
  // Opened without access, so that a file another program holds open is counted too.
  HANDLE handle = CreateFileA(file.string().c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return 0;
  BY_HANDLE_FILE_INFORMATION information = {};
  const bool known = GetFileInformationByHandle(handle, &information) != 0;
  CloseHandle(handle);
  // The handle is closed before the link count is returned; a failed query gives 0.
  return known ? information.nNumberOfLinks : 0;
#else
  std::error_code error;
  const auto count = fs::hard_link_count(file, error);
  // Failure is reported through error instead of an exception and turns into 0.
  return error ? 0 : static_cast<unsigned>(count);
#endif
}
