// Public interface of the voice engine: the records its callers fill and its entry points.
// The engine is driven one frame at a time per channel; callers serialise every call.
#pragma once

#include <cstdint>

struct ChannelContext;
struct SpeakerProfile;  // opaque: a stored speaker profile, handled as bytes by callers

// Result of the initialisation, termination and registration-finish calls.
enum EngineResult : int32_t {
  ENGINE_OK = 0,
  ENGINE_BAD_CHANNEL = 1,  // or, for the registration finish, nothing available
  ENGINE_ERROR = 2,
};

struct PackageParams {
  int16_t version;   // interface version; must be 5
  const char* home;  // the program's home folder, or null
};

// A caller's configuration of one channel. Percentages become Q7 gains (128 = 1.0).
// A few fields are written back when they are clamped (marked "written back").
struct ChannelParams {
  int32_t iSbtLevel;             // 0..10, else the initialisation fails
  int32_t iReserved;             // not read
  int16_t sBitsPerSample;        // 16: 16-bit signed, else 8-bit unsigned
  int32_t iSampleRate;           // clamped to 8,000..64,000 Hz
  int16_t sFrameCycles;          // 1..8, else the initialisation fails
  int16_t sLookAheadMs;
  uint8_t bDtmf;
  uint8_t bNoiseSuppression;
  int16_t sSilenceStartPercent;
  int16_t sSilenceStepPercent;
  int16_t sSilenceFloorPercent;
  int16_t sHoldDecayPercent;
  uint16_t sHoldRate;
  int16_t sMinGainPercent;
  int16_t sGainOffsetPercent;
  int16_t sOutputDelay;          // cycles; channelInit raises it to at least 6 (written back)
  uint16_t sAggressiveness;      // 0..4; 0 in registration mode (written back)
  int16_t sLevel;                // noise-reduction level, clamped to 5..12
  uint8_t bHoldCap;
  uint8_t bBypass;
  uint8_t bNoSegmentation;
  uint8_t bAgc;
  int32_t iAgcTarget;
  int32_t iAgcMinPercent;        // raised to at least 0 (written back)
  int32_t iAgcMaxPercent;        // raised to at least the minimum (written back)
  uint8_t bRegistration;
  const SpeakerProfile* pProfile;  // read during channelInit only
  uint8_t bUseSharedProfile;
  // Echo-canceller block: read by aecChannelInit only, except sComfortNoisePercent.
  int16_t sAecMode;              // clamped to 0..8
  int16_t sReferenceLagFrames;   // clamped to 0..50
  int16_t sMicrophoneLagFrames;  // clamped to 0..50
  int16_t sAecParamA;            // clamped to 0..10
  int16_t sAecParamB;            // clamped to 0..20
  int16_t sAecParamC;            // clamped to 0..20
  int16_t sAecParamD;            // clamped to 0..20
  int16_t sAecRatioHighPercent;  // clamped to 10..300
  int16_t sAecRatioLowPercent;   // clamped to 1..150
  int16_t sMaxDelayCode;         // clamped to -58..5 (written back)
  int16_t sMinDelayCode;         // clamped to -58..0 (written back)
  int32_t iAecParamE;
  int32_t iAecParamF;
  int16_t sAecMinGainPercent;    // clamped to 0..100 (written back)
  int16_t sComfortNoisePercent;  // clamped to 0..100
};

// The program's home folder with its trailing separator (root of the error log's path).
extern char homeDirectory[256];

EngineResult packageInit(const PackageParams* params);

// Common channel initialisation of a context (main or echo-canceller context).
EngineResult initChannelContext(ChannelContext* context, ChannelParams* params);
EngineResult initMainChannelContext(int16_t channel, ChannelParams* params);

// Checks a stored speaker profile of byteCount bytes before it is handed to channelInit: its
// version, its format word, its entry counts (not negative, within what a registration stores) and
// that the size they give fits in byteCount. Returns true when the profile must not be used.
bool checkProfile(const SpeakerProfile* profile, uint64_t byteCount);

EngineResult channelInit(int16_t channel, ChannelParams* params);

// One frame through a main channel. Returns true on failure. outBytes receives the number of
// bytes written to out (which must hold 4,096 bytes); the six status values follow.
bool channelProcess(int16_t channel, const uint8_t* in, uint32_t inBytes, uint8_t* out,
                    uint32_t* outBytes, uint32_t* speech, uint32_t* highConfidence,
                    uint32_t* dtmf, uint32_t* noiseLevel, uint32_t* amplitude,
                    uint32_t* gainPercent);

EngineResult channelTerminate(int16_t channel);

// Registration: a main channel initialised in registration mode is fed the speaker's recording
// with channelProcess, then registrationFinish builds the profile and gives its byte size (0; 1
// when too little usable speech gave none, or the channel holds no registration), and
// registrationCopyProfile writes it into a buffer of that size (true when there is none to copy;
// bytes 2 and 3 are left as they were). The profile stays available until the channel is
// initialised again.
EngineResult registrationFinish(int16_t channel, uint32_t* size);
bool registrationCopyProfile(int16_t channel, uint8_t* buffer);

// Loads a profile into the shared global copy that channels initialised with bUseSharedProfile
// use; 0, or 2 when it is refused (the parts read before a failure stay).
EngineResult loadSharedProfile(const SpeakerProfile* profile);

// The format word that marks a profile's separation block; always false.
bool registrationFormatWord(uint32_t* word);

// Copies the channel's detected DTMF digits, NUL-terminated, into buffer. Returns true on failure:
// a null buffer, a size below 1, a bad channel, a channel not initialised, or a buffer too small
// for the digits and their NUL (the buffer then holds the empty string).
bool getDtmfDigits(int16_t channel, char* buffer, int32_t bufferSize);

// How well the channel's recent loud speech fits the loaded speaker, 0..100, or -1 when it cannot
// be judged (no profile, registering, too little speech). Returns true on failure: a bad channel,
// a null value or a channel without a speaker model.
bool getMatchQuality(int16_t channel, int32_t* value);

// Sample rate in Hz of main channel 0 or 1 as last initialised (8,000 before); 0 for another
// index. The rate of the frames the channel returns.
int32_t channelFrequency(int16_t channel);

// Echo-canceller pairs. For channel ch the microphone side receives the near-end frames and
// returns them echo-cancelled; the reference side receives the far-end frames the near end hears.
// Each side is caught up with one frame of silence when the other runs ahead of it by more than
// its lag. Frames are at most one frame of the channel's format.

// Status of a channel's echo canceller: flags, then the selected filter slot's figures (slot 0
// when none is selected).
struct EchoStatus {
  uint8_t bEchoPathReset;
  uint8_t bNearPeak;
  uint8_t bFarEchoFound;
  uint8_t bSlotSelected;
  uint8_t bConverged;
  uint8_t bDelayLocked;
  int32_t iAdaptedCycles;
  int32_t iPeak;
  int32_t iPeakPosition;  // ticks: the newest entry of the slot's peak ring
  int32_t iPeakJitter;
  int32_t iCancellation;  // per mille
  int32_t iStart;         // ticks
  int32_t iLength;        // taps
  int32_t iTapsAboveHalfPeak;
};

// Sets up both sides from the record (written back: noise suppression 1, aggressiveness 0,
// level 10, the delay codes and the gain-floor percentage clamped).
EngineResult aecChannelInit(int16_t channel, ChannelParams* params);
// One near-end frame; out (4,096 bytes) receives the echo-cancelled frame, outBytes its length
// (0 while the output delay fills), echoLevel the frame's largest output level. True on failure.
bool micAecProcess(int16_t channel, const uint8_t* in, uint32_t inBytes, uint8_t* out,
                   uint32_t* outBytes, uint32_t* echoLevel);
// One far-end frame into the reference side. True on failure.
bool spkAecProcess(int16_t channel, const uint8_t* in, uint32_t inBytes);
// micAecProcess, then channelProcess in place once the echo-cancelled frame is whole (until then
// the status values are not written).
bool channelProcessCombo(int16_t channel, const uint8_t* in, uint32_t inBytes, uint8_t* out,
                         uint32_t* outBytes, uint32_t* speech, uint32_t* highConfidence,
                         uint32_t* dtmf, uint32_t* noiseLevel, uint32_t* amplitude,
                         uint32_t* gainPercent, uint32_t* echoLevel);
// channelProcess first, then micAecProcess in place on a whole processed frame.
bool channelProcessComboReverse(int16_t channel, const uint8_t* in, uint32_t inBytes,
                                uint8_t* out, uint32_t* outBytes, uint32_t* speech,
                                uint32_t* highConfidence, uint32_t* dtmf, uint32_t* noiseLevel,
                                uint32_t* amplitude, uint32_t* gainPercent, uint32_t* echoLevel);
// Releases both sides; true only for a bad channel.
bool aecChannelTerminate(int16_t channel);
// active: 1 while the canceller finds echo (with mode 0: while the near end speaks).
bool aecIsActive(int16_t channel, uint32_t* active);
// Fills the status (with mode 0 only its first byte, set to 1). True for a bad channel, a null
// record or a pair not initialised.
bool aecGetStatus(int16_t channel, EchoStatus* status);
