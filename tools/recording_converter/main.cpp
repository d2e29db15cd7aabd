// Talvenor_Oru_BuildWaveMp: turns one recorded call into WAV and MP3 files. The tray
// program's recording scanner starts it for each finished call.
#include "app/common/system_library.h"
#include "tools/recording_converter/convert_call.h"
#include "tools/recording_converter/exception_guard.h"
#include "tools/recording_converter/log_names.h"

int main(int argc, char** argv) {
  restrictDllSearch();
  return runConverterGuarded(kMainLogName, convertCall, argc, argv);
}
