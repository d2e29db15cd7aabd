// Registration mode: turns a recording of one speaker into a speaker profile. While the recording
// runs it keeps every judged segment that leaves the segment list and collects the templates and
// schemas of the speech around each accepted self segment; the finish derives the pitch centre and
// spread and fills the profile's lists.
#pragma once

#include <cstdint>

#include "engine/core/3_segmentation/verb_segment.h"

struct ChannelContext;

class SpeakerRegistration {
 public:
  static constexpr int32_t kMaxKeptSegments = 1000;

  // Marks the profile's lists ready, sets the wide pitch range every cycle length passes and
  // starts registration mode.
  void start();
  // Called for every new cycle of the cycle ring while registering: extends the pending segment.
  void onNewCycle();
  // Keeps a copy of a judged segment that leaves the segment list (the first 1,000).
  void keepSegment(const VerbSegment& segment);
  // Called with the list entry of every self segment the verdict judges while registering.
  void onSelfSegment(const VerbSegment& segment, bool bFinal);
  // Builds the profile in the channel's profile state; the outcome is the context's
  // bStatusRegistration. Ends registration mode.
  void finish();
  // The first cycle of the stretch to extract for a segment whose first cycle is given: reaches
  // back while the level ending at the cycle before is higher.
  int32_t stretchStart(int32_t firstCycle) const;

  ChannelContext* pContext = nullptr;
  VerbSegment keptSegments[kMaxKeptSegments];
  int32_t keptCount = 0;
  uint8_t bPending = 0;
  int32_t iPendingLevel = 0;  // peak-to-peak of the 4 cycles ending at iPendingCycle
  int32_t iPendingId = 0;     // matchToIdx of the pending segment in the segment list
  int32_t iPendingCycle = 0;  // last cycle of the stretch to extract

 private:
  bool isUsable() const;
  // The pending segment's entry in the segment list (newest first), or null.
  VerbSegment* findPending() const;
  void extractSegment(VerbSegment& segment);
  int32_t levelEndingAt(int32_t cycle) const;
};
