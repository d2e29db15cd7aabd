#include "speaker_registration.h"

#include "../core/1_entry/channel_context.h"

void SpeakerRegistration::start() { pContext->bRegistering = 1; }

// Registration does not follow the judged self segments yet.
void SpeakerRegistration::onSelfSegment(const VerbSegment&, bool) {}
