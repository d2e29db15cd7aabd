// The tray icon in-process: the high-confidence animation's frames and its stop, the tray
// callback's mouse messages, and the pop-up menu's items in each state.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "app/controller/tests/windows/controller_fixture.h"
#include "app/ui/main_window.h"
#include "app/ui/resource_ids.h"
#include "app/ui/tray_icon.h"

namespace {

using Clock = std::chrono::steady_clock;

// The icon now shown, as its resource id (139 to 147), or 0.
int shownIcon() {
  for (int i = 0; i < 9; ++i) {
    if (trayIconData.hIcon == trayIcons[i]) return IDI_TRAY_IDLE + i;
  }
  return 0;
}

// The animation timer's period as the program sets it, and the system's timer grain: a tick
// never comes before its place on the period's grid, less the grain.
constexpr long kFramePeriodMs = 100;
constexpr long kTimerGrainMs = 16;
// How late ticks may come on a loaded machine before a watch gives up on them. Only a give-up
// bound: a late tick is no fault, so frames are judged by their order and by not coming early.
constexpr long kLateWakeRoomMs = 5000;

long msSince(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// One icon change seen while the messages were dispatched: the icon and when it was seen,
// counted from `start`.
struct Change {
  int icon;
  long ms;
};

// Dispatches this thread's messages and notes each change of the icon, until `frames` changes
// were seen or `forMs` passed. Each message is looked at on its own, so that ticks dispatched
// together after a stall of this thread are still seen one by one.
std::vector<Change> watchIcons(long forMs, size_t frames = SIZE_MAX,
                               Clock::time_point start = Clock::now()) {
  std::vector<Change> changes;
  int last = shownIcon();
  while (msSince(start) < forMs && changes.size() < frames) {
    MSG message;
    while (changes.size() < frames && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      DispatchMessageA(&message);
      if (shownIcon() != last) {
        last = shownIcon();
        changes.push_back({last, msSince(start)});
      }
    }
    Sleep(2);
  }
  return changes;
}

class TrayIconTest : public ControllerTest {
 protected:
  static void SetUpTestSuite() {
    ControllerTest::SetUpTestSuite();
    static bool ready = false;
    if (ready) return;
    ready = true;
    registerMainWindowClass(GetModuleHandleA(nullptr));
    trayMutex = CreateMutexA(nullptr, FALSE, nullptr);
    // Nine distinct icons stand in for the program's resources.
    for (int i = 0; i < 9; ++i) {
      BYTE andMask[32] = {};
      BYTE xorMask[32] = {};
      xorMask[i] = 0xff;
      trayIcons[i] = CreateIcon(GetModuleHandleA(nullptr), 16, 16, 1, 1, andMask, xorMask);
    }
  }

  void SetUp() override {
    ControllerTest::SetUp();
    guiInterface.configuration.speakerCount = 1;
    std::snprintf(guiInterface.configuration.speakerNames[0], kTextBytes, "Anybody");
    ASSERT_TRUE(InitInstance(GetModuleHandleA(nullptr), SW_HIDE));
    ASSERT_TRUE(createTrayIcon());
  }

  void TearDown() override {
    changeIconToIdle();
    deleteTrayIcon();
    DestroyWindow(mainWindow);
    mainWindow = nullptr;
    ControllerTest::TearDown();
  }
};

TEST_F(TrayIconTest, HighConfidenceAnimatesTheSevenFramesEvery100MsUntilAnotherStateStopsIt) {
  const Clock::time_point started = Clock::now();
  guiInterface.showHighConfidenceTrayIcon();
  EXPECT_EQ(shownIcon(), 141);  // at once
  const std::vector<Change> changes = watchIcons(7 * kFramePeriodMs + kLateWakeRoomMs, 7, started);
  std::vector<int> icons;
  for (const Change& change : changes) icons.push_back(change.icon);
  // Frames 1 and 2 show the same picture in the program, but their icons differ. Each tick
  // advances one frame, so the order shows that no frame was skipped or shown twice.
  ASSERT_EQ(icons, (std::vector<int>{142, 143, 144, 145, 146, 147, 141}));
  // The period: the timer's ticks keep to a grid and a late one is never made up for, so frame
  // n cannot come before n periods. Ticks come late under load, so there is no bound the other
  // way.
  for (size_t i = 0; i < changes.size(); ++i) {
    EXPECT_GE(changes[i].ms, kFramePeriodMs * static_cast<long>(i + 1) - kTimerGrainMs) << i;
  }

  // A second call starts again at the first frame.
  guiInterface.showHighConfidenceTrayIcon();
  EXPECT_EQ(shownIcon(), 141);
  EXPECT_EQ(trayAnimationFrame, 1);

  // Speech stops the animation; a tick that was already queued changes nothing.
  guiInterface.showActiveTrayIcon();
  EXPECT_EQ(shownIcon(), 140);
  EXPECT_EQ(trayAnimationTimer, 0u);
  changeIconToHighConfidenceDataTimer(mainWindow, WM_TIMER, trayAnimationTimerId, 0);
  EXPECT_TRUE(watchIcons(250).empty());
  EXPECT_EQ(shownIcon(), 140);

  guiInterface.showIdleTrayIcon();
  EXPECT_EQ(shownIcon(), 139);
  EXPECT_STREQ(trayIconData.szTip, "Talvenor Oru");
}

// The audio side calls the state changes on its own threads; the timer belongs to the window's
// thread, which starts and kills it.
TEST_F(TrayIconTest, StateChangesFromAnotherThreadRunTheAnimationOnTheWindowsThread) {
  const auto fromAudioThread = [](void (GuiInterface::*change)()) {
    std::thread([change] { (guiInterface.*change)(); }).join();
  };
  fromAudioThread(&GuiInterface::showHighConfidenceTrayIcon);
  EXPECT_EQ(shownIcon(), 141);  // at once
  std::vector<int> icons;
  for (const Change& change : watchIcons(2 * kFramePeriodMs + kLateWakeRoomMs, 2)) {
    icons.push_back(change.icon);
  }
  ASSERT_EQ(icons.size(), 2u);
  EXPECT_EQ(icons[0], 142);
  EXPECT_EQ(icons[1], 143);
  EXPECT_NE(trayAnimationTimer, 0u);

  fromAudioThread(&GuiInterface::showActiveTrayIcon);
  EXPECT_EQ(shownIcon(), 140);
  EXPECT_TRUE(watchIcons(250).empty());
  EXPECT_EQ(trayAnimationTimer, 0u);

  // A start that the window has not yet carried out when speech follows starts nothing.
  fromAudioThread(&GuiInterface::showHighConfidenceTrayIcon);
  fromAudioThread(&GuiInterface::showActiveTrayIcon);
  EXPECT_TRUE(watchIcons(250).empty());
  EXPECT_EQ(shownIcon(), 140);
  EXPECT_EQ(trayAnimationTimer, 0u);
  EXPECT_TRUE(home.entries().empty());
}

TEST_F(TrayIconTest, OnlyADoubleClickOnOurIconOpensTheMainWindow) {
  struct Case {
    WPARAM icon;
    LPARAM mouse;
    bool shown;
  };
  const Case cases[] = {{1, WM_LBUTTONDOWN, false}, {1, WM_LBUTTONUP, false},
                        {2, WM_LBUTTONDBLCLK, false}, {1, WM_LBUTTONDBLCLK, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mouse);
    ShowWindow(mainWindow, SW_HIDE);
    SendMessageA(mainWindow, kTrayCallbackMessage, c.icon, c.mouse);
    EXPECT_EQ(IsWindowVisible(mainWindow) != 0, c.shown);
  }
}

// Opens the pop-up menu with the right button and closes it with Escape, choosing nothing.
struct MenuItemState {
  UINT id;
  std::string text;
  bool greyed, checked, separator;
};

std::vector<MenuItemState> openAndCloseMiniMenu() {
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    for (int i = 0; i < 200 && !closed; ++i) {
      HWND popup = FindWindowA("#32768", nullptr);
      if (popup != nullptr && IsWindowVisible(popup)) {
        PostMessageA(popup, WM_KEYDOWN, VK_ESCAPE, 0);
      }
      Sleep(20);
    }
  });
  SendMessageA(mainWindow, kTrayCallbackMessage, 1, WM_RBUTTONDOWN);
  closed = true;
  closer.join();
  std::vector<MenuItemState> items;
  for (int i = 0; i < GetMenuItemCount(miniMenu); ++i) {
    char text[300] = {};
    MENUITEMINFOA info = {};
    info.cbSize = sizeof info;
    info.fMask = MIIM_ID | MIIM_STRING | MIIM_FTYPE | MIIM_STATE;
    info.dwTypeData = text;
    info.cch = sizeof text;
    GetMenuItemInfoA(miniMenu, i, TRUE, &info);
    items.push_back({info.wID, text, (info.fState & MFS_GRAYED) != 0,
                     (info.fState & MFS_CHECKED) != 0, (info.fType & MFT_SEPARATOR) != 0});
  }
  return items;
}

TEST_F(TrayIconTest, ThePopUpMenuListsTheSpeakersAndGreysTheSwitchesTheStateRefuses) {
  struct Case {
    const char* what;
    int32_t count, current;
    uint8_t filtering, recording, registration;
    bool greyed[4];  // 302, 303, 304, 305
  };
  const Case cases[] = {
      {"one speaker, all off", 1, 0, 0, 0, 0, {false, true, false, true}},
      {"five speakers, filtering on", 5, 4, 1, 0, 0, {true, false, false, true}},
      {"recording on", 2, 1, 0, 1, 0, {false, true, true, false}},
      {"registration under way", 3, 0, 1, 1, 1, {true, true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    guiInterface.configuration.speakerCount = c.count;
    for (int32_t i = 1; i < c.count; ++i) {
      std::snprintf(guiInterface.configuration.speakerNames[i], kTextBytes, "speaker %d", i);
    }
    guiInterface.currentSpeaker = c.current;
    guiInterface.filteringEnabled = c.filtering;
    guiInterface.recordingEnabled = c.recording;
    guiInterface.registrationInProgress = c.registration;
    const std::vector<MenuItemState> items = openAndCloseMiniMenu();
    ASSERT_EQ(items.size(), static_cast<size_t>(c.count) + 9);
    for (int32_t i = 0; i < c.count; ++i) {
      EXPECT_EQ(items[i].id, 308u + i);
      EXPECT_EQ(items[i].text, guiInterface.configuration.speakerNames[i]);
      EXPECT_EQ(items[i].checked, i == c.current);
      EXPECT_FALSE(items[i].greyed);
    }
    const MenuItemState* rest = &items[c.count];
    EXPECT_TRUE(rest[0].separator && rest[3].separator && rest[6].separator);
    const struct {
      int at;
      UINT id;
      const char* text;
    } named[] = {{1, 302, "Enable Audio Filtering"}, {2, 303, "Disable Audio Filtering"},
                 {4, 304, "Enable Recording"},       {5, 305, "Disable Recording"},
                 {7, 306, "Open"},                   {8, 307, "Exit"}};
    for (int k = 0; k < 6; ++k) {
      EXPECT_EQ(rest[named[k].at].id, named[k].id);
      EXPECT_EQ(rest[named[k].at].text, named[k].text);
      EXPECT_EQ(rest[named[k].at].greyed, k < 4 && c.greyed[k]) << named[k].text;
    }
  }
  // Escape chose nothing: no command reached the controller.
  EXPECT_EQ(guiInterface.currentSpeaker, 0);
  EXPECT_FALSE(home.has("WARNING"));
}

}  // namespace
