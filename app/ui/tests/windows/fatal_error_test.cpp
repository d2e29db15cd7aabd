// The fatal-error path of the tray program as a process, taken on its driver loop's thread (a
// fault of the test build's audio double): the emergency dialog without the lock file, Cancel,
// and OK with the error log's tail sent to the web server's stand-in (run_with_web_server.sh) in
// numbered chunks and the restart of a hidden instance that finds its bin folder; and the report
// of a program that failed before its start-up bound WinINet, sent in-process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/common/web_server_host.h"
#include "app/common/win_inet.h"
#include "app/controller/gui_interface.h"
#include "testsupport/error_log_home.h"
#include "testsupport/unix_links/unix_links.h"
#include "tray_process.h"

namespace {

namespace fs = std::filesystem;

class FatalErrorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Set before the first child inherits the environment.
    SetEnvironmentVariableA("TALVENOR_TEST_FAULT_IN_DRIVER_LOOP", "1");
    const char* port = std::getenv("ORU_TEST_WEB_PORT");
    SetEnvironmentVariableA("TALVENOR_WEB_SERVER_HOST",
                            (std::string("127.0.0.1:") + (port != nullptr ? port : "1")).c_str());
  }

  void SetUp() override {
    fs::copy_file(TRAY_PROGRAM, home.bin() / "Talvenor_Oru.exe");
    ASSERT_NE(std::getenv("ORU_TEST_WEB_LOG"), nullptr) << "run by run_with_web_server.sh";
    webLogStart = fs::file_size(std::getenv("ORU_TEST_WEB_LOG"));
    // Without the VoIP-program help at start-up, the emergency dialog is the only dialog; the
    // update check is answered and logs nothing into the tail.
    ASSERT_TRUE(writeStartConfiguration(binText(), 0, 1));
    std::ofstream(std::getenv("ORU_TEST_WEB_ANSWER"), std::ios::binary | std::ios::trunc) << "0";
  }

  // Paths of the report's requests this test made, in their order (the update check's are not
  // among them).
  std::vector<std::string> reportPaths() const {
    std::ifstream log(std::getenv("ORU_TEST_WEB_LOG"));
    log.seekg(static_cast<std::streamoff>(webLogStart));
    std::vector<std::string> paths;
    const std::string head = "GET ";
    for (std::string line; std::getline(log, line);) {
      if (line.find("emergency_exit.php") == std::string::npos) continue;
      EXPECT_EQ(line.rfind(head, 0), 0u) << line;
      const size_t end = line.find(' ', head.size());
      paths.push_back(line.substr(head.size(), end - head.size()));
    }
    return paths;
  }

  std::string binText() const { return home.bin().string() + "\\"; }
  fs::path lockFile() const { return home.bin() / "talvenor-oru-lock"; }

  // The emergency dialog of the process, checked: caption, text, and the lock file given up.
  HWND emergencyDialog(const TrayProcess& tray) {
    HWND dialog = tray.waitForWindow("#32770");
    EXPECT_NE(dialog, nullptr);
    if (dialog == nullptr) return nullptr;
    Sleep(300);
    char caption[64] = {};
    GetWindowTextA(dialog, caption, sizeof caption);
    EXPECT_STREQ(caption, "Talvenor Oru");
    EXPECT_NE(GetDlgItem(dialog, 1114), nullptr);
    // Taken on the driver loop's thread: no owner, whose thread might be blocked, but on top.
    EXPECT_EQ(GetWindow(dialog, GW_OWNER), nullptr);
    EXPECT_NE(GetWindowLongA(dialog, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    EXPECT_FALSE(fs::exists(lockFile()));
    return dialog;
  }

  ErrorLogHome home;
  uintmax_t webLogStart = 0;
};

std::string percentDecoded(const std::string& text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

TEST_F(FatalErrorTest, CancelEndsWithStatusZeroAndNoRestart) {
  TrayProcess tray("", binText().c_str());
  HWND dialog = emergencyDialog(tray);
  ASSERT_NE(dialog, nullptr);
  PostMessageA(dialog, WM_COMMAND, 1113, 0);
  EXPECT_EQ(tray.exitCode(), 0);
  Sleep(1500);
  EXPECT_FALSE(fs::exists(lockFile()));
  EXPECT_TRUE(reportPaths().empty());
}

struct MainWindowSearch {
  std::string program;
  HWND found;
};

BOOL CALLBACK matchMainWindowOfProgram(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<MainWindowSearch*>(parameter);
  char name[16] = {};
  GetClassNameA(window, name, sizeof name);
  if (std::string(name) != "TALVENORMAIN") return TRUE;
  DWORD id = 0;
  GetWindowThreadProcessId(window, &id);
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
  if (process == nullptr) return TRUE;
  char image[MAX_PATH] = {};
  DWORD size = sizeof image;
  const bool same = QueryFullProcessImageNameA(process, 0, image, &size) &&
                    _stricmp(image, search->program.c_str()) == 0;
  CloseHandle(process);
  if (same) search->found = window;
  return same ? FALSE : TRUE;
}

// The main window of a running instance of program. Other tests' instances may run beside
// this one, so the window is told apart by its process's program file.
HWND mainWindowOf(const fs::path& program) {
  MainWindowSearch search{program.string(), nullptr};
  EnumWindows(matchMainWindowOfProgram, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

struct ProcessDialogCount {
  DWORD process;
  int dialogs;
};

BOOL CALLBACK countVisibleDialog(HWND window, LPARAM parameter) {
  auto* count = reinterpret_cast<ProcessDialogCount*>(parameter);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  char name[16] = {};
  GetClassNameA(window, name, sizeof name);
  if (owner == count->process && IsWindowVisible(window) && std::string(name) == "#32770") {
    ++count->dialogs;
  }
  return TRUE;
}

// Dialog boxes shown by the process.
int dialogCount(DWORD process) {
  ProcessDialogCount count{process, 0};
  EnumWindows(countVisibleDialog, reinterpret_cast<LPARAM>(&count));
  return count.dialogs;
}

TEST_F(FatalErrorTest, ASecondFailingThreadShowsNoSecondDialog) {
  SetEnvironmentVariableA("TALVENOR_TEST_FAULT_IN_DRIVER_LOOP", "2");
  TrayProcess tray("", binText().c_str());
  SetEnvironmentVariableA("TALVENOR_TEST_FAULT_IN_DRIVER_LOOP", "1");
  HWND dialog = emergencyDialog(tray);
  ASSERT_NE(dialog, nullptr);
  Sleep(1000);  // the second thread fails 200 ms after the first
  EXPECT_EQ(dialogCount(tray.id()), 1);
  PostMessageA(dialog, WM_COMMAND, 1113, 0);
  EXPECT_EQ(tray.exitCode(), 0);
  EXPECT_TRUE(reportPaths().empty());
}

TEST_F(FatalErrorTest, OkSendsTheLogsTailInNumberedChunksAndRestartsAHiddenInstance) {
  TrayProcess tray("TALVENOR_BIN=" + binText(), nullptr);
  HWND dialog = emergencyDialog(tray);
  ASSERT_NE(dialog, nullptr);
  // The start moved the old log aside; 1,200 characters to encode join this run's log.
  {
    std::ofstream log(home.root() / "log" / "errLog", std::ios::app);
    for (int i = 0; i < 60; ++i) log << "entry " << (i < 10 ? "0" : "") << i << ": a&b c/d=%\n";
  }
  PostMessageA(dialog, WM_COMMAND, 1114, 0);
  EXPECT_EQ(tray.exitCode(), 0);

  // The new instance takes the lock file again after its one-second pause.
  HWND restarted = nullptr;
  for (int i = 0; i < 200 && restarted == nullptr; ++i) {
    Sleep(50);
    if (fs::exists(lockFile())) restarted = mainWindowOf(home.bin() / "Talvenor_Oru.exe");
  }
  ASSERT_NE(restarted, nullptr);
  Sleep(1000);
  EXPECT_FALSE(IsWindowVisible(restarted));
  DWORD process = 0;
  GetWindowThreadProcessId(restarted, &process);
  HANDLE handle = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, process);
  PostMessageA(restarted, WM_COMMAND, 307, 0);
  EXPECT_EQ(WaitForSingleObject(handle, 10000), WAIT_OBJECT_0);
  CloseHandle(handle);

  // Sent before the restart: numbered chunks of 500 characters (the last one shorter), in order;
  // line ends become ';'.
  const std::vector<std::string> paths = reportPaths();
  ASSERT_GE(paths.size(), 3u);
  std::string tail;
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(paths[i].rfind("//Vellumix//emergency_exit.php?Version_a=", 0), 0u) << paths[i];
    const std::string number = "&Error=" + std::to_string(i) + ":";
    const size_t at = paths[i].find(number);
    ASSERT_NE(at, std::string::npos) << paths[i];
    const std::string chunk = percentDecoded(paths[i].substr(at + number.size()));
    if (i + 1 < paths.size()) EXPECT_EQ(chunk.size(), 500u);
    else EXPECT_LE(chunk.size(), 500u);
    tail += chunk;
  }
  // Upper-case hex.
  EXPECT_NE(paths[0].find("entry%2000%3A%20a%26b%20c%2Fd%3D%25%3B"), std::string::npos);
  EXPECT_EQ(tail.substr(tail.size() - 20), "entry 59: a&b c/d=%;");
}

// Gives a variable a value for this process's getenv too, and both of the process's views of it
// (the C library's copy, the system's environment that the children inherit) their earlier
// values back at its end.
class ProcessVariable {
 public:
  ProcessVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* library = std::getenv(name)) library_ = library;
    char system[256] = {};
    const DWORD length = GetEnvironmentVariableA(name, system, sizeof system);
    if (length > 0 && length < sizeof system) system_ = system;
    _putenv_s(name, value.c_str());
  }
  ~ProcessVariable() {
    _putenv_s(name_, library_ ? library_->c_str() : "");  // an empty value removes it
    SetEnvironmentVariableA(name_, system_ ? system_->c_str() : nullptr);
  }
  ProcessVariable(const ProcessVariable&) = delete;
  ProcessVariable& operator=(const ProcessVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> library_;
  std::optional<std::string> system_;
};

// The report sent in this process to the web server's stand-in, as a program that failed before
// its start-up bound WinINet sends it. Whatever ran in this process before, the binding is taken
// away for the while.
void sendReportInProcess() {
  const WinInet bound = winInet;
  winInet = WinInet{};
  {
    const ProcessVariable host(kWebServerHostVariable,
                               std::string("127.0.0.1:") + std::getenv("ORU_TEST_WEB_PORT"));
    guiInterface.sendEmergencyReport();
  }
  winInet = bound;
}

// A failure before the start-up bound WinINet: the report binds WinINet itself and is sent as
// usual.
TEST_F(FatalErrorTest, TheReportIsSentWhenWinInetWasNotBoundYet) {
  std::ofstream(home.root() / "log" / "errLog") << "failed early\n";
  sendReportInProcess();

  const std::vector<std::string> paths = reportPaths();
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_NE(paths[0].find("&Error=0:failed%20early%3B"), std::string::npos) << paths[0];
}

// Any user may put a hard link under the log's name, or turn the log folder into a link: the
// report then sends nothing of the file they point to, only its own fields with an empty tail.
TEST_F(FatalErrorTest, TheReportSendsNothingOfAFileLinkedInPlaceOfTheLog) {
  const fs::path log = home.root() / "log";
  const fs::path outside = home.root() / "outside";
  for (const bool folderLink : {false, true}) {
    SCOPED_TRACE(folderLink ? "the log folder a link" : "a hard link under the log's name");
    webLogStart = fs::file_size(std::getenv("ORU_TEST_WEB_LOG"));
    fs::create_directories(outside);
    std::ofstream(outside / "errLog") << "another user's secret\n";
    fs::remove(log / "errLog");
    if (folderLink) {
      ASSERT_TRUE(linkFolderTo(log.string(), outside.string()));
    } else {
      fs::create_hard_link(outside / "errLog", log / "errLog");
    }
    sendReportInProcess();
    if (folderLink) {
      ASSERT_TRUE(removeFolderLink(log.string()));
    }

    const std::vector<std::string> paths = reportPaths();
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0].find("secret"), std::string::npos) << paths[0];
    EXPECT_EQ(paths[0].substr(paths[0].rfind('&')), "&Error=0:") << paths[0];
  }
}

}  // namespace
