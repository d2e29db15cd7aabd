// The rule by which an elevated program trusts a folder or a program file: only trusted
// principals may write to it. Wine makes every file's security from its Unix mode, so the rule is
// shown on descriptors made from SDDL strings; what holding a folder or a program does is shown on
// real files.
#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

#include "setup/common/private_folder.h"
#include "setup/common/trusted_folder.h"
#include "testsupport/temp_dir.h"

namespace {

// The elevated administrator that runs the check, and another user.
const std::string kRunningUser = "S-1-5-21-1-2-3-1001";
const std::string kOtherUser = "S-1-5-21-1-2-3-1002";
// The same text is in the trusted list of onlyTrustedCanWrite, so a descriptor it owns passes the
// owner test.
const std::string kTrustedInstaller = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// Read and run, as Users have it on Program Files.
const std::string kReadAndRun = "0x1200a9";

// Owns a SID that ConvertStringSidToSidA allocates from its text, and frees it with LocalFree when
// destroyed.
class Sid {
 public:
  explicit Sid(const std::string& text) { ConvertStringSidToSidA(text.c_str(), &sid_); }
  ~Sid() { LocalFree(sid_); }
  PSID get() const { return sid_; }

 private:
  PSID sid_ = nullptr;
};

// Parses the SDDL into a descriptor and checks it with kRunningUser as the running user. A string
// that does not parse is reported through ADD_FAILURE, so a case that expects false cannot pass
// because of a typo.
bool sddlPasses(const std::string& sddl, GuardedObject object) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    ADD_FAILURE() << "not a descriptor: " << sddl;
    return false;
  }
  const Sid user(kRunningUser);
  const bool passes = onlyTrustedCanWrite(descriptor, user.get(), object);
  LocalFree(descriptor);
  return passes;
}

// Folder rules: the owner must be trusted, and any grant of a writing right to anyone untrusted
// fails. A denial for Users is skipped rather than counted as a grant. CREATOR OWNER is passed
// over only in an inherit-only entry, so the Program Files case passes, while a plain grant to it
// fails. An inherit-only grant to Users also fails.
TEST(TrustedFolderTest, OnlyTrustedPrincipalsMayWrite) {
  struct Case {
    const char* name;
    std::string sddl;
    bool passes;
  };
  const Case cases[] = {
      {"Wine's own kind: the running user owns it, Everyone reads",
       "O:" + kRunningUser + "D:(A;;FA;;;SY)(A;;FA;;;" + kRunningUser + ")(A;;" + kReadAndRun + ";;;WD)", true},
      {"Program Files' kind: TrustedInstaller owns it, CREATOR OWNER only for what is made inside",
       "O:" + kTrustedInstaller + "D:PAI(A;;FA;;;" + kTrustedInstaller + ")(A;;FA;;;SY)(A;;FA;;;BA)(A;;" +
           kReadAndRun + ";;;BU)(A;OICIIO;GA;;;CO)",
       true},
      {"a denial is no grant", "O:BAD:(D;;FA;;;BU)(A;;FA;;;BA)", true},
      {"Users may add files", "O:BAD:(A;;FA;;;BA)(A;;0x2;;;BU)", false},
      {"Everyone may write", "O:BAD:(A;;FA;;;BA)(A;;GW;;;WD)", false},
      {"Authenticated Users may delete what is inside", "O:BAD:(A;;FA;;;BA)(A;;0x40;;;AU)", false},
      {"CREATOR OWNER may change the permissions", "O:BAD:(A;;FA;;;BA)(A;;WD;;;CO)", false},
      {"another user may add folders", "O:BAD:(A;;FA;;;BA)(A;;0x4;;;" + kOtherUser + ")", false},
      {"another user owns it", "O:" + kOtherUser + "D:(A;;FA;;;BA)", false},
      {"Users may change the files made inside", "O:BAD:(A;;FA;;;BA)(A;OIIO;0x116;;;BU)", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sddlPasses(c.sddl, GuardedObject::Folder), c.passes) << c.name;
  }
}

// For a file, an inherit-only entry is skipped whoever holds it, so the grant to Users for what is
// made inside passes. An owner that is another user fails even when the DACL lists only
// Administrators.
TEST(TrustedFolderTest, OnlyTrustedPrincipalsMayWriteAProgramFile) {
  struct Case {
    const char* name;
    std::string sddl;
    bool passes;
  };
  const Case cases[] = {
      {"an installed program: Administrators own it, Users read and run it",
       "O:BAD:PAI(A;;FA;;;BA)(A;;FA;;;SY)(A;;" + kReadAndRun + ";;;BU)", true},
      {"a copy the running administrator made", "O:" + kRunningUser + "D:(A;;FA;;;BA)(A;;FA;;;" + kRunningUser + ")",
       true},
      {"an entry for what is made inside is nothing to a file", "O:BAD:(A;;FA;;;BA)(A;OIIO;FA;;;BU)", true},
      {"a standard user made it", "O:" + kOtherUser + "D:(A;;FA;;;BA)(A;;FA;;;" + kOtherUser + ")", false},
      {"a standard user owns it, only Administrators are listed", "O:" + kOtherUser + "D:(A;;FA;;;BA)", false},
      {"Users may write it", "O:BAD:(A;;FA;;;BA)(A;;FW;;;BU)", false},
      {"Everyone may write it", "O:BAD:(A;;FA;;;BA)(A;;GW;;;WD)", false},
      {"Authenticated Users may append to it", "O:BAD:(A;;FA;;;BA)(A;;0x4;;;AU)", false},
      {"Users may delete it", "O:BAD:(A;;FA;;;BA)(A;;SD;;;BU)", false},
      {"Users may change its permissions", "O:BAD:(A;;FA;;;BA)(A;;WD;;;BU)", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sddlPasses(c.sddl, GuardedObject::File), c.passes) << c.name;
  }
  // The entry for what is made inside still counts for a folder, the programs in it among it.
  EXPECT_FALSE(sddlPasses("O:BAD:(A;;FA;;;BA)(A;OIIO;FA;;;BU)", GuardedObject::Folder));
}

// Two descriptors that Wine's SDDL parser does not make.
TEST(TrustedFolderTest, ANullDaclAndAnEntryOfAKindNotDecodedFail) {
  const Sid administrators("S-1-5-32-544");
  const Sid user(kRunningUser);
  SECURITY_DESCRIPTOR descriptor;
  ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorOwner(&descriptor, administrators.get(), FALSE));
  // A DACL marked present with a null list grants everyone every right, so both kinds of object
  // must fail.
  ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));
  for (const GuardedObject object : {GuardedObject::Folder, GuardedObject::File}) {
    EXPECT_FALSE(onlyTrustedCanWrite(&descriptor, user.get(), object)) << "null DACL";
  }

  // An object entry for Administrators: its holder is not read, so it counts as anyone. Written
  // out (header, rights, flags naming no object types, holder): Wine does not add one.
  struct ObjectEntry {
    ACE_HEADER header;
    ACCESS_MASK rights;
    DWORD flags;
    BYTE holder[SECURITY_MAX_SID_SIZE];
  } entry = {};
  const DWORD holderBytes = GetLengthSid(administrators.get());
  ASSERT_TRUE(CopySid(sizeof entry.holder, entry.holder, administrators.get()));
  // AceSize counts only what is filled: 12 bytes of header, rights and flags, then the 16-byte
  // Administrators SID, 28 bytes in all.
  entry.header = {ACCESS_ALLOWED_OBJECT_ACE_TYPE, 0, static_cast<WORD>(offsetof(ObjectEntry, holder) + holderBytes)};
  entry.rights = FILE_ADD_FILE;
  alignas(DWORD) BYTE listBytes[256];
  PACL list = reinterpret_cast<PACL>(listBytes);
  // Object entries need the DS revision of the ACL; AddAce at index MAXDWORD appends to the end of
  // the list.
  ASSERT_TRUE(InitializeAcl(list, sizeof listBytes, ACL_REVISION_DS));
  ASSERT_TRUE(AddAce(list, ACL_REVISION_DS, MAXDWORD, &entry, entry.header.AceSize));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE));
  // holderOf reads no holder from an object entry, so isTrusted gets null. The FILE_ADD_FILE grant
  // therefore fails although its SID is Administrators.
  for (const GuardedObject object : {GuardedObject::Folder, GuardedObject::File}) {
    EXPECT_FALSE(onlyTrustedCanWrite(&descriptor, user.get(), object)) << "object entry";
  }
}

// The descriptor from AdministratorsOnlySecurity must pass both as a folder and, for the copies
// made in it, as a file, with kRunningUser as the running user. build() must succeed before its
// descriptor is read.
TEST(TrustedFolderTest, TheAdministratorsOnlyFolderAndItsCopiesPassForAnyAdministrator) {
  AdministratorsOnlySecurity security;
  ASSERT_TRUE(security.build());
  const Sid user(kRunningUser);
  EXPECT_TRUE(onlyTrustedCanWrite(&security.descriptor, user.get(), GuardedObject::Folder));
  EXPECT_TRUE(onlyTrustedCanWrite(&security.descriptor, user.get(), GuardedObject::File)) << "the copies in it";
}

// Runs on real files. The held folder and the same path opened with a trailing separator share a
// volume and file index, so they compare equal. A file inside and a missing path are not plain
// folders, and the held folder cannot be moved away.
TEST(TrustedFolderTest, AHeldFolderIsOneFolderUnderAnySpellingAndCannotBeRenamed) {
  TempDir root;
  const std::string folder = (root.path() / "second").string();
  const std::string file = folder + "\\Talvenor_Oru_Instdrv.exe";
  std::filesystem::create_directories(folder);
  std::ofstream(file) << "x";

  const HeldFolder held(folder.c_str());
  ASSERT_TRUE(held.isPlainFolder());
  EXPECT_TRUE(held.isSameFolder(HeldFolder((folder + "\\").c_str())));
  EXPECT_FALSE(held.isSameFolder(HeldFolder(root.path().string().c_str())));
  EXPECT_FALSE(HeldFolder(file.c_str()).isPlainFolder());
  EXPECT_FALSE(HeldFolder((folder + "\\missing").c_str()).isPlainFolder());
  EXPECT_FALSE(MoveFileA(folder.c_str(), (root.path() / "away").string().c_str()));

  char path[MAX_PATH];
  ASSERT_TRUE(held.finalPath(path, sizeof path));
  EXPECT_EQ(std::filesystem::path(path), std::filesystem::path(folder));
  // Four bytes hold at most three characters and the terminator, which is too few for the folder's
  // path, so finalPath fails.
  EXPECT_FALSE(held.finalPath(path, 4));
}

}  // namespace
