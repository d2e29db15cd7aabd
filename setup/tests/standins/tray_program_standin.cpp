// Stands in for the tray program where the setup programs start it: appends
// "<arguments>|<current folder>|<TALVENOR_BIN>" to "C:\oru-tray-starts.log" and ends. The log has
// a fixed place because the program is started through the desktop's shell, whose environment
// it inherits instead of the test's.
#include <fstream>
#include <string>

#include "standin_process.h"

int main() {
  std::ofstream("C:\\oru-tray-starts.log", std::ios::app)
      << standin::arguments() << '|' << standin::currentFolder() << '|' << standin::environment("TALVENOR_BIN")
      << '\n';
  return 0;
}
