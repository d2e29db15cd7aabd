// The verdict on the examined segment.
#include "verb_segmentation.h"

// The verdict's tests are not present yet: every segment is rejected, without giving up.
bool VerbSegmentation::stopExamineVerbSegment(bool, bool& giveUp) {
  giveUp = false;
  return false;
}
