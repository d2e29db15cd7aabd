// The shipped programs import at load time only DLLs that Windows always takes from its system
// folder. Any other DLL is searched in the program's own folder first, where every user of the
// machine may put a file of that name. And each carries its own manifest, so that the system
// takes none from a file beside it: "<program>.exe.manifest" could name a DLL to be loaded from
// the program's folder, even by a program that loads it from the system folder only. The programs
// that run with their starter's rights declare nothing in it but their execution level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "setup/payload/tests/pe_image.h"
#include "testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const char* const kPrograms[] = {
    "Talvenor_Oru.exe",
    "Talvenor_Oru_Install.exe",
    "Talvenor_Oru_Uninstall.exe",
    "Talvenor_Oru_BuildWaveMp.exe",
    "Talvenor_Oru_ChangeSURegistry.exe",
    "Talvenor_Oru_RegisterFromWav.exe",
};

// Windows' Known DLLs, which it maps from the system folder whatever lies beside a program; ntdll
// is always loaded before anything else.
const char* const kKnownDlls[] = {
    "advapi32.dll", "clbcatq.dll", "combase.dll",  "comdlg32.dll", "coml2.dll",    "difxapi.dll",
    "gdi32.dll",    "gdiplus.dll", "imagehlp.dll", "imm32.dll",    "kernel32.dll", "msctf.dll",
    "msvcrt.dll",   "normaliz.dll", "nsi.dll",     "ntdll.dll",    "ole32.dll",    "oleaut32.dll",
    "psapi.dll",    "rpcrt4.dll",  "sechost.dll",  "setupapi.dll", "shcore.dll",   "shell32.dll",
    "shlwapi.dll",  "user32.dll",  "wldap32.dll",  "ws2_32.dll",
};

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool isKnownDll(const std::string& name) {
  return std::find(std::begin(kKnownDlls), std::end(kKnownDlls), lowerCase(name)) != std::end(kKnownDlls);
}

fs::path payloadProgram(const char* name) { return fs::path(ORU_PAYLOAD_DIR) / name; }

TEST(LoadTimeImports, EveryPayloadProgramImportsOnlyKnownDlls) {
  std::string offenders;
  for (const char* program : kPrograms) {
    const ImportedDlls imports = readImportedDlls(readFile(payloadProgram(program)));
    ASSERT_EQ(imports.fault, "") << program << " could not be read as a Windows program";
    // Every program imports the kernel: a list without it means the reader went astray.
    ASSERT_TRUE(std::any_of(imports.names.begin(), imports.names.end(),
                            [](const std::string& name) { return lowerCase(name) == "kernel32.dll"; }))
        << program << " read without KERNEL32.dll among its imports";
    for (const std::string& dll : imports.names) {
      if (!isKnownDll(dll)) offenders += "\n  " + std::string(program) + " imports " + dll;
    }
  }
  EXPECT_TRUE(offenders.empty()) << "load-time imports that a file beside the program would replace:" << offenders;
}

// The names of the elements in an XML text, namespace prefixes dropped, comments passed over.
std::vector<std::string> elementNames(const std::string& xml) {
  std::vector<std::string> names;
  for (size_t at = xml.find('<'); at != std::string::npos; at = xml.find('<', at + 1)) {
    if (xml.compare(at, 4, "<!--") == 0) {
      at = xml.find("-->", at);
      if (at == std::string::npos) break;
      continue;
    }
    const size_t start = at + 1;
    if (start >= xml.size() || xml[start] == '/' || xml[start] == '?' || xml[start] == '!') continue;
    const std::string name = xml.substr(start, xml.find_first_of(" \t\r\n/>", start) - start);
    const size_t colon = name.find(':');
    names.push_back(colon == std::string::npos ? name : name.substr(colon + 1));
  }
  return names;
}

// The setup programs ask for administrator rights; the others run with the rights of whoever
// starts them, which also keeps their writes in the installation's folders out of per-user copies,
// and declare nothing besides: no common-controls 6 dependency, no DPI awareness, no supported
// systems (each would change how the system loads or treats them).
TEST(EmbeddedManifest, EveryPayloadProgramCarriesItsOwnWithItsExecutionLevelAndTheInvokersNothingElse) {
  const struct {
    const char* program;
    const char* level;
    bool levelOnly;  // the manifest holds the execution level and nothing else
  } cases[] = {
      {"Talvenor_Oru.exe", "asInvoker", true},
      {"Talvenor_Oru_Install.exe", "requireAdministrator", false},
      {"Talvenor_Oru_Uninstall.exe", "requireAdministrator", false},
      {"Talvenor_Oru_BuildWaveMp.exe", "asInvoker", true},
      {"Talvenor_Oru_ChangeSURegistry.exe", "requireAdministrator", false},
      {"Talvenor_Oru_RegisterFromWav.exe", "asInvoker", true},
  };
  const char* const kLevelElements[] = {"assembly", "trustInfo", "security", "requestedPrivileges",
                                        "requestedExecutionLevel"};
  ASSERT_EQ(std::size(cases), std::size(kPrograms));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const EmbeddedManifest manifest = readEmbeddedManifest(readFile(payloadProgram(c.program)));
    ASSERT_EQ(manifest.fault, "") << "could not be read as a Windows program";
    EXPECT_TRUE(manifest.present) << "no manifest of its own (resource type 24, id 1)";
    EXPECT_NE(manifest.text.find(std::string("<requestedExecutionLevel level=\"") + c.level + "\""),
              std::string::npos)
        << manifest.text;
    if (!c.levelOnly) continue;
    std::string others;
    for (const std::string& name : elementNames(manifest.text)) {
      if (std::find(std::begin(kLevelElements), std::end(kLevelElements), name) == std::end(kLevelElements)) {
        others += " <" + name + ">";
      }
    }
    EXPECT_EQ(others, "") << "declares more than its execution level:\n" << manifest.text;
  }
}

// A damaged copy of a real program is refused, never read as one that imports nothing or has no
// manifest.
TEST(LoadTimeImports, AnImageTheReaderCannotFollowIsRefused) {
  const std::string program = readFile(payloadProgram("Talvenor_Oru.exe"));
  ASSERT_EQ(readImportedDlls(program).fault, "");
  ASSERT_GT(program.size(), 0x40u);
  const size_t peOffset = static_cast<uint8_t>(program[0x3C]) | static_cast<uint8_t>(program[0x3D]) << 8;
  const size_t magicOffset = peOffset + 24;
  ASSERT_LT(magicOffset + 256, program.size());
  const bool pe32 = program[magicOffset] == 0x0B && program[magicOffset + 1] == 0x01;
  // The import and resource directories' addresses among the optional header's data directories.
  const size_t importAddressOffset = magicOffset + (pe32 ? 104 : 120);
  const size_t resourceAddressOffset = importAddressOffset + 8;

  std::string noMz = program;
  noMz[0] = 'X';
  std::string noSignature = program;
  noSignature[peOffset] = 'X';
  std::string unknownMagic = program;
  unknownMagic[magicOffset] = 0x07;
  std::string importsNowhere = program;
  importsNowhere.replace(importAddressOffset, 4, "\xF0\xFF\xFF\xFF");
  std::string resourcesNowhere = program;
  resourcesNowhere.replace(resourceAddressOffset, 4, "\xF0\xFF\xFF\xFF");
  struct Case {
    const char* damage;
    std::string bytes;
    bool importsRefused;
    bool manifestRefused;
  };
  const Case cases[] = {
      {"an empty file", "", true, true},
      {"no MZ", noMz, true, true},
      {"no PE signature", noSignature, true, true},
      {"neither PE32 nor PE32+", unknownMagic, true, true},
      {"cut inside the headers", program.substr(0, magicOffset + 256), true, true},
      {"the import directory in no section", importsNowhere, true, false},
      {"the resource directory in no section", resourcesNowhere, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    if (c.importsRefused) {
      const ImportedDlls imports = readImportedDlls(c.bytes);
      EXPECT_NE(imports.fault, "");
      EXPECT_TRUE(imports.names.empty());
    }
    if (c.manifestRefused) {
      const EmbeddedManifest manifest = readEmbeddedManifest(c.bytes);
      EXPECT_NE(manifest.fault, "");
      EXPECT_FALSE(manifest.present);
    }
  }
}

}  // namespace
