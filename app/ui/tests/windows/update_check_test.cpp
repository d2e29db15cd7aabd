// The update check against the web server's stand-in (run_with_web_server.sh), whose answer body
// the test scripts: the tray program as a process for each kind of answer, and the update-check
// thread in-process for how fast an exit ends it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "app/controller/tests/windows/controller_fixture.h"
#include "app/controller/update_request.h"
#include "app/ui/message_dialog_ids.h"
#include "app/ui/system_libraries.h"
#include "browser_standin.h"
#include "dialog_windows.h"
#include "tray_process.h"

namespace {

namespace fs = std::filesystem;

constexpr int kEmergencyOk = 1114;
constexpr int kEmergencyCancel = 1113;

// The stand-in's port, request log and answer file, from the runner's environment.
class WebServerStandIn {
 public:
  WebServerStandIn() {
    const char* port = std::getenv("ORU_TEST_WEB_PORT");
    EXPECT_NE(port, nullptr) << "run by run_with_web_server.sh";
    host_ = std::string("127.0.0.1:") + (port != nullptr ? port : "1");
    _putenv_s("TALVENOR_WEB_SERVER_HOST", host_.c_str());  // for this process's getenv too
    logStart_ = fs::file_size(std::getenv("ORU_TEST_WEB_LOG"));
  }

  void answer(const std::string& body) const {
    std::ofstream(std::getenv("ORU_TEST_WEB_ANSWER"), std::ios::binary | std::ios::trunc) << body;
  }

  // The update requests made since this object was made (request line and agent), waiting up to
  // timeoutMs for at least count of them.
  std::vector<std::string> updateRequests(size_t count = 0, DWORD timeoutMs = 15000) const {
    std::vector<std::string> requests;
    for (DWORD waited = 0;; waited += 50) {
      requests.clear();
      std::ifstream log(std::getenv("ORU_TEST_WEB_LOG"));
      log.seekg(static_cast<std::streamoff>(logStart_));
      for (std::string line; std::getline(log, line);) {
        if (line.find("upgrade.php") != std::string::npos) requests.push_back(line);
      }
      if (requests.size() >= count || waited >= timeoutMs) return requests;
      Sleep(50);
    }
  }

 private:
  std::string host_;
  uintmax_t logStart_ = 0;
};

const char kRequest[] =
    "GET //Vellumix//upgrade.php?Version_a=1&Version_b=7&Version_c=47&Serial=0&ECN=0&MTRX= HTTP/1.1"
    "|Microsoft Internet Explorer";

class UpdateCheckProcessTest : public ::testing::Test {
 protected:
  std::string binText() const { return home.bin().string() + "\\"; }

  // Starts the program with the new-version option as given (and no VoIP-program help) once the
  // stand-in answers body; returns when its request has been answered.
  void start(const std::string& body, uint8_t checkForNewVersion) {
    server.answer(body);
    ASSERT_TRUE(writeStartConfiguration(binText(), 0, checkForNewVersion));
    tray = std::make_unique<TrayProcess>("hidden", binText().c_str());
    window = tray->waitForWindow("TALVENORMAIN");
    ASSERT_NE(window, nullptr);
    const std::vector<std::string> requests = server.updateRequests(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], kRequest);
  }

  void exitNormally() {
    PostMessageA(window, WM_COMMAND, 307, 0);
    EXPECT_EQ(tray->exitCode(), 0);
  }

  // Lines of the update-check thread in the error log.
  std::vector<std::string> threadLines() const {
    std::vector<std::string> lines;
    for (const std::string& line : home.entries()) {
      if (line.find("connectToServerThread") != std::string::npos) lines.push_back(line);
    }
    return lines;
  }

  ErrorLogHome home;
  WebServerStandIn server;
  BrowserStandIn browser{home.root() / "browser.log"};
  std::unique_ptr<TrayProcess> tray;
  HWND window = nullptr;
};

TEST_F(UpdateCheckProcessTest, Answer123OffersTheNewVersionOnceOnlyWithTheOptionOn) {
  start("123", 1);
  HWND offer = findDialog(tray->id(), IDC_NEW_VERSION_YES);
  ASSERT_NE(offer, nullptr);
  EXPECT_EQ(GetWindow(offer, GW_OWNER), window);
  Sleep(1500);
  EXPECT_EQ(countDialogs(tray->id(), IDC_NEW_VERSION_YES), 1);
  SendMessageA(GetDlgItem(offer, IDC_NEW_VERSION_YES), BM_CLICK, 0, 0);
  const std::vector<std::string> pages = browser.addresses(1);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0], "http://" + std::string(std::getenv("TALVENOR_WEB_SERVER_HOST")) + "/vellumix-mydownload.html");
  EXPECT_EQ(server.updateRequests().size(), 1u);
  EXPECT_TRUE(threadLines().empty());
  exitNormally();
}

TEST_F(UpdateCheckProcessTest, AnswersThatAskNothingShowNothingAndSendNoFurtherRequest) {
  struct Case {
    const char* body;
    uint8_t option;
  };
  for (const Case& c : {Case{"123", 0}, Case{"0", 1}, Case{"124", 1}}) {
    SCOPED_TRACE(c.body);
    fs::remove(home.root() / "log" / "errLog");
    WebServerStandIn fresh;
    server = fresh;
    start(c.body, c.option);
    EXPECT_EQ(findDialog(tray->id(), IDC_NEW_VERSION_YES, 1500), nullptr);
    EXPECT_EQ(server.updateRequests().size(), 1u);
    EXPECT_TRUE(threadLines().empty());
    exitNormally();
  }
}

TEST_F(UpdateCheckProcessTest, AnHtmlPageOrAnEmptyBodyIsAFailedAttemptRetriedOnlyAnHourLater) {
  const std::string bodies[] = {
      "<html><body>Not Found</body></html>",
      "",
      std::string(kUpdateReplyBytes, ' ') + "123",  // the number lies beyond the bytes read
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body.size());
    fs::remove(home.root() / "log" / "errLog");
    WebServerStandIn fresh;
    server = fresh;
    start(body, 1);
    Sleep(1500);
    EXPECT_EQ(server.updateRequests().size(), 1u);
    EXPECT_EQ(threadLines(), std::vector<std::string>{"ERROR in connectToServerThread, Unable to read the buffer"});
    EXPECT_EQ(findDialog(tray->id(), IDC_NEW_VERSION_YES, 0), nullptr);
    exitNormally();
  }
}

TEST_F(UpdateCheckProcessTest, Answer777EndsTheProgramThroughTheFatalErrorPath) {
  start(" 777", 1);
  HWND emergency = findDialog(tray->id(), kEmergencyOk);
  ASSERT_NE(emergency, nullptr);
  EXPECT_TRUE(home.has("ERROR in connectToServerThread, Must exit now"));
  EXPECT_FALSE(fs::exists(home.bin() / "talvenor-oru-lock"));
  PostMessageA(emergency, WM_COMMAND, kEmergencyCancel, 0);
  EXPECT_EQ(tray->exitCode(), 0);
}

// In-process: the thread waiting after an answer or after a failure, stopped by the exit.
class UpdateCheckThreadTest : public ControllerTest {
 protected:
  static void SetUpTestSuite() {
    ControllerTest::SetUpTestSuite();
    ASSERT_EQ(bindSystemLibraries(), "");  // as the program binds them at start-up
  }
};

// The waiting thread looks at the stop flag after each pause of 100 ms. It may wake late from a
// pause on a busy machine (Wine's server ends the pause, then wakes the thread): with two busy
// loops and four test programs on two cores it ended 47 to 71 ms after the flag in 30 stops,
// and the audio side's driver loop, waking the same way, was once 128 ms late.
constexpr double kOnePollMs = 100;
constexpr double kLateWakeMs = 200;

TEST_F(UpdateCheckThreadTest, AnExitDuringTheWaitEndsTheThreadWithinAbout100Ms) {
  for (const char* body : {"0", ""}) {
    SCOPED_TRACE(body);
    WebServerStandIn server;
    server.answer(body);
    freshGuiInterface();
    guiInterface.configuration.programVersion = {1, 7, 47};
    guiInterface.connectToServer();
    ASSERT_NE(guiInterface.updateCheckThread, nullptr);
    ASSERT_EQ(server.updateRequests(1).size(), 1u);
    Sleep(500);  // into the wait
    EXPECT_EQ(WaitForSingleObject(guiInterface.updateCheckThread, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    FILETIME stopped;
    GetSystemTimeAsFileTime(&stopped);
    guiInterface.stopUpdateCheck = 1;
    ASSERT_EQ(WaitForSingleObject(guiInterface.updateCheckThread, 5000), WAIT_OBJECT_0);
    // When the thread ended, as the system noted it: this thread may itself wake late from its wait.
    FILETIME created, ended, kernel, user;
    ASSERT_TRUE(GetThreadTimes(guiInterface.updateCheckThread, &created, &ended, &kernel, &user));
    auto units = [](const FILETIME& t) { return (static_cast<int64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    const double endedAfterMs = static_cast<double>(units(ended) - units(stopped)) / 10000.0;
    EXPECT_LE(endedAfterMs, kOnePollMs + kLateWakeMs);
    DWORD result = 1;
    GetExitCodeThread(guiInterface.updateCheckThread, &result);
    EXPECT_EQ(result, 0u);
    CloseHandle(guiInterface.updateCheckThread);
    guiInterface.updateCheckThread = nullptr;
  }
}

}  // namespace
