// Stand-in for the user's MP3 encoder in the converter's tests. It appends its working folder
// and its arguments to the file named by ORU_STANDIN_ENCODER_LOG, checks that its input (the
// next-to-last argument) is a WAV file and writes a small text as its output (the last one).
// ORU_STANDIN_ENCODER_MODE: "write" (the default), "nothing" (writes no output) or "fail"
// (writes its output, then ends with status 3). ORU_STANDIN_ENCODER_PLANT names a file that the
// stand-in, as another user of the recordings folder could, links under its output's name just
// before it opens that name for writing; where the link stands, fopen's "wb" writes through it.
// ORU_STANDIN_ENCODER_SWAP names a folder that the stand-in, once its output is written, puts a
// link to in place of its working folder (the recordings folder), as another user could while
// the converter waits for its encoder; the folder itself stays as "<folder>.away".
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "testsupport/unix_links/unix_links.h"

namespace {

std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

void recordRun(int argc, char** argv) {
  const std::string logPath = environmentValue("ORU_STANDIN_ENCODER_LOG");
  if (logPath.empty()) return;
  std::FILE* log = std::fopen(logPath.c_str(), "ab");
  if (log == nullptr) return;
  char folder[MAX_PATH] = "";
  GetCurrentDirectoryA(sizeof folder, folder);
  std::fprintf(log, "folder=%s\nargs=", folder);
  for (int i = 1; i < argc; ++i) std::fprintf(log, "[%s]", argv[i]);
  std::fprintf(log, "\n");
  std::fclose(log);
}

// The input's size when it starts like a WAV file, else -1.
long wavSize(const char* path) {
  std::FILE* in = std::fopen(path, "rb");
  if (in == nullptr) return -1;
  char header[12] = {};
  const bool isWav = std::fread(header, 1, sizeof header, in) == sizeof header &&
                     std::memcmp(header, "RIFF", 4) == 0 && std::memcmp(header + 8, "WAVE", 4) == 0;
  std::fseek(in, 0, SEEK_END);
  const long size = std::ftell(in);
  std::fclose(in);
  return isWav ? size : -1;
}

// Whatever stands under the name is removed first, as a replacement by rename would.
void plantLink(const char* name, const std::string& target) {
  DeleteFileA(name);
  CreateHardLinkA(name, target.c_str(), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  recordRun(argc, argv);
  if (argc < 3) return 2;
  const char* input = argv[argc - 2];
  const char* output = argv[argc - 1];
  const long inputSize = wavSize(input);
  if (inputSize < 0) return 4;

  const std::string mode = environmentValue("ORU_STANDIN_ENCODER_MODE");
  if (mode == "nothing") return 0;
  const std::string plantTarget = environmentValue("ORU_STANDIN_ENCODER_PLANT");
  if (!plantTarget.empty()) plantLink(output, plantTarget);
  std::FILE* out = std::fopen(output, "wb");
  if (out == nullptr) return 5;
  std::fprintf(out, "stand-in mp3\noptions=");
  for (int i = 1; i < argc - 2; ++i) std::fprintf(out, i > 1 ? " %s" : "%s", argv[i]);
  std::fprintf(out, "\ninput=%s\nbytes=%ld\n", input, inputSize);
  std::fclose(out);
  const std::string swapTarget = environmentValue("ORU_STANDIN_ENCODER_SWAP");
  if (!swapTarget.empty()) {
    char folder[MAX_PATH] = "";
    GetCurrentDirectoryA(sizeof folder, folder);
    if (!linkFolderTo(folder, swapTarget)) return 6;
  }
  return mode == "fail" ? 3 : 0;
}
