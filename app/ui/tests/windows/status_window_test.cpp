// The status panel read back as pixels: each line's text in its colour at its computed place,
// the three separators, the empty rows, and the repaint that an outside erase asks for.
#include <algorithm>
#include <climits>
#include <utility>

#include "app/audio/wave_lib.h"
#include "app/ui/status_window.h"
#include "window_driver.h"

namespace {

constexpr uint32_t kGrey = rgb(245, 245, 245);
constexpr uint32_t kBlack = rgb(0, 0, 0);
constexpr uint32_t kGreen = rgb(0, 204, 0);
constexpr uint32_t kRed = rgb(255, 0, 0);

// The bounding box of the pixels of one colour inside a region; empty when there are none.
struct Ink {
  int left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
  bool empty() const { return right < 0; }
  int width() const { return right - left + 1; }
};

Ink inkIn(const Picture& picture, int x0, int y0, int x1, int y1, uint32_t colour) {
  Ink ink;
  for (int y = y0; y < y1 && y < picture.height; ++y) {
    for (int x = x0; x < x1 && x < picture.width; ++x) {
      if (picture.at(x, y) != colour) continue;
      ink.left = std::min(ink.left, x);
      ink.right = std::max(ink.right, x);
      ink.top = std::min(ink.top, y);
      ink.bottom = std::max(ink.bottom, y);
    }
  }
  return ink;
}

bool onlyGrey(const Picture& picture, int x0, int y0, int x1, int y1) {
  for (int y = y0; y < y1 && y < picture.height; ++y) {
    for (int x = x0; x < x1 && x < picture.width; ++x) {
      if (picture.at(x, y) != kGrey) return false;
    }
  }
  return true;
}

class StatusWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    setSpeakers({"Anybody", "Ann"});
    // Above every other window, so that nothing hides a part of the panel from its paint.
    SetWindowPos(mainWindow, HWND_TOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  }
  void TearDown() override {
    waveLib.captureActive = 0;
    waveLib.speakerActive = 0;
    aecWarningShown = 0;
    WindowTest::TearDown();
  }

  Picture paintNow() {
    InvalidateRect(mainWindow, nullptr, TRUE);
    UpdateWindow(mainWindow);
    return captureClient(mainWindow);
  }
  // The width the default font gives a text, as the panel draws it.
  static int extent(const std::string& line) {
    HDC context = GetDC(mainWindow);
    SIZE size = {};
    GetTextExtentPoint32A(context, line.c_str(), static_cast<int>(line.size()), &size);
    ReleaseDC(mainWindow, context);
    return size.cx;
  }
  // A text of colour whose ink starts at (x, y) (glyphs have a pixel or two of bearing) and is
  // as wide as the font makes the line (less the last glyph's spacing).
  void expectText(const Picture& picture, int x, int y, uint32_t colour, const std::string& line) {
    SCOPED_TRACE(line);
    const int w = charWidth;
    const int h = lineHeight;
    const int regionRight = x < 33 * w ? 33 * w - 1 : picture.width;
    const Ink ink = inkIn(picture, x, y, regionRight, y + h, colour);
    ASSERT_FALSE(ink.empty());
    EXPECT_LE(ink.left - x, 2);
    EXPECT_GE(ink.top, y);
    EXPECT_NEAR(ink.width(), extent(line) - 4, 3);
    EXPECT_TRUE(inkIn(picture, 0, y, x, y + h, colour).empty()) << "ink left of the line";
  }
};

TEST_F(StatusWindowTest, EachLineIsDrawnInItsColourAtItsPlace) {
  struct Case {
    const char* what;
    int32_t language;
    int32_t speaker;
    uint8_t capture, speakerOn, filtering, recording, aec;
  };
  const Case cases[] = {
      {"a call with filtering and the warning", 0, 0, 1, 1, 1, 0, 1},
      {"no call, no speaker, recording on", 0, -1, 0, 0, 0, 1, 0},
      {"French, the registered speaker", 1, 1, 1, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    guiInterface.configuration.currentLanguage = c.language;
    guiInterface.currentSpeaker = c.speaker;
    waveLib.captureActive = c.capture;
    waveLib.speakerActive = c.speakerOn;
    guiInterface.filteringEnabled = c.filtering;
    guiInterface.recordingEnabled = c.recording;
    aecWarningShown = c.aec;
    const Picture picture = paintNow();
    const int w = charWidth;
    const int h = lineHeight;
    const int x0 = w / 2;
    const int column = 33 * w;
    const int right = picture.width;

    const std::string speakerLine =
        c.speaker >= 0 ? std::string(text(1)) + " " + guiInterface.configuration.speakerNames[c.speaker]
                       : text(2);
    expectText(picture, x0, h, kBlack, speakerLine);
    for (int y : {3 * h, 8 * h, 12 * h}) {
      EXPECT_EQ(inkIn(picture, 0, y, right - 1, y + 1, kBlack).width(), right - 1) << "separator " << y;
      EXPECT_EQ(picture.at(right - 1, y - 1), kGrey);
    }
    expectText(picture, x0, 4 * h, kBlack, text(3));
    expectText(picture, x0, 6 * h, kBlack, text(4));
    expectText(picture, x0, static_cast<int>(h * 8.5), kBlack, text(11));
    expectText(picture, x0, 10 * h, kBlack, text(10));

    // The devices' rows show only "on"; the switches always show one of their two values.
    for (const auto& [on, y] : {std::pair{c.capture, 4 * h}, std::pair{c.speakerOn, 6 * h}}) {
      if (on) expectText(picture, column, y, kGreen, text(5));
      else EXPECT_TRUE(onlyGrey(picture, column, y, right, y + h)) << "device row " << y;
    }
    expectText(picture, column, static_cast<int>(h * 8.5), c.filtering ? kGreen : kRed,
               text(c.filtering ? 12 : 13));
    expectText(picture, column, 10 * h, c.recording ? kGreen : kRed, text(c.recording ? 12 : 13));
    if (c.aec) expectText(picture, x0, static_cast<int>(h * 12.5), kRed, "AEC is temporarily disabled!");
    else EXPECT_TRUE(onlyGrey(picture, 0, 12 * h + 1, right, picture.height));
    if (c.language == 0 && c.capture) keepPicture(captureWindow(mainWindow), "main_window");
  }
}

TEST_F(StatusWindowTest, ALongSpeakerLineIsCutAtTheRightEdge) {
  setSpeakers({"Anybody", std::string(254, 'W')});
  guiInterface.currentSpeaker = 1;
  const Picture picture = paintNow();
  const Ink ink = inkIn(picture, 0, lineHeight, picture.width, 2 * lineHeight, kBlack);
  EXPECT_GE(ink.right, picture.width - charWidth);
}

TEST_F(StatusWindowTest, AnEraseFromElsewhereRepaintsThePanelAndThePaintValidatesIt) {
  UpdateWindow(mainWindow);
  RECT update;
  EXPECT_FALSE(GetUpdateRect(mainWindow, &update, FALSE));
  HDC context = GetDC(mainWindow);
  SendMessageA(mainWindow, WM_ERASEBKGND, reinterpret_cast<WPARAM>(context), 0);
  ReleaseDC(mainWindow, context);
  EXPECT_TRUE(GetUpdateRect(mainWindow, &update, FALSE));
  UpdateWindow(mainWindow);
  EXPECT_FALSE(GetUpdateRect(mainWindow, &update, FALSE));
}

TEST_F(StatusWindowTest, TheWarningCallbacksSetTheFlagAndAskForARepaint) {
  UpdateWindow(mainWindow);
  RECT update;
  guiInterface.displayAECWarning();
  EXPECT_EQ(aecWarningShown, 1);
  EXPECT_TRUE(GetUpdateRect(mainWindow, &update, FALSE));
  UpdateWindow(mainWindow);
  guiInterface.stopDisplayAECWarning();
  EXPECT_EQ(aecWarningShown, 0);
  EXPECT_TRUE(GetUpdateRect(mainWindow, &update, FALSE));
}

}  // namespace
