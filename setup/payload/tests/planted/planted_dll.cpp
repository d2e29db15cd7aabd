// A DLL planted beside a program under the name of a system DLL. When a process loads it, it
// writes a marker file naming itself and the process's program, at the path held by
// ORU_PLANTED_DLL_MARKER, and refuses to stay loaded: a program that imports it then ends before
// any of its code runs, so none of the stand-in exports is ever called.
#include <windows.h>

#include <cstdio>

namespace {

constexpr char kMarkerVariable[] = "ORU_PLANTED_DLL_MARKER";

void writeMarker(HINSTANCE self) {
  char marker[MAX_PATH];
  const DWORD length = GetEnvironmentVariableA(kMarkerVariable, marker, sizeof marker);
  if (length == 0 || length >= sizeof marker) return;
  char dll[MAX_PATH] = {};
  char program[MAX_PATH] = {};
  GetModuleFileNameA(self, dll, sizeof dll);
  GetModuleFileNameA(nullptr, program, sizeof program);
  char text[3 * MAX_PATH];
  const int size = std::snprintf(text, sizeof text, "%s loaded into %s\r\n", dll, program);
  if (size <= 0) return;
  HANDLE file = CreateFileA(marker, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, text, static_cast<DWORD>(size), &written, nullptr);
  CloseHandle(file);
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, void*) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  writeMarker(self);
  return FALSE;
}

// What every name of the .def files stands for: the importer must find each function it names,
// or the loader refuses the program before any DLL of it is initialised.
extern "C" int plantedExport() { return 0; }
