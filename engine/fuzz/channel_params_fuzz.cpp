// Fuzz target: the engine's entry points in any order, on channels 0 and 1 and two that do not
// exist, with channel parameters of any values and frames of any size.
//
// Input: a ChannelParams record (each field little-endian, in declaration order), then a list of
// calls until the input ends. Call byte c: c % 8 selects the entry point, c / 8 % 4 the channel
// (0, 1, 2 or -1). Frame contents come from a fixed signal (voice, DTMF keys, noise, silence) at
// an offset the input gives, or from the input itself.
#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>

#include "engine/engine.h"
#include "engine/fuzz/fuzz_target.h"
#include "testsupport/channel_settings.h"
#include "testsupport/signals.h"

namespace {

constexpr int32_t kMaxFramesPerInput = 800;

// Calls fn on every field of the record in declaration order; the one list of the fields that
// reading and writing inputs share. The profile pointer is left out: it stays null.
template <typename Params, typename Fn>
void eachField(Params& p, Fn fn) {
  fn(p.iSbtLevel); fn(p.iReserved); fn(p.sBitsPerSample); fn(p.iSampleRate); fn(p.sFrameCycles);
  fn(p.sLookAheadMs); fn(p.bDtmf); fn(p.bNoiseSuppression); fn(p.sSilenceStartPercent);
  fn(p.sSilenceStepPercent); fn(p.sSilenceFloorPercent); fn(p.sHoldDecayPercent); fn(p.sHoldRate);
  fn(p.sMinGainPercent); fn(p.sGainOffsetPercent); fn(p.sOutputDelay); fn(p.sAggressiveness);
  fn(p.sLevel); fn(p.bHoldCap); fn(p.bBypass); fn(p.bNoSegmentation); fn(p.bAgc); fn(p.iAgcTarget);
  fn(p.iAgcMinPercent); fn(p.iAgcMaxPercent); fn(p.bRegistration); fn(p.bUseSharedProfile);
  fn(p.sAecMode); fn(p.sReferenceLagFrames); fn(p.sMicrophoneLagFrames); fn(p.sAecParamA);
  fn(p.sAecParamB); fn(p.sAecParamC); fn(p.sAecParamD); fn(p.sAecRatioHighPercent);
  fn(p.sAecRatioLowPercent); fn(p.sMaxDelayCode); fn(p.sMinDelayCode); fn(p.iAecParamE);
  fn(p.iAecParamF); fn(p.sAecMinGainPercent); fn(p.sComfortNoisePercent);
}

// Reads little-endian values from the input; past its end every value is 0.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  template <typename T>
  T next() {
    uint64_t v = 0;
    for (size_t b = 0; b < sizeof(T); ++b, ++at_) {
      if (at_ < size_) v |= uint64_t{data_[at_]} << (8 * b);
    }
    return static_cast<T>(v);
  }
  const uint8_t* take(size_t n) {
    const uint8_t* start = data_ + std::min(at_, size_);
    at_ += n;
    return start;
  }
  size_t left() const { return at_ < size_ ? size_ - at_ : 0; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

class Writer {
 public:
  template <typename T>
  void put(T value) {
    const uint64_t v = static_cast<uint64_t>(value);
    for (size_t b = 0; b < sizeof(T); ++b) bytes.push_back(static_cast<uint8_t>(v >> (8 * b)));
  }
  FuzzInput bytes;
};

ChannelParams readParams(Reader& in) {
  ChannelParams p{};
  eachField(p, [&in](auto& field) { field = in.next<std::remove_reference_t<decltype(field)>>(); });
  return p;
}

void writeParams(Writer& out, ChannelParams p) {
  eachField(p, [&out](auto& field) { out.put(field); });
}

// 16-bit samples of voice, the sixteen DTMF keys, noise and silence, as device bytes.
const FuzzInput& signalBytes() {
  static const FuzzInput bytes = [] {
    signals::Samples s = signals::voiced(80, 8000, 16000);
    for (char key : std::string("0123456789*#ABCD")) {
      signals::append(s, signals::dtmf(16000, key, 6000, 7000, 1600));
      signals::append(s, signals::silence(800));
    }
    signals::append(s, signals::mix(signals::voiced(57, 6000, 16000), signals::noise(7, 2000, 16000)));
    return signals::toDeviceBytes(s, true);
  }();
  return bytes;
}

int16_t channelOf(uint8_t call) {
  static const int16_t kChannels[] = {0, 1, 2, -1};
  return kChannels[(call / 8) % 4];
}

enum Call : uint8_t { kInit, kProcess, kProcess2, kTerminate, kDigits, kFrequency, kInitContext, kNewParams };

// Frame calls: the frame size and a repeat count. Frame sizes run past the largest frame (4,096
// bytes) so that refused frames are tried too.
void processFrames(Reader& in, int16_t channel, int32_t& framesLeft) {
  const uint32_t frameBytes = in.next<uint16_t>() % 4200;
  const uint8_t source = in.next<uint8_t>();
  const int32_t repeat = 1 + in.next<uint8_t>();
  const FuzzInput& signal = signalBytes();
  uint32_t offset = static_cast<uint32_t>(in.next<uint16_t>()) * 16 % signal.size();
  const size_t rawBytes = std::min<size_t>(frameBytes, in.left());
  const uint8_t* raw = (source % 4 == 3) ? in.take(frameBytes) : nullptr;
  static uint8_t frame[4200];
  static uint8_t out[4096];
  for (int32_t r = 0; r < repeat && framesLeft > 0; ++r, --framesLeft) {
    if (raw != nullptr) {
      std::memset(frame, 0, sizeof frame);
      std::memcpy(frame, raw, rawBytes);
    } else {
      for (uint32_t b = 0; b < frameBytes; ++b) frame[b] = signal[(offset + b) % signal.size()];
      offset = (offset + frameBytes) % signal.size();
    }
    uint32_t outBytes, speech, high, dtmf, noise, amplitude, gain;
    channelProcess(channel, frame, frameBytes, out, &outBytes, &speech, &high, &dtmf, &noise,
                   &amplitude, &gain);
  }
}

// A channel's seed: its parameters, an initialisation, frames and the digit read-out.
FuzzInput seed(const ChannelParams& params, uint16_t frameBytes, int32_t frames) {
  Writer out;
  writeParams(out, params);
  out.put(static_cast<uint8_t>(kInit));
  for (int32_t left = frames; left > 0; left -= 256) {
    out.put(static_cast<uint8_t>(kProcess));
    out.put(frameBytes);
    out.put(static_cast<uint8_t>(0));
    out.put(static_cast<uint8_t>(std::min(left, 256) - 1));
    out.put(static_cast<uint16_t>((frames - left) * frameBytes / 16));
  }
  out.put(static_cast<uint8_t>(kDigits));
  out.put(static_cast<uint8_t>(16));
  out.put(static_cast<uint8_t>(kTerminate));
  return out.bytes;
}

}  // namespace

std::vector<FuzzInput> fuzzSeeds() {
  ChannelParams agc = settings::trayMicrophone(8000, 0);
  agc.bAgc = 1;
  agc.iAgcTarget = 8000;
  agc.iAgcMinPercent = 50;
  agc.iAgcMaxPercent = 400;
  ChannelParams eightBit = settings::segmentation(16000);
  eightBit.sBitsPerSample = 8;
  ChannelParams registration = settings::segmentation(8000);
  registration.bRegistration = 1;
  return {seed(settings::trayMicrophone(8000, 2), 64, 400),
          seed(settings::trayMicrophone(16000, 10), 128, 300),
          seed(settings::trayMicrophone(48000, 1), 384, 200),
          seed(agc, 64, 300),
          seed(eightBit, 64, 200),
          seed(settings::suppressionOnly(8000, true), 64, 150),
          seed(registration, 64, 200)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    PackageParams package{5, nullptr};
    return packageInit(&package) == ENGINE_OK;
  }();
  if (!ready) return 0;

  Reader in(data, size);
  ChannelParams params = readParams(in);
  int32_t framesLeft = kMaxFramesPerInput;
  while (!in.done()) {
    const uint8_t call = in.next<uint8_t>();
    const int16_t channel = channelOf(call);
    switch (call % 8) {
      case kInit: {
        ChannelParams p = params;  // channelInit writes some fields back
        channelInit(channel, &p);
        break;
      }
      case kProcess:
      case kProcess2:
        processFrames(in, channel, framesLeft);
        break;
      case kTerminate:
        channelTerminate(channel);
        break;
      case kDigits: {
        char digits[64];
        const int32_t bufferSize = static_cast<int32_t>(in.next<uint8_t>() % 66) - 1;
        getDtmfDigits(channel, bufferSize >= 0 ? digits : nullptr, std::min(bufferSize, 64));
        break;
      }
      case kFrequency:
        channelFrequency(channel);
        break;
      case kInitContext: {
        ChannelParams p = params;
        initMainChannelContext(channel, &p);
        break;
      }
      case kNewParams:
        params = readParams(in);
        break;
    }
  }
  channelTerminate(0);
  channelTerminate(1);
  return 0;
}
