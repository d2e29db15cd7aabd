// The engine's developer console: named parameters of the first main channel and the audio
// folder name, read and set one line at a time. No program runs the console; the engine itself
// uses only setChannelFormat.
//
// Console lines: "Name" prints the parameter's value followed by a blank; "Name=value" sets it;
// "myClean" and "firstscan" are the two diagnostic commands.
#pragma once

#include <cstddef>
#include <cstdint>

struct ChannelContext;

// The folder of the speaker profiles, registration recordings and sounds, relative to the home folder.
extern char audioDirectory[256];

// Where the console reads its lines and prints its answers; the program that runs it supplies it.
class ConsoleStream {
 public:
  virtual ~ConsoleStream() = default;
  // The next line without its line end, at most size - 1 characters (the rest of a longer line is
  // dropped); false at the end of the input.
  virtual bool readLine(char* line, size_t size) = 0;
  // Prints text at once.
  virtual void print(const char* text) = 0;
};

class Cli {
 public:
  static constexpr size_t kLineLength = 255;

  Cli() = default;
  virtual ~Cli() = default;

  // Sets the context's rate (clamped to 8,000..64,000 Hz) and sample width, then its rate-derived sizes.
  static void setChannelFormat(ChannelContext* context, int32_t rate, bool sixteenBit);
  static void setMainChannelFormat(int32_t rate, bool sixteenBit);
  static void setFarChannelFormat(int32_t rate, bool sixteenBit);

  // Writes the parameter's console text into text (cut to size - 1 characters).
  void getParameter(const char* name, char* text, size_t size) const;
  // Sets a parameter from its text; true when the name cannot be set or the value is refused.
  bool setParameter(const char* name, const char* value);
  // Runs a diagnostic command; true for an unknown command.
  bool runCommand(const char* name);
  // One console line; what it prints goes to the stream.
  void handleLine(const char* line, ConsoleStream& stream);
  // Prompts with "aaa->" and handles lines until the input ends.
  void run(ConsoleStream& stream);

 private:
  char szLine[kLineLength + 1] = {};
  char szName[kLineLength + 1] = {};
};

extern Cli cli;
