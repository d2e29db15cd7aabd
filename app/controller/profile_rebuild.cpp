// After an upgrade of the configuration's layout, each registered speaker's profile is rebuilt
// from the speaker's registration recording by the profile builder program.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>

#include "app/common/guard.h"
#include "app/controller/gui_interface.h"
#include "app/controller/speaker_file_name.h"
#include "engine/core/glob.h"

namespace {

const char kLogName[] = "GuiInterface::upgradeRegistrationFiles";
constexpr DWORD kPauseAfterBuilderMs = 500;

void fatal() { handleFatalError(1); }

}  // namespace

void GuiInterface::upgradeRegistrationFiles() {
  runGuarded(kLogName, fatal, [&] {
    const size_t binLength = std::strlen(homeDirectory);
    for (int32_t i = 1; i < configuration.speakerCount; ++i) {
      const char* name = configuration.speakerNames[i];
      if (!isSafeSpeakerFileName(name, binLength)) {
        logLine(LogLevel::Error, kLogName,
                "speaker %d has a name unfit for a file name - profile not rebuilt\n", i);
        continue;
      }
      char profile[260];
      char recording[256];
      char program[256];
      char arguments[520];
      std::snprintf(profile, sizeof profile, "%s%s%s", homeDirectory, kAudioFolder, name);
      std::snprintf(recording, sizeof recording, "%s.wav", profile);
      std::snprintf(program, sizeof program, "%s\\Talvenor_Oru_RegisterFromWav.exe", homeDirectory);
      std::snprintf(arguments, sizeof arguments, "\"%s\" \"%s\"", recording, profile);

      SHELLEXECUTEINFOA start = {};
      start.cbSize = sizeof start;
      // No error box from the shell: a builder that cannot be started is logged below, and a box
      // would hold up a start-up that may run hidden.
      start.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_DDEWAIT | SEE_MASK_FLAG_NO_UI;
      start.lpVerb = "open";
      start.lpFile = program;
      start.lpParameters = arguments;
      start.nShow = SW_HIDE;
      if (!ShellExecuteExA(&start) || start.hProcess == nullptr) {
        logLine(LogLevel::Error, kLogName,
                "error calling shell execute - must initialize the speakers\n");
        configuration.speakerCount = 1;
        return;
      }
      WaitForSingleObject(start.hProcess, INFINITE);
      CloseHandle(start.hProcess);
      Sleep(kPauseAfterBuilderMs);
    }
  });
}
