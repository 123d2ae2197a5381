// Small ELF and PE files with the layout of the library's, made in memory
// for the tests of the stamp reader and of dbwire-stamp: an ELF file with a
// .dbwire_version section, a DLL with one resource section holding a
// version resource as the build makes it. Each piece can be made otherwise
// (another name, magic, product, room, a signature) to be refused.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dbwire/support/stamp.h"

namespace dbwire::stamp_test {

namespace st = dbwire::support::stamp;

using Bytes = std::vector<std::uint8_t>;

inline st::Version V(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) {
  st::Version v;
  v.part = {a, b, c, d};
  return v;
}

inline void Put(Bytes& b, std::size_t at, std::uint64_t v, unsigned width, bool big = false) {
  if (b.size() < at + width) b.resize(at + width);
  for (unsigned i = 0; i < width; ++i)
    b[at + i] = static_cast<std::uint8_t>(v >> (big ? 8 * (width - 1 - i) : 8 * i));
}
inline void Append(Bytes& b, const void* data, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  b.insert(b.end(), p, p + n);
}
inline void Pad4(Bytes& b) {
  while (b.size() % 4 != 0) b.push_back(0);
}

// ---- a small ELF file: a null section, the names, the stamp ---------------------

struct ElfLayout {
  bool wide = true, big = false;
  std::string sectionName = ".dbwire_version";
  std::string magic = std::string("DBWVER1\0", 8);
  std::uint32_t stampSize = 24;
};

inline Bytes MakeElf(const ElfLayout& layout, st::Version server, st::Version product) {
  const unsigned ehsize = layout.wide ? 64 : 52, shent = layout.wide ? 64 : 40;
  Bytes b(ehsize, 0);
  b[0] = 0x7F;
  b[1] = 'E';
  b[2] = 'L';
  b[3] = 'F';
  b[4] = layout.wide ? 2 : 1;
  b[5] = layout.big ? 2 : 1;
  b[6] = 1;
  const std::string names = std::string("\0.shstrtab\0", 11) + layout.sectionName + std::string(1, '\0');
  const std::size_t namesAt = b.size();
  Append(b, names.data(), names.size());
  Pad4(b);
  const std::size_t stampAt = b.size();
  Append(b, layout.magic.data(), 8);
  Put(b, stampAt + 8, server.Ms(), 4, layout.big);
  Put(b, stampAt + 12, server.Ls(), 4, layout.big);
  Put(b, stampAt + 16, product.Ms(), 4, layout.big);
  Put(b, stampAt + 20, product.Ls(), 4, layout.big);
  Pad4(b);
  const std::size_t shoff = b.size();
  b.resize(shoff + 3 * shent, 0);
  auto section = [&](unsigned i, std::uint32_t name, std::uint32_t type, std::uint64_t offset,
                     std::uint64_t size) {
    const std::size_t h = shoff + i * shent;
    Put(b, h, name, 4, layout.big);
    Put(b, h + 4, type, 4, layout.big);
    if (layout.wide) {
      Put(b, h + 24, offset, 8, layout.big);
      Put(b, h + 32, size, 8, layout.big);
    } else {
      Put(b, h + 16, offset, 4, layout.big);
      Put(b, h + 20, size, 4, layout.big);
    }
  };
  section(1, 1, 3 /* SHT_STRTAB */, namesAt, names.size());
  section(2, 11, 1 /* SHT_PROGBITS */, stampAt, layout.stampSize);
  if (layout.wide) {
    Put(b, 40, shoff, 8, layout.big);
    Put(b, 58, shent, 2, layout.big);
    Put(b, 60, 3, 2, layout.big);
    Put(b, 62, 1, 2, layout.big);
  } else {
    Put(b, 32, shoff, 4, layout.big);
    Put(b, 46, shent, 2, layout.big);
    Put(b, 48, 3, 2, layout.big);
    Put(b, 50, 1, 2, layout.big);
  }
  return b;
}

// ---- a small DLL: headers, one resource section with a version resource ------------

// One block of a version resource: its header, key, value and children, each
// 32-bit aligned from the block's start (which is itself aligned).
inline Bytes Block(const std::string& key, std::uint16_t type, const Bytes& value, std::uint16_t valueLength,
                   const std::vector<Bytes>& children) {
  Bytes b(6, 0);
  for (char c : key) {
    b.push_back(static_cast<std::uint8_t>(c));
    b.push_back(0);
  }
  b.push_back(0);
  b.push_back(0);
  Pad4(b);
  Append(b, value.data(), value.size());
  for (const Bytes& c : children) {
    Pad4(b);
    Append(b, c.data(), c.size());
  }
  Put(b, 0, b.size(), 2);
  Put(b, 2, valueLength, 2);
  Put(b, 4, type, 2);
  return b;
}
inline std::string Padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}
inline std::string Trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}
inline Bytes Text(const std::string& key, const std::string& text) {
  Bytes v;
  const std::size_t units = text.size() + 1;
  for (std::size_t i = 0; i < units; ++i) {
    v.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
    v.push_back(0);
  }
  return Block(key, 1, v, static_cast<std::uint16_t>(units), {});
}

struct PeLayout {
  bool plus = true;
  std::string productName = "dbwire";
  std::string originalName = "dbwire.dll";
  std::uint32_t fileType = 2;  // VFT_DLL
  std::size_t textWidth = 23;  // the FileVersion text padded with spaces to this many characters
  bool withChecksum = true;
  bool signedFile = false;
  unsigned versionResources = 1;
};

inline Bytes VersionInfo(const PeLayout& layout, st::Version server, st::Version product) {
  Bytes fixed(52, 0);
  Put(fixed, 0, 0xFEEF04BDu, 4);
  Put(fixed, 4, 0x00010000u, 4);
  Put(fixed, 8, server.Ms(), 4);
  Put(fixed, 12, server.Ls(), 4);
  Put(fixed, 16, product.Ms(), 4);
  Put(fixed, 20, product.Ls(), 4);
  Put(fixed, 32, 0x40004u, 4);  // VOS_NT_WINDOWS32
  Put(fixed, 36, layout.fileType, 4);
  const Bytes table = Block("040904B0", 1, {}, 0,
                            {Text("FileDescription", "dbwire database client library"),
                             Text("FileVersion", Padded(server.Text(), layout.textWidth)),
                             Text("InternalName", "dbwire"), Text("OriginalFilename", layout.originalName),
                             Text("ProductName", layout.productName), Text("ProductVersion", product.Text())});
  const Bytes strings = Block("StringFileInfo", 1, {}, 0, {table});
  Bytes translation;
  Put(translation, 0, 0x04B00409u, 4);
  const Bytes vars = Block("VarFileInfo", 1, {}, 0, {Block("Translation", 0, translation, 4, {})});
  return Block("VS_VERSION_INFO", 0, fixed, 52, {strings, vars});
}

inline Bytes MakePe(const PeLayout& layout, st::Version server, st::Version product) {
  constexpr std::uint32_t kSectionRva = 0x1000, kRawAt = 0x400;
  const std::size_t pe = 0x80, coff = pe + 4, opt = coff + 20;
  const std::uint16_t optSize = layout.plus ? 240 : 224;
  const std::size_t dirs = opt + (layout.plus ? 112 : 96);
  const std::size_t table = opt + optSize;

  // The resource tree: type 16, name 1, language 0x409, then the data entry
  // and the data; a second version resource on request.
  const Bytes info = VersionInfo(layout, server, product);
  Bytes rsrc;
  auto dir = [&](std::size_t at, std::uint32_t id, std::uint32_t offset, unsigned entries) {
    Put(rsrc, at + 14, entries, 2);
    for (unsigned i = 0; i < entries; ++i) {
      Put(rsrc, at + 16 + 8 * i, id + i, 4);
      Put(rsrc, at + 20 + 8 * i, offset, 4);
    }
  };
  const unsigned names = layout.versionResources;
  const std::size_t nameDir = 0x10 + 8, langDir = nameDir + 16 + 8 * names, leaf = langDir + 16 + 8;
  const std::size_t data = (leaf + 16 + 3) & ~std::size_t{3};
  rsrc.resize(data, 0);
  dir(0, 16, 0x80000000u | static_cast<std::uint32_t>(nameDir), 1);
  dir(nameDir, 1, 0x80000000u | static_cast<std::uint32_t>(langDir), names);
  dir(langDir, 0x409, static_cast<std::uint32_t>(leaf), 1);
  Put(rsrc, leaf, kSectionRva + data, 4);
  Put(rsrc, leaf + 4, info.size(), 4);
  Append(rsrc, info.data(), info.size());
  const std::size_t rawSize = (rsrc.size() + 0x1FF) & ~std::size_t{0x1FF};

  Bytes b(kRawAt, 0);
  b[0] = 'M';
  b[1] = 'Z';
  Put(b, 0x3C, pe, 4);
  std::memcpy(b.data() + pe, "PE\0\0", 4);
  Put(b, coff, layout.plus ? 0x8664 : 0x14c, 2);
  Put(b, coff + 2, 1, 2);
  Put(b, coff + 16, optSize, 2);
  Put(b, coff + 18, 0x2022, 2);  // a DLL
  Put(b, opt, layout.plus ? 0x20b : 0x10b, 2);
  Put(b, opt + (layout.plus ? 108 : 92), 16, 4);
  Put(b, dirs + 2 * 8, kSectionRva, 4);
  Put(b, dirs + 2 * 8 + 4, rsrc.size(), 4);
  if (layout.signedFile) {
    Put(b, dirs + 4 * 8, kRawAt + rawSize, 4);
    Put(b, dirs + 4 * 8 + 4, 8, 4);
  }
  std::memcpy(b.data() + table, ".rsrc\0\0\0", 8);
  Put(b, table + 8, rsrc.size(), 4);
  Put(b, table + 12, kSectionRva, 4);
  Put(b, table + 16, rawSize, 4);
  Put(b, table + 20, kRawAt, 4);
  Append(b, rsrc.data(), rsrc.size());
  b.resize(kRawAt + rawSize, 0);
  if (layout.withChecksum) Put(b, opt + 64, st::PeChecksum(b, opt + 64), 4);
  return b;
}

}  // namespace dbwire::stamp_test
