// The controller in-process with the audio side's double: a bin folder with "..\\log\\" and
// "..\\audio\\" beside it, the text table filled once, and the controller's state cleared.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include "app/audio/wave_lib.h"
#include "app/controller/gui_interface.h"
#include "app/controller/tests/configuration_fixture.h"
#include "app/texts/my_strings.h"
#include "testsupport/error_log_home.h"
#include "testsupport/ui/audio_side_double.h"

// The controller object as the program starts it (it holds atomics, so it is rebuilt, not assigned).
inline void freshGuiInterface() {
  std::destroy_at(&guiInterface);
  std::construct_at(&guiInterface);
}

class ControllerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool filled = false;
    if (!filled) myStrings.init();
    filled = true;
    if (guiMutex == nullptr) guiMutex = CreateMutexA(nullptr, FALSE, nullptr);
  }

  void SetUp() override {
    freshGuiInterface();
    isExiting = 0;
    doubles::resetAudioSide();
    std::filesystem::create_directories(home.root() / "audio");
  }

  void TearDown() override {
    guiInterface.removeLockFile();
    // A driver loop the test left running ends with its quit flag.
    waveLib.quitDriverLoop = 1;
    if (waveLib.driverLoopThreadHandle != nullptr) {
      WaitForSingleObject(waveLib.driverLoopThreadHandle, INFINITE);
      CloseHandle(waveLib.driverLoopThreadHandle);
      waveLib.driverLoopThreadHandle = nullptr;
    }
  }

  std::filesystem::path bin(const std::string& name) const { return home.bin() / name; }
  void writeBytes(const std::string& name, const Bytes& bytes) const {
    std::ofstream(bin(name), std::ios::binary) << bytes;
  }
  Bytes fileBytes(const std::string& name) const { return readFile(bin(name)); }
  bool exists(const std::string& name) const { return std::filesystem::exists(bin(name)); }

  ErrorLogHome home;
};
