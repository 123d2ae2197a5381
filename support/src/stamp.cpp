#include "dbwire/support/stamp.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace dbwire::support::stamp {

namespace {

// A file that is not what it claims to be ends the parse with the reason.
struct Refused {
  std::string why;
};

// Bounded reads from the file's bytes: every read names an offset and a
// length that must lie inside the file, or the parse ends.
class View {
 public:
  View(std::span<const std::uint8_t> bytes, bool bigEndian) : bytes_(bytes), bigEndian_(bigEndian) {}

  std::size_t size() const { return bytes_.size(); }
  bool Has(std::uint64_t offset, std::uint64_t length) const {
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }
  void Need(std::uint64_t offset, std::uint64_t length, const char* what) const {
    if (!Has(offset, length)) throw Refused{std::string(what) + " lies beyond the end of the file"};
  }
  std::uint64_t Unsigned(std::uint64_t offset, unsigned width, const char* what) const {
    Need(offset, width, what);
    std::uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) {
      const unsigned shift = bigEndian_ ? 8 * (width - 1 - i) : 8 * i;
      v |= std::uint64_t{bytes_[static_cast<std::size_t>(offset) + i]} << shift;
    }
    return v;
  }
  std::uint16_t U16(std::uint64_t offset, const char* what) const {
    return static_cast<std::uint16_t>(Unsigned(offset, 2, what));
  }
  std::uint32_t U32(std::uint64_t offset, const char* what) const {
    return static_cast<std::uint32_t>(Unsigned(offset, 4, what));
  }
  std::uint64_t U64(std::uint64_t offset, const char* what) const { return Unsigned(offset, 8, what); }
  const std::uint8_t* At(std::uint64_t offset) const { return bytes_.data() + offset; }

 private:
  std::span<const std::uint8_t> bytes_;
  bool bigEndian_;
};

// ---- ELF --------------------------------------------------------------------------

constexpr char kSectionName[] = ".dbwire_version";
constexpr std::uint8_t kElfMagic[4] = {0x7F, 'E', 'L', 'F'};
constexpr char kStampMagic[8] = {'D', 'B', 'W', 'V', 'E', 'R', '1', '\0'};
constexpr std::uint32_t kShtNobits = 8;
constexpr std::size_t kStampServerPart = 16;  // the magic and the server version
constexpr std::size_t kStampWhole = 24;       // and the product version

bool IsElf(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 4 && std::memcmp(bytes.data(), kElfMagic, 4) == 0;
}

void LocateElf(std::span<const std::uint8_t> bytes, Stamp* stamp) {
  if (bytes.size() < 16) throw Refused{"an ELF file too short for its header"};
  const std::uint8_t cls = bytes[4], data = bytes[5];
  if (cls != 1 && cls != 2) throw Refused{"an ELF file of an unknown class"};
  if (data != 1 && data != 2) throw Refused{"an ELF file of an unknown byte order"};
  const bool wide = cls == 2, big = data == 2;
  const View f(bytes, big);

  // The section header table: where, how many, which one holds the names.
  const std::uint64_t shoff = wide ? f.U64(40, "the ELF header") : f.U32(32, "the ELF header");
  const std::uint16_t shentsize = f.U16(wide ? 58 : 46, "the ELF header");
  const std::uint16_t shnum = f.U16(wide ? 60 : 48, "the ELF header");
  const std::uint16_t shstrndx = f.U16(wide ? 62 : 50, "the ELF header");
  const unsigned entry = wide ? 64 : 40;
  if (shnum == 0) throw Refused{"an ELF file without section headers: not the dbwire library"};
  if (shentsize != entry) throw Refused{"an ELF file with section headers of an unexpected size"};
  if (shstrndx >= shnum) throw Refused{"an ELF file without a section name table"};
  f.Need(shoff, std::uint64_t{shnum} * entry, "the ELF section header table");

  struct Section {
    std::uint32_t name, type;
    std::uint64_t offset, size;
  };
  auto section = [&](unsigned i) {
    const std::uint64_t h = shoff + std::uint64_t{i} * entry;
    Section s;
    s.name = f.U32(h, "a section header");
    s.type = f.U32(h + 4, "a section header");
    s.offset = wide ? f.U64(h + 24, "a section header") : f.U32(h + 16, "a section header");
    s.size = wide ? f.U64(h + 32, "a section header") : f.U32(h + 20, "a section header");
    return s;
  };
  const Section names = section(shstrndx);
  if (names.type == kShtNobits) throw Refused{"an ELF file whose section name table is empty"};
  f.Need(names.offset, names.size, "the ELF section name table");

  for (unsigned i = 0; i < shnum; ++i) {
    const Section s = section(i);
    if (s.name >= names.size) continue;
    const std::uint64_t at = names.offset + s.name;
    const std::uint64_t left = names.size - s.name;
    if (left < sizeof kSectionName || std::memcmp(f.At(at), kSectionName, sizeof kSectionName) != 0) continue;
    // The first section of that name is the one the library reads.
    if (s.type == kShtNobits || s.size < kStampServerPart)
      throw Refused{"its .dbwire_version section holds no version"};
    f.Need(s.offset, s.size, "the .dbwire_version section");
    if (std::memcmp(f.At(s.offset), kStampMagic, sizeof kStampMagic) != 0)
      throw Refused{"its .dbwire_version section does not hold a dbwire stamp"};
    stamp->format = Format::Elf;
    stamp->kind = std::string(wide ? "ELF 64-bit" : "ELF 32-bit") + (big ? " MSB" : " LSB");
    stamp->bigEndian = big;
    stamp->serverOffset = static_cast<std::size_t>(s.offset + 8);
    stamp->server = Version::FromWords(f.U32(s.offset + 8, "the stamp"), f.U32(s.offset + 12, "the stamp"));
    if (s.size >= kStampWhole)
      stamp->product = Version::FromWords(f.U32(s.offset + 16, "the stamp"), f.U32(s.offset + 20, "the stamp"));
    return;
  }
  throw Refused{"an ELF file without a .dbwire_version section: not the dbwire library"};
}

// ---- PE -----------------------------------------------------------------------------

constexpr std::uint32_t kRtVersion = 16;
constexpr std::uint32_t kFixedSignature = 0xFEEF04BDu;
constexpr std::uint32_t kFixedSize = 52;
constexpr std::uint32_t kVftDll = 2;
constexpr std::uint32_t kSubdirectory = 0x80000000u;
constexpr unsigned kMaxSections = 96;
constexpr unsigned kMaxBlocks = 4096;

bool IsPe(std::span<const std::uint8_t> bytes) { return bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z'; }

std::size_t Align4(std::size_t base, std::size_t offset) {
  return base + ((offset - base + 3) & ~std::size_t{3});
}

// One block of the version resource: a length, a value length, a type, a
// UTF-16 key, the value and the children, each 32-bit aligned from the
// resource's start.
struct Block {
  std::size_t begin = 0, end = 0;
  std::u16string key;
  std::uint16_t type = 0;
  std::size_t value = 0, valueBytes = 0;
  std::size_t children = 0;
};

Block ReadBlock(const View& f, std::size_t base, std::size_t at, std::size_t limit) {
  Block b;
  b.begin = at;
  if (at > limit || limit - at < 6) throw Refused{"its version resource is cut short"};
  const std::uint16_t length = f.U16(at, "the version resource");
  const std::uint16_t valueLength = f.U16(at + 2, "the version resource");
  b.type = f.U16(at + 4, "the version resource");
  if (length < 6 || length > limit - at) throw Refused{"its version resource has a block of a bad length"};
  b.end = at + length;
  std::size_t p = at + 6;
  for (;;) {
    if (b.end - p < 2) throw Refused{"its version resource has a key without its end"};
    const std::uint16_t c = f.U16(p, "the version resource");
    p += 2;
    if (c == 0) break;
    b.key.push_back(static_cast<char16_t>(c));
  }
  b.value = std::min(Align4(base, p), b.end);
  // A text's length counts UTF-16 units, a binary value's bytes.
  b.valueBytes = std::min<std::size_t>(b.type == 1 ? std::size_t{valueLength} * 2 : valueLength, b.end - b.value);
  b.children = std::min(Align4(base, b.value + b.valueBytes), b.end);
  return b;
}

template <class Fn>
void ForEachChild(const View& f, std::size_t base, const Block& parent, Fn fn) {
  std::size_t at = parent.children;
  for (unsigned n = 0; at < parent.end && parent.end - at >= 6; ++n) {
    if (n == kMaxBlocks) throw Refused{"its version resource has too many blocks"};
    const Block child = ReadBlock(f, base, at, parent.end);
    fn(child);
    at = Align4(base, child.end);
  }
}

std::u16string Wide(std::string_view s) { return std::u16string(s.begin(), s.end()); }

// A text value as far as its zero.
std::u16string TextOf(const View& f, const Block& b) {
  std::u16string s;
  for (std::size_t p = b.value; p + 2 <= b.value + b.valueBytes; p += 2) {
    const std::uint16_t c = f.U16(p, "the version resource");
    if (c == 0) break;
    s.push_back(static_cast<char16_t>(c));
  }
  return s;
}

// The fields of a PE file's headers that stamping needs.
struct PeHeaders {
  std::uint16_t machine = 0, sections = 0;
  bool plus = false;  // PE32+
  std::size_t sectionTable = 0;
  std::uint32_t resourceRva = 0, resourceSize = 0;
  bool signedFile = false;
  std::size_t checksumAt = 0;
  std::uint32_t checksum = 0;
};

PeHeaders ReadPeHeaders(const View& f) {
  PeHeaders h;
  const std::uint32_t pe = f.U32(0x3C, "the DOS header");
  f.Need(pe, 24, "the PE header");
  if (std::memcmp(f.At(pe), "PE\0\0", 4) != 0)
    throw Refused{"an MZ file without a PE header: not the dbwire library"};
  const std::size_t coff = std::size_t{pe} + 4;
  h.machine = f.U16(coff, "the COFF header");
  h.sections = f.U16(coff + 2, "the COFF header");
  const std::uint16_t optionalSize = f.U16(coff + 16, "the COFF header");
  const std::size_t opt = coff + 20;
  f.Need(opt, optionalSize, "the optional header");
  if (optionalSize < 2) throw Refused{"a PE file without an optional header"};
  const std::uint16_t magic = f.U16(opt, "the optional header");
  if (magic != 0x10b && magic != 0x20b) throw Refused{"a PE file with an optional header of an unknown kind"};
  h.plus = magic == 0x20b;
  const std::size_t countAt = opt + (h.plus ? 108 : 92), directories = opt + (h.plus ? 112 : 96);
  if (directories + 3 * 8 > opt + optionalSize) throw Refused{"a PE file without a resource directory"};
  const std::uint32_t count = f.U32(countAt, "the optional header");
  if (count < 3) throw Refused{"a PE file without a resource directory"};
  h.resourceRva = f.U32(directories + 2 * 8, "the optional header");
  h.resourceSize = f.U32(directories + 2 * 8 + 4, "the optional header");
  // A signature (the certificate table) covers the bytes that stamping would change.
  if (count > 4 && directories + 5 * 8 <= opt + optionalSize)
    h.signedFile = f.U32(directories + 4 * 8 + 4, "the optional header") != 0;
  h.checksumAt = opt + 64;
  h.checksum = f.U32(h.checksumAt, "the optional header");
  if (h.resourceRva == 0 || h.resourceSize == 0)
    throw Refused{"a PE file without resources: not the dbwire library"};

  if (h.sections == 0 || h.sections > kMaxSections) throw Refused{"a PE file with a bad number of sections"};
  h.sectionTable = opt + optionalSize;
  f.Need(h.sectionTable, std::size_t{h.sections} * 40, "the PE section table");
  return h;
}

// The file offset of [rva, rva + length), which must lie in one section's
// bytes in the file.
std::size_t PeFileOffset(const View& f, const PeHeaders& h, std::uint32_t rva, std::uint32_t length,
                         const char* what) {
  for (unsigned i = 0; i < h.sections; ++i) {
    const std::size_t at = h.sectionTable + std::size_t{i} * 40;
    const std::uint32_t virtualSize = f.U32(at + 8, "a section header");
    const std::uint32_t va = f.U32(at + 12, "a section header");
    const std::uint32_t rawSize = f.U32(at + 16, "a section header");
    const std::uint32_t rawPointer = f.U32(at + 20, "a section header");
    const std::uint32_t extent = virtualSize != 0 ? std::min(virtualSize, rawSize) : rawSize;
    if (rva < va || rva - va >= extent) continue;
    if (length > extent - (rva - va)) break;
    const std::uint64_t offset = std::uint64_t{rawPointer} + (rva - va);
    f.Need(offset, length, what);
    return static_cast<std::size_t>(offset);
  }
  throw Refused{std::string(what) + " lies outside the file's sections"};
}

// Where the version resource's bytes lie in the file, [*base, *limit): the
// one resource of type RT_VERSION, in one language.
void FindPeVersionResource(const View& f, const PeHeaders& h, std::size_t* base, std::size_t* limit) {
  const std::uint32_t resourceSize = h.resourceSize;
  const std::size_t resources = PeFileOffset(f, h, h.resourceRva, resourceSize, "the resource directory");
  // Three levels: type, name, language. Offsets of directories and entries
  // are from the resource directory's start.
  struct Entry {
    std::uint32_t id, offset;
  };
  auto directory = [&](std::uint32_t at) {
    if (at > resourceSize || resourceSize - at < 16) throw Refused{"its resource directory is cut short"};
    const std::uint32_t named = f.U16(resources + at + 12, "the resource directory");
    const std::uint32_t ids = f.U16(resources + at + 14, "the resource directory");
    if ((named + ids) * 8u > resourceSize - at - 16) throw Refused{"its resource directory is cut short"};
    std::vector<Entry> entries;
    for (std::uint32_t i = 0; i < named + ids; ++i) {
      const std::size_t e = resources + at + 16 + std::size_t{i} * 8;
      entries.push_back({f.U32(e, "the resource directory"), f.U32(e + 4, "the resource directory")});
    }
    return entries;
  };
  auto subdirectory = [&](const Entry& e) {
    if ((e.offset & kSubdirectory) == 0) throw Refused{"its resource directory is malformed"};
    return e.offset & ~kSubdirectory;
  };
  std::optional<Entry> versions;
  for (const Entry& e : directory(0)) {
    if ((e.id & kSubdirectory) == 0 && e.id == kRtVersion) {
      if (versions) throw Refused{"its resource directory names the version resources twice"};
      versions = e;
    }
  }
  if (!versions) throw Refused{"a PE file without a version resource: not the dbwire library"};
  const std::vector<Entry> names = directory(subdirectory(*versions));
  if (names.size() != 1) throw Refused{"a PE file with more than one version resource"};
  const std::vector<Entry> languages = directory(subdirectory(names[0]));
  if (languages.size() != 1) throw Refused{"a PE file with its version resource in more than one language"};
  if ((languages[0].offset & kSubdirectory) != 0) throw Refused{"its resource directory is malformed"};
  const std::uint32_t leaf = languages[0].offset;
  if (leaf > resourceSize || resourceSize - leaf < 16) throw Refused{"its resource directory is cut short"};
  const std::uint32_t dataRva = f.U32(resources + leaf, "the resource directory");
  const std::uint32_t dataSize = f.U32(resources + leaf + 4, "the resource directory");
  *base = PeFileOffset(f, h, dataRva, dataSize, "the version resource");
  *limit = *base + dataSize;
}

void LocatePe(std::span<const std::uint8_t> bytes, Stamp* stamp) {
  const View f(bytes, false);
  const PeHeaders h = ReadPeHeaders(f);
  std::size_t base = 0, limit = 0;
  FindPeVersionResource(f, h, &base, &limit);

  const Block root = ReadBlock(f, base, base, limit);
  if (root.key != u"VS_VERSION_INFO" || root.valueBytes != kFixedSize)
    throw Refused{"its version resource is not a VS_VERSION_INFO"};
  if (f.U32(root.value, "the fixed file information") != kFixedSignature)
    throw Refused{"its version resource has no fixed file information"};

  // The dbwire library says so in its texts: ProductName "dbwire",
  // OriginalFilename "dbwire.dll" (a program with the library linked in has
  // another OriginalFilename, and is no library to stamp).
  bool product = false, original = false;
  std::vector<TextField> texts;
  ForEachChild(f, base, root, [&](const Block& info) {
    if (info.key != u"StringFileInfo") return;
    ForEachChild(f, base, info, [&](const Block& table) {
      ForEachChild(f, base, table, [&](const Block& s) {
        if (s.type != 1) return;
        if (s.key == u"ProductName" && TextOf(f, s) == Wide("dbwire")) product = true;
        if (s.key == u"OriginalFilename" && TextOf(f, s) == Wide("dbwire.dll")) original = true;
        if (s.key == u"FileVersion") texts.push_back({s.value, s.valueBytes / 2});
      });
    });
  });
  if (!product || !original)
    throw Refused{
        "its version resource does not name the dbwire library (ProductName dbwire, "
        "OriginalFilename dbwire.dll)"};
  if (f.U32(root.value + 36, "the fixed file information") != kVftDll)
    throw Refused{"its version resource is not that of a DLL"};

  stamp->format = Format::Pe;
  switch (h.machine) {
    case 0x14c: stamp->kind = "PE32 (x86)"; break;
    case 0x8664: stamp->kind = "PE32+ (x86-64)"; break;
    case 0xaa64: stamp->kind = "PE32+ (ARM64)"; break;
    default: stamp->kind = h.plus ? "PE32+" : "PE32";
  }
  stamp->bigEndian = false;
  stamp->serverOffset = root.value + 8;
  stamp->server = Version::FromWords(f.U32(root.value + 8, "the fixed file information"),
                                     f.U32(root.value + 12, "the fixed file information"));
  stamp->product = Version::FromWords(f.U32(root.value + 16, "the fixed file information"),
                                      f.U32(root.value + 20, "the fixed file information"));
  stamp->texts = std::move(texts);
  // An odd offset cannot be summed as the loader sums it; no linker makes one.
  stamp->checksumOffset = h.checksum != 0 && h.checksumAt % 2 == 0 ? h.checksumAt : 0;
  if (h.signedFile)
    stamp->refusal = "the DLL is signed, and a new version would break its signature (stamp it before signing)";
}

void PutWord(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t v, bool bigEndian) {
  for (unsigned i = 0; i < 4; ++i) {
    const unsigned shift = bigEndian ? 8 * (3 - i) : 8 * i;
    bytes[at + i] = static_cast<std::uint8_t>(v >> shift);
  }
}

}  // namespace

Version Version::FromWords(std::uint32_t ms, std::uint32_t ls) {
  Version v;
  v.part = {static_cast<std::uint16_t>(ms >> 16), static_cast<std::uint16_t>(ms & 0xFFFF),
            static_cast<std::uint16_t>(ls >> 16), static_cast<std::uint16_t>(ls & 0xFFFF)};
  return v;
}

std::string Version::Text() const {
  return std::to_string(part[0]) + "." + std::to_string(part[1]) + "." + std::to_string(part[2]) + "." +
         std::to_string(part[3]);
}

std::optional<Version> ParseVersion(std::string_view text) {
  Version v;
  std::size_t p = 0;
  for (unsigned i = 0; i < 4; ++i) {
    if (i > 0) {
      if (p >= text.size() || text[p] != '.') return std::nullopt;
      ++p;
    }
    std::uint32_t n = 0;
    unsigned digits = 0;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
      if (++digits > 5) return std::nullopt;
      n = n * 10 + static_cast<std::uint32_t>(text[p] - '0');
      ++p;
    }
    if (digits == 0 || n > 0xFFFF) return std::nullopt;
    v.part[i] = static_cast<std::uint16_t>(n);
  }
  if (p != text.size()) return std::nullopt;
  return v;
}

bool Locate(std::span<const std::uint8_t> bytes, Stamp* stamp, std::string* why) {
  Stamp found;
  try {
    if (IsElf(bytes))
      LocateElf(bytes, &found);
    else if (IsPe(bytes))
      LocatePe(bytes, &found);
    else
      throw Refused{"neither an ELF file nor a PE file: not the dbwire library"};
  } catch (const Refused& r) {
    *why = r.why;
    return false;
  }
  *stamp = std::move(found);
  return true;
}

std::uint32_t PeChecksum(std::span<const std::uint8_t> bytes, std::size_t checksumOffset) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    if (i == checksumOffset || i == checksumOffset + 2) continue;
    std::uint32_t word = bytes[i];
    if (i + 1 < bytes.size()) word |= std::uint32_t{bytes[i + 1]} << 8;
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint32_t>(sum + bytes.size());
}

bool Apply(std::vector<std::uint8_t>& bytes, const Stamp& stamp, const Version& version, std::string* why) {
  if (!stamp.refusal.empty()) {
    *why = stamp.refusal;
    return false;
  }
  const std::string text = version.Text();
  for (const TextField& t : stamp.texts) {
    if (t.room < text.size() + 1 || t.offset > bytes.size() || (bytes.size() - t.offset) / 2 < t.room) {
      // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a
      // literal + std::string&& when it inlines it.
      std::string reason = "its FileVersion text has room for ";
      reason += std::to_string(t.room == 0 ? 0 : t.room - 1);
      reason += " characters, not the ";
      reason += std::to_string(text.size());
      reason += " of ";
      reason += text;
      *why = std::move(reason);
      return false;
    }
  }
  if (stamp.serverOffset > bytes.size() || bytes.size() - stamp.serverOffset < 8 ||
      (stamp.checksumOffset != 0 &&
       (stamp.checksumOffset > bytes.size() || bytes.size() - stamp.checksumOffset < 4))) {
    *why = "the stamp lies beyond the end of the file";
    return false;
  }
  PutWord(bytes, stamp.serverOffset, version.Ms(), stamp.bigEndian);
  PutWord(bytes, stamp.serverOffset + 4, version.Ls(), stamp.bigEndian);
  for (const TextField& t : stamp.texts) {
    // The text, spaces after it as the build pads it, and its zero last.
    for (std::size_t i = 0; i < t.room; ++i) {
      const char16_t c = i + 1 == t.room ? u'\0' : i < text.size() ? static_cast<char16_t>(text[i]) : u' ';
      bytes[t.offset + 2 * i] = static_cast<std::uint8_t>(c & 0xFF);
      bytes[t.offset + 2 * i + 1] = static_cast<std::uint8_t>(c >> 8);
    }
  }
  if (stamp.checksumOffset != 0)
    PutWord(bytes, stamp.checksumOffset, PeChecksum(bytes, stamp.checksumOffset), false);
  return true;
}

Outcome ReadFile(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* why) {
  std::error_code ec;
  const std::filesystem::path p(path);
  const auto status = std::filesystem::status(p, ec);
  if (ec) {
    *why = ec.message();
    return Outcome::CannotRead;
  }
  if (!std::filesystem::is_regular_file(status)) {
    *why = "not a regular file";
    return Outcome::CannotRead;
  }
  const std::uintmax_t size = std::filesystem::file_size(p, ec);
  if (ec) {
    *why = ec.message();
    return Outcome::CannotRead;
  }
  if (size > kMaxFileSize) {
    *why = std::string("larger than ") + std::to_string(kMaxFileSize >> 20);
    *why += " MiB: not the dbwire library";
    return Outcome::NotLibrary;
  }
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    *why = "cannot be opened for reading";
    return Outcome::CannotRead;
  }
  bytes->assign(static_cast<std::size_t>(size), 0);
  in.read(reinterpret_cast<char*>(bytes->data()), static_cast<std::streamsize>(size));
  // A file that grew meanwhile is read as far as its size was; one that
  // shrank is a read error.
  if (in.gcount() != static_cast<std::streamsize>(size)) {
    *why = "a read error";
    return Outcome::CannotRead;
  }
  return Outcome::Ok;
}

Outcome Inspect(const std::string& path, Stamp* stamp, std::string* why) {
  std::vector<std::uint8_t> bytes;
  if (Outcome o = ReadFile(path, &bytes, why); o != Outcome::Ok) return o;
  return Locate(bytes, stamp, why) ? Outcome::Ok : Outcome::NotLibrary;
}

Outcome SetServerVersion(const std::string& path, const Version& version, Stamp* before, std::string* why) {
  std::vector<std::uint8_t> bytes;
  if (Outcome o = ReadFile(path, &bytes, why); o != Outcome::Ok) return o;
  Stamp stamp;
  if (!Locate(bytes, &stamp, why)) return Outcome::NotLibrary;
  *before = stamp;
  const std::vector<std::uint8_t> old = bytes;
  if (!Apply(bytes, stamp, version, why)) return Outcome::CannotStamp;

  // Only the ranges that changed are written, in place.
  {
    std::fstream out(std::filesystem::path(path), std::ios::in | std::ios::out | std::ios::binary);
    if (!out) {
      *why = "cannot be opened for writing";
      return Outcome::CannotWrite;
    }
    for (std::size_t i = 0; i < bytes.size();) {
      if (bytes[i] == old[i]) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < bytes.size() && bytes[j] != old[j]) ++j;
      out.seekp(static_cast<std::streamoff>(i));
      out.write(reinterpret_cast<const char*>(bytes.data() + i), static_cast<std::streamsize>(j - i));
      if (!out) {
        *why = "a write error";
        return Outcome::CannotWrite;
      }
      i = j;
    }
    out.flush();
    if (!out) {
      *why = "a write error";
      return Outcome::CannotWrite;
    }
  }

  Stamp now;
  std::string reread;
  if (Inspect(path, &now, &reread) != Outcome::Ok || now.server != version) {
    *why = "the file does not read back with the new version";
    if (!reread.empty()) *why += ": " + reread;
    return Outcome::CannotWrite;
  }
  return Outcome::Ok;
}

}  // namespace dbwire::support::stamp
