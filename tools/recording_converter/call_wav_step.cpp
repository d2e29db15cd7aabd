#include "tools/recording_converter/call_wav_step.h"

#include <cstdio>

#include "engine/core/glob.h"
#include "tools/recording_converter/log_names.h"
#include "tools/recording_converter/rename_rule.h"
#include "tools/recording_converter/wav/call_wav_writer.h"

namespace {

struct CallStreams {
  std::FILE* mic = nullptr;
  std::FILE* spk = nullptr;
  std::FILE* out = nullptr;
};

// Closes the work file, then the microphone file, then the far-end file. False when the
// work file's last bytes could not be written.
bool closeCallStreams(CallStreams* streams) {
  bool outClosed = true;
  if (streams->out != nullptr) outClosed = std::fclose(streams->out) == 0;
  if (streams->mic != nullptr) std::fclose(streams->mic);
  if (streams->spk != nullptr) std::fclose(streams->spk);
  *streams = CallStreams{};
  return outClosed;
}

bool openCallStreams(const SharedFolder& recordings, const CallFileNames& names, CallStreams* streams) {
  streams->mic = recordings.openRead(names.mic, "rb");
  if (streams->mic == nullptr) {
    logLine(LogLevel::Error, kMainLogName, "can not open %s", names.mic);
    return false;
  }
  streams->spk = recordings.openRead(names.spk, "rb");
  if (streams->spk == nullptr) {
    logLine(LogLevel::Error, kMainLogName, "can not open %s", names.spk);
    return false;
  }
  // A work file that could not be deleted at the start is still in someone's hands.
  if (std::FILE* leftover = recordings.openRead(names.work, "rb")) {
    std::fclose(leftover);
    logLine(LogLevel::Error, kMainLogName, "There is another instance running %s", names.work);
    return false;
  }
  // Any user may create files in the recordings folder: whatever stands under the name now is
  // removed, not written through, and one held open by its creator refuses the work file.
  streams->out = recordings.createFreshStream(names.work, "wb");
  if (streams->out == nullptr) {
    logLine(LogLevel::Error, kMainLogName, "Can't open for writing %s", names.work);
    return false;
  }
  return true;
}

// The file's size in bytes, leaving it positioned at its start; -1 when it cannot be read.
int64_t streamSize(std::FILE* file) {
  if (_fseeki64(file, 0, SEEK_END) != 0) return -1;
  const int64_t size = _ftelli64(file);
  if (_fseeki64(file, 0, SEEK_SET) != 0) return -1;
  return size;
}

bool measureCallLength(const CallFileNames& names, const CallStreams& streams, int32_t* length) {
  const int64_t micSize = streamSize(streams.mic);
  const int64_t spkSize = streamSize(streams.spk);
  if (callLength(micSize, spkSize, length)) return true;
  logLine(LogLevel::Error, kMainLogName, "can not make a WAV file of %s and %s: size unknown or too large",
          names.mic, names.spk);
  return false;
}

// One WAV into the work file and on to target; measures the length first when asked to.
bool makeCallWav(const SharedFolder& recordings, const CallFileNames& names, const char* target, int32_t sampleRate, bool stereo,
                 bool measure, int32_t* length) {
  CallStreams streams;
  if (!openCallStreams(recordings, names, &streams) || (measure && !measureCallLength(names, streams, length))) {
    const bool workFileOpen = streams.out != nullptr;
    closeCallStreams(&streams);
    if (workFileOpen) recordings.remove(names.work);
    return false;
  }
  bool written = writeWavHeader(streams.out, sampleRate, *length, stereo);
  written = written && writeWavSamples(streams.mic, streams.spk, streams.out, *length, stereo);
  written = closeCallStreams(&streams) && written;
  if (!written) {
    // A short WAV must not pass for the call: the raw files stay for another run.
    logLine(LogLevel::Error, kMainLogName, "error writing %s", names.work);
    recordings.remove(names.work);
    return false;
  }
  return moveWorkFile(recordings, names.work, target);
}

}  // namespace

bool makeStereoWav(const SharedFolder& recordings, const CallFileNames& names, int32_t sampleRate, int32_t* length) {
  return makeCallWav(recordings, names, names.stereoWav, sampleRate, true, true, length);
}

bool makeMonoWav(const SharedFolder& recordings, const CallFileNames& names, int32_t sampleRate, int32_t length) {
  return makeCallWav(recordings, names, names.monoWav, sampleRate, false, false, &length);
}
