// The main window's menus in-process: the tree by position, id and text in each language, the
// Action menu refreshed at each opening, and the commands' effects seen in the next opening.
#include <string>
#include <vector>

#include "app/controller/tests/windows/controller_fixture.h"
#include "app/ui/main_window.h"

namespace {

// One item as the menu holds it: id (0 for submenus and separators), text, kind and state.
struct Item {
  UINT id;
  std::string text;
  bool separator;
  HMENU submenu;
  bool greyed;
  bool checked;
};

Item itemAt(HMENU menu, int position) {
  char text[300] = {};
  MENUITEMINFOA info = {};
  info.cbSize = sizeof info;
  info.fMask = MIIM_ID | MIIM_STRING | MIIM_FTYPE | MIIM_SUBMENU | MIIM_STATE;
  info.dwTypeData = text;
  info.cch = sizeof text;
  EXPECT_TRUE(GetMenuItemInfoA(menu, position, TRUE, &info)) << position;
  return {info.hSubMenu != nullptr ? 0 : info.wID, text, (info.fType & MFT_SEPARATOR) != 0,
          info.hSubMenu, (info.fState & MFS_GRAYED) != 0, (info.fState & MFS_CHECKED) != 0};
}

// Each item: the text id (0 for a separator) and the command id (0 for a submenu).
struct Expected {
  int textId;
  UINT id;
};

class MainMenuTest : public ControllerTest {
 protected:
  static void SetUpTestSuite() {
    ControllerTest::SetUpTestSuite();
    static bool registered = false;
    if (!registered) registerMainWindowClass(GetModuleHandleA(nullptr));
    registered = true;
  }

  // A fresh main window with its menus, built in language.
  HMENU build(int32_t language) {
    guiInterface.configuration.currentLanguage = language;
    EXPECT_TRUE(InitInstance(GetModuleHandleA(nullptr), SW_HIDE));
    EXPECT_TRUE(buildMainMenu());
    return GetMenu(mainWindow);
  }

  void setSpeakers(int32_t count) {
    guiInterface.configuration.speakerCount = count;
    for (int32_t i = 0; i < count; ++i) {
      std::snprintf(guiInterface.configuration.speakerNames[i], kTextBytes, "speaker %d", i);
    }
  }

  // The Action menu after an opening, as the system announces it.
  HMENU openActionMenu() {
    HMENU action = GetSubMenu(GetMenu(mainWindow), 1);
    SendMessageA(mainWindow, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(action), 1);
    return action;
  }

  std::vector<Item> items(HMENU menu) {
    std::vector<Item> all;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) all.push_back(itemAt(menu, i));
    return all;
  }

  void TearDown() override {
    if (mainWindow != nullptr) DestroyWindow(mainWindow);
    mainWindow = nullptr;
    ControllerTest::TearDown();
  }
};

TEST_F(MainMenuTest, TheTreeHoldsEachItemAtItsPositionInTheConfiguredLanguage) {
  const std::vector<Expected> bar = {{42, 0}, {45, 0}, {55, 0}, {59, 0}};
  const std::vector<std::vector<Expected>> dropDowns = {
      {{43, 32789}, {44, 108}},
      {{46, 0}, {0, 0}, {51, 32790}, {52, 32791}, {0, 0}, {49, 32785}, {50, 32786}, {0, 0},
       {53, 32781}, {0, 0}, {54, 0}},
      {{56, 32783}},
      {{60, 32787}, {61, 32788}, {63, 105}}};
  for (int32_t language = 0; language < kLanguageCount; ++language) {
    SCOPED_TRACE(language);
    HMENU menuBar = build(language);
    ASSERT_EQ(GetMenuItemCount(menuBar), 4);
    for (int b = 0; b < 4; ++b) {
      const Item barItem = itemAt(menuBar, b);
      EXPECT_EQ(barItem.text, myStrings.strings[language][bar[b].textId]);
      ASSERT_NE(barItem.submenu, nullptr);
      ASSERT_EQ(GetMenuItemCount(barItem.submenu), static_cast<int>(dropDowns[b].size()));
      for (size_t p = 0; p < dropDowns[b].size(); ++p) {
        SCOPED_TRACE(testing::Message() << "menu " << b << " position " << p);
        const Expected& expected = dropDowns[b][p];
        const Item item = itemAt(barItem.submenu, static_cast<int>(p));
        EXPECT_EQ(item.separator, expected.textId == 0);
        if (expected.textId == 0) continue;
        EXPECT_EQ(item.text, myStrings.strings[language][expected.textId]);
        EXPECT_EQ(item.id, expected.id);
        EXPECT_EQ(item.submenu != nullptr, expected.id == 0);  // the two speaker submenus
        EXPECT_FALSE(item.greyed || item.checked);
      }
    }
    // The speaker submenus stay empty until the Action menu opens.
    EXPECT_EQ(GetMenuItemCount(GetSubMenu(GetSubMenu(menuBar, 1), 0)), 0);
    DestroyWindow(mainWindow);
  }
}

TEST_F(MainMenuTest, EachOpeningListsTheSpeakersAndGreysTheItemsTheStateRefuses) {
  build(English);
  struct Case {
    const char* what;
    int32_t count, current;
    uint8_t filtering, recording, registration;
    // Greyed: filtering on, off, recording on, off, Add Speaker, Delete Speaker.
    std::vector<bool> greyed;
  };
  // Between two openings the count moves by one at most (one speaker added or deleted).
  const Case cases[] = {
      {"built-in entry only", 1, 0, 0, 0, 0, {false, true, false, true, false, true}},
      {"a speaker added", 2, 1, 0, 1, 0, {false, true, true, false, false, false}},
      {"registration under way", 3, 2, 1, 0, 1, {true, true, true, true, true, true}},
      {"four entries", 4, 0, 0, 0, 0, {false, true, false, true, false, false}},
      {"five entries, filtering and recording on", 5, 3, 1, 1, 0,
       {true, false, true, false, false, false}},
      {"a speaker deleted", 4, 0, 1, 0, 0, {true, false, false, true, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setSpeakers(c.count);
    guiInterface.currentSpeaker = c.current;
    guiInterface.filteringEnabled = c.filtering;
    guiInterface.recordingEnabled = c.recording;
    guiInterface.registrationInProgress = c.registration;
    HMENU action = openActionMenu();

    const std::vector<Item> select = items(GetSubMenu(action, 0));
    ASSERT_EQ(select.size(), static_cast<size_t>(c.count));
    for (int32_t i = 0; i < c.count; ++i) {
      EXPECT_EQ(select[i].id, 308u + i);
      EXPECT_EQ(select[i].text, guiInterface.configuration.speakerNames[i]);
      EXPECT_EQ(select[i].checked, i == c.current);
    }
    const std::vector<Item> remove = items(GetSubMenu(action, 10));
    ASSERT_EQ(remove.size(), static_cast<size_t>(c.count - 1));
    for (int32_t i = 1; i < c.count; ++i) {
      EXPECT_EQ(remove[i - 1].id, 313u + i);
      EXPECT_EQ(remove[i - 1].text, guiInterface.configuration.speakerNames[i]);
      EXPECT_FALSE(remove[i - 1].checked);
    }
    const int positions[] = {2, 3, 5, 6, 8, 10};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(itemAt(action, positions[k]).greyed, c.greyed[k]) << positions[k];
    EXPECT_FALSE(itemAt(action, 0).greyed);
  }
}

TEST_F(MainMenuTest, CommandsFromEitherMenuSwitchTheStateTheNextOpeningShows) {
  build(English);
  setSpeakers(3);
  guiInterface.talvenorOn();
  struct Step {
    UINT command;
    uint8_t filtering, recording;
    int32_t speaker;
  };
  const Step steps[] = {
      {32790, 1, 0, 0}, {302, 1, 0, 0},  // the tray twin is refused: already on
      {32785, 1, 1, 0}, {305, 1, 0, 0},  {310, 1, 0, 2},
      {303, 0, 0, 2},   {300, 0, 0, 2},  // not a command: nothing changes
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.command);
    SendMessageA(mainWindow, WM_COMMAND, step.command, 0);
    EXPECT_EQ(guiInterface.filteringEnabled, step.filtering);
    EXPECT_EQ(guiInterface.recordingEnabled, step.recording);
    EXPECT_EQ(guiInterface.currentSpeaker, step.speaker);
    HMENU action = openActionMenu();
    EXPECT_EQ(itemAt(action, 2).greyed, step.filtering == 1);
    EXPECT_EQ(itemAt(action, 5).greyed, step.recording == 1);
    EXPECT_TRUE(itemAt(GetSubMenu(action, 0), step.speaker).checked);
  }
  EXPECT_TRUE(home.has("WARNING in GuiInterface::startAudioFiltering, requested to start audio filtering while already filtering"));

  // Once the program is exiting, commands that need the interface lock do nothing.
  isExiting = 1;
  SendMessageA(mainWindow, WM_COMMAND, 32790, 0);
  EXPECT_EQ(guiInterface.filteringEnabled, 0);
}

TEST_F(MainMenuTest, HideAndCloseHideTheWindowAndShowRestoresIt) {
  build(English);
  SendMessageA(mainWindow, WM_COMMAND, 306, 0);
  EXPECT_TRUE(IsWindowVisible(mainWindow));
  SendMessageA(mainWindow, WM_COMMAND, 108, 0);
  EXPECT_FALSE(IsWindowVisible(mainWindow));
  SendMessageA(mainWindow, WM_COMMAND, 306, 0);
  SendMessageA(mainWindow, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindowVisible(mainWindow));
  EXPECT_TRUE(IsWindow(mainWindow));

  // Its size follows the default font: 50 average characters by 17 lines.
  RECT frame = {};
  GetWindowRect(mainWindow, &frame);
  EXPECT_EQ(frame.right - frame.left, 50 * charWidth);
  EXPECT_EQ(frame.bottom - frame.top, 17 * lineHeight);
  EXPECT_GT(charWidth, 0);
}

}  // namespace
