// Talvenor_Oru_RegisterFromWav input-WAV-path output-profile-path
#include "tools/profile_builder/register_from_wav.h"

int main(int argc, char** argv) { return registerFromWavMain(argc, argv); }
