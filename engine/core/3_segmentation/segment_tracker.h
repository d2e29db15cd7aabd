// Confirmation of the registered speaker's segments: the engine's high-confidence status, and the
// hold level of the output stage's cycle gain.
#pragma once

#include <cstdint>

struct ChannelContext;
struct VerbSegment;

class SegmentTracker {
 public:
  static constexpr int32_t kIdle = 0;
  static constexpr int32_t kChecking = 1;
  static constexpr int32_t kConfirmed = 2;

  void init() { iState = kIdle; }
  void reset() { iState = kIdle; }
  void clearState() { iState = kIdle; }
  void startChecking();
  bool isConfirmed() const { return iState == kConfirmed; }

  // Outcome of one judged segment; outKind receives the proposed segment kind. false when the
  // tracker reports a plain other voice.
  bool onSelfSegmentStarted(int32_t& outKind, VerbSegment& segment, int32_t artificialCount);
  bool onSelfSegmentContinued(int32_t& outKind, VerbSegment& segment, int32_t artificialCount);
  bool onOtherSegmentStarted(int32_t& outKind, const VerbSegment& segment, int32_t artificialCount);
  bool onOtherSegmentContinued(int32_t& outKind, const VerbSegment& segment,
                               int32_t artificialCount);

  // Q7 hold level of the cycle gain at an absolute tick time: full after the last accepted
  // segment, falling by the channel's hold decay per hold step, never below its minimum gain.
  int32_t getHoldLevel(int32_t now) const;

  void confirmSegment(VerbSegment& segment, int32_t artificialCount);
  bool checkPeriodicity(int32_t centre, const VerbSegment& segment);
  void acceptSegment(int32_t fromIdx, int32_t toIdx, int32_t maxAmp);

  ChannelContext* pContext = nullptr;
  int32_t iState = kIdle;  // kIdle, kChecking or kConfirmed
  int32_t iGoodCount = 0;
  int32_t iLastGoodIndex = 0;  // tick time of the end of the last accepted segment
  int32_t iMissCount = 0;

 private:
  bool otherSegment(int32_t& outKind);
};
