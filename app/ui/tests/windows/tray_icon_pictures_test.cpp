// The nine tray icons as the program's resources hold them: one mark, and a small disc at the
// lower right that alone tells the states apart (idle grey, speech yellow, the animation's
// frames yellow with white and dark yellow stripes that move from frame to frame).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <set>
#include <vector>

#include "app/ui/resource_ids.h"

namespace {

constexpr int kSize = 16;
constexpr COLORREF kTransparent = 0xFFFFFFFF;

// The icon's pixels, row by row from the top, as RGB values; kTransparent where its mask is set.
std::vector<COLORREF> pixels(int resource) {
  HICON icon = static_cast<HICON>(
      LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(resource), IMAGE_ICON, kSize, kSize, 0));
  EXPECT_NE(icon, nullptr) << resource;
  ICONINFO info = {};
  GetIconInfo(icon, &info);
  BITMAPINFO format = {};
  format.bmiHeader = {sizeof(BITMAPINFOHEADER), kSize, -kSize, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  std::vector<RGBQUAD> colour(kSize * kSize), mask(kSize * kSize);
  HDC screen = GetDC(nullptr);
  GetDIBits(screen, info.hbmColor, 0, kSize, colour.data(), &format, DIB_RGB_COLORS);
  GetDIBits(screen, info.hbmMask, 0, kSize, mask.data(), &format, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(icon);
  std::vector<COLORREF> result;
  for (int i = 0; i < kSize * kSize; ++i) {
    const RGBQUAD& c = colour[i];
    result.push_back(mask[i].rgbRed != 0 ? kTransparent : RGB(c.rgbRed, c.rgbGreen, c.rgbBlue));
  }
  return result;
}

// The pixels outside the lower right corner, where the state disc lies.
std::vector<COLORREF> mark(const std::vector<COLORREF>& icon) {
  std::vector<COLORREF> result;
  for (int i = 0; i < kSize * kSize; ++i) {
    if (i % kSize < 7 || i / kSize < 7) result.push_back(icon[i]);
  }
  return result;
}

// The colours of the state disc's middle (the 4 by 4 pixels around its centre).
std::set<COLORREF> stateColours(const std::vector<COLORREF>& icon) {
  std::set<COLORREF> colours;
  for (int y = 10; y <= 13; ++y) {
    for (int x = 10; x <= 13; ++x) colours.insert(icon[y * kSize + x]);
  }
  return colours;
}

TEST(TrayIconPicturesTest, OneMarkAndAStateDiscThatTellsTheStatesApart) {
  const COLORREF grey = RGB(128, 128, 128), yellow = RGB(255, 255, 0), white = RGB(255, 255, 255),
                 darkYellow = RGB(128, 128, 0);
  std::vector<std::vector<COLORREF>> icons;
  for (int id = IDI_TRAY_IDLE; id < IDI_TRAY_FIRST_FRAME + 7; ++id) icons.push_back(pixels(id));

  // The mark: outside the lower right corner every icon is the same, and not empty.
  for (size_t i = 1; i < icons.size(); ++i) EXPECT_EQ(mark(icons[i]), mark(icons[0])) << "icon " << 139 + i;
  const std::vector<COLORREF> shared = mark(icons[0]);
  EXPECT_GT(shared.size() - static_cast<size_t>(std::count(shared.begin(), shared.end(), kTransparent)), 60u);

  EXPECT_EQ(stateColours(icons[0]), std::set<COLORREF>{grey});
  EXPECT_EQ(stateColours(icons[1]), std::set<COLORREF>{yellow});
  for (int frame = 0; frame < 7; ++frame) {
    SCOPED_TRACE(frame);
    const std::set<COLORREF> colours = stateColours(icons[2 + frame]);
    EXPECT_EQ(colours, (std::set<COLORREF>{yellow, white, darkYellow}));
  }
  // The stripes move from frame to frame; frames 1 and 2 show the same picture.
  EXPECT_EQ(icons[3], icons[4]);
  for (int a = 0; a < 7; ++a) {
    for (int b = a + 1; b < 7; ++b) {
      if (a == 1 && b == 2) continue;
      EXPECT_NE(icons[2 + a], icons[2 + b]) << "frames " << a << " and " << b;
    }
  }
}

}  // namespace
