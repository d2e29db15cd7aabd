#include "tools/recording_converter/convert_call.h"

#include <windows.h>

#include <cstring>
#include <string>

#include "engine/core/glob.h"
#include "engine/core/shared_folder_win32.h"
#include "tools/recording_converter/call_file_names.h"
#include "tools/recording_converter/call_wav_step.h"
#include "tools/recording_converter/converter_arguments.h"
#include "tools/recording_converter/lock_file.h"
#include "tools/recording_converter/log_names.h"
#include "tools/recording_converter/mp3_encoder.h"
#include "tools/recording_converter/wav/call_wav_writer.h"

char binFolder[kBinFolderBytes] = "";

namespace {

void logWrongArgumentCount(int argc, char** argv) {
  logLine(LogLevel::Error, kMainLogName,
          "buildWave should receive 11 parameters - got the following parameters:");
  for (int i = 0; i < argc; ++i) logLine(LogLevel::Error, kMainLogName, "%s\n", argv[i]);
}

// The recordings folder at path, opened checked and held for the whole run: any user may turn it
// (or a folder between the install folder and it) into a link. Closed when it is one.
SharedFolder openRecordingsFolder(const char* path) {
  return SharedFolder::openBelow((std::string(homeDirectory) + "..").c_str(), path);
}

// Everything done while the lock is held, inside the held recordings folder; false (logged)
// means the failure exit.
bool convertLockedCall(const SharedFolder& recordings, char** argv) {
  const ConverterSettings settings = readSettings(argv);
  if (!isUsableSampleRate(settings.sampleRate)) {
    logLine(LogLevel::Error, kMainLogName, "invalid sample rate %s", argv[kRateArgument]);
    return false;
  }
  static CallFileNames names;
  if (!buildCallFileNames(argv[kBaseNameArgument], settings.sampleRate, &names)) {
    logLine(LogLevel::Error, kMainLogName, "call name too long: %s", argv[kBaseNameArgument]);
    return false;
  }
  recordings.remove(names.work);

  int32_t length = 0;
  if (!makeStereoWav(recordings, names, settings.sampleRate, &length)) return false;
  if (settings.wavMono && !makeMonoWav(recordings, names, settings.sampleRate, length)) return false;

  const char* encoder = argv[kEncoderArgument];
  const char* folder = argv[kFolderArgument];
  if (settings.mp3Stereo &&
      !encodeMp3(encoder, argv[kStereoOptionsArgument], folder, recordings, names, names.stereoMp3)) {
    return false;
  }
  // The mono MP3 is made from the stereo WAV too; its options make the encoder mix down.
  if (settings.mp3Mono &&
      !encodeMp3(encoder, argv[kMonoOptionsArgument], folder, recordings, names, names.monoMp3)) {
    return false;
  }

  if (!settings.wavStereo) recordings.remove(names.stereoWav);
  recordings.remove(names.marker);
  recordings.remove(names.mic);
  recordings.remove(names.spk);
  return true;
}

}  // namespace

bool readBinFolder() {
  const DWORD length = GetEnvironmentVariableA("TALVENOR_BIN", binFolder, sizeof binFolder);
  if (length == 0 || length > kMaxBinFolderLength) {
    binFolder[0] = '\0';
    return false;
  }
  std::memcpy(homeDirectory, binFolder, length + 1);
  return true;
}

int convertCall(int argc, char** argv) {
  if (!readBinFolder()) return 0;
  if (argc != kArgumentCount) {
    logWrongArgumentCount(argc, argv);
    return 0;
  }
  const char* folder = argv[kFolderArgument];
  const SharedFolder recordings = openRecordingsFolder(folder);
  if (!recordings.isOpen()) {
    logLine(LogLevel::Error, kMainLogName, "can not open %s", folder);
    return 0;
  }
  if (!buildWaveMPCreateLockFile(folder, recordings)) return 0;
  const bool converted = convertLockedCall(recordings, argv);
  buildWaveMPRemoveLockFile(recordings);
  return converted ? 0 : 1;
}
