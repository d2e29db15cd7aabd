// Common ground of the audio side's tests: a fresh error log and home folder, a fresh simulated
// driver, wave devices and clock, the controller double reset, and a fresh WaveLib
// (`AudioSideTest`); `AudioTest`, for the tests that link the recorder's double, resets it too.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/audio/wave_lib.h"
#include "app/controller/gui_interface.h"
#include "engine/core/glob.h"
#include "testsupport/audio/controller_double.h"
#include "testsupport/audio/recording_double.h"
#include "testsupport/audio/scaled_clock.h"
#include "testsupport/audio/simulated_driver.h"
#include "testsupport/audio/simulated_wave_devices.h"
#include "testsupport/error_log_home.h"

class AudioSideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::simulatedDriver().reset();
    sim::simulatedWaveDevices().reset();
    sim::scaledClock().reset();
    doubles::resetController();
    std::strcpy(homeSource, homeDirectory);
    homeDirectorySource = homeSource;
    wave = std::make_unique<WaveLib>();
  }

  void TearDown() override {
    wave.reset();
    homeDirectorySource = nullptr;
  }

  sim::SimulatedDriver& driver() { return sim::simulatedDriver(); }
  sim::SimulatedWaveDevices& devices() { return sim::simulatedWaveDevices(); }

  // Log entries of one operation, without the "ERROR in <name>, " part.
  std::vector<std::string> messagesOf(const std::string& level, const std::string& name) const {
    const std::string prefix = level + " in " + name + ", ";
    std::vector<std::string> result;
    for (const std::string& entry : log.entries()) {
      if (entry.rfind(prefix, 0) == 0) result.push_back(entry.substr(prefix.size()));
    }
    return result;
  }

  // Bytes of the driver's speaker format that the driver loop dropped so far because they waited
  // in the driver while the speaker was starting.
  size_t droppedFarEndBytes() const {
    size_t total = 0;
    for (const std::string& message : messagesOf("INFO", "WaveLib::driverLoop")) {
      unsigned long bytes = 0;
      if (std::sscanf(message.c_str(), "dropped %lu bytes", &bytes) == 1) total += bytes;
    }
    return total;
  }

  ErrorLogHome log;
  char homeSource[256] = {};
  std::unique_ptr<WaveLib> wave;
};

class AudioTest : public AudioSideTest {
 protected:
  void SetUp() override {
    doubles::resetRecording(16000);
    AudioSideTest::SetUp();
  }
};

inline void configureDevices(const char* inName, const char* outName) {
  std::strcpy(guiInterface.configuration.audioInDevice, inName);
  std::strcpy(guiInterface.configuration.audioOutDevice, outName);
}
