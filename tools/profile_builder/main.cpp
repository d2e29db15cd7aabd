// Talvenor_Oru_RegisterFromWav input-WAV-path output-profile-path
#include "tools/profile_builder/register_from_wav.h"

#ifdef _WIN32
#include "app/common/system_library.h"
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  // Only on Windows: the DLL search is narrowed before the engine starts.
  restrictDllSearch();
#endif
  return registerFromWavMain(argc, argv);
}
