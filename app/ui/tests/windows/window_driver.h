// In-process window tests: the main window on the test's thread, modal dialogs run there while a
// second thread finds and drives them, and pictures of windows read back or kept as BMP files.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/controller/tests/windows/controller_fixture.h"
#include "app/ui/main_window.h"
#include "app/ui/system_libraries.h"
#include "app/ui/ui_text.h"

// Finds and drives the dialogs of one thread from another thread of the same process.
class DialogDriver {
 public:
  explicit DialogDriver(DWORD uiThread) : uiThread_(uiThread) {}

  // The visible dialog of the user-interface thread that holds control, or null after timeoutMs.
  HWND waitFor(int control, DWORD timeoutMs = 5000) const {
    HWND found = nullptr;
    waitUntil([&] { return (found = find(control)) != nullptr; }, timeoutMs);
    if (found == nullptr) ADD_FAILURE() << "no dialog with control " << control;
    return found;
  }
  HWND find(int control) const {
    Search search{control, nullptr};
    EnumThreadWindows(uiThread_, match, reinterpret_cast<LPARAM>(&search));
    return search.found;
  }

  static bool waitUntil(const std::function<bool()>& condition, DWORD timeoutMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Sleep(2);
    }
    return true;
  }

  static std::string text(HWND window) {
    char buffer[1024] = {};
    SendMessageA(window, WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer));
    return buffer;
  }
  static std::string itemText(HWND dialog, int control) { return text(GetDlgItem(dialog, control)); }
  static void type(HWND dialog, int control, const std::string& value) {
    SendMessageA(GetDlgItem(dialog, control), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(value.c_str()));
  }
  // A button press as the dialog receives it; posted, since it may open a modal dialog.
  static void press(HWND dialog, int control) {
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(control, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, control)));
  }
  static bool enabled(HWND dialog, int control) { return IsWindowEnabled(GetDlgItem(dialog, control)); }
  // The button that Enter presses.
  static int defaultButton(HWND dialog) { return LOWORD(SendMessageA(dialog, DM_GETDEFID, 0, 0)); }

  // Ends every dialog still open, so that a failed script does not leave the test waiting.
  void abandon() const {
    for (int i = 0; i < 50; ++i) {
      std::vector<HWND> open;
      EnumThreadWindows(uiThread_, collect, reinterpret_cast<LPARAM>(&open));
      if (open.empty()) return;
      for (HWND dialog : open) EndDialog(dialog, 0);
      Sleep(100);
    }
  }

 private:
  struct Search {
    int control;
    HWND found;
  };
  static bool isOpenDialog(HWND window) {
    char name[32];
    return IsWindowVisible(window) && GetClassNameA(window, name, sizeof name) > 0 &&
           std::string(name) == "#32770";
  }
  static BOOL CALLBACK match(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<Search*>(parameter);
    if (isOpenDialog(window) && GetDlgItem(window, search->control) != nullptr) {
      search->found = window;
      return FALSE;
    }
    return TRUE;
  }
  static BOOL CALLBACK collect(HWND window, LPARAM parameter) {
    if (isOpenDialog(window)) reinterpret_cast<std::vector<HWND>*>(parameter)->push_back(window);
    return TRUE;
  }

  DWORD uiThread_;
};

// The first byte where two records differ, or -1 (a readable failure for 5,884-byte records).
inline long firstDifference(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return static_cast<long>(std::min(a.size(), b.size()));
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return static_cast<long>(i);
  }
  return -1;
}

// Runs modal (which shows dialogs) on this thread while script drives them from another one.
inline void runWhileModal(const std::function<void()>& modal,
                          const std::function<void(DialogDriver&)>& script) {
  DialogDriver driver(GetCurrentThreadId());
  std::thread driving([&] {
    script(driver);
    if (::testing::Test::HasFailure()) driver.abandon();
  });
  modal();
  driving.join();
}

// A picture of a window: pixels as 0x00RRGGBB, row by row from the top.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

inline constexpr uint32_t rgb(int r, int g, int b) {
  return static_cast<uint32_t>((r << 16) | (g << 8) | b);
}

// Copies width x height pixels of source (a window's client or whole-window context).
inline Picture capture(HDC source, int width, int height) {
  Picture picture;
  picture.width = width;
  picture.height = height;
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC memory = CreateCompatibleDC(source);
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, source, 0, 0, SRCCOPY);
  GdiFlush();
  const auto* words = static_cast<const uint32_t*>(bits);
  picture.pixels.assign(words, words + static_cast<size_t>(width) * height);
  for (uint32_t& pixel : picture.pixels) pixel &= 0xFFFFFF;
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  return picture;
}

inline Picture captureClient(HWND window) {
  RECT client;
  GetClientRect(window, &client);
  HDC context = GetDC(window);
  Picture picture = capture(context, client.right, client.bottom);
  ReleaseDC(window, context);
  return picture;
}

// The whole window with its frame, once it has painted everything.
inline Picture captureWindow(HWND window) {
  RedrawWindow(window, nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
  Sleep(200);
  RECT bounds;
  GetWindowRect(window, &bounds);
  HDC context = GetWindowDC(window);
  Picture picture = capture(context, bounds.right - bounds.left, bounds.bottom - bounds.top);
  ReleaseDC(window, context);
  return picture;
}

// Keeps a picture as a 24-bit BMP file in the build folder's test-artifacts folder
// (TEST_ARTIFACTS), where the test run leaves it for a look.
inline void keepPicture(const Picture& picture, const std::string& name) {
  const std::string path = std::string(TEST_ARTIFACTS) + "/" + name + ".bmp";
  CreateDirectoryA(TEST_ARTIFACTS, nullptr);
  const uint32_t rowBytes = (static_cast<uint32_t>(picture.width) * 3 + 3) & ~3u;
  const uint32_t dataBytes = rowBytes * static_cast<uint32_t>(picture.height);
  std::string file(54, '\0');
  auto put32 = [&](size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) file[offset + i] = static_cast<char>(value >> (8 * i));
  };
  file[0] = 'B';
  file[1] = 'M';
  put32(2, 54 + dataBytes);
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(picture.width));
  put32(22, static_cast<uint32_t>(picture.height));
  file[26] = 1;
  file[28] = 24;
  put32(34, dataBytes);
  for (int y = picture.height - 1; y >= 0; --y) {
    std::string row(rowBytes, '\0');
    for (int x = 0; x < picture.width; ++x) {
      const uint32_t pixel = picture.at(x, y);
      row[3 * x] = static_cast<char>(pixel);
      row[3 * x + 1] = static_cast<char>(pixel >> 8);
      row[3 * x + 2] = static_cast<char>(pixel >> 16);
    }
    file += row;
  }
  std::ofstream(path, std::ios::binary) << file;
}

// The controller with the main window created on the test's thread (hidden) and its menus.
class WindowTest : public ControllerTest {
 protected:
  static void SetUpTestSuite() {
    ControllerTest::SetUpTestSuite();
    static bool registered = false;
    if (!registered) {
      registerMainWindowClass(GetModuleHandleA(nullptr));
      // The system calls and the common controls, as the program binds and registers them at
      // start-up.
      ASSERT_EQ(bindSystemLibraries(), "");
      initCommonControls();
    }
    registered = true;
  }
  void SetUp() override {
    ControllerTest::SetUp();
    ASSERT_TRUE(InitInstance(GetModuleHandleA(nullptr), SW_HIDE));
    ASSERT_TRUE(buildMainMenu());
  }
  void TearDown() override {
    if (mainWindow != nullptr) DestroyWindow(mainWindow);
    mainWindow = nullptr;
    // The window's end posts the quit message, which would end the next test's modal dialogs.
    MSG message;
    while (PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    ControllerTest::TearDown();
  }

  void setSpeakers(const std::vector<std::string>& names) {
    guiInterface.configuration.speakerCount = static_cast<int32_t>(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      setConfigurationText(guiInterface.configuration.speakerNames[i], names[i]);
    }
  }
  const char* text(int id) const { return ::text(id); }
  // A command of the main window, as its menus send it.
  static void command(UINT id) { SendMessageA(mainWindow, WM_COMMAND, id, 0); }
};
