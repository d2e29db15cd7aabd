/*
 * Runs the developer console: parses "Name" and "Name=value" lines, and reads or writes fields of
 * mainChannels[0] and the audio folder. handleLine strips the line end, then hands an assignment
 * to setParameter, or a bare name to runCommand and, if that does not take it, to getParameter.
 * Parameters in milliseconds are turned into 1/8,000 s ticks or 32-tick cycles on the way in, and
 * back to milliseconds on the way out. run loops prompt, read and handle until the stream ends.
 */
#include "cli.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "channel_context.h"

char audioDirectory[256] = "..\\audio\\";
Cli cli;

namespace {

// A whole decimal number in the 32-bit range, with an optional sign.
bool parseNumber(const char* text, int32_t& value) {
  // The bound 2147483648 lets "-2147483648" through; the INT32_MAX check after the loop then
  // refuses "+2147483648". Trailing characters or an empty digit run are refused.
  const char* p = text;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (*p < '0' || *p > '9') return false;
  int64_t magnitude = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    magnitude = magnitude * 10 + (*p - '0');
    if (magnitude > 2147483648LL) return false;
  }
  if (*p != '\0') return false;
  const int64_t signedValue = negative ? -magnitude : magnitude;
  if (signedValue > INT32_MAX) return false;
  value = static_cast<int32_t>(signedValue);
  return true;
}

// Milliseconds to ticks of 1/8,000 s.
int64_t msToTicks(int32_t ms) { return int64_t{ms} * 8000 / 1000; }

// snprintf with "%s" always terminates within size, cutting a longer value.
void copyBounded(char* text, size_t size, const char* value) {
  if (size == 0) return;
  std::snprintf(text, size, "%s", value);
}

}  // namespace

// Any rate in range is kept as is: 44,100 stays 44,100, giving a rateFactor of 5.
void Cli::setChannelFormat(ChannelContext* context, int32_t rate, bool sixteenBit) {
  context->iFrequency = std::clamp<int32_t>(rate, 8000, 64000);
  context->bSixteenBit = sixteenBit ? 1 : 0;
  context->setRate();
}

void Cli::setMainChannelFormat(int32_t rate, bool sixteenBit) {
  setChannelFormat(&mainChannels[0], rate, sixteenBit);
}

void Cli::setFarChannelFormat(int32_t rate, bool sixteenBit) {
  setChannelFormat(&mainChannels[1], rate, sixteenBit);
}

// Values are converted back to milliseconds: 64 frame ticks print as 8, and an output delay of 6
// cycles prints as 6*32*1000/8000 = 24. An unknown name prints the name itself.
void Cli::getParameter(const char* name, char* text, size_t size) const {
  if (size == 0) return;
  const ChannelContext& c = mainChannels[0];
  auto number = [&](int64_t value) { std::snprintf(text, size, "%lld ", static_cast<long long>(value)); };
  if (std::strcmp(name, "NewLine") == 0) {
    copyBounded(text, size, "\n");
  } else if (std::strcmp(name, "AudioDirectory") == 0) {
    std::snprintf(text, size, "%s ", audioDirectory);
  } else if (std::strcmp(name, "Sync") == 0) {
    copyBounded(text, size, "Sync ");
  } else if (std::strcmp(name, "MinAmplitudeForPotentialSegment") == 0) {
    number(c.iMinAmplitudeForPotentialSegment);
  } else if (std::strcmp(name, "FrameBufferSize") == 0) {
    number(int64_t{c.iFrameTicks} * 1000 / 8000);
  } else if (std::strcmp(name, "LookAheadBufferSize") == 0) {
    number(int64_t{c.iLookAheadTicks} * 1000 / 8000);
  } else if (std::strcmp(name, "MaxDelayBufferSize") == 0) {
    number(int64_t{c.iOutputDelay} * 32 * 1000 / 8000);
  } else if (std::strcmp(name, "Frequency") == 0) {
    number(c.iFrequency);
  } else if (std::strcmp(name, "BitsPerSample") == 0) {
    number(c.bSixteenBit ? 16 : 8);
  } else if (std::strcmp(name, "LastRegistrationFile") == 0) {
    std::snprintf(text, size, "%s ", c.szLastRegistrationFile);
  } else if (std::strcmp(name, "StatusRegistration") == 0) {
    copyBounded(text, size, c.bStatusRegistration ? "true " : "false ");
  } else {
    std::snprintf(text, size, "%s ", name);
  }
}

// AudioDirectory takes the raw text; every other name first needs a valid whole number.
bool Cli::setParameter(const char* name, const char* value) {
  ChannelContext& c = mainChannels[0];
  if (std::strcmp(name, "AudioDirectory") == 0) {
    // A folder that does not fit is refused: a cut path would name another folder.
    if (std::strlen(value) >= sizeof audioDirectory) return true;
    std::snprintf(audioDirectory, sizeof audioDirectory, "%s", value);
    return false;
  }
  int32_t number = 0;
  if (!parseNumber(value, number)) return true;
  if (std::strcmp(name, "MinAmplitudeForPotentialSegment") == 0) {
    c.iMinAmplitudeForPotentialSegment = number;
  } else if (std::strcmp(name, "FrameBufferSize") == 0) {
    // Milliseconds to ticks clamped to 32..256, with the frame samples recomputed from the current
    // rate; 10 ms gives 80 ticks.
    c.iFrameTicks = static_cast<int32_t>(std::clamp<int64_t>(msToTicks(number), 32, 256));
    c.iFrameSamples = c.rateFactor() * c.iFrameTicks;
  } else if (std::strcmp(name, "LookAheadBufferSize") == 0) {
    c.iLookAheadTicks = static_cast<int32_t>(std::clamp<int64_t>(msToTicks(number), 0, 96));
  } else if (std::strcmp(name, "MaxDelayBufferSize") == 0) {
    // The delay sizes the output stage's windows, which exist only on an initialised channel.
    if (c.pOutputStage == nullptr || c.pSchemaMatching == nullptr) return true;
    // Milliseconds to 32-tick cycles, which is number / 4: 24 ms gives 6 cycles, and setMaxDelay
    // then clamps to 2..50.
    const int64_t cycles = int64_t{number} * 8000 / 32000;
    c.setMaxDelay(static_cast<int16_t>(std::clamp<int64_t>(cycles, INT16_MIN, INT16_MAX)));
  } else if (std::strcmp(name, "Frequency") == 0) {
    setMainChannelFormat(number, c.bSixteenBit != 0);
  } else if (std::strcmp(name, "BitsPerSample") == 0) {
    setMainChannelFormat(c.iFrequency, number == 16);
  } else {
    return true;
  }
  return false;
}

// Returns false only for the two hooks, and handleLine then prints nothing; any other name returns
// true and goes on to getParameter.
bool Cli::runCommand(const char* name) {
  // Both diagnostic hooks have no effect in this engine; the commands are accepted for scripts.
  return std::strcmp(name, "myClean") != 0 && std::strcmp(name, "firstscan") != 0;
}

// Trailing CR and LF characters are stripped and the line is cut to kLineLength; an empty line
// does nothing.
void Cli::handleLine(const char* line, ConsoleStream& stream) {
  size_t length = std::strlen(line);
  while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) --length;
  length = std::min(length, kLineLength);
  std::memcpy(szLine, line, length);
  szLine[length] = '\0';
  if (length == 0) return;

  // Room for the audio folder answer plus its blank; longer answers are cut by snprintf.
  char text[sizeof audioDirectory + 32];
  char* equals = std::strchr(szLine, '=');
  if (equals != nullptr) {
    *equals = '\0';
    std::snprintf(szName, sizeof szName, "%s", szLine);
    if (setParameter(szName, equals + 1)) {
      std::snprintf(text, sizeof text, "cannot set %s\n", szName);
      stream.print(text);
    }
    return;
  }
  std::snprintf(szName, sizeof szName, "%s", szLine);
  if (!runCommand(szName)) return;
  getParameter(szName, text, sizeof text);
  stream.print(text);
}

// line[kLineLength] is terminated again in case the stream filled the buffer without doing so.
void Cli::run(ConsoleStream& stream) {
  char line[kLineLength + 1];
  for (;;) {
    stream.print("aaa->");
    if (!stream.readLine(line, sizeof line)) return;
    line[kLineLength] = '\0';
    handleLine(line, stream);
  }
}
