// The FftHistogram part of the speaker profile: the list header at offset 12 and the histograms
// at offset 650,224, read and written field by field in little-endian order.
#include <cstdint>
#include <new>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/3_segmentation/verb_segmentation.h"
#include "engine/engine.h"
#include "engine/separation/6_profile/speaker_profile_state.h"
#include "fft_histogram.h"

namespace {

constexpr uint32_t kHeaderOffset = 12;
constexpr uint32_t kHistogramsOffset = 650224;

int32_t readI32(const uint8_t* bytes) {
  return static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) |
                              (static_cast<uint32_t>(bytes[1]) << 8) |
                              (static_cast<uint32_t>(bytes[2]) << 16) |
                              (static_cast<uint32_t>(bytes[3]) << 24));
}

void writeI32(uint8_t* bytes, int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  for (int32_t i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A count read from disk is usable when it is not negative and the profile up to the end of its
// histograms still has a 32-bit size.
bool usableCount(int32_t count) {
  return count >= 0 &&
         static_cast<uint64_t>(count) * kFftHistogramBytes + kHistogramsOffset <= UINT32_MAX;
}

void clearList(ProfileList<FftHistogram>& list) {
  list.iCount = 0;
  list.iCapacity = 0;
  list.pItems = nullptr;
}

// Reads the header, and the histograms into a new array unless shared supplies them. A failed
// load leaves the list empty.
int32_t loadList(ProfileList<FftHistogram>& list, const uint8_t* profile,
                 const ProfileList<FftHistogram>* shared) {
  const uint8_t* header = profile + kHeaderOffset;
  clearList(list);
  list.bReady = header[0];
  const int32_t count = readI32(header + 4);
  if (!usableCount(count)) return ENGINE_ERROR;
  if (count < 1) return ENGINE_OK;

  if (shared != nullptr) {
    // The global copy must hold every histogram this profile counts.
    if (count > shared->iCount || shared->pItems == nullptr) return ENGINE_ERROR;
    list.pItems = shared->pItems;
  } else {
    FftHistogram* items = new (std::nothrow) FftHistogram[static_cast<uint32_t>(count)];
    if (items == nullptr) return ENGINE_ERROR;
    const uint8_t* at = profile + kHistogramsOffset;
    for (int32_t i = 0; i < count; ++i) {
      for (int32_t& bin : items[i].aiBins) {
        bin = readI32(at);
        at += 4;
      }
    }
    list.pItems = items;
  }
  list.iCount = count;
  list.iCapacity = count;
  return ENGINE_OK;
}

}  // namespace

void VerbSegmentation::clearProfile() { clearList(pContext->pSpeakerProfileState->histograms); }

void VerbSegmentation::releaseProfile() {
  SpeakerProfileState& state = *pContext->pSpeakerProfileState;
  if (state.histograms.iCapacity > 0 && !state.bShared) delete[] state.histograms.pItems;
  clearList(state.histograms);
}

int32_t VerbSegmentation::loadProfile(const uint8_t* profile) {
  SpeakerProfileState& state = *pContext->pSpeakerProfileState;
  return loadList(state.histograms, profile,
                  state.bShared ? &sharedProfileState.histograms : nullptr);
}

// loadSharedProfile frees the earlier array before a reload, unless a channel still shares it.
int32_t VerbSegmentation::loadGlobalProfile(const uint8_t* profile) {
  return loadList(sharedProfileState.histograms, profile, nullptr);
}

void VerbSegmentation::storeProfile(uint8_t* profile) const {
  const ProfileList<FftHistogram>& list = pContext->pSpeakerProfileState->histograms;
  const int32_t count = list.pItems != nullptr && list.iCount > 0 ? list.iCount : 0;
  uint8_t* header = profile + kHeaderOffset;
  header[0] = list.bReady;
  header[1] = header[2] = header[3] = 0;
  writeI32(header + 4, count);
  writeI32(header + 8, count);  // the capacity is stored as the count
  writeI32(header + 12, 0);     // no meaningful array reference on disk
  uint8_t* at = profile + kHistogramsOffset;
  for (int32_t i = 0; i < count; ++i) {
    for (int32_t bin : list.pItems[i].aiBins) {
      writeI32(at, bin);
      at += 4;
    }
  }
}
