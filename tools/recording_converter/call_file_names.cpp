/*
 * Fills all eight names of one call from its base name, and fails as soon as one does not fit.
 */
#include "tools/recording_converter/call_file_names.h"

#include "tools/recording_converter/bounded_format.h"

bool buildCallFileNames(const char* baseName, int32_t sampleRate, CallFileNames* names) {
  // Only 8,000 Hz gives "<base>.8"; every other rate, 16,000 or 48,000, gives ".16".
  const char* markerFormat = sampleRate == 8000 ? "%s.8" : "%s.16";
  // && stops at the first refused name, whose buffer formatBounded empties; the names after it are
  // left unwritten.
  return formatBounded(names->mic, kCallFileNameBytes, "%s.mic", baseName) &&
         formatBounded(names->spk, kCallFileNameBytes, "%s.spk", baseName) &&
         formatBounded(names->marker, kCallFileNameBytes, markerFormat, baseName) &&
         formatBounded(names->work, kCallFileNameBytes, "%s.tmp", baseName) &&
         formatBounded(names->stereoWav, kCallFileNameBytes, "%s.wav", baseName) &&
         formatBounded(names->monoWav, kCallFileNameBytes, "%s-mono.wav", baseName) &&
         formatBounded(names->stereoMp3, kCallFileNameBytes, "%s.mp3", baseName) &&
         formatBounded(names->monoMp3, kCallFileNameBytes, "%s-mono.mp3", baseName);
}
