// The reader and writer of the versions in a library file (support/stamp.h):
// on the library file of this build, and on small ELF and PE files made here
// with the layout of the real ones, whole, cut short and with every byte
// changed in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dbwire/support/stamp.h"

namespace st = dbwire::support::stamp;

namespace {

using Bytes = std::vector<std::uint8_t>;

st::Version V(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) {
  st::Version v;
  v.part = {a, b, c, d};
  return v;
}

void Put(Bytes& b, std::size_t at, std::uint64_t v, unsigned width, bool big = false) {
  if (b.size() < at + width) b.resize(at + width);
  for (unsigned i = 0; i < width; ++i)
    b[at + i] = static_cast<std::uint8_t>(v >> (big ? 8 * (width - 1 - i) : 8 * i));
}
void Append(Bytes& b, const void* data, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  b.insert(b.end(), p, p + n);
}
void Pad4(Bytes& b) {
  while (b.size() % 4 != 0) b.push_back(0);
}

// ---- a small ELF file: a null section, the names, the stamp ---------------------

struct ElfSpec {
  bool wide = true, big = false;
  std::string sectionName = ".dbwire_version";
  std::string magic = std::string("DBWVER1\0", 8);
  std::uint32_t stampSize = 24;
};

Bytes MakeElf(const ElfSpec& spec, st::Version server, st::Version product) {
  const unsigned ehsize = spec.wide ? 64 : 52, shent = spec.wide ? 64 : 40;
  Bytes b(ehsize, 0);
  b[0] = 0x7F;
  b[1] = 'E';
  b[2] = 'L';
  b[3] = 'F';
  b[4] = spec.wide ? 2 : 1;
  b[5] = spec.big ? 2 : 1;
  b[6] = 1;
  const std::string names = std::string("\0.shstrtab\0", 11) + spec.sectionName + std::string(1, '\0');
  const std::size_t namesAt = b.size();
  Append(b, names.data(), names.size());
  Pad4(b);
  const std::size_t stampAt = b.size();
  Append(b, spec.magic.data(), 8);
  Put(b, stampAt + 8, server.Ms(), 4, spec.big);
  Put(b, stampAt + 12, server.Ls(), 4, spec.big);
  Put(b, stampAt + 16, product.Ms(), 4, spec.big);
  Put(b, stampAt + 20, product.Ls(), 4, spec.big);
  Pad4(b);
  const std::size_t shoff = b.size();
  b.resize(shoff + 3 * shent, 0);
  auto section = [&](unsigned i, std::uint32_t name, std::uint32_t type, std::uint64_t offset,
                     std::uint64_t size) {
    const std::size_t h = shoff + i * shent;
    Put(b, h, name, 4, spec.big);
    Put(b, h + 4, type, 4, spec.big);
    if (spec.wide) {
      Put(b, h + 24, offset, 8, spec.big);
      Put(b, h + 32, size, 8, spec.big);
    } else {
      Put(b, h + 16, offset, 4, spec.big);
      Put(b, h + 20, size, 4, spec.big);
    }
  };
  section(1, 1, 3 /* SHT_STRTAB */, namesAt, names.size());
  section(2, 11, 1 /* SHT_PROGBITS */, stampAt, spec.stampSize);
  if (spec.wide) {
    Put(b, 40, shoff, 8, spec.big);
    Put(b, 58, shent, 2, spec.big);
    Put(b, 60, 3, 2, spec.big);
    Put(b, 62, 1, 2, spec.big);
  } else {
    Put(b, 32, shoff, 4, spec.big);
    Put(b, 46, shent, 2, spec.big);
    Put(b, 48, 3, 2, spec.big);
    Put(b, 50, 1, 2, spec.big);
  }
  return b;
}

// ---- a small DLL: headers, one resource section with a version resource ------------

// One block of a version resource: its header, key, value and children, each
// 32-bit aligned from the block's start (which is itself aligned).
Bytes Block(const std::string& key, std::uint16_t type, const Bytes& value, std::uint16_t valueLength,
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
Bytes Text(const std::string& key, const std::string& text, std::size_t room = 0) {
  Bytes v;
  const std::size_t units = std::max(room, text.size() + 1);
  for (std::size_t i = 0; i < units; ++i) {
    v.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
    v.push_back(0);
  }
  return Block(key, 1, v, static_cast<std::uint16_t>(units), {});
}

struct PeSpec {
  bool plus = true;
  std::string productName = "dbwire";
  std::string originalName = "dbwire.dll";
  std::uint32_t fileType = 2;  // VFT_DLL
  std::size_t textRoom = 24;
  bool withChecksum = true;
  bool signedFile = false;
  unsigned versionResources = 1;
};

Bytes VersionInfo(const PeSpec& spec, st::Version server, st::Version product) {
  Bytes fixed(52, 0);
  Put(fixed, 0, 0xFEEF04BDu, 4);
  Put(fixed, 4, 0x00010000u, 4);
  Put(fixed, 8, server.Ms(), 4);
  Put(fixed, 12, server.Ls(), 4);
  Put(fixed, 16, product.Ms(), 4);
  Put(fixed, 20, product.Ls(), 4);
  Put(fixed, 32, 0x40004u, 4);  // VOS_NT_WINDOWS32
  Put(fixed, 36, spec.fileType, 4);
  const Bytes table = Block("040904B0", 1, {}, 0,
                            {Text("FileDescription", "dbwire database client library"),
                             Text("FileVersion", server.Text(), spec.textRoom), Text("InternalName", "dbwire"),
                             Text("OriginalFilename", spec.originalName), Text("ProductName", spec.productName),
                             Text("ProductVersion", product.Text())});
  const Bytes strings = Block("StringFileInfo", 1, {}, 0, {table});
  Bytes translation;
  Put(translation, 0, 0x04B00409u, 4);
  const Bytes vars = Block("VarFileInfo", 1, {}, 0, {Block("Translation", 0, translation, 4, {})});
  return Block("VS_VERSION_INFO", 0, fixed, 52, {strings, vars});
}

Bytes MakePe(const PeSpec& spec, st::Version server, st::Version product) {
  constexpr std::uint32_t kSectionRva = 0x1000, kRawAt = 0x400;
  const std::size_t pe = 0x80, coff = pe + 4, opt = coff + 20;
  const std::uint16_t optSize = spec.plus ? 240 : 224;
  const std::size_t dirs = opt + (spec.plus ? 112 : 96);
  const std::size_t table = opt + optSize;

  // The resource tree: type 16, name 1, language 0x409, then the data entry
  // and the data; a second version resource on request.
  const Bytes info = VersionInfo(spec, server, product);
  Bytes rsrc;
  auto dir = [&](std::size_t at, std::uint32_t id, std::uint32_t offset, unsigned entries) {
    Put(rsrc, at + 14, entries, 2);
    for (unsigned i = 0; i < entries; ++i) {
      Put(rsrc, at + 16 + 8 * i, id + i, 4);
      Put(rsrc, at + 20 + 8 * i, offset, 4);
    }
  };
  const unsigned names = spec.versionResources;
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
  Put(b, coff, spec.plus ? 0x8664 : 0x14c, 2);
  Put(b, coff + 2, 1, 2);
  Put(b, coff + 16, optSize, 2);
  Put(b, coff + 18, 0x2022, 2);  // a DLL
  Put(b, opt, spec.plus ? 0x20b : 0x10b, 2);
  Put(b, opt + (spec.plus ? 108 : 92), 16, 4);
  Put(b, dirs + 2 * 8, kSectionRva, 4);
  Put(b, dirs + 2 * 8 + 4, rsrc.size(), 4);
  if (spec.signedFile) {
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
  if (spec.withChecksum) Put(b, opt + 64, st::PeChecksum(b, opt + 64), 4);
  return b;
}

std::size_t ChecksumAt(const Bytes& pe) {
  const std::size_t at = std::size_t{pe[0x3C]} | std::size_t{pe[0x3D]} << 8;
  return at + 4 + 20 + 64;
}
std::uint32_t U32(const Bytes& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}
// The FileVersion text as a reader of the resource sees it: up to its zero.
std::string FileVersionText(const Bytes& b) {
  const std::u16string key = u"FileVersion";
  for (std::size_t i = 0; i + 2 * key.size() < b.size(); i += 2) {
    bool match = true;
    for (std::size_t k = 0; k < key.size() && match; ++k) match = b[i + 2 * k] == key[k] && b[i + 2 * k + 1] == 0;
    if (!match) continue;
    std::size_t p = i + 2 * key.size() + 2;
    while (p % 4 != 0) ++p;  // the synthetic files align from offset 0
    std::string s;
    for (; p + 1 < b.size() && (b[p] != 0 || b[p + 1] != 0); p += 2) s.push_back(static_cast<char>(b[p]));
    return s;
  }
  return {};
}

// ---- version texts ------------------------------------------------------------------

TEST(StampVersion, TextsAreFourPartsOfSixteenBits) {
  struct Case {
    const char* text;
    bool ok;
    st::Version v;
  } cases[] = {
      {"1.0.0.0", true, V(1, 0, 0, 0)},
      {"7.3.12.4", true, V(7, 3, 12, 4)},
      {"65535.65535.65535.65535", true, V(65535, 65535, 65535, 65535)},
      {"0.0.0.0", true, V(0, 0, 0, 0)},
      {"01.002.0003.00004", true, V(1, 2, 3, 4)},
      {"1.0.0", false, {}},
      {"1.0.0.0.0", false, {}},
      {"1.0.0.65536", false, {}},
      {"1.0.0.000001", false, {}},
      {"1.0..0", false, {}},
      {"1.0.0.", false, {}},
      {".1.0.0", false, {}},
      {"1.0.0.0 ", false, {}},
      {" 1.0.0.0", false, {}},
      {"+1.0.0.0", false, {}},
      {"-1.0.0.0", false, {}},
      {"a.b.c.d", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto v = st::ParseVersion(c.text);
    ASSERT_EQ(v.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*v, c.v);
      EXPECT_EQ(st::Version::FromWords(v->Ms(), v->Ls()), *v);
    }
  }
  EXPECT_EQ(V(7, 3, 12, 4).Text(), "7.3.12.4");
}

// ---- ELF --------------------------------------------------------------------------

TEST(StampElf, EveryClassAndByteOrderIsReadAndWritten) {
  for (bool wide : {true, false}) {
    for (bool big : {false, true}) {
      SCOPED_TRACE(std::string(wide ? "64" : "32") + (big ? " MSB" : " LSB"));
      Bytes b = MakeElf({.wide = wide, .big = big}, V(1, 0, 0, 0), V(1, 1, 0, 0));
      st::Stamp s;
      std::string why;
      ASSERT_TRUE(st::Locate(b, &s, &why)) << why;
      EXPECT_EQ(s.format, st::Format::Elf);
      EXPECT_EQ(s.server, V(1, 0, 0, 0));
      ASSERT_TRUE(s.product);
      EXPECT_EQ(*s.product, V(1, 1, 0, 0));
      const Bytes before = b;
      ASSERT_TRUE(st::Apply(b, s, V(7, 3, 12, 4), &why)) << why;
      // The server words and nothing else.
      for (std::size_t i = 0; i < b.size(); ++i)
        if (i < s.serverOffset || i >= s.serverOffset + 8) {
          ASSERT_EQ(b[i], before[i]) << i;
        }
      ASSERT_TRUE(st::Locate(b, &s, &why)) << why;
      EXPECT_EQ(s.server, V(7, 3, 12, 4));
      EXPECT_EQ(*s.product, V(1, 1, 0, 0));
      EXPECT_EQ(b, MakeElf({.wide = wide, .big = big}, V(7, 3, 12, 4), V(1, 1, 0, 0)));
    }
  }
}

TEST(StampElf, AStampWithoutTheProductVersionIsStillAStamp) {
  const Bytes b = MakeElf({.stampSize = 16}, V(1, 1, 0, 0), V(9, 9, 9, 9));
  st::Stamp s;
  std::string why;
  ASSERT_TRUE(st::Locate(b, &s, &why)) << why;
  EXPECT_EQ(s.server, V(1, 1, 0, 0));
  EXPECT_FALSE(s.product);
}

TEST(StampElf, FilesThatAreNotTheLibraryAreRefused) {
  struct Case {
    const char* what;
    Bytes bytes;
    const char* reason;
  } cases[] = {
      {"another section", MakeElf({.sectionName = ".dbwire_versio"}, V(1, 0, 0, 0), V(1, 1, 0, 0)),
       "without a .dbwire_version section"},
      {"a longer name", MakeElf({.sectionName = ".dbwire_versions"}, V(1, 0, 0, 0), V(1, 1, 0, 0)),
       "without a .dbwire_version section"},
      {"another magic", MakeElf({.magic = std::string("DBWVER2\0", 8)}, V(1, 0, 0, 0), V(1, 1, 0, 0)),
       "does not hold a dbwire stamp"},
      {"a section too short", MakeElf({.stampSize = 12}, V(1, 0, 0, 0), V(1, 1, 0, 0)), "holds no version"},
      {"a text file", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, "neither an ELF file nor a PE file"},
      {"nothing", Bytes{}, "neither an ELF file nor a PE file"},
      {"a bare ELF header", Bytes{0x7F, 'E', 'L', 'F', 2, 1, 1}, "too short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    st::Stamp s;
    std::string why;
    EXPECT_FALSE(st::Locate(c.bytes, &s, &why));
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
}

// Every prefix, and every byte set to 0x00 and to 0xFF in turn: found or
// refused, never read beyond the bytes (the sanitizer builds check that).
template <class Check>
void EveryDamage(const Bytes& whole, Check check) {
  for (std::size_t n = 0; n < whole.size(); ++n) {
    st::Stamp s;
    std::string why;
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    if (!st::Locate(cut, &s, &why)) {
      EXPECT_FALSE(why.empty()) << n;
    }
  }
  for (std::size_t i = 0; i < whole.size(); ++i) {
    for (std::uint8_t value : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
      Bytes b = whole;
      b[i] = value;
      st::Stamp s;
      std::string why;
      if (st::Locate(b, &s, &why)) {
        check(b, s);
      } else {
        EXPECT_FALSE(why.empty()) << i;
      }
    }
  }
}

TEST(StampElf, DamagedFilesAreFoundOrRefusedWithinTheirBytes) {
  for (bool wide : {true, false}) {
    const Bytes whole = MakeElf({.wide = wide}, V(1, 0, 0, 0), V(1, 1, 0, 0));
    EveryDamage(whole, [](Bytes& b, const st::Stamp& s) {
      std::string why;
      EXPECT_LE(s.serverOffset + 8, b.size());
      EXPECT_TRUE(st::Apply(b, s, V(2, 0, 0, 0), &why)) << why;
    });
  }
}

// ---- PE ---------------------------------------------------------------------------

TEST(StampPe, BothKindsAreReadAndWrittenWithTextAndChecksum) {
  for (bool plus : {true, false}) {
    SCOPED_TRACE(plus ? "PE32+" : "PE32");
    Bytes b = MakePe({.plus = plus}, V(1, 0, 0, 0), V(1, 1, 0, 0));
    st::Stamp s;
    std::string why;
    ASSERT_TRUE(st::Locate(b, &s, &why)) << why;
    EXPECT_EQ(s.format, st::Format::Pe);
    EXPECT_EQ(s.kind, plus ? "PE32+ (x86-64)" : "PE32 (x86)");
    EXPECT_EQ(s.server, V(1, 0, 0, 0));
    ASSERT_TRUE(s.product);
    EXPECT_EQ(*s.product, V(1, 1, 0, 0));
    ASSERT_EQ(s.texts.size(), 1u);
    EXPECT_EQ(s.texts[0].room, 24u);
    EXPECT_EQ(s.checksumOffset, ChecksumAt(b));
    EXPECT_EQ(FileVersionText(b), "1.0.0.0");

    ASSERT_TRUE(st::Apply(b, s, V(65535, 65535, 65535, 65535), &why)) << why;
    EXPECT_EQ(FileVersionText(b), "65535.65535.65535.65535");
    ASSERT_TRUE(st::Apply(b, s, V(7, 3, 12, 4), &why)) << why;
    ASSERT_TRUE(st::Locate(b, &s, &why)) << why;
    EXPECT_EQ(s.server, V(7, 3, 12, 4));
    EXPECT_EQ(*s.product, V(1, 1, 0, 0));
    EXPECT_EQ(FileVersionText(b), "7.3.12.4");
    EXPECT_EQ(U32(b, ChecksumAt(b)), st::PeChecksum(b, ChecksumAt(b)));
    // The same bytes as a file made with that version in the first place.
    EXPECT_EQ(b, MakePe({.plus = plus}, V(7, 3, 12, 4), V(1, 1, 0, 0)));
  }
}

TEST(StampPe, AChecksumOfZeroStaysZero) {
  Bytes b = MakePe({.withChecksum = false}, V(1, 0, 0, 0), V(1, 1, 0, 0));
  st::Stamp s;
  std::string why;
  ASSERT_TRUE(st::Locate(b, &s, &why)) << why;
  EXPECT_EQ(s.checksumOffset, 0u);
  ASSERT_TRUE(st::Apply(b, s, V(7, 3, 12, 4), &why)) << why;
  EXPECT_EQ(U32(b, ChecksumAt(b)), 0u);
}

TEST(StampPe, TheLibraryThatCannotTakeTheVersionIsLeftAsItIs) {
  struct Case {
    const char* what;
    PeSpec spec;
    const char* reason;
  } cases[] = {
      {"a text without room", {.textRoom = 8}, "has room for 7 characters, not the 8 of 7.3.12.4"},
      {"a signed DLL", {.signedFile = true}, "signed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = MakePe(c.spec, V(1, 0, 0, 0), V(1, 1, 0, 0));
    st::Stamp s;
    std::string why;
    ASSERT_TRUE(st::Locate(b, &s, &why)) << why;
    const Bytes before = b;
    EXPECT_FALSE(st::Apply(b, s, V(7, 3, 12, 4), &why));
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    EXPECT_EQ(b, before);
  }
}

TEST(StampPe, FilesThatAreNotTheLibraryAreRefused) {
  Bytes noPe = MakePe({}, V(1, 0, 0, 0), V(1, 1, 0, 0));
  noPe[0x80] = 'N';
  struct Case {
    const char* what;
    Bytes bytes;
    const char* reason;
  } cases[] = {
      {"a program with the library linked in",
       MakePe({.originalName = "program linked with dbwire"}, V(1, 0, 0, 0), V(1, 1, 0, 0)),
       "does not name the dbwire library"},
      {"another product", MakePe({.productName = "other"}, V(1, 0, 0, 0), V(1, 1, 0, 0)),
       "does not name the dbwire library"},
      {"a program's resource", MakePe({.fileType = 1}, V(1, 0, 0, 0), V(1, 1, 0, 0)), "not that of a DLL"},
      {"two version resources", MakePe({.versionResources = 2}, V(1, 0, 0, 0), V(1, 1, 0, 0)),
       "more than one version resource"},
      {"no PE header", noPe, "without a PE header"},
      {"a bare MZ", Bytes{'M', 'Z'}, "beyond the end of the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    st::Stamp s;
    std::string why;
    EXPECT_FALSE(st::Locate(c.bytes, &s, &why));
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
}

TEST(StampPe, DamagedFilesAreFoundOrRefusedWithinTheirBytes) {
  const Bytes whole = MakePe({}, V(1, 0, 0, 0), V(1, 1, 0, 0));
  EveryDamage(whole, [](Bytes& b, const st::Stamp& s) {
    std::string why;
    EXPECT_LE(s.serverOffset + 8, b.size());
    for (const st::TextField& t : s.texts) EXPECT_LE(t.offset + 2 * t.room, b.size());
    // Stamping may be refused (a text cut short), never reach outside.
    st::Apply(b, s, V(7, 3, 12, 4), &why);
  });
}

// ---- the library of this build ------------------------------------------------------

TEST(StampLibrary, TheBuiltLibraryCarriesBothVersions) {
  st::Stamp s;
  std::string why;
  ASSERT_EQ(st::Inspect(DBWIRE_LIBRARY_FILE, &s, &why), st::Outcome::Ok) << why;
  EXPECT_EQ(s.server, V(DBWIRE_TEST_SERVER_VERSION_MAJOR, DBWIRE_TEST_SERVER_VERSION_MINOR,
                        DBWIRE_TEST_SERVER_VERSION_BUILD, DBWIRE_TEST_SERVER_VERSION_REVISION));
  ASSERT_TRUE(s.product);
  EXPECT_EQ(*s.product, V(DBWIRE_TEST_VERSION_MAJOR, DBWIRE_TEST_VERSION_MINOR, DBWIRE_TEST_VERSION_BUILD,
                          DBWIRE_TEST_VERSION_REVISION));
  EXPECT_TRUE(s.refusal.empty()) << s.refusal;
#ifdef _WIN32
  EXPECT_EQ(s.format, st::Format::Pe);
  // The FileVersion text has room for the longest version.
  ASSERT_EQ(s.texts.size(), 1u);
  EXPECT_EQ(s.texts[0].room, 24u);
  Bytes b;
  ASSERT_EQ(st::ReadFile(DBWIRE_LIBRARY_FILE, &b, &why), st::Outcome::Ok) << why;
  // The linker's checksum is summed as the loader sums it.
  if (s.checksumOffset != 0) EXPECT_EQ(U32(b, s.checksumOffset), st::PeChecksum(b, s.checksumOffset));
#else
  EXPECT_EQ(s.format, st::Format::Elf);
  EXPECT_TRUE(s.texts.empty());
#endif
}

TEST(StampLibrary, ACutCopyOfTheLibraryIsRefused) {
  Bytes whole;
  std::string why;
  ASSERT_EQ(st::ReadFile(DBWIRE_LIBRARY_FILE, &whole, &why), st::Outcome::Ok) << why;
  std::vector<std::size_t> cuts = {0, 4, 64, 1024};
#ifndef _WIN32
  // An ELF file's section headers come last.
  cuts.insert(cuts.end(), {whole.size() / 2, whole.size() - 1});
#endif
  for (std::size_t n : cuts) {
    SCOPED_TRACE(n);
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    st::Stamp s;
    EXPECT_FALSE(st::Locate(cut, &s, &why));
  }
}

}  // namespace
