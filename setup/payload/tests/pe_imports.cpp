/*
 * Reads the names of the DLLs that a PE32 or PE32+ image imports, from its bytes held in memory.
 * readImportedDlls checks the MZ and PE signatures and finds the import directory's address among
 * the optional header's data directories. It then reads the section table into Image and walks the
 * 20-byte import descriptors, mapping each address to a file offset inside its section through
 * Image::place. Every read past the held bytes yields nullopt, which becomes a fault string.
 * Sections must be read before place can map anything.
 */
#include "pe_imports.h"

#include <cstdint>
#include <optional>

namespace {

// Offsets and sizes of the PE format's fields, in bytes.
constexpr size_t kDosNewHeaderOffset = 0x3C;  // e_lfanew: where "PE\0\0" starts
constexpr size_t kSignatureSize = 4;
constexpr size_t kFileHeaderSize = 20;
constexpr size_t kSectionCountOffset = 2;      // in the file header
constexpr size_t kOptionalHeaderSizeOffset = 16;
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr size_t kPe32DirectoryCountOffset = 92;  // in the optional header
constexpr size_t kPe32PlusDirectoryCountOffset = 108;
constexpr size_t kDirectoryCountSize = 4;         // the directories follow their count
constexpr size_t kDirectoryEntrySize = 8;         // RVA, size
constexpr uint32_t kImportDirectory = 1;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kSectionVirtualAddressOffset = 12;
constexpr size_t kSectionRawSizeOffset = 16;
constexpr size_t kSectionRawPointerOffset = 20;
constexpr size_t kImportDescriptorSize = 20;
constexpr size_t kDescriptorNameOffset = 12;
constexpr size_t kDescriptorFirstThunkOffset = 16;

class Image {
 public:
  // Only a reference is kept, so the string passed in must outlive the Image.
  explicit Image(const std::string& bytes) : bytes_(bytes) {}

  std::optional<uint32_t> u16(size_t at) const { return little(at, 2); }
  std::optional<uint32_t> u32(size_t at) const { return little(at, 4); }
  bool startsWith(size_t at, const std::string& text) const {
    // The guard keeps compare from throwing when at lies past the end; a remainder shorter than
    // text simply compares unequal.
    return at <= bytes_.size() && bytes_.compare(at, text.size(), text) == 0;
  }
  // The zero-terminated text at the offset, which must end before limit.
  std::optional<std::string> text(size_t at, size_t limit) const {
    if (limit > bytes_.size()) limit = bytes_.size();
    // find may stop at a terminator beyond limit, which the next test rejects: text at 10 with
    // limit 15 and the zero at 20 gives nullopt.
    const size_t end = at < limit ? bytes_.find('\0', at) : std::string::npos;
    if (end == std::string::npos || end >= limit) return std::nullopt;
    return bytes_.substr(at, end - at);
  }

  // The sections that tell where an address of the loaded image lies in the file.
  bool readSections(size_t tableOffset, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      const size_t header = tableOffset + i * kSectionHeaderSize;
      const auto address = u32(header + kSectionVirtualAddressOffset);
      const auto rawSize = u32(header + kSectionRawSizeOffset);
      const auto rawPointer = u32(header + kSectionRawPointerOffset);
      if (!address || !rawSize || !rawPointer) return false;
      sections_.push_back({*address, *rawSize, *rawPointer});
    }
    return true;
  }
  // The file offset of an address of the loaded image, and where its section's data ends.
  struct Place {
    size_t offset;
    size_t sectionEnd;
  };
  std::optional<Place> place(uint32_t address) const {
    for (const Section& s : sections_) {
      // The subtraction follows the lower-bound test, so it cannot wrap. The first section that
      // holds the address wins, and addresses in a section's part beyond its raw data map nowhere.
      // Example: a section at 0x1000 with raw size 0x200 at file offset 0x400 maps 0x1010 to
      // offset 0x410, with the section ending at 0x600.
      if (address >= s.address && address - s.address < s.rawSize) {
        // The end is summed as size_t so that pointer plus size cannot wrap at 32 bits.
        return Place{s.rawPointer + (address - s.address), size_t{s.rawPointer} + s.rawSize};
      }
    }
    return std::nullopt;
  }

 private:
  struct Section {
    uint32_t address;
    uint32_t rawSize;
    uint32_t rawPointer;
  };

  std::optional<uint32_t> little(size_t at, size_t width) const {
    // Testing at > size first keeps size - at from underflowing.
    if (at > bytes_.size() || bytes_.size() - at < width) return std::nullopt;
    uint32_t value = 0;
    // Little-endian: the bytes are taken from the highest down, so 0x34 0x12 gives 0x1234.
    for (size_t i = width; i-- > 0;) value = (value << 8) | static_cast<uint8_t>(bytes_[at + i]);
    return value;
  }

  const std::string& bytes_;
  std::vector<Section> sections_;
};

ImportedDlls fault(const std::string& why) { return ImportedDlls{{}, why}; }

}  // namespace

ImportedDlls readImportedDlls(const std::string& bytes) {
  Image image(bytes);
  if (!image.startsWith(0, "MZ")) return fault("no \"MZ\" at the start");
  const auto peOffset = image.u32(kDosNewHeaderOffset);
  // The four bytes at 0x3C give the offset of the PE signature.
  if (!peOffset || !image.startsWith(*peOffset, std::string("PE\0\0", 4))) return fault("no PE signature");
  const size_t fileHeader = *peOffset + kSignatureSize;
  const size_t optionalHeader = fileHeader + kFileHeaderSize;
  const auto sectionCount = image.u16(fileHeader + kSectionCountOffset);
  const auto optionalSize = image.u16(fileHeader + kOptionalHeaderSizeOffset);
  const auto magic = image.u16(optionalHeader);
  if (!sectionCount || !optionalSize || !magic) return fault("headers cut short");
  if (*magic != kPe32Magic && *magic != kPe32PlusMagic) return fault("neither PE32 nor PE32+");

  // The directory count lies 92 bytes into a PE32 optional header and 108 into a PE32+ one, whose
  // earlier fields are wider.
  const size_t countOffset = optionalHeader + (*magic == kPe32Magic ? kPe32DirectoryCountOffset
                                                                    : kPe32PlusDirectoryCountOffset);
  const auto directoryCount = image.u32(countOffset);
  if (!directoryCount) return fault("headers cut short");
  // The import directory is entry 1, so a count of 0 or 1 leaves it out.
  if (*directoryCount <= kImportDirectory) return {};  // no import directory: nothing imported
  // Only each entry's first four bytes, the address, are read; its size is ignored. Example: with
  // a PE32 optional header at 0x98, the count sits at 0xF4 and the import address at 0x100.
  const auto importAddress = image.u32(countOffset + kDirectoryCountSize + kImportDirectory * kDirectoryEntrySize);
  if (!importAddress) return fault("headers cut short");
  if (*importAddress == 0) return {};
  // The section table starts where the optional header's declared size ends, not at a fixed
  // offset.
  if (!image.readSections(optionalHeader + *optionalSize, *sectionCount)) return fault("section table cut short");

  ImportedDlls result;
  // The loop ends only by returning, either at the end entry or at a fault.
  for (uint32_t descriptor = *importAddress;; descriptor += kImportDescriptorSize) {
    const auto place = image.place(descriptor);
    // The whole descriptor must lie within its section's raw data.
    if (!place || place->sectionEnd - place->offset < kImportDescriptorSize) {
      return fault("import directory outside the file");
    }
    const auto nameAddress = image.u32(place->offset + kDescriptorNameOffset);
    const auto firstThunk = image.u32(place->offset + kDescriptorFirstThunkOffset);
    if (!nameAddress || !firstThunk) return fault("import directory cut short");
    // The loader's own end test: an entry without a name or without its address table.
    if (*nameAddress == 0 || *firstThunk == 0) return result;
    const auto namePlace = image.place(*nameAddress);
    const auto name = namePlace ? image.text(namePlace->offset, namePlace->sectionEnd) : std::nullopt;
    // An empty name counts as a fault, like one that cannot be read.
    if (!name || name->empty()) return fault("a DLL name outside the file");
    result.names.push_back(*name);
  }
}
