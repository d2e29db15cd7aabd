#include "speaker_registration.h"

#include "../core/channel_context.h"

void SpeakerRegistration::start() { pContext->bRegistering = 1; }
