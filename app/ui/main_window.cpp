/*
 * Creates the main window and its menus, then turns their commands into controller calls.
 * registerMainWindowClass must run before InitInstance, which creates the window under that class
 * name together with empty menus; buildMainMenu then fills those menus from tables in the current
 * language. Each time the Action menu opens, updateActionMenu rebuilds its two speaker submenus
 * and greys items from the controller's state. WndProc handles window commands itself and passes
 * the rest to handleMiniMenuCommand, which the tray's commands share and which calls the
 * controller only under the interface lock. Each handler runs inside runGuarded, with
 * handleFatalError as its failure path.
 */
#include "app/ui/main_window.h"

#include <shellapi.h>

#include <cstdio>
#include <new>
#include <string>

#include "app/common/guard.h"
#include "app/common/web_server_host.h"
#include "app/controller/gui_interface.h"
#include "app/texts/my_strings.h"
#include "app/ui/message_dialog_ids.h"
#include "app/ui/message_dialogs.h"
#include "app/ui/options_dialog.h"
#include "app/ui/resource_ids.h"
#include "app/ui/speaker_dialogs.h"
#include "app/ui/status_window.h"
#include "app/ui/tray_icon.h"
#include "engine/core/glob.h"

// Set by InitInstance and used to load the dialogs this window opens.
HINSTANCE appInstance = nullptr;
// Average character width and line height of the window's default font in pixels, set by
// sizeWindow on WM_CREATE.
int charWidth = 0;
int lineHeight = 0;

namespace {

const char kInitInstance[] = "InitInstance";
constexpr COLORREF kBackground = RGB(245, 245, 245);

// Created by InitInstance and null until then; buildMainMenu fills the four drop-downs and
// updateActionMenu fills the two speaker submenus.
HMENU menuBar = nullptr;
HMENU actionMenu = nullptr;
HMENU fileMenu = nullptr;
HMENU helpMenu = nullptr;
HMENU toolsMenu = nullptr;
HMENU selectSpeakerMenu = nullptr;
HMENU deleteSpeakerMenu = nullptr;

void fatal() { handleFatalError(1); }

// One item of a menu table: a command (text and id), a submenu (text and menu) or a separator.
struct MenuItem {
  int textId;  // 0 for a separator
  // Command id sent with WM_COMMAND; unused for a submenu or a separator.
  UINT command;
  // Address of the submenu's handle, read only at insertion, so the static tables can be built
  // before the menus themselves exist.
  HMENU* submenu;
};

constexpr MenuItem kSeparator = {0, 0, nullptr};

// Each item's text is written into the caller's buffer, which the next item reuses;
// InsertMenuItemA copies the string, so later writes to the buffer do not change the menu. Texts
// longer than kMenuTextBytes - 1 bytes are cut by snprintf.
bool insertItem(HMENU menu, UINT position, const MenuItem& item, char* text) {
  MENUITEMINFOA info = {};
  info.cbSize = sizeof info;
  if (item.textId == 0) {
    info.fMask = MIIM_FTYPE;
    info.fType = MFT_SEPARATOR;
  } else {
    std::snprintf(text, kMenuTextBytes, "%s",
                  myStrings.text(guiInterface.configuration.currentLanguage, item.textId));
    info.dwTypeData = text;
    if (item.submenu != nullptr) {
      info.fMask = MIIM_STRING | MIIM_SUBMENU;
      info.hSubMenu = *item.submenu;
    } else {
      info.fMask = MIIM_STRING | MIIM_ID;
      info.wID = item.command;
    }
  }
  return InsertMenuItemA(menu, position, TRUE, &info) != 0;
}

// One drop-down menu: its items, its own item in the bar and the two failure lines.
struct DropDown {
  HMENU* menu;
  const MenuItem* items;
  UINT count;
  int barTextId;
  const char* itemFailure;
  const char* barFailure;
};

// Inserts a drop-down's items, then its item at position bar of the menu bar.
bool insertDropDown(const DropDown& dropDown, UINT bar, char* text) {
  // Items go in table order at positions 0 to count - 1; the first failure stops the drop-down and
  // leaves the items already inserted in place.
  for (UINT position = 0; position < dropDown.count; ++position) {
    if (!insertItem(*dropDown.menu, position, dropDown.items[position], text)) {
      logLine(LogLevel::Error, "buildMainMenu", dropDown.itemFailure);
      return false;
    }
  }
  // The bar item carries the drop-down as its submenu, so the submenu's items are all in place
  // before the bar shows it.
  if (!insertItem(menuBar, bar, MenuItem{dropDown.barTextId, 0, dropDown.menu}, text)) {
    logLine(LogLevel::Error, "buildMainMenu", dropDown.barFailure);
    return false;
  }
  return true;
}

// Action menu positions that updateActionMenu addresses.
constexpr UINT kFilteringOnItem = 2;
// These positions count separators: in actionItems the filtering items sit at 2 and 3, recording
// at 5 and 6, Add Speaker at 8 and the delete submenu at 10, so they must change together with
// that table.
constexpr UINT kFilteringOffItem = 3;
constexpr UINT kRecordingOnItem = 5;
constexpr UINT kRecordingOffItem = 6;
constexpr UINT kAddSpeakerItem = 8;
constexpr UINT kDeleteSpeakerItem = 10;

void enableActionItem(UINT position, bool enabled) {
  // MF_BYPOSITION makes position an index into the Action menu, not a command id; this is what
  // lets the delete submenu, which has no command, be greyed.
  EnableMenuItem(actionMenu, position, MF_BYPOSITION | (enabled ? MF_ENABLED : MF_GRAYED));
}

// Between two openings the count moves by at most one, so count + 1 removals clear the list
// built last time.
void emptySpeakerMenu(HMENU menu, int32_t count) {
  // For example, a select menu built with three speakers and now count 4 gets five removals at
  // position 0; removals past its last item find nothing to remove.
  for (int32_t i = 0; i <= count; ++i) RemoveMenu(menu, 0, MF_BYPOSITION);
}

// A command under the interface lock; a refused lock (the program is exiting) is silent.
template <typename Action>
void underLock(Action action) {
  // unlockGui is reached only after lockGui has granted the lock.
  if (!lockGui()) return;
  action();
  unlockGui();
}

// Exit: the controller shuts down under the interface lock, then the icon and the window go.
void exitProgram(HWND window) {
  underLock([&] {
    // isExiting is set before guiInterface.exit() within the same lock, and the window is
    // destroyed last; its WM_DESTROY then posts the quit message.
    isExiting = 1;
    guiInterface.exit();
    deleteTrayIcon();
    DestroyWindow(window);
  });
}

// Sizes the window to 50 average characters by 17 lines of the default font.
void sizeWindow(HWND window) {
  HDC context = GetDC(window);
  TEXTMETRICA metrics = {};
  GetTextMetricsA(context, &metrics);
  ReleaseDC(window, context);
  charWidth = metrics.tmAveCharWidth;
  // With an average width of 7 and a line of 16 pixels, the window becomes 350 by 272 pixels;
  // SWP_NOMOVE keeps the position given by CreateWindowExA.
  lineHeight = metrics.tmHeight + metrics.tmExternalLeading;
  SetWindowPos(window, HWND_TOP, 0, 0, 50 * charWidth, 17 * lineHeight,
               SWP_NOMOVE | SWP_NOOWNERZORDER);
}

}  // namespace

ATOM registerMainWindowClass(HINSTANCE instance) {
  WNDCLASSEXA windowClass = {};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = WndProc;
  windowClass.hInstance = instance;
  windowClass.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(IDI_PROGRAM_ICON));
  windowClass.hIconSm = LoadIconA(instance, MAKEINTRESOURCEA(IDI_SMALL_ICON));
  windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  // The class's background brush, which DefWindowProcA uses to erase on WM_ERASEBKGND.
  windowClass.hbrBackground = CreateSolidBrush(kBackground);
  windowClass.lpszClassName = kMainWindowClass;
  return RegisterClassExA(&windowClass);
}

bool InitInstance(HINSTANCE instance, int) {
  appInstance = instance;
  // Created at 1 by 1 pixels; WM_CREATE, sent during this call after appInstance is set, gives the
  // window its real size.
  mainWindow = CreateWindowExA(0, kMainWindowClass, "Talvenor Oru",
                               WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN,
                               CW_USEDEFAULT, 0, 1, 1, nullptr, nullptr, instance, nullptr);
  if (mainWindow == nullptr) {
    logLine(LogLevel::Error, kInitInstance, "Unable to create Main Window\n");
    return false;
  }
  menuBar = CreateMenu();
  if (menuBar == nullptr) {
    logLine(LogLevel::Error, kInitInstance, "Unable to create menu\n");
    return false;
  }
  actionMenu = CreatePopupMenu();
  fileMenu = CreatePopupMenu();
  helpMenu = CreatePopupMenu();
  toolsMenu = CreatePopupMenu();
  if (actionMenu == nullptr || fileMenu == nullptr || helpMenu == nullptr || toolsMenu == nullptr) {
    logLine(LogLevel::Error, kInitInstance, "Unable to create action menu\n");
    return false;
  }
  selectSpeakerMenu = CreatePopupMenu();
  deleteSpeakerMenu = CreatePopupMenu();
  if (selectSpeakerMenu == nullptr || deleteSpeakerMenu == nullptr) {
    logLine(LogLevel::Error, kInitInstance, "Unable to create select/delete menu\n");
    return false;
  }
  // The bar is attached while still empty; buildMainMenu inserts its drop-downs later and redraws
  // it.
  if (!SetMenu(mainWindow, menuBar)) {
    logLine(LogLevel::Error, kInitInstance, "Unable to set menu\n");
    return false;
  }
  return true;
}

bool buildMainMenu() {
  bool built = false;
  runGuarded("buildMainMenu", fatal, [&] {
    static const MenuItem fileItems[] = {{43, kOpenRecordingsCommand, nullptr},
                                         {44, kHideCommand, nullptr}};
    static const MenuItem actionItems[] = {
        {46, 0, &selectSpeakerMenu},        kSeparator,
        {51, kFilteringOnCommand, nullptr}, {52, kFilteringOffCommand, nullptr},
        kSeparator,                         {49, kRecordingOnCommand, nullptr},
        {50, kRecordingOffCommand, nullptr}, kSeparator,
        {53, kAddSpeakerCommand, nullptr},  kSeparator,
        {54, 0, &deleteSpeakerMenu}};
    static const MenuItem toolsItems[] = {{56, kOptionsCommand, nullptr}};
    static const MenuItem helpItems[] = {{60, kHelpPageCommand, nullptr},
                                         {61, kIntegrationPageCommand, nullptr},
                                         {63, IDM_ABOUT, nullptr}};
    // Bar positions follow this order: File 0, Action 1, Tools 2, Help 3; WndProc relies on Action
    // being 1. Each count must equal its array's length: 2, 11, 1 and 3.
    static const DropDown dropDowns[] = {
        {&fileMenu, fileItems, 2, 42, "Unable to insert to File Menu Item",
         "Unable to insert File Menu Item"},
        {&actionMenu, actionItems, 11, 45, "Unable to insert to Action Menu Item",
         "Unable to insert Action Menu Item"},
        {&toolsMenu, toolsItems, 1, 55, "Unable to insert to Tools Menu Item",
         "Unable to insert Tools Menu Item"},
        {&helpMenu, helpItems, 3, 59, "Unable to insert to Help Menu Item",
         "Unable to insert Help Menu Item"}};
    // One buffer serves all items; a failed allocation leaves built false and inserts nothing.
    char* text = new (std::nothrow) char[kMenuTextBytes];
    if (text == nullptr) {
      logLine(LogLevel::Error, "buildMainMenu", "Unable to allocate place");
      return;
    }
    built = true;
    // The loop stops at the first drop-down that fails, so the bar then holds only the earlier
    // ones and is not redrawn.
    for (UINT bar = 0; bar < 4 && built; ++bar) built = insertDropDown(dropDowns[bar], bar, text);
    if (built) DrawMenuBar(mainWindow);
    delete[] text;
  });
  return built;
}

void updateActionMenu() {
  runGuarded("updateActionMenu", fatal, [] {
    // Before InitInstance has made the submenus there is nothing to rebuild.
    if (selectSpeakerMenu == nullptr || deleteSpeakerMenu == nullptr) return;
    const GuiInterface& gui = guiInterface;
    const int32_t count = gui.configuration.speakerCount;
    emptySpeakerMenu(selectSpeakerMenu, count);
    for (int32_t i = 0; i < count; ++i) {
      const UINT checked = i == gui.currentSpeaker ? MF_CHECKED : MF_UNCHECKED;
      // Command ids start at kSelectSpeakerCommand + 0; only the current speaker is checked.
      AppendMenuA(selectSpeakerMenu, MF_STRING | checked, kSelectSpeakerCommand + i,
                  gui.configuration.speakerNames[i]);
    }
    emptySpeakerMenu(deleteSpeakerMenu, count);
    // Speaker 0 is never listed for deletion, so the delete submenu has count - 1 items.
    for (int32_t i = 1; i < count; ++i) {
      AppendMenuA(deleteSpeakerMenu, MF_STRING, kDeleteSpeakerCommand + i,
                  gui.configuration.speakerNames[i]);
    }
    // The delete submenu is greyed when there is at most one speaker or while a registration runs.
    enableActionItem(kDeleteSpeakerItem, count > 1 && !gui.registrationInProgress);
    // During a registration the toggles and Add Speaker are greyed, while the select submenu stays
    // usable.
    if (gui.registrationInProgress) {
      for (UINT item : {kRecordingOnItem, kRecordingOffItem, kFilteringOnItem, kFilteringOffItem,
                        kAddSpeakerItem}) {
        enableActionItem(item, false);
      }
      return;
    }
    enableActionItem(kAddSpeakerItem, true);
    // Each on/off pair has exactly one item enabled: the one that changes the current state.
    enableActionItem(kRecordingOnItem, !gui.recordingEnabled);
    enableActionItem(kRecordingOffItem, gui.recordingEnabled);
    enableActionItem(kFilteringOnItem, !gui.filteringEnabled);
    enableActionItem(kFilteringOffItem, gui.filteringEnabled);
  });
}

LRESULT handleMiniMenuCommand(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  runGuarded("handleMiniMenuCommand", fatal, [&] {
    const UINT command = LOWORD(wParam);
    switch (command) {
      // Tray and menu commands for the same action share one handler.
      case kTrayFilteringOnCommand:
      case kFilteringOnCommand:
        underLock([] { guiInterface.startAudioFiltering(); });
        break;
      case kTrayFilteringOffCommand:
      case kFilteringOffCommand:
        underLock([] { guiInterface.stopAudioFiltering(); });
        break;
      case kTrayRecordingOnCommand:
      case kRecordingOnCommand:
        underLock([] { guiInterface.startRecord(); });
        break;
      case kTrayRecordingOffCommand:
      case kRecordingOffCommand:
        underLock([] { guiInterface.stopRecord(); });
        break;
      case kShowCommand:
        ShowWindow(mainWindow, SW_RESTORE);
        SetForegroundWindow(mainWindow);
        break;
      case kExitCommand:
        exitProgram(window);
        break;
      default:
        // Each speaker command range is five ids wide; for example, kSelectSpeakerCommand + 2
        // selects speaker 2.
        if (command >= kSelectSpeakerCommand && command < kSelectSpeakerCommand + 5) {
          underLock([&] { guiInterface.selectSpeaker(static_cast<int32_t>(command - kSelectSpeakerCommand)); });
          break;
        }
        if (command >= kDeleteSpeakerCommand && command < kDeleteSpeakerCommand + 5) {
          // The confirmation dialog runs with the lock held.
          underLock([&] { confirmDeleteSpeaker(static_cast<int32_t>(command - kDeleteSpeakerCommand)); });
          break;
        }
        // Any other command goes to DefWindowProcA and returns before the repaint below.
        result = DefWindowProcA(window, message, wParam, lParam);
        return;
    }
    // The window shows the new state at once, whether or not the command was carried out.
    InvalidateRect(mainWindow, nullptr, TRUE);
    UpdateWindow(mainWindow);
  });
  return result;
}

void openWebPage(const char* page) {
  // The page opens in the system's default handler for its address on the web server host.
  const std::string address = webPageAddress(webServerHost(), page);
  ShellExecuteA(mainWindow, "open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  runGuarded("WndProc", fatal, [&] {
    switch (message) {
      case WM_CREATE:
        sizeWindow(window);
        break;
      case WM_COMMAND:
        switch (LOWORD(wParam)) {
          case kHideCommand:
            ShowWindow(window, SW_HIDE);
            break;
          case IDM_ABOUT:
            DialogBoxParamA(appInstance, MAKEINTRESOURCEA(IDD_ABOUT), window, AboutDialogProc, 0);
            break;
          case kHelpPageCommand:
            openWebPage("faq.html#Vellumix");
            break;
          case kIntegrationPageCommand:
            openWebPage("vellumix-integration.html");
            break;
          case kAddSpeakerCommand:
            addSpeaker();
            break;
          case kOptionsCommand:
            showOptionsDialog();
            break;
          case kOpenRecordingsCommand:
            // The explore verb opens the recordings folder in a file browser window.
            ShellExecuteA(mainWindow, "explore", guiInterface.configuration.recordingsFolder,
                          nullptr, nullptr, SW_SHOWNORMAL);
            break;
          default:
            // Commands not handled here, including the tray's commands, go to
            // handleMiniMenuCommand, and its result is returned.
            result = handleMiniMenuCommand(window, message, wParam, lParam);
            break;
        }
        break;
      case WM_PAINT:
        paintMainWindow();
        result = DefWindowProcA(window, message, wParam, lParam);
        break;
      case WM_ERASEBKGND:
        result = DefWindowProcA(window, message, wParam, lParam);
        // An erase from elsewhere than the panel's own paint repaints the whole panel.
        if (!paintInProgress) InvalidateRect(mainWindow, nullptr, TRUE);
        break;
      case kTrayCallbackMessage:
        onTrayNotify(wParam, lParam);
        break;
      case kTrayAnimationMessage:
        applyTrayAnimationTimer();
        break;
      case WM_INITMENUPOPUP:
        // Position 1 of the menu bar is the Action menu.
        if (LOWORD(lParam) == 1) updateActionMenu();
        break;
      case WM_CLOSE:
        // Closing only hides the window; the program ends through kExitCommand.
        ShowWindow(window, SW_HIDE);
        break;
      case WM_QUERYENDSESSION:
        // Returning 1 lets the session end without objection.
        result = 1;
        break;
      case WM_ENDSESSION:
        // The session's end stops the controller; nothing is destroyed. Whether the session
        // really ends is not looked at.
        underLock([] {
          isExiting = 1;
          guiInterface.exit();
        });
        result = DefWindowProcA(window, message, wParam, lParam);
        break;
      case WM_DESTROY:
        // PostQuitMessage makes the message loop's GetMessage return 0, which ends the loop.
        PostQuitMessage(0);
        break;
      default:
        result = DefWindowProcA(window, message, wParam, lParam);
        break;
    }
  });
  return result;
}
