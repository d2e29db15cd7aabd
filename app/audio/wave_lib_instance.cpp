// The tray program's one audio side.
#include "app/audio/wave_lib.h"

WaveLib waveLib;
