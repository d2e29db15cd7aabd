/*
 * Shows the configuration record in the Options dialog and writes it back on Save. fillDialog
 * loads the controls at WM_INITDIALOG, mostly through kFlagBoxes, a table of member pointers, so
 * that one entry both reads and stores each flag. storeOptions runs under the GUI lock on Save. It
 * copies every control into the record, then stores the recording parameters, writes the file and
 * calls talvenorOn. Cancel and the close box end the dialog without storing anything. A recordings
 * folder that cannot be created raises the library-path error dialog on a detached thread after
 * this dialog has ended.
 */
#include "app/ui/options_dialog.h"

#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/audio/win32/system_winmm.h"
#include "app/common/detached_thread.h"
#include "app/common/guard.h"
#include "app/controller/audio_side.h"
#include "app/controller/gui_interface.h"
#include "app/texts/my_strings.h"
#include "app/ui/main_window.h"
#include "app/ui/options_dialog_ids.h"
#include "app/ui/ui_text.h"
#include "engine/core/glob.h"

namespace {

constexpr int kCaptionText = 64;
constexpr int kLastSpeakerText = 71;
// Both trackbars run from 0 to this value, and trackbarPosition clamps what it reads to the same
// range.
constexpr int kMaxAggressiveness = 2;
// Any device whose name contains this word is left out of both device lists.
const char kVirtualDeviceWord[] = "Talvenor";
// Appended to homeDirectory to give the encoder path shown when none is stored.
const char kDefaultEncoder[] = "lame.exe";
const char kDefaultStereoArguments[] = "-h";
const char kDefaultMonoArguments[] = "-h -m m";

struct ControlText {
  int control;
  int text;
};
// Applied once at WM_INITDIALOG; the texts are looked up by number through text().
constexpr ControlText kControlTexts[] = {
    {IDC_OPT_STARTUP_GROUP, 65},      {IDC_OPT_START_WITH_WINDOWS, 66},
    {IDC_OPT_SPEAKER_LABEL, 70},      {IDC_OPT_DEVICES_GROUP, 72},
    {IDC_OPT_AUDIO_IN_LABEL, 73},     {IDC_OPT_AUDIO_OUT_LABEL, 74},
    {IDC_OPT_RECORDING_GROUP, 75},    {IDC_OPT_LIBRARY_LABEL, 76},
    {IDC_OPT_QUALITY_LABEL, 80},      {IDC_OPT_QUALITY_STANDARD, 81},
    {IDC_OPT_QUALITY_HIGH, 82},       {IDC_OPT_FORMAT_LABEL, 83},
    {IDC_OPT_WAV_STEREO, 84},         {IDC_OPT_MP3_STEREO, 85},
    {IDC_OPT_MP3_MONO, 86},           {IDC_OPT_CANCEL, 87},
    {IDC_OPT_SAVE, 88}};

// A check box (or radio button) and the configuration flag it shows and stores.
struct FlagBox {
  int control;
  uint8_t ConfigurationImage::*field;
};
// Each entry works in both directions: fillDialog checks the box from the field, and storeOptions
// writes 1 or 0 back into the field.
constexpr FlagBox kFlagBoxes[] = {
    {IDC_OPT_CHECK_NEW_VERSION, &ConfigurationImage::checkForNewVersion},
    {IDC_OPT_FILTERING_AT_START, &ConfigurationImage::filteringAtStart},
    {IDC_OPT_RECORDING_AT_START, &ConfigurationImage::recordingAtStart},
    {IDC_OPT_WAV_STEREO, &ConfigurationImage::wavStereo},
    {IDC_OPT_WAV_MONO, &ConfigurationImage::wavMono},
    {IDC_OPT_MP3_STEREO, &ConfigurationImage::mp3Stereo},
    {IDC_OPT_MP3_MONO, &ConfigurationImage::mp3Mono},
    {IDC_OPT_HAVE_ENCODER, &ConfigurationImage::mp3EncoderAvailable},
    {IDC_OPT_NOISE_REDUCTION, &ConfigurationImage::noiseReduction},
    {IDC_OPT_ECHO_CANCELLATION, &ConfigurationImage::echoCancellation},
    {IDC_OPT_INCOMING_NOISE_REDUCTION, &ConfigurationImage::incomingNoiseReduction},
    {IDC_OPT_INCOMING_ECHO_CANCELLATION, &ConfigurationImage::incomingEchoCancellation}};

// The controls that only an available MP3 encoder enables.
constexpr int kEncoderControls[] = {IDC_OPT_MP3_STEREO, IDC_OPT_MP3_MONO, IDC_OPT_ENCODER_PATH,
                                    IDC_OPT_STEREO_ARGS, IDC_OPT_MONO_ARGS};

void fatal() { handleFatalError(1); }

ConfigurationImage& configuration() { return guiInterface.configuration; }

// The returned temporary lives to the end of the full expression, long enough for CB_ADDSTRING or
// SetDlgItemTextA to read its c_str.
std::string fieldText(const char (&field)[kTextBytes]) {
  return std::string(configurationText(field));
}

bool checked(HWND dialog, int control) {
  return IsDlgButtonChecked(dialog, control) == BST_CHECKED;
}

void check(HWND dialog, int control, bool on) {
  CheckDlgButton(dialog, control, on ? BST_CHECKED : BST_UNCHECKED);
}

// Adds every device name but the virtual device's and selects the stored one, if listed.
template <typename Caps, typename Count, typename Query>
void fillDeviceList(HWND list, Count count, Query query, const std::string& stored) {
  // count and query are the winmm entry points passed by fillDialog; device numbers run from 0 to
  // count minus 1.
  const UINT devices = count();
  for (UINT device = 0; device < devices; ++device) {
    Caps caps = {};
    // A device that fails its query is skipped, and the rest are still listed.
    if (query(device, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
    if (std::strstr(caps.szPname, kVirtualDeviceWord) != nullptr) continue;
    // CB_ADDSTRING returns the item's position in the list, which stops matching device once any
    // device has been skipped.
    const LRESULT entry = SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(caps.szPname));
    // If several names match the stored one, the last stays selected; with no match the list has
    // no selection, and storeSelectedDevice then keeps the old field.
    if (stored == caps.szPname) SendMessageA(list, CB_SETCURSEL, entry, 0);
  }
}

// A list without a selection leaves the field as it was.
void storeSelectedDevice(HWND list, char (&field)[kTextBytes]) {
  const LRESULT selected = SendMessageA(list, CB_GETCURSEL, 0, 0);
  char name[256] = {};
  // The length check refuses any entry of 256 or more characters before CB_GETLBTEXT copies it, so
  // name cannot overrun.
  if (selected == CB_ERR ||
      SendMessageA(list, CB_GETLBTEXTLEN, selected, 0) >= static_cast<LRESULT>(sizeof name) ||
      SendMessageA(list, CB_GETLBTEXT, selected, reinterpret_cast<LPARAM>(name)) == CB_ERR) {
    return;
  }
  setConfigurationText(field, name);
}

void storeEditText(HWND dialog, int control, char (&field)[kTextBytes]) {
  char value[kTextBytes] = {};
  // Longer text is cut to kTextBytes minus 1 characters and terminated.
  GetDlgItemTextA(dialog, control, value, kTextBytes);
  setConfigurationText(field, value);
}

void setEditText(HWND dialog, int control, const std::string& value, const char* fallback) {
  // An empty stored value shows the default, so Save on an untouched dialog stores that default.
  SetDlgItemTextA(dialog, control, value.empty() ? fallback : value.c_str());
}

void enableEncoderControls(HWND dialog, bool enabled) {
  for (int control : kEncoderControls) EnableWindow(GetDlgItem(dialog, control), enabled);
}

void fillDialog(HWND dialog) {
  const ConfigurationImage& conf = configuration();
  SetWindowTextA(dialog, text(kCaptionText));
  for (const ControlText& entry : kControlTexts) SetDlgItemTextA(dialog, entry.control, text(entry.text));
  // Both trackbars take positions 0 to kMaxAggressiveness, the same range trackbarPosition
  // enforces on reading.
  for (int trackbar : {IDC_OPT_NOISE_AGGRESSIVENESS, IDC_OPT_ECHO_AGGRESSIVENESS}) {
    SendDlgItemMessageA(dialog, trackbar, TBM_SETRANGE, TRUE, MAKELPARAM(0, kMaxAggressiveness));
  }
  // Kept out of kFlagBoxes because storeOptions must compare this flag with the box to update the
  // start-up registry.
  check(dialog, IDC_OPT_START_WITH_WINDOWS, conf.startWithWindows != 0);
  for (const FlagBox& box : kFlagBoxes) check(dialog, box.control, conf.*box.field != 0);

  HWND speakers = GetDlgItem(dialog, IDC_OPT_STARTUP_SPEAKER);
  // Item 0 is the "last speaker" choice, so speaker i sits at item i+1.
  SendMessageA(speakers, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text(kLastSpeakerText)));
  for (int32_t i = 0; i < conf.speakerCount && i < kSpeakerSlots; ++i) {
    SendMessageA(speakers, CB_ADDSTRING, 0,
                 reinterpret_cast<LPARAM>(fieldText(conf.speakerNames[i]).c_str()));
  }
  // A startupSpeaker of -1 selects item 0; a startupSpeaker of 2 selects item 3.
  SendMessageA(speakers, CB_SETCURSEL, conf.startupSpeaker >= 0 ? conf.startupSpeaker + 1 : 0, 0);

  fillDeviceList<WAVEINCAPSA>(GetDlgItem(dialog, IDC_OPT_AUDIO_IN), winmm.waveInGetNumDevs,
                              winmm.waveInGetDevCapsA, fieldText(conf.audioInDevice));
  fillDeviceList<WAVEOUTCAPSA>(GetDlgItem(dialog, IDC_OPT_AUDIO_OUT), winmm.waveOutGetNumDevs,
                               winmm.waveOutGetDevCapsA, fieldText(conf.audioOutDevice));
  SetDlgItemTextA(dialog, IDC_OPT_LIBRARY_PATH, fieldText(conf.recordingsFolder).c_str());
  // Radio pair: a nonzero recordingQuality checks Standard, and 0 checks High.
  check(dialog, IDC_OPT_QUALITY_STANDARD, conf.recordingQuality != 0);
  check(dialog, IDC_OPT_QUALITY_HIGH, conf.recordingQuality == 0);
  // Controls are only ever enabled here; without an encoder they keep the state they have in the
  // dialog resource.
  if (conf.mp3EncoderAvailable) enableEncoderControls(dialog, true);

  char encoder[256];
  // homeDirectory is used as a plain prefix, with no separator inserted before the file name.
  std::snprintf(encoder, sizeof encoder, "%s%s", homeDirectory, kDefaultEncoder);
  setEditText(dialog, IDC_OPT_ENCODER_PATH, fieldText(conf.mp3EncoderPath), encoder);
  setEditText(dialog, IDC_OPT_STEREO_ARGS, fieldText(conf.mp3StereoArguments),
              kDefaultStereoArguments);
  setEditText(dialog, IDC_OPT_MONO_ARGS, fieldText(conf.mp3MonoArguments), kDefaultMonoArguments);
  SendDlgItemMessageA(dialog, IDC_OPT_NOISE_AGGRESSIVENESS, TBM_SETPOS, TRUE,
                      conf.noiseReductionAggressiveness);
  SendDlgItemMessageA(dialog, IDC_OPT_ECHO_AGGRESSIVENESS, TBM_SETPOS, TRUE,
                      conf.echoCancellationAggressiveness);
}

// Unchecking the encoder box also clears both MP3 boxes, so no MP3 format is stored without an
// encoder; if no format is left, storeOptions falls back to WAV stereo.
void onEncoderBox(HWND dialog) {
  const bool available = checked(dialog, IDC_OPT_HAVE_ENCODER);
  enableEncoderControls(dialog, available);
  if (!available) {
    check(dialog, IDC_OPT_MP3_STEREO, false);
    check(dialog, IDC_OPT_MP3_MONO, false);
  }
}

int32_t trackbarPosition(HWND dialog, int control) {
  const LRESULT position = SendDlgItemMessageA(dialog, control, TBM_GETPOS, 0, 0);
  // A position of 5 gives 2, -1 gives 0, and 1 stays 1.
  return position < 0 ? 0 : position > kMaxAggressiveness ? kMaxAggressiveness
                                                           : static_cast<int32_t>(position);
}

// Every control into the record under the interface lock, then the file and the audio side.
// False when the recordings folder could not be created (the rest is stored all the same).
bool storeOptions(HWND dialog) {
  GuiInterface& gui = guiInterface;
  ConfigurationImage& conf = gui.configuration;
  const bool startWithWindows = checked(dialog, IDC_OPT_START_WITH_WINDOWS);
  // The registry changes only when the box differs from the record, so repeated Saves leave it
  // alone.
  if (startWithWindows && conf.startWithWindows == 0) {
    conf.startWithWindows = 1;
    gui.insertIntoStartUpRegistry();
  } else if (!startWithWindows && conf.startWithWindows != 0) {
    conf.startWithWindows = 0;
    gui.deleteFromStartUpRegistry();
  }
  // Covers the encoder box too, which stores mp3EncoderAvailable.
  for (const FlagBox& box : kFlagBoxes) conf.*box.field = checked(dialog, box.control) ? 1 : 0;
  // With no format box checked, WAV stereo is stored, so a recording always has at least one
  // format.
  if (!conf.wavStereo && !conf.wavMono && !conf.mp3Stereo && !conf.mp3Mono) conf.wavStereo = 1;

  const LRESULT speaker = SendDlgItemMessageA(dialog, IDC_OPT_STARTUP_SPEAKER, CB_GETCURSEL, 0, 0);
  // Reverses fillDialog's offset: no selection or item 0 gives -1, and item 3 gives speaker 2.
  conf.startupSpeaker = speaker == CB_ERR || speaker == 0 ? -1 : static_cast<int32_t>(speaker) - 1;
  storeSelectedDevice(GetDlgItem(dialog, IDC_OPT_AUDIO_IN), conf.audioInDevice);
  storeSelectedDevice(GetDlgItem(dialog, IDC_OPT_AUDIO_OUT), conf.audioOutDevice);

  char folder[kTextBytes] = {};
  GetDlgItemTextA(dialog, IDC_OPT_LIBRARY_PATH, folder, kTextBytes);
  // The folder is stored only when myCreateDirectory reports success; otherwise the old value
  // stays and onSave shows the error dialog.
  const bool folderMade = gui.myCreateDirectory(folder);
  if (folderMade) setConfigurationText(conf.recordingsFolder, folder);

  // 1 for Standard and 0 for High, matching fillDialog.
  conf.recordingQuality = checked(dialog, IDC_OPT_QUALITY_STANDARD) ? 1 : 0;
  storeEditText(dialog, IDC_OPT_ENCODER_PATH, conf.mp3EncoderPath);
  storeEditText(dialog, IDC_OPT_STEREO_ARGS, conf.mp3StereoArguments);
  storeEditText(dialog, IDC_OPT_MONO_ARGS, conf.mp3MonoArguments);
  conf.noiseReductionAggressiveness = trackbarPosition(dialog, IDC_OPT_NOISE_AGGRESSIVENESS);
  conf.echoCancellationAggressiveness = trackbarPosition(dialog, IDC_OPT_ECHO_AGGRESSIVENESS);

  // These steps come after the record is complete and still run under the lock that onSave holds.
  storeRecordingParameters();
  gui.writeConf();
  gui.talvenorOn();
  return folderMade;
}

void onSave(HWND dialog) {
  // Starts true, so a lock that cannot be taken stores nothing and shows no folder error.
  bool folderMade = true;
  if (lockGui()) {
    folderMade = storeOptions(dialog);
    unlockGui();
  }
  // The dialog ends before the error dialog is shown; the detached thread shows it without
  // blocking this procedure.
  EndDialog(dialog, IDC_OPT_SAVE);
  if (!folderMade) {
    startDetachedThread(libraryPathErrorThread, nullptr);
  }
}

}  // namespace

void showOptionsDialog() {
  // Blocks until Save, Cancel or the close box ends the dialog.
  DialogBoxParamA(appInstance, MAKEINTRESOURCEA(IDD_OPTIONS), mainWindow, OptionsDialogProc, 0);
}

INT_PTR CALLBACK OptionsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  INT_PTR result = FALSE;
  // Failures go to fatal; any message left unhandled returns FALSE for default processing.
  runGuarded("OptionsDialogProc", fatal, [&] {
    switch (message) {
      case WM_INITDIALOG:
        fillDialog(dialog);
        result = TRUE;
        break;
      case WM_COMMAND:
        switch (LOWORD(wParam)) {
          case IDC_OPT_SAVE:
            onSave(dialog);
            result = TRUE;
            break;
          case IDC_OPT_CANCEL:
            EndDialog(dialog, IDC_OPT_CANCEL);
            result = TRUE;
            break;
          // A click on the encoder box updates the dependent controls at once, before any Save.
          case IDC_OPT_HAVE_ENCODER:
            onEncoderBox(dialog);
            result = TRUE;
            break;
          default:
            break;
        }
        break;
      case WM_CLOSE:
        // The close box ends the dialog with result 0 and stores nothing, as Cancel does.
        EndDialog(dialog, 0);
        result = TRUE;
        break;
      default:
        break;
    }
  });
  return result;
}
