#include "pe_image.h"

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
constexpr uint32_t kResourceDirectory = 2;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kSectionVirtualAddressOffset = 12;
constexpr size_t kSectionRawSizeOffset = 16;
constexpr size_t kSectionRawPointerOffset = 20;
constexpr size_t kImportDescriptorSize = 20;
constexpr size_t kDescriptorNameOffset = 12;
constexpr size_t kDescriptorFirstThunkOffset = 16;
// A resource table: a header with the counts of its named entries and of its id entries, then
// the entries in that order. An entry holds a name or id, then where its next table (high bit
// set) or its data entry lies, counted from the start of the resource directory.
constexpr size_t kResourceTableHeaderSize = 16;
constexpr size_t kNamedEntryCountOffset = 12;
constexpr size_t kIdEntryCountOffset = 14;
constexpr size_t kResourceEntrySize = 8;
constexpr size_t kResourceEntryTargetOffset = 4;
constexpr uint32_t kResourceTableBit = 0x80000000;
constexpr size_t kDataEntrySizeOffset = 4;  // after the data's address
constexpr uint32_t kManifestType = 24;
constexpr uint32_t kProcessManifestId = 1;

class Image {
 public:
  explicit Image(const std::string& bytes) : bytes_(bytes) {}

  std::optional<uint32_t> u16(size_t at) const { return little(at, 2); }
  std::optional<uint32_t> u32(size_t at) const { return little(at, 4); }
  bool startsWith(size_t at, const std::string& text) const {
    return at <= bytes_.size() && bytes_.compare(at, text.size(), text) == 0;
  }
  // The zero-terminated text at the offset, which must end before limit.
  std::optional<std::string> text(size_t at, size_t limit) const {
    if (limit > bytes_.size()) limit = bytes_.size();
    const size_t end = at < limit ? bytes_.find('\0', at) : std::string::npos;
    if (end == std::string::npos || end >= limit) return std::nullopt;
    return bytes_.substr(at, end - at);
  }
  // The size bytes at the offset, which must end by limit.
  std::optional<std::string> span(size_t at, size_t size, size_t limit) const {
    if (limit > bytes_.size()) limit = bytes_.size();
    if (at > limit || limit - at < size) return std::nullopt;
    return bytes_.substr(at, size);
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
      if (address >= s.address && address - s.address < s.rawSize) {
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
    if (at > bytes_.size() || bytes_.size() - at < width) return std::nullopt;
    uint32_t value = 0;
    for (size_t i = width; i-- > 0;) value = (value << 8) | static_cast<uint8_t>(bytes_[at + i]);
    return value;
  }

  const std::string& bytes_;
  std::vector<Section> sections_;
};

// Both readers start from the headers: the section table read into the image, and the address of
// one data directory (0 when the image has none).
struct Directory {
  uint32_t address = 0;
  std::string fault;
};

Directory readHeaders(Image& image, uint32_t directory) {
  const auto fault = [](const char* why) { return Directory{0, why}; };
  if (!image.startsWith(0, "MZ")) return fault("no \"MZ\" at the start");
  const auto peOffset = image.u32(kDosNewHeaderOffset);
  if (!peOffset || !image.startsWith(*peOffset, std::string("PE\0\0", 4))) return fault("no PE signature");
  const size_t fileHeader = *peOffset + kSignatureSize;
  const size_t optionalHeader = fileHeader + kFileHeaderSize;
  const auto sectionCount = image.u16(fileHeader + kSectionCountOffset);
  const auto optionalSize = image.u16(fileHeader + kOptionalHeaderSizeOffset);
  const auto magic = image.u16(optionalHeader);
  if (!sectionCount || !optionalSize || !magic) return fault("headers cut short");
  if (*magic != kPe32Magic && *magic != kPe32PlusMagic) return fault("neither PE32 nor PE32+");

  const size_t countOffset = optionalHeader + (*magic == kPe32Magic ? kPe32DirectoryCountOffset
                                                                    : kPe32PlusDirectoryCountOffset);
  const auto directoryCount = image.u32(countOffset);
  if (!directoryCount) return fault("headers cut short");
  if (*directoryCount <= directory) return {};
  const auto address = image.u32(countOffset + kDirectoryCountSize + directory * kDirectoryEntrySize);
  if (!address) return fault("headers cut short");
  if (!image.readSections(optionalHeader + *optionalSize, *sectionCount)) return fault("section table cut short");
  return Directory{*address, ""};
}

// The resource directory's tables, read within its section.
class ResourceTables {
 public:
  ResourceTables(const Image& image, Image::Place root) : image_(image), root_(root) {}

  // Where the entry with the id in the table at offset leads (its named entries are passed
  // over); nullopt when the table has no such entry or lies outside the section.
  std::optional<uint32_t> entryWithId(uint32_t table, uint32_t id) {
    const auto named = field(table + kNamedEntryCountOffset, 2);
    const auto ids = field(table + kIdEntryCountOffset, 2);
    if (!named || !ids) return std::nullopt;
    for (uint32_t i = *named; i < *named + *ids; ++i) {
      const size_t entry = table + kResourceTableHeaderSize + i * kResourceEntrySize;
      const auto entryId = field(entry, 4);
      const auto target = field(entry + kResourceEntryTargetOffset, 4);
      if (!entryId || !target) return std::nullopt;
      if (*entryId == id) return target;
    }
    return std::nullopt;
  }
  // Where the table's first entry leads, of whatever name or id.
  std::optional<uint32_t> firstEntry(uint32_t table) {
    const auto named = field(table + kNamedEntryCountOffset, 2);
    const auto ids = field(table + kIdEntryCountOffset, 2);
    if (!named || !ids || *named + *ids == 0) return std::nullopt;
    return field(table + kResourceTableHeaderSize + kResourceEntryTargetOffset, 4);
  }
  // The bytes a data entry at offset describes.
  std::optional<std::string> data(uint32_t entry) {
    const auto address = field(entry, 4);
    const auto size = field(entry + kDataEntrySizeOffset, 4);
    if (!address || !size) return std::nullopt;
    const auto place = image_.place(*address);
    const auto bytes = place ? image_.span(place->offset, *size, place->sectionEnd) : std::nullopt;
    if (!bytes) outside_ = true;
    return bytes;
  }
  // True once a read fell outside the section: the tables are damaged, not merely without an entry.
  bool outside() const { return outside_; }

 private:
  std::optional<uint32_t> field(size_t offset, size_t width) {
    const size_t at = root_.offset + offset;
    if (at > root_.sectionEnd || root_.sectionEnd - at < width) {
      outside_ = true;
      return std::nullopt;
    }
    return width == 2 ? image_.u16(at) : image_.u32(at);
  }

  const Image& image_;
  Image::Place root_;
  bool outside_ = false;
};

ImportedDlls importFault(const std::string& why) { return ImportedDlls{{}, why}; }
EmbeddedManifest manifestFault(const std::string& why) { return EmbeddedManifest{false, "", why}; }

}  // namespace

ImportedDlls readImportedDlls(const std::string& bytes) {
  Image image(bytes);
  const Directory imports = readHeaders(image, kImportDirectory);
  if (!imports.fault.empty()) return importFault(imports.fault);
  if (imports.address == 0) return {};  // no import directory: nothing imported

  ImportedDlls result;
  for (uint32_t descriptor = imports.address;; descriptor += kImportDescriptorSize) {
    const auto place = image.place(descriptor);
    if (!place || place->sectionEnd - place->offset < kImportDescriptorSize) {
      return importFault("import directory outside the file");
    }
    const auto nameAddress = image.u32(place->offset + kDescriptorNameOffset);
    const auto firstThunk = image.u32(place->offset + kDescriptorFirstThunkOffset);
    if (!nameAddress || !firstThunk) return importFault("import directory cut short");
    // The loader's own end test: an entry without a name or without its address table.
    if (*nameAddress == 0 || *firstThunk == 0) return result;
    const auto namePlace = image.place(*nameAddress);
    const auto name = namePlace ? image.text(namePlace->offset, namePlace->sectionEnd) : std::nullopt;
    if (!name || name->empty()) return importFault("a DLL name outside the file");
    result.names.push_back(*name);
  }
}

EmbeddedManifest readEmbeddedManifest(const std::string& bytes) {
  Image image(bytes);
  const Directory resources = readHeaders(image, kResourceDirectory);
  if (!resources.fault.empty()) return manifestFault(resources.fault);
  if (resources.address == 0) return {};  // no resources at all
  const auto root = image.place(resources.address);
  if (!root) return manifestFault("resource directory outside the file");

  // Three levels: the type, the name or id, the language.
  ResourceTables tables(image, *root);
  const auto type = tables.entryWithId(0, kManifestType);
  if (tables.outside()) return manifestFault("resource tables outside their section");
  if (!type) return {};
  if ((*type & kResourceTableBit) == 0) return manifestFault("the manifest type leads to no table");
  const auto id = tables.entryWithId(*type & ~kResourceTableBit, kProcessManifestId);
  if (tables.outside()) return manifestFault("resource tables outside their section");
  if (!id) return {};
  if ((*id & kResourceTableBit) == 0) return manifestFault("the manifest id leads to no table");
  const auto language = tables.firstEntry(*id & ~kResourceTableBit);
  if (!language || (*language & kResourceTableBit) != 0) return manifestFault("the manifest has no data entry");
  const auto text = tables.data(*language);
  if (!text) return manifestFault("the manifest's data outside the file");
  return EmbeddedManifest{true, *text, ""};
}
